/*
 * Runs the program through the shell with both output streams sent to temporary files, then
 * gathers these and the exit code in a ProgramResult. A ProgramFolder supplies a separate copy for
 * RunProgramAt.
 */
#include "support/ProgramRun.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

std::string ProgramPath()
{
    return std::string(TEST_BINARY_DIR) + "/bin/impactbench";
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& environment)
{
    return RunProgramAt(ProgramPath(), arguments, environment);
}

ProgramResult RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& environment)
{
    TempDir streams;
    // Left unquoted so that the shell splits it into a command and its arguments, unlike the
    // program path and arguments below.
    std::string command = environment.empty() ? std::string() : environment + " ";
    command += ShellQuote(program);
    for (const std::string& argument : arguments)
        command.append(" ").append(ShellQuote(argument));
    command +=
        " >" + ShellQuote(streams.File("out")) + " 2>" + ShellQuote(streams.File("err")) + " </dev/null";
    ProgramResult result;
    const int status = std::system(command.c_str());
    // The wait status is decoded here: a kill by signal 9 gives 128 + 9 = 137.
    if (status != -1)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFileText(streams.File("out"));
    result.err = ReadFileText(streams.File("err"));
    return result;
}

ProgramFolder::ProgramFolder()
{
    namespace fs = std::filesystem;
    const fs::path built = fs::path(TEST_BINARY_DIR) / "bin";
    fs::copy_file(built / "impactbench", Program());
    // Only the library is optional; a missing program or data folder makes the copy throw out of
    // the constructor.
    if (fs::exists(built / "libscenepaint.so"))
        fs::copy_file(built / "libscenepaint.so", directory.File("libscenepaint.so"));
    fs::copy(built / "data", directory.File("data"), fs::copy_options::recursive);
}
