#pragma once

#include <cstdint>
#include <string>
#include <utility>

/// The process-wide log: lines are stamped with the local time and a running number when they are
/// written and kept in memory as UTF-8. They reach a file either once, at the end (WriteLog), or, once
/// OpenLogFile has named one, as they are written, so that a program that is killed keeps its log.
///
/// Every line reads "hh:mm:ss.mmm nnnnn: text", the number right-aligned in five places and counted
/// from 1. Appends from several threads are serialised; the numbers follow the order of the appends.

/// Appends one line formatted from a wide printf-style format (wide string arguments are %ls).
/// The line, prefix included, is cut at 511 characters. Never fails towards the caller.
void LogPrintf(const wchar_t* format, ...);

/// Writes the date header and all lines to the file at path (replacing it) and empties the log.
/// If the file cannot be opened nothing is written, the lines stay and the result is false.
/// When path is the file OpenLogFile opened, that file is completed instead (its last empty line)
/// and closed.
bool WriteLog(const char* path);

/// Replaces the file at path with the date header and the lines so far, then appends every later
/// line to it as it is written, flushed. False, changing nothing, if the file cannot be opened.
/// The file is complete once WriteLog is called with the same path.
bool OpenLogFile(const char* path);

/// Converts a NUL-terminated wide string into dst, a buffer of dstSize bytes (dst[0] is cleared first).
/// Every code page means UTF-8 here. Returns dst, or null if a pointer is null or the text does not fit.
/// Characters that are not Unicode scalar values become U+FFFD.
char* WideToMultiByte(char* dst, const wchar_t* src, int32_t dstSize, uint32_t codePage = 65001);

/// Logs the failure of an operation: "... <classAndOperation> failed", e.g. "Simulation::AddBody".
void LogFailure(const wchar_t* classAndOperation);

/// Runs body; if it throws anything, logs the failure of `what` and returns fallback instead.
/// The usual frame of a public engine operation:
///     return Guarded(L"Simulation::AddBody", nullptr, [&] { ...; return body; });
template <typename Fallback, typename Body> auto Guarded(const wchar_t* what, Fallback fallback, Body&& body)
{
    using Result = decltype(std::forward<Body>(body)());
    try
    {
        return static_cast<Result>(std::forward<Body>(body)());
    }
    catch (...)
    {
        LogFailure(what);
        return static_cast<Result>(fallback);
    }
}

/// As above, for operations that return nothing.
template <typename Body> void Guarded(const wchar_t* what, Body&& body)
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (...)
    {
        LogFailure(what);
    }
}

/// Number of lines held in memory.
int32_t LogLineCount();

/// A copy of line i (UTF-8, without line end); empty if i is out of range.
std::string LogLine(int32_t i);

/// Drops all lines without writing them and closes a file OpenLogFile opened, as it stands; numbering
/// starts again at 1.
void LogClear();
