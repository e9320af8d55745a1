#include "platform/Process.h"

#include "platform/Termination.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// An exit with 3 gives 3, and death by signal 9 gives 137. A program that itself exits with 137
// looks the same.
int32_t ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

/// Frees the spawn records on every way out of SpawnProcess.
struct SpawnRecords
{
    posix_spawn_file_actions_t actions;
    bool ready = false;
    SpawnRecords() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnRecords()
    {
        // Only records that were initialized may be destroyed.
        if (ready)
            posix_spawn_file_actions_destroy(&actions);
    }
};

} // namespace

std::string ExecutablePath()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

int64_t CurrentProcessId()
{
    return static_cast<int64_t>(getpid());
}

int32_t ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts what this process is allowed: pinned to 2 of 16 processors, it
    // gives 2. If the call fails, the hardware count is used, which may be 0 when unknown, hence
    // the final 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

bool StandardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::string FindOnPath(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    const std::string directories = path;
    size_t start = 0;
    // The <= lets an empty last entry through: for "/bin:" (size 5) the second round starts at 5
    // and tries the working directory, then start becomes 6 and the loop ends.
    while (start <= directories.size())
    {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        // An empty entry means the working directory.
        const std::string directory = end > start ? directories.substr(start, end - start) : ".";
        const std::string candidate = directory + "/" + program;
        std::error_code error;
        // Directories usually carry the execute bit too, so access alone would accept one named
        // like the program.
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, error))
            return candidate;
        start = end + 1;
    }
    return {};
}

namespace
{

/// Spawn attributes that start the child as the leader of a process group of its own.
struct GroupAttributes
{
    posix_spawnattr_t attributes;
    bool ready = false;
    GroupAttributes()
    {
        ready = posix_spawnattr_init(&attributes) == 0 &&
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
                posix_spawnattr_setpgroup(&attributes, 0) == 0;
    }
    ~GroupAttributes() { posix_spawnattr_destroy(&attributes); }
};

int64_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& outputFile, const posix_spawnattr_t* attributes, std::string* error,
              bool errorsToo = false);

} // namespace

int64_t SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outputFile, std::string* error)
{
    return Spawn(program, arguments, outputFile, nullptr, error);
}

void SignalProcess(int64_t pid)
{
    if (pid > 0)
        kill(static_cast<pid_t>(pid), SIGTERM);
}

namespace
{

int64_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& outputFile, const posix_spawnattr_t* attributes, std::string* error,
              bool errorsToo)
{
    if (program.empty() || arguments.empty())
    {
        if (error)
            *error = "no program to start";
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnRecords records;
    if (!records.ready)
    {
        if (error)
            *error = "no spawn records";
        return -1;
    }
    posix_spawn_file_actions_addopen(&records.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!outputFile.empty())
        posix_spawn_file_actions_addopen(&records.actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!outputFile.empty() && errorsToo)
        posix_spawn_file_actions_adddup2(&records.actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &records.actions, attributes, argv.data(), environ);
    if (result != 0)
    {
        if (error)
            *error = std::strerror(result);
        return -1;
    }
    return static_cast<int64_t>(pid);
}

} // namespace

int64_t WaitForChild(int32_t& exitCode)
{
    for (;;)
    {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid > 0)
        {
            exitCode = ExitCodeOf(status);
            return static_cast<int64_t>(pid);
        }
        // A signal handler can interrupt the wait, which is then repeated. Any other error, such
        // as no child left, ends it with exitCode untouched.
        if (errno != EINTR)
            return -1;
    }
}

int32_t RunProcess(const std::string& program, const std::vector<std::string>& arguments, std::string* error)
{
    // The child leads a group of its own (with what it starts, e.g. a display server), so that a
    // signal to this process stops all of them, and this process ends once they have.
    GroupAttributes group;
    DeferTermination(true);
    const int64_t child =
        Spawn(program, arguments, std::string(), group.ready ? &group.attributes : nullptr, error);
    if (child >= 0)
        RegisterChildProcess(child, group.ready);
    int32_t code = -1;
    for (;;)
    {
        if (child < 0)
            break;
        int status = 0;
        const pid_t pid = waitpid(static_cast<pid_t>(child), &status, 0);
        if (pid == static_cast<pid_t>(child))
        {
            code = ExitCodeOf(status);
            break;
        }
        if (pid < 0 && errno != EINTR)
            break;
    }
    UnregisterChildProcess(child);
    DeferTermination(false);
    if (TerminationSignal() != 0)
        EndByTerminationSignal();
    return code;
}

int32_t RunProcessToEnd(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& outputFile, std::string* error)
{
    GroupAttributes group;
    const int64_t child =
        Spawn(program, arguments, outputFile, group.ready ? &group.attributes : nullptr, error, true);
    if (child < 0)
        return -1;
    for (;;)
    {
        int status = 0;
        const pid_t pid = waitpid(static_cast<pid_t>(child), &status, 0);
        if (pid == static_cast<pid_t>(child))
            return ExitCodeOf(status);
        if (pid < 0 && errno != EINTR)
        {
            if (error)
                *error = std::strerror(errno);
            return -1;
        }
    }
}
