#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// What the command line needs of the operating system: starting copies of the program and waiting
/// for them, the program's own path and id, the processor count, and whether output goes to a
/// terminal.

/// Full path of the running program; empty if it cannot be read.
std::string ExecutablePath();

/// Id of the running process.
int64_t CurrentProcessId();

/// Processors this process may run on, at least 1.
int32_t ProcessorCount();

/// True when standard output is a terminal (not a file or a pipe).
bool StandardOutputIsTerminal();

/// Full path of program looked up in the directories of PATH; empty when it is not there or not
/// executable. A name with a '/' is taken as a path.
std::string FindOnPath(const std::string& program);

/// Starts program (a path) with arguments, arguments[0] being the name it sees itself by. Standard
/// input is /dev/null; standard output goes to outputFile (created, or emptied) unless it is empty, in
/// which case it is this process's. Returns the child's id, or -1 with the reason in error (may be
/// null).
int64_t SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outputFile, std::string* error);

/// Asks a process to end (SIGTERM).
void SignalProcess(int64_t pid);

/// Waits until one child of this process ends. Returns its id and, in exitCode, its exit status or 128
/// plus the signal that ended it; -1 when this process has no child left.
int64_t WaitForChild(int32_t& exitCode);

/// Starts program as SpawnProcess does, its output this process's, as the leader of a process group,
/// and waits for it. Its exit code as WaitForChild gives it, or -1 when it could not start. When this
/// process is asked to stop meanwhile (see Termination.h), the child's group is stopped too and this
/// process ends by the signal once the child has ended.
int32_t RunProcess(const std::string& program, const std::vector<std::string>& arguments, std::string* error);

/// Starts program as SpawnProcess does, standard output and standard error into outputFile (this
/// process's when empty),
/// in a process group of its own, so that a signal from the terminal does not reach it, and waits for
/// it whatever signals come meanwhile: for short commands that must not be cut off half-way, such as
/// submitting or cancelling a batch job. Its exit code as WaitForChild gives it, or -1 with the reason
/// in error (may be null) when it could not start.
int32_t RunProcessToEnd(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& outputFile, std::string* error);
