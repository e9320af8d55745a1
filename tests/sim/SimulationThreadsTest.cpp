#include "app/BatchRun.h"
#include "app/Report.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <string>

// A step computed on several threads gives the run one thread gives, bit for bit: the crash
// sub-scenes run headless as `impactbench run` computes them, and test 6 as its window computes it
// (on the runner thread, then recomputed incrementally after a change of car A's speed).

namespace
{

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double RunLength = 1.0; ///< (s) the sanitizers are slow; the threads meet from the first steps
#else
constexpr double RunLength = 0.0; ///< the scenes' own end times
#endif

constexpr int32_t ThreadCounts[] = {2, 4};

uint64_t CrashRunHash(const std::string& id, int32_t threads)
{
    RunInputs inputs;
    inputs.threads = threads;
    inputs.until = RunLength;
    BatchRun run(*FindScene(id), inputs);
    std::string error;
    EXPECT_TRUE(run.Build(ModuleDirectory(), error)) << error;
    if (!run.world)
        return 0;
    run.Compute({});
    EXPECT_TRUE(run.dataError.empty()) << run.dataError;
    EXPECT_EQ(run.world->threadCount, threads);
    return DeterminismHash(*run.world, run.LastStep());
}

class CrashSubSceneThreads : public testing::TestWithParam<int32_t>
{
};

TEST_P(CrashSubSceneThreads, EveryThreadCountGivesTheOneThreadRun)
{
    const std::string id = "9." + std::to_string(GetParam());
    const uint64_t one = CrashRunHash(id, 1);
    for (const int32_t threads : ThreadCounts)
        EXPECT_EQ(CrashRunHash(id, threads), one) << id << " on " << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(SimulationThreadsTest, CrashSubSceneThreads, testing::Range(1, 20),
                         [](const testing::TestParamInfo<int32_t>& info)
                         { return "Sub" + std::to_string(info.param); });

/// Test 6 computed and recomputed on threads: the hash after the first run and after the change.
std::pair<uint64_t, uint64_t> TestSixHashes(int32_t threads)
{
    const Ptr<Simulation> world = MakeWorld();
    world->threadCount = threads;
    RecomputeInputs inputs;
    const RecomputeSceneContent content = BuildRecomputeScene(*world, ModuleDirectory(), inputs);
    EXPECT_TRUE(content.carA && content.carB && content.pedestrian);
    if (!content.carA)
        return {0, 0};
    if (RunLength > 0.0)
        world->endTime = RunLength;
    RunToEnd(*world);
    const uint64_t first = DeterminismHash(*world, world->stepIndex);
    inputs.speed = -99.0;
    ApplyCarAInputs(*content.carA, inputs);
    RunToEnd(*world, 0.0, content.carA);
    return {first, DeterminismHash(*world, world->stepIndex)};
}

TEST(SimulationThreadsTest, TestSixRunAndRecomputationAreTheSameOnEveryThreadCount)
{
    const std::pair<uint64_t, uint64_t> one = TestSixHashes(1);
    // The change reaches the run: equal hashes before and after would prove nothing.
    EXPECT_NE(one.first, one.second);
    for (const int32_t threads : ThreadCounts)
    {
        const std::pair<uint64_t, uint64_t> many = TestSixHashes(threads);
        EXPECT_EQ(many.first, one.first) << threads << " threads";
        EXPECT_EQ(many.second, one.second) << threads << " threads";
    }
}

} // namespace
