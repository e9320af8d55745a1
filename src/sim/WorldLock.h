#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/// The lock that guards a world between its stepping thread and its readers: recursive, and fair.
///
/// Threads get the lock in the order in which they asked for it. A plain mutex lets the runner thread,
/// which releases the lock after a step and takes it again a moment later, win every time against a
/// reader woken by the release, so a painting window would wait for the whole run; here the reader's
/// earlier request is served first. The owner may lock again (recursion) without queueing.
///
/// Meets the standard Lockable requirements: use it with std::lock_guard or std::unique_lock.
class WorldLock
{
public:
    WorldLock() = default;
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;

    void lock()
    {
        std::unique_lock<std::mutex> guard(mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (depth > 0 && owner == self)
        {
            ++depth;
            return;
        }
        const uint64_t ticket = nextTicket++;
        turnChanged.wait(guard, [&] { return depth == 0 && serving == ticket; });
        owner = self;
        depth = 1;
    }

    /// Takes the lock only if it is free and nobody is queued for it (or this thread holds it).
    bool try_lock()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (depth > 0 && owner == self)
        {
            ++depth;
            return true;
        }
        if (depth != 0 || serving != nextTicket)
            return false;
        ++nextTicket;
        owner = self;
        depth = 1;
        return true;
    }

    /// Only the owner unlocks, once per lock.
    void unlock()
    {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (depth <= 0 || --depth > 0)
                return;
            owner = std::thread::id();
            ++serving;
        }
        turnChanged.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable turnChanged;
    std::thread::id owner;   ///< holder of the lock while depth > 0
    int32_t depth = 0;       ///< nested locks of the owner
    uint64_t nextTicket = 0; ///< handed to the next thread that queues
    uint64_t serving = 0;    ///< ticket whose turn it is
};
