/*
 * Starts a program with fork and exec and collects its exit status exactly once, with reaped
 * recording that this has happened. Once reaped, the pid may belong to another process, so Signal
 * and the destructor leave it alone. The shell helpers below run whole command lines through popen
 * and quote text for them.
 */
#include "support/ChildProcess.h"

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    if (arguments.empty())
        return;
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which the child sees in its own copy of memory
    // until exec replaces it.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        // execv does not search PATH, so the first argument must be a path; a relative one is
        // resolved after the chdir.
        execv(argv[0], argv.data());
        // Reached only when exec failed. _exit skips the parent's exit handlers and buffered
        // output, which the child has inherited.
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid <= 0 || reaped)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool ChildProcess::WaitForExit(int timeoutMilliseconds, int& exitCode)
{
    if (pid <= 0)
        return false;
    if (reaped)
        return true;
    return WaitUntil(
        [&]
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid)
                return false;
            reaped = true;
            // A program ended by SIGKILL (9) gives 137.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeoutMilliseconds);
}

void ChildProcess::Signal(int signal)
{
    if (pid > 0 && !reaped)
        kill(pid, signal);
}

std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t length = 0;
    while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, length);
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
