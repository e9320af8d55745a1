#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "sim/Simulation.h"

#include <benchmark/benchmark.h>

// Test 9's reconstructions, each a whole headless run from time 0 to the world's end time, stepped by
// the calling thread with the second argument's number of threads in all. The world is built once;
// every iteration rewinds it and steps it to the end. Wall time: the workers' time is not the
// caller's CPU time.

namespace
{

void BM_CrashSubSceneRun(benchmark::State& state)
{
    const int32_t subScene = static_cast<int32_t>(state.range(0));
    const Ptr<Simulation> world = new Simulation;
    world->threadCount = static_cast<int32_t>(state.range(1));
    BuildCrashSubScene(*world, nullptr, subScene, ModuleDirectory(), nullptr);
    int64_t steps = 0;
    for (auto _ : state)
    {
        world->Rewind(0.0);
        while (world->time < world->endTime - 0.5 * world->timeStep)
        {
            world->Step();
            ++steps;
        }
        if (world->bodies.count > 1)
            benchmark::DoNotOptimize(world->bodies[1]->position);
    }
    // Simulated seconds per second of wall time: the real-time factor.
    state.counters["realtime"] = benchmark::Counter(world->endTime * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.SetLabel(CrashSubSceneTitle(subScene));
}
BENCHMARK(BM_CrashSubSceneRun)
    ->ArgsProduct({benchmark::CreateDenseRange(0, CrashSubScenes - 1, 1), {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
