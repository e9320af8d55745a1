#include "app/SceneBuilders.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <benchmark/benchmark.h>

// Test 6's recomputation after a change of car B's start, whole (argument 0) or incremental (argument
// 1). Car B stands at rest away from car A's path and reaches nothing, so the incremental recomputation
// steps car B alone and replays car A and the pedestrian: the cost of the bookkeeping and the replay
// against a run where the change reaches almost everything (BM_RecomputeSceneSpeedChange).

namespace
{

void BM_RecomputeSceneStartBChange(benchmark::State& state)
{
    const bool incremental = state.range(0) != 0;
    const Ptr<Simulation> world = MakeWorld();
    RecomputeInputs inputs;
    const RecomputeSceneContent content = BuildRecomputeScene(*world, ModuleDirectory(), inputs);
    world->incremental = incremental;
    RunToEnd(*world);
    for (auto _ : state)
    {
        inputs.startB.x = inputs.startB.x == -7.0 ? -7.5 : -7.0;
        ApplyCarBStart(*content.carB, inputs);
        RunToEnd(*world, 0.0, incremental ? content.carB : nullptr);
        benchmark::DoNotOptimize(content.carB->position);
    }
}
BENCHMARK(BM_RecomputeSceneStartBChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
