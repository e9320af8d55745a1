#include "foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <locale.h>
#include <mutex>
#include <vector>

namespace
{

constexpr int bufferLength = 512;                      ///< wide characters per line, terminator included
constexpr int utf8Length = (bufferLength - 1) * 4 + 1; ///< bytes for any conversion of one line

struct LogState
{
    std::mutex lock;
    std::vector<std::string> lines; ///< in the order written; its size gives the next line number
    std::FILE* file = nullptr;      ///< the file lines are appended to as they come; null for none
    std::string filePath;           ///< the path file was opened with
};

LogState& State()
{
    // Never destroyed: lines may still be written while other static objects are torn down.
    static LogState* state = new LogState;
    return *state;
}

struct LocalTime
{
    std::tm calendar{};
    int milliseconds = 0;
};

LocalTime ReadLocalTime()
{
    LocalTime now;
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t seconds = clock.tv_sec;
    localtime_r(&seconds, &now.calendar);
    now.milliseconds = static_cast<int>(clock.tv_nsec / 1000000);
    return now;
}

/// A UTF-8 character type for formatting, so that narrow %s arguments holding UTF-8 text convert
/// whatever the program's locale is. Null if the system has no such locale.
locale_t Utf8Locale()
{
    // Freed at exit or when the renderer library (which has its own copy of the log) is unloaded.
    struct Holder
    {
        locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        ~Holder()
        {
            if (locale)
                freelocale(locale);
            locale = static_cast<locale_t>(nullptr); // lines logged later format without it
        }
    };
    static Holder holder;
    return holder.locale;
}

/// Appends the UTF-8 form of code point c at out, which has room for 4 bytes.
int EncodeUtf8(uint32_t c, char* out)
{
    if (c < 0x80)
    {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void WriteHeader(std::FILE* file)
{
    const LocalTime now = ReadLocalTime();
    std::fprintf(file, "----------------\ndate: %.2d.%.2d.%.4d\n----------------\n\n", now.calendar.tm_mday,
                 now.calendar.tm_mon + 1, now.calendar.tm_year + 1900);
}

/// One line as plain text (the line is data, not a format), flushed so that it survives a kill.
void AppendLine(std::FILE* file, const std::string& line)
{
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

/// Ends a log file with its empty last line and closes it.
void FinishFile(std::FILE* file)
{
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace

char* WideToMultiByte(char* dst, const wchar_t* src, int32_t dstSize, uint32_t codePage)
{
    (void)codePage; // the only code page here is UTF-8
    if (!dst || !src)
        return nullptr;
    if (dstSize < 1)
        return nullptr;
    dst[0] = 0;
    int32_t used = 0;
    for (const wchar_t* c = src; *c; ++c)
    {
        uint32_t code = static_cast<uint32_t>(*c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        char encoded[4];
        const int length = EncodeUtf8(code, encoded);
        if (used + length >= dstSize) // keep room for the terminator
        {
            dst[0] = 0;
            return nullptr;
        }
        for (int i = 0; i < length; ++i)
            dst[used++] = encoded[i];
    }
    dst[used] = 0;
    return dst;
}

void LogPrintf(const wchar_t* format, ...)
{
    if (!format)
        return;
    try
    {
        LogState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);

        // The number is taken under the lock, so numbers follow the order of the appends.
        wchar_t buffer[bufferLength] = {};
        const LocalTime now = ReadLocalTime();
        int prefix = std::swprintf(buffer, bufferLength, L"%.2d:%.2d:%.2d.%.3d %5d: ", now.calendar.tm_hour,
                                   now.calendar.tm_min, now.calendar.tm_sec, now.milliseconds,
                                   static_cast<int>(state.lines.size() + 1));
        if (prefix < 0)
            prefix = 0;

        // A message too long for the rest of the buffer is cut there: the formatter stops at the limit
        // and the cleared buffer supplies the terminator.
        const locale_t utf8 = Utf8Locale();
        const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(nullptr);
        va_list arguments;
        va_start(arguments, format);
        std::vswprintf(buffer + prefix, static_cast<size_t>(bufferLength - prefix), format, arguments);
        va_end(arguments);
        if (utf8)
            uselocale(previous);
        buffer[bufferLength - 1] = 0;

        char text[utf8Length];
        if (!WideToMultiByte(text, buffer, utf8Length, 65001))
            text[0] = 0;
        state.lines.emplace_back(text);
        if (state.file)
            AppendLine(state.file, text);
    }
    catch (...)
    {
        // Logging never fails towards its caller; a line that cannot be stored is lost.
    }
}

void LogFailure(const wchar_t* classAndOperation)
{
    LogPrintf(L"... %ls failed", classAndOperation ? classAndOperation : L"");
}

bool WriteLog(const char* path)
{
    if (!path)
        return false;
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::FILE* file = nullptr;
    if (state.file && state.filePath == path)
    {
        // Every line is already there.
        file = state.file;
        state.file = nullptr;
        state.filePath.clear();
    }
    else
    {
        file = std::fopen(path, "w");
        if (!file)
            return false;
        WriteHeader(file);
        for (const std::string& line : state.lines)
            std::fprintf(file, "%s\n", line.c_str());
    }
    FinishFile(file);
    state.lines.clear();
    state.lines.shrink_to_fit();
    return true;
}

bool OpenLogFile(const char* path)
{
    if (!path)
        return false;
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::FILE* file = std::fopen(path, "w");
    if (!file)
        return false;
    if (state.file)
        FinishFile(state.file);
    state.file = file;
    state.filePath = path;
    WriteHeader(file);
    for (const std::string& line : state.lines)
        std::fprintf(file, "%s\n", line.c_str());
    std::fflush(file);
    return true;
}

int32_t LogLineCount()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return static_cast<int32_t>(state.lines.size());
}

std::string LogLine(int32_t i)
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (i < 0 || static_cast<size_t>(i) >= state.lines.size())
        return {};
    return state.lines[static_cast<size_t>(i)];
}

void LogClear()
{
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.lines.clear();
    if (state.file)
        FinishFile(state.file);
    state.file = nullptr;
    state.filePath.clear();
}
