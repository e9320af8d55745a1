#include "app/IntersectionBench.h"
#include "app/SceneBuilders.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <benchmark/benchmark.h>

// The bench's own scenes, built as the window builds them.

namespace
{

/// Test 1's whole run: a car on damped wheels against a ground of a few thousand faces.
void BM_CarSceneRun(benchmark::State& state)
{
    for (auto _ : state)
    {
        const Ptr<Simulation> world = MakeWorld();
        BuildCarScene(*world, ModuleDirectory());
        world->Rewind(0.0);
        while (world->time < world->endTime)
            world->Step();
        benchmark::DoNotOptimize(world->bodies[0]->position);
    }
}
BENCHMARK(BM_CarSceneRun)->Unit(benchmark::kMillisecond);

/// What changes between the repetitions of test 6's recomputation.
enum class Test6Change
{
    SpeedOfA, ///< car A's speed: A reaches the pedestrian at once, so nearly everything is computed again
    StartOfB, ///< car B's start: B reaches nothing, so only B is stepped and the rest replayed
};

/// Test 6's recomputation after a change, incremental (argument 1) or of the whole run (argument 0).
void RecomputeAfterChange(benchmark::State& state, Test6Change change)
{
    const bool incremental = state.range(0) != 0;
    const Ptr<Simulation> world = MakeWorld();
    world->threadCount = static_cast<int32_t>(state.range(1));
    RecomputeInputs inputs;
    const RecomputeSceneContent content = BuildRecomputeScene(*world, ModuleDirectory(), inputs);
    world->incremental = incremental;
    RunToEnd(*world);
    for (auto _ : state)
    {
        Car* changed = nullptr;
        if (change == Test6Change::SpeedOfA)
        {
            inputs.speed = inputs.speed == -100.0 ? -99.0 : -100.0;
            ApplyCarAInputs(*content.carA, inputs);
            changed = content.carA;
        }
        else
        {
            inputs.startB.x = inputs.startB.x == -7.0 ? -7.5 : -7.0;
            ApplyCarBStart(*content.carB, inputs);
            changed = content.carB;
        }
        RunToEnd(*world, 0.0, incremental ? changed : nullptr);
        benchmark::DoNotOptimize(changed->position);
    }
}

void BM_RecomputeSceneSpeedChange(benchmark::State& state)
{
    RecomputeAfterChange(state, Test6Change::SpeedOfA);
}
BENCHMARK(BM_RecomputeSceneSpeedChange)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RecomputeSceneStartBChange(benchmark::State& state)
{
    RecomputeAfterChange(state, Test6Change::StartOfB);
}
BENCHMARK(BM_RecomputeSceneStartBChange)
    ->ArgsProduct({{0, 1}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// Test 4's refresh with A pushed into B: two mesh queries, the sweep, the intersection surface, the
/// cut and the classification.
void BM_IntersectionBenchRefresh(benchmark::State& state)
{
    IntersectionBench bench;
    bench.Create(ModuleDirectory());
    bench.MoveTo(0, {0.0, -2.0, 20.0}, {0.0, 0.0, -1.0});
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Refresh());
}
BENCHMARK(BM_IntersectionBenchRefresh)->Unit(benchmark::kMillisecond);

} // namespace
