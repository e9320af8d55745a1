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

/// Test 6 after a change of car A's speed: only what car A reaches is computed again (argument 1), or
/// the whole run (argument 0).
void BM_RecomputeSceneSpeedChange(benchmark::State& state)
{
    const bool incremental = state.range(0) != 0;
    const Ptr<Simulation> world = MakeWorld();
    RecomputeInputs inputs;
    const RecomputeSceneContent content = BuildRecomputeScene(*world, ModuleDirectory(), inputs);
    world->incremental = incremental;
    RunToEnd(*world);
    for (auto _ : state)
    {
        inputs.speed = inputs.speed == -100.0 ? -99.0 : -100.0;
        ApplyCarAInputs(*content.carA, inputs);
        RunToEnd(*world, 0.0, incremental ? content.carA : nullptr);
        benchmark::DoNotOptimize(content.carA->position);
    }
}
BENCHMARK(BM_RecomputeSceneSpeedChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
