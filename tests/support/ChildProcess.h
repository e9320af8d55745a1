#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

/// A program started by a test. The destructor kills it if it still runs, so that a failing test
/// leaves no process behind.
class ChildProcess
{
public:
    /// Starts arguments[0] with these arguments in workingDirectory (the test's own when empty).
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const std::string& workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }
    /// Waits at most timeoutMilliseconds for the program to end. True when it ended; exitCode is its
    /// exit status, or 128 + the signal that ended it.
    bool WaitForExit(int timeoutMilliseconds, int& exitCode);
    /// Sends a signal (SIGTERM asks the program to end).
    void Signal(int signal);

private:
    pid_t pid = -1;
    bool reaped = false;
};

/// Runs a shell command and returns what it wrote to stdout, without the final line end.
std::string RunCommand(const std::string& command);

/// Calls condition every 50 ms until it is true or timeoutMilliseconds have passed; its last answer.
template <typename Condition> bool WaitUntil(Condition&& condition, int timeoutMilliseconds);

/// Quotes text for the shell.
std::string ShellQuote(const std::string& text);

#include <chrono>
#include <thread>

template <typename Condition> bool WaitUntil(Condition&& condition, int timeoutMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
