#include "sim/SimulationRunner.h"

#include "body/Body.h"
#include "foundation/Log.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace
{

/// How long Run waits for a short run to finish before it leaves the thread to it (ms).
constexpr uint32_t RunWait = 50;

} // namespace

SimulationRunner::~SimulationRunner()
{
    Destroy();
}

void SimulationRunner::Start()
{
    Guarded(L"SimulationRunner::Start",
            [&]
            {
                // One thread per world: an earlier one still stepping would race this one for the clock.
                if (thread.joinable())
                    Stop();
                // Called by the worker itself (from its progress function): it cannot replace itself.
                if (thread.joinable())
                    return;
                if (!doneEvent)
                    doneEvent = std::make_unique<Event>(false);
                else
                    doneEvent->Reset();
                if (!world)
                    return;
                threadId = 0;
                thread = std::thread(&SimulationRunner::ThreadMain, this);
                threadId = static_cast<uint32_t>(std::hash<std::thread::id>()(thread.get_id()));
            });
}

void SimulationRunner::Stop()
{
    Guarded(L"SimulationRunner::Stop",
            [&]
            {
                if (doneEvent)
                    doneEvent->Set();
                // The worker itself (a progress function that stops its own run) cannot wait for
                // itself; it ends after its current step because the event is set.
                if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
                    thread.join();
            });
}

void SimulationRunner::Destroy()
{
    Stop();
    if (thread.joinable())
        thread.detach();
    thread = std::thread();
    doneEvent.reset();
    progress = nullptr;
    world = nullptr;
    threadId = 0;
}

void SimulationRunner::ThreadMain(SimulationRunner* record)
{
    if (!record || !record->world)
        return;
    Simulation& world = *record->world;
    try
    {
        uint32_t last = MillisecondClock();
        bool more = true;
        while (more)
        {
            {
                const std::lock_guard<WorldLock> guard(world.lock);
                world.Step();
                // Read under the lock: a scene may change the world between steps.
                more = world.time < world.endTime;
            }
            if (record->progress)
            {
                const uint32_t now = MillisecondClock();
                if (MillisecondsBetween(last, now) > ProgressInterval)
                {
                    last = now;
                    record->progress(false);
                }
            }
            std::this_thread::yield();
            if (!record->doneEvent || record->doneEvent->IsSet())
                break;
        }
        if (record->progress)
            record->progress(false);
        if (record->doneEvent)
            record->doneEvent->Set();
    }
    catch (...)
    {
        // A failed step ends the thread without the final report and without the event: the
        // controller's Stop still returns, since it sets the event itself.
    }
}

void Simulation::Run(SimulationRunner::ProgressFunction progress, double t, Body* changedBody)
{
    try
    {
        // The time and the records below are the runner's while it steps: it ends before they are read.
        runner.Stop();
        if (incremental && changedBody && RecordsResumable(RestartStep(t) * timeStep))
        {
            // Only what the change can reach is recomputed: the world steps back to the change and the
            // runner pulls further bodies in as the recomputed ones reach them.
            stepCount = RunStepCount();
            const int32_t k = RestartStep(t);
            stepIndex = k;
            time = k * timeStep;
            Invalidate(changedBody, time);
            stepIndex = std::max(stepIndex - 1, 0);
            time = stepIndex * timeStep;
        }
        else
        {
            Rewind(t);
        }
        runner.progress = progress;
        runner.Start();
        // Asleep on the event rather than polling it: a polling caller takes a processor from the
        // run's own threads for the whole wait.
        if (runner.doneEvent)
            runner.doneEvent->Wait(RunWait);
    }
    catch (...)
    {
        // Run ends quietly: the scene sees the world as far as it got.
    }
}
