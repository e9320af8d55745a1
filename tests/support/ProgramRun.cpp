/*
 * Runs the program to its end in one shell command, with both output streams sent to files in a
 * temporary directory that are read back before it goes.
 */
#include "support/ProgramRun.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <cstdlib>

#include <sys/wait.h>

std::string ProgramPath()
{
    return std::string(TEST_BINARY_DIR) + "/bin/impactbench";
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& environment)
{
    TempDir streams;
    // The environment prefix stays unquoted so that the shell splits it into words; the path and
    // arguments are quoted to arrive unchanged.
    std::string command = environment.empty() ? std::string() : environment + " ";
    command += ShellQuote(ProgramPath());
    for (const std::string& argument : arguments)
        command.append(" ").append(ShellQuote(argument));
    command +=
        " >" + ShellQuote(streams.File("out")) + " 2>" + ShellQuote(streams.File("err")) + " </dev/null";
    ProgramResult result;
    const int status = std::system(command.c_str());
    // When system itself fails, exitCode keeps its -1.
    if (status != -1)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFileText(streams.File("out"));
    result.err = ReadFileText(streams.File("err"));
    return result;
}
