#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "support/SceneMeshes.h"

#include <benchmark/benchmark.h>

namespace
{

/// Tree build over a generated sphere of about state.range(0) faces, with the default node sizes.
void BM_BoxTreeBuild(benchmark::State& state)
{
    const Ptr<Surface> sphere = MakeSphereSurface(static_cast<int32_t>(state.range(0)), 2.0);
    for (auto _ : state)
    {
        const Ptr<BoxTree> tree = new BoxTree(*sphere, MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        benchmark::DoNotOptimize(tree->box);
    }
    state.SetItemsProcessed(state.iterations() * sphere->faces.count);
    state.counters["faces"] = sphere->faces.count;
}
BENCHMARK(BM_BoxTreeBuild)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

/// The same build with fine leaves (no size limit, one face per leaf): the deepest tree.
void BM_BoxTreeBuildFine(benchmark::State& state)
{
    const Ptr<Surface> sphere = MakeSphereSurface(static_cast<int32_t>(state.range(0)), 2.0);
    for (auto _ : state)
    {
        const Ptr<BoxTree> tree = new BoxTree(*sphere, 0.0, 1);
        benchmark::DoNotOptimize(tree->box);
    }
    state.SetItemsProcessed(state.iterations() * sphere->faces.count);
}
BENCHMARK(BM_BoxTreeBuildFine)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
