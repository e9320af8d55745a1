#include "app/LiveReconstruction.h"
#include "app/BatchRun.h"
#include "app/Report.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "foundation/Log.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

// A crash world as the window runs it (incremental mode, stepped on this thread), changed while it is
// shown: the recomputation on the runner thread must give the run a fresh headless run with the same
// inputs gives, bit for bit.

namespace
{

struct LiveWorld
{
    Ptr<Simulation> world;
    BuiltScene built;
};

/// Crash id built as the window scene builds it and stepped live to time until (s).
LiveWorld RunLive(const std::string& id, double until)
{
    LiveWorld live;
    live.world = new Simulation;
    live.world->threadCount = WorkerPool::ProcessorCount();
    BuildScene(*FindScene(id), *live.world, nullptr, ModuleDirectory(), live.built);
    live.world->incremental = true;
    live.world->Rewind(0.0);
    while (live.world->time < until)
        live.world->Step();
    return live;
}

void WaitForRecomputation(LiveReconstruction& reconstruction)
{
    const auto start = std::chrono::steady_clock::now();
    while (reconstruction.Recomputing() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

/// The hash of a fresh headless run of id with inputs.
std::string FreshHash(const std::string& id, const RunInputs& inputs)
{
    BatchRun run(*FindScene(id), inputs);
    std::string error;
    EXPECT_TRUE(run.Build(ModuleDirectory(), error)) << error;
    run.Compute({});
    return HashText(DeterminismHash(*run.world, run.LastStep()));
}

bool SameEvents(const std::vector<EventRow>& a, const std::vector<EventRow>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t side = 0; side < 2; ++side)
            if (a[i].start != b[i].start || a[i].deltaVKmh[side] != b[i].deltaVKmh[side] ||
                a[i].eesKmh[side] != b[i].eesKmh[side])
                return false;
    return true;
}

} // namespace

TEST(LiveReconstructionTest, AChangeRecomputesTheRunAFreshRunWithThoseInputsGivesAndChangesTheEvents)
{
    struct Case
    {
        const char* id;
        double changedAt; ///< live time of the change (s)
        double speed;     ///< new speed (km/h), negative: kept
        double turn;      ///< heading change (degrees)
    };
    // A car into a cube, a car into a pedestrian, a towing car, a truck with a trailer into two cars;
    // at the end of the run and in the middle of it.
    const Case cases[] = {
        {"9.3", 6.0, 55.0, 0.0},  {"9.3", 1.0, -1.0, 8.0},   {"9.10", 6.0, 60.0, 0.0},
        {"9.17", 0.5, 50.0, 0.0}, {"9.16", 6.0, 75.0, -5.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        LiveWorld live = RunLive(c.id, c.changedAt);
        Simulation& world = *live.world;
        LiveReconstruction reconstruction;
        reconstruction.Attach(&world, live.built, false, c.id);
        ASSERT_EQ(reconstruction.Vehicles().size(), 1u);
        const VehicleRow before = reconstruction.Vehicles()[0];
        reconstruction.ComputeResults();
        const std::vector<EventRow> eventsBefore = reconstruction.Results();

        if (c.speed >= 0.0)
        {
            ASSERT_TRUE(reconstruction.SetVehicleSpeed(0, c.speed));
        }
        if (c.turn != 0.0)
        {
            ASSERT_TRUE(reconstruction.SetVehicleHeading(0, before.headingDegrees + c.turn));
        }
        WaitForRecomputation(reconstruction);
        ASSERT_TRUE(reconstruction.Poll());
        EXPECT_FALSE(reconstruction.Poll()) << "the end is reported once";
        EXPECT_TRUE(reconstruction.Changed());
        EXPECT_EQ(world.time, world.endTime);

        RunInputs inputs;
        inputs.setSpeed = c.speed >= 0.0;
        inputs.speed = c.speed;
        inputs.setHeading = c.turn != 0.0;
        inputs.heading = reconstruction.Vehicles()[0].turnDegrees;
        EXPECT_NEAR(inputs.heading, c.turn, 1e-9);
        EXPECT_EQ(HashText(DeterminismHash(world, world.stepIndex)), FreshHash(c.id, inputs));
        EXPECT_FALSE(SameEvents(reconstruction.Results(), eventsBefore));
        EXPECT_EQ(reconstruction.Vehicles()[0].speedKmh, c.speed >= 0.0 ? c.speed : before.speedKmh);
    }
}

TEST(LiveReconstructionTest, ChangesAreTakenFromTheBuiltStartSoTheirOrderDoesNotMatter)
{
    // 70 -> 40 km/h, turned, then back to 70 and straight: the run of the crash as built.
    LiveWorld live = RunLive("9.3", 6.0);
    LiveReconstruction reconstruction;
    reconstruction.Attach(live.world.get(), live.built, false, "9.3");
    const VehicleRow built = reconstruction.Vehicles()[0];
    ASSERT_TRUE(reconstruction.SetVehicleSpeed(0, 40.0));
    ASSERT_TRUE(reconstruction.SetVehicleHeading(0, built.headingDegrees + 10.0));
    WaitForRecomputation(reconstruction);
    const std::string changed = HashText(DeterminismHash(*live.world, live.world->stepIndex));
    ASSERT_TRUE(reconstruction.SetVehicleHeading(0, built.headingDegrees));
    ASSERT_TRUE(reconstruction.SetVehicleSpeed(0, built.speedKmh));
    WaitForRecomputation(reconstruction);
    ASSERT_TRUE(reconstruction.Poll());
    RunInputs inputs;
    inputs.setSpeed = true;
    inputs.speed = built.speedKmh;
    EXPECT_EQ(HashText(DeterminismHash(*live.world, live.world->stepIndex)), FreshHash("9.3", inputs));
    EXPECT_NE(HashText(DeterminismHash(*live.world, live.world->stepIndex)), changed);
}

TEST(LiveReconstructionTest, BadInputsAreRefusedWithALogLineAndRecomputeNothing)
{
    LiveWorld live = RunLive("9.3", 1.0);
    LiveReconstruction reconstruction;
    reconstruction.Attach(live.world.get(), live.built, false, "9.3");
    const VehicleRow before = reconstruction.Vehicles()[0];
    LogClear();
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(1, 50.0));
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(-1, 50.0));
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(0, -5.0));
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(0, std::nan("")));
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(0, 1e6));
    EXPECT_FALSE(reconstruction.SetVehicleHeading(0, INFINITY));
    EXPECT_FALSE(reconstruction.SetVehicleHeading(3, 10.0));
    EXPECT_EQ(LogLineCount(), 7);
    EXPECT_NE(LogLine(0).find("9.3: no vehicle 2 to change"), std::string::npos) << LogLine(0);
    EXPECT_NE(LogLine(2).find("refused"), std::string::npos) << LogLine(2);
    EXPECT_FALSE(reconstruction.Changed());
    EXPECT_FALSE(reconstruction.Recomputing());
    EXPECT_FALSE(reconstruction.Poll());
    EXPECT_EQ(reconstruction.Vehicles()[0].speedKmh, before.speedKmh);
    EXPECT_EQ(live.world->time, 1.0);

    // Without a world nothing is offered.
    reconstruction.Detach();
    EXPECT_TRUE(reconstruction.Vehicles().empty());
    EXPECT_FALSE(reconstruction.SetVehicleSpeed(0, 50.0));
}

/// Crash 9.N, one test each so that they run side by side.
class EveryCrashTest : public ::testing::TestWithParam<int32_t>
{
};

TEST_P(EveryCrashTest, RunsAsTheHeadlessRunAndRecomputesAsAFreshRunAtTheNewSpeed)
{
    const std::string id = "9." + std::to_string(GetParam());
    // The window computes in incremental mode: the same run as a plain one.
    LiveWorld live = RunLive(id, 6.0);
    EXPECT_EQ(HashText(DeterminismHash(*live.world, live.world->stepIndex)), FreshHash(id, RunInputs{}));

    LiveReconstruction reconstruction;
    reconstruction.Attach(live.world.get(), live.built, false, id);
    ASSERT_EQ(reconstruction.Vehicles().size(), 1u);
    const double speed = reconstruction.Vehicles()[0].speedKmh + 10.0;
    ASSERT_TRUE(reconstruction.SetVehicleSpeed(0, speed));
    WaitForRecomputation(reconstruction);
    ASSERT_TRUE(reconstruction.Poll());
    RunInputs inputs;
    inputs.setSpeed = true;
    inputs.speed = speed;
    EXPECT_EQ(HashText(DeterminismHash(*live.world, live.world->stepIndex)), FreshHash(id, inputs));
}

INSTANTIATE_TEST_SUITE_P(LiveReconstructionTest, EveryCrashTest, ::testing::Range(1, 20));
