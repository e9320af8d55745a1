#include "body/Body.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

/// The change: box a is pushed towards b from 3 s to 4 s and runs into it a second time.
constexpr double ChangeTime = 3.0;

void PushAgain(PushedBox& box)
{
    box.push = {4000.0, 0.0, 0.0};
    box.pushStart = ChangeTime;
    box.pushEnd = ChangeTime + 1.0;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/// A whole 6 s run of two crash boxes (1200 steps, two collisions) on the runner thread. The work is
/// done on that thread: wall time is the measure.
void BM_CrashFullRun(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        CrashScene scene = MakeCrashScene();
        PushAgain(*scene.a);
        state.ResumeTiming();
        RunToEnd(*scene.world);
        benchmark::DoNotOptimize(scene.world->impacts.count);
    }
}
BENCHMARK(BM_CrashFullRun)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same run recomputed incrementally after the push is added at 3 s to a recorded run without
/// it. The counter fullOverIncremental is the time of the full run (measured in the same iterations)
/// over that of the recomputation.
void BM_CrashRecomputeAfterChangeAt3s(benchmark::State& state)
{
    double full = 0.0;
    double incremental = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CrashScene scene = MakeCrashScene();
        scene.world->incremental = true;
        const auto start = std::chrono::steady_clock::now();
        RunToEnd(*scene.world);
        const auto recorded = std::chrono::steady_clock::now();
        PushAgain(*scene.a);
        state.ResumeTiming();
        RunToEnd(*scene.world, ChangeTime, scene.a);
        state.PauseTiming();
        full += Seconds(recorded - start);
        incremental += Seconds(std::chrono::steady_clock::now() - recorded);
        benchmark::DoNotOptimize(scene.world->impacts.count);
        state.ResumeTiming();
    }
    state.counters["fullOverIncremental"] = incremental > 0.0 ? full / incremental : 0.0;
}
BENCHMARK(BM_CrashRecomputeAfterChangeAt3s)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
