#include "foundation/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <vector>

// What one dispatch of a step costs: 16 tasks of about a microsecond each (a body's ground query is a
// few), on 1 to 8 threads. The difference to one thread is what waking and joining the workers takes.

namespace
{

void BM_WorkerPoolDispatch(benchmark::State& state)
{
    WorkerPool pool(static_cast<int32_t>(state.range(0)));
    std::vector<double> sums(16, 0.0);
    for (auto _ : state)
    {
        pool.ForEach(16,
                     [&](int32_t index, int32_t)
                     {
                         double sum = 0.0;
                         for (int32_t i = 0; i < 400; ++i)
                             sum += static_cast<double>(i * index) * 1e-3;
                         sums[static_cast<size_t>(index)] = sum;
                     });
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(BM_WorkerPoolDispatch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
