#include "platform/Termination.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace
{

// The handler may run at any moment on any thread: it reads only these fixed slots and calls only
// async-signal-safe functions (unlink, kill, sigaction, raise).

struct FileSlot
{
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};

FileSlot files[MaxTerminationFiles];
std::atomic<pid_t> children[MaxTerminationChildren]; ///< 0 free, negative: a process group
std::atomic<bool> deferred{false};
std::atomic<int> recorded{0};
std::atomic<bool> installed{false};

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveRegisteredFiles()
{
    for (FileSlot& slot : files)
        if (slot.used.load(std::memory_order_acquire))
            unlink(slot.path);
}

void SignalChildren()
{
    for (std::atomic<pid_t>& child : children)
    {
        const pid_t pid = child.load(std::memory_order_acquire);
        if (pid != 0)
            kill(pid, SIGTERM);
    }
}

[[noreturn]] void EndBy(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached for a signal whose default is to end the program.
    _exit(128 + signal);
}

void OnStopSignal(int signal)
{
    const int saved = errno;
    int expected = 0;
    const bool first = recorded.compare_exchange_strong(expected, signal);
    SignalChildren();
    if (deferred.load() && first)
    {
        errno = saved;
        return;
    }
    RemoveRegisteredFiles();
    EndBy(signal);
}

} // namespace

void InstallTerminationHandlers()
{
    if (installed.exchange(true))
        return;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : StopSignals)
        sigaddset(&action.sa_mask, signal);
    // Restarted calls: code that is not told about the signal goes on until the handler ends it.
    action.sa_flags = SA_RESTART;
    for (int signal : StopSignals)
        sigaction(signal, &action, nullptr);
    // Past the file-size limit a write fails (EFBIG) and is reported like a full disk.
    signal(SIGXFSZ, SIG_IGN);
}

bool RegisterTemporaryFile(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return false;
    for (FileSlot& slot : files)
    {
        if (slot.used.load(std::memory_order_acquire))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void UnregisterTemporaryFile(const std::string& path)
{
    for (FileSlot& slot : files)
        if (slot.used.load(std::memory_order_acquire) && path == slot.path)
        {
            slot.used.store(false, std::memory_order_release);
            return;
        }
}

bool RegisterChildProcess(int64_t pid, bool group)
{
    if (pid <= 0)
        return false;
    const pid_t value = group ? -static_cast<pid_t>(pid) : static_cast<pid_t>(pid);
    for (std::atomic<pid_t>& child : children)
    {
        pid_t expected = 0;
        if (child.compare_exchange_strong(expected, value))
            return true;
    }
    return false;
}

void UnregisterChildProcess(int64_t pid)
{
    for (std::atomic<pid_t>& child : children)
    {
        const pid_t value = child.load();
        if (value == static_cast<pid_t>(pid) || value == -static_cast<pid_t>(pid))
            child.store(0);
    }
}

void DeferTermination(bool on)
{
    deferred.store(on);
}

bool TerminationDeferred()
{
    return deferred.load();
}

int32_t TerminationSignal()
{
    return recorded.load();
}

void EndByTerminationSignal()
{
    const int signal = recorded.load();
    RemoveRegisteredFiles();
    EndBy(signal != 0 ? signal : SIGTERM);
}
