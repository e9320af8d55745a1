#include "body/Body.h"
#include "foundation/Math.h"
#include "platform/Clock.h"
#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

/// A box that takes at least a millisecond per step, so that a run of n steps lasts at least n ms
/// however fast the machine is.
class SlowBox : public Body
{
public:
    using Body::Body;
    void AddForces() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Body::AddForces();
    }
};

/// What the progress function saw: when it was called (ms) and the world time then (s). It runs on
/// the runner thread; the tests read it after the runner has ended.
struct ProgressCall
{
    uint32_t clock = 0;
    double worldTime = 0.0;
};

std::mutex progressMutex;
std::vector<ProgressCall> progressCalls;
const Simulation* observed = nullptr;

void RecordProgress(bool flag)
{
    const std::lock_guard<std::mutex> guard(progressMutex);
    // The runner calls between steps, outside the lock, on the thread that steps: the world's clock
    // is its own.
    progressCalls.push_back({MillisecondClock(), observed ? observed->time : -1.0});
}

std::vector<ProgressCall> TakeProgress()
{
    const std::lock_guard<std::mutex> guard(progressMutex);
    std::vector<ProgressCall> calls;
    calls.swap(progressCalls);
    return calls;
}

/// A world of one slow box whose run of endTime at 1 ms steps takes at least endTime · 1000 ms.
Ptr<Simulation> MakeSlowWorld(double endTime)
{
    Ptr<Simulation> world = MakeWorld(0.001, endTime);
    world->gravity = 0.0;
    AddBox(*world, new SlowBox(world.get()), {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 10.0});
    observed = world.get();
    TakeProgress();
    return world;
}

} // namespace

TEST(SimulationRunnerTest, StopOnANeverStartedRunnerReturns)
{
    SimulationRunner runner;
    runner.Stop();
    runner.Start();
    EXPECT_FALSE(runner.thread.joinable()) << "no thread without a world";
    runner.Destroy();
    EXPECT_EQ(runner.doneEvent, nullptr);

    Ptr<Simulation> world = MakeWorld();
    EXPECT_EQ(world->runner.world, world.get());
    world->runner.Stop();
    EXPECT_EQ(world->runner.doneEvent, nullptr);
}

TEST(SimulationRunnerTest, LongRunReturnsEarlyAndFinishesInTheBackground)
{
    Ptr<Simulation> world = MakeSlowWorld(1.2);
    world->Run(&RecordProgress, 0.0, nullptr);
    ASSERT_NE(world->runner.doneEvent, nullptr);
    EXPECT_FALSE(world->runner.doneEvent->IsSet()) << "Run waits only briefly for a long run";
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        EXPECT_LT(world->time, world->endTime);
    }
    world->runner.doneEvent->Wait();
    world->runner.Stop();
    EXPECT_GE(world->time, world->endTime);
    EXPECT_EQ(world->bodies[0]->history[world->stepCount - 1].time, world->time);

    // At most one report per 300 ms while stepping, and one more at the end.
    const std::vector<ProgressCall> calls = TakeProgress();
    ASSERT_GE(calls.size(), 2u) << "a run of more than 1.2 s reports on the way";
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_GE(calls[i].clock - calls[i - 1].clock, 290u) << "report " << i;
    EXPECT_GE(calls.back().worldTime, world->endTime);
    EXPECT_LT(calls[0].worldTime, world->endTime);
}

TEST(SimulationRunnerTest, ShortRunIsCompleteWhenRunReturns)
{
    Ptr<Simulation> world = MakeSlowWorld(0.003);
    world->Run(&RecordProgress, 0.0, nullptr);
    ASSERT_NE(world->runner.doneEvent, nullptr);
    EXPECT_TRUE(world->runner.doneEvent->IsSet());
    world->runner.Stop();
    EXPECT_EQ(world->stepIndex, 3);
    const std::vector<ProgressCall> calls = TakeProgress();
    ASSERT_EQ(calls.size(), 1u) << "only the report at the end";
    EXPECT_EQ(calls[0].worldTime, world->time);
}

TEST(SimulationRunnerTest, RunnerStartedAtTheEndTimeStillComputesOneStep)
{
    Ptr<Simulation> world = MakeSlowWorld(0.003);
    StartRun(*world);
    StepWorld(*world, 3);
    world->runner.Start();
    world->runner.doneEvent->Wait();
    world->runner.Stop();
    EXPECT_EQ(world->stepIndex, 4);
}

TEST(SimulationRunnerTest, RewindStopsTheRunningThread)
{
    Ptr<Simulation> world = MakeSlowWorld(100.0);
    world->Run(nullptr, 0.0, nullptr);
    world->Rewind(0.0);
    EXPECT_FALSE(world->runner.thread.joinable());
    EXPECT_TRUE(world->runner.doneEvent->IsSet());
    EXPECT_EQ(world->stepIndex, 0);
    EXPECT_EQ(world->bodies[0]->position, Vector3(0.0, 0.0, 10.0));
}

TEST(SimulationRunnerTest, WorldDestroyedWhileItsRunnerComputesShutsDownCleanly)
{
    Ptr<Simulation> world = MakeSlowWorld(100.0);
    const double endTime = world->endTime;
    world->Run(&RecordProgress, 0.0, nullptr);
    ASSERT_FALSE(world->runner.doneEvent->IsSet());
    world = nullptr;
    observed = nullptr;
    EXPECT_EQ(Simulation::LiveCount(), 0);
    const std::vector<ProgressCall> calls = TakeProgress();
    ASSERT_FALSE(calls.empty()) << "the runner reports as it ends";
    EXPECT_LT(calls.back().worldTime, endTime) << "stopped, not run to the end";
}

TEST(SimulationRunnerTest, RunDuringARunStopsTheRunnerBeforeItReadsTheWorld)
{
    // A moving box, so that a wrong restart point shows in its path.
    auto makeWorld = []
    {
        Ptr<Simulation> world = MakeSlowWorld(0.3);
        world->incremental = true;
        world->bodies[0]->SetVelocity({1.0, 0.0, 0.0});
        world->bodies[0]->SetAngularVelocity({0.0, 0.0, 2.0});
        return world;
    };
    Ptr<Simulation> reference = makeWorld();
    StartRun(*reference);
    StepWorld(*reference, reference->stepCount - 1);

    Ptr<Simulation> world = makeWorld();
    Body* box = world->bodies[0].get();
    world->Run(nullptr, 0.0, nullptr);
    ASSERT_FALSE(world->runner.doneEvent->IsSet()) << "the first run is still stepping";
    // A changed input while the runner steps: the recomputation from 0.1 s, then a whole run again.
    world->Run(nullptr, 0.1, box);
    world->Run(nullptr, 0.0, nullptr);
    world->runner.doneEvent->Wait();
    world->runner.Stop();

    ASSERT_EQ(world->stepIndex, reference->stepIndex);
    EXPECT_EQ(box->position, reference->bodies[0]->position);
    for (int32_t i = 0; i < world->stepIndex; ++i)
        ASSERT_EQ(std::memcmp(&box->history[i], &reference->bodies[0]->history[i], sizeof(BodyState)), 0)
            << "step " << i;
}

TEST(SimulationRunnerTest, PainterDrawsTheWorldWhileTheRunnerSteps)
{
    // Two crash bodies that meet at 0.2 s, and a slow box that makes the run last at least 0.4 s.
    CrashScene scene = MakeCrashScene(0.005, 0.4);
    Simulation& world = *scene.world;
    AddBox(world, new SlowBox(&world), {1.0, 1.0, 1.0}, 1.0, {0.0, 50.0, 10.0});
    world.Run(nullptr, 0.0, nullptr);
    ASSERT_FALSE(world.runner.doneEvent->IsSet());

    // As a scene's paint handler does on the window thread: every frame under the world's lock.
    RecordingRenderer renderer;
    int32_t framesDuringTheRun = 0;
    while (!world.runner.doneEvent->IsSet())
    {
        {
            const std::lock_guard<WorldLock> guard(world.lock);
            renderer.Clear();
            renderer.BeginFrame();
            world.Draw(&renderer, UnsetValue, 0);
            world.DrawExtras(&renderer);
            world.DrawTrails(&renderer, UnsetValue, UnsetValue);
            world.DrawImpacts(&renderer, 3);
            world.DrawOrientedBoxes(&renderer, UnsetValue);
            renderer.EndFrame(nullptr);
        }
        EXPECT_GE(renderer.Count(RendererOp::AddPart), 3) << "every body is drawn in every frame";
        ++framesDuringTheRun;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    world.runner.Stop();
    EXPECT_GE(framesDuringTheRun, 10);
    EXPECT_EQ(world.impacts.count, 1) << "the crash happened while the world was drawn";
}
