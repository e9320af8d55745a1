#pragma once

#include <string>
#include <vector>

/// What a run of the built program (bin/impactbench) gave: its exit code and its two output streams.
struct ProgramResult
{
    int exitCode = -1; ///< the exit status, 128 + signal when killed, -1 when it could not be run
    std::string out;
    std::string err;
};

/// Path of the built program.
std::string ProgramPath();

/// Runs the program with arguments through the shell, with environment (e.g. "env -u DISPLAY") put in
/// front of it, and collects what it wrote.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& environment = {});
