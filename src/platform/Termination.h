#pragma once

#include <cstdint>
#include <string>

/// What happens when the program is asked to stop (SIGINT, SIGTERM, SIGHUP) or its output pipe is
/// closed (SIGPIPE): the temporary files it registered are removed, the children it registered are
/// asked to stop (SIGTERM), and it ends by the same signal, so that the caller sees why. A caller that
/// has to stop and reap its children itself defers this: the signal is recorded, the children are
/// signalled, and the caller ends by EndByTerminationSignal; a second signal ends it at once.

/// Installs the handlers (once; later calls do nothing). Files larger than the file-size limit then
/// fail to write instead of ending the program.
void InstallTerminationHandlers();

/// A file to remove when the program is stopped. At most MaxTerminationFiles at a time; false when
/// there is no room left (the file is then not removed on a signal).
bool RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(const std::string& path);
inline constexpr int32_t MaxTerminationFiles = 64;

/// A child to send SIGTERM to when the program is stopped; group: the child leads a process group,
/// and the whole group gets the signal.
bool RegisterChildProcess(int64_t pid, bool group);
void UnregisterChildProcess(int64_t pid);
inline constexpr int32_t MaxTerminationChildren = 1024;

/// While deferred, a signal only records itself and signals the children; the caller stops.
void DeferTermination(bool deferred);
bool TerminationDeferred();

/// The signal that asked the program to stop; 0 when none came.
int32_t TerminationSignal();

/// Removes the registered files and ends the program by the recorded signal (SIGTERM if none).
[[noreturn]] void EndByTerminationSignal();
