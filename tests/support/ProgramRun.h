#pragma once

#include "support/TempDir.h"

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

/// The same for another copy of the program.
ProgramResult RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& environment = {});

/// A copy of the program's build output folder (the program, the renderer library when built, and
/// the data folder, copied file by file) in a fresh temporary directory, so that a test can remove or
/// spoil a data file without touching the build.
class ProgramFolder
{
public:
    ProgramFolder();

    /// The copied program.
    std::string Program() const { return directory.File("impactbench"); }
    /// A data file of the copy, name relative to its data folder (e.g. "mesh/car000.kbx").
    std::string DataFile(const std::string& name) const { return directory.File("data/" + name); }

    TempDir directory;
};
