#pragma once

#include "platform/Event.h"

#include <cstdint>
#include <memory>
#include <thread>

class Simulation;

/// The worker thread that computes a world's run in the background.
///
/// The thread steps the world until its end time, holding the world's lock around each Step, and calls
/// progress (on the worker thread, outside the lock) at most every ProgressInterval and once more at
/// the end. doneEvent is set when the thread ends; others set it to ask the thread to stop. Only the
/// controlling thread (the one that owns the world) calls Start, Stop and Destroy.
class SimulationRunner
{
public:
    /// Called with false; may be null.
    using ProgressFunction = void (*)(bool flag);

    static constexpr uint32_t ProgressInterval = 300; ///< least time between two progress calls (ms)

    SimulationRunner() = default;
    SimulationRunner(const SimulationRunner&) = delete;
    SimulationRunner& operator=(const SimulationRunner&) = delete;
    /// Destroy.
    ~SimulationRunner();

    /// Creates the event (not set) or resets it, then starts a thread that steps world until its end
    /// time. A thread still running from an earlier Start is stopped first, so that one world never has
    /// two. Nothing starts without a world.
    void Start();
    /// Sets doneEvent and waits until the thread has ended. Returns at once when never started.
    void Stop();
    /// Stop, then releases the thread and the event and clears every member.
    void Destroy();

    ProgressFunction progress = nullptr;
    Simulation* world = nullptr;      ///< the owning world; not owned
    std::unique_ptr<Event> doneEvent; ///< manual reset; null until the first Start
    std::thread thread;               ///< the current or last thread
    uint32_t threadId = 0;            ///< a number derived from that thread's id; 0 while none

private:
    static void ThreadMain(SimulationRunner* record);
};
