#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/// A manual-reset event: once set it stays set, releasing every waiter, until Reset.
class Event
{
public:
    explicit Event(bool initiallySet = false) : set(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            set = true;
        }
        changed.notify_all();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        set = false;
    }

    /// Waits until the event is set.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return set; });
    }

    /// Waits at most milliseconds (0 only polls); true when the event is set.
    bool Wait(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set; });
    }

    bool IsSet() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return set;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool set;
};
