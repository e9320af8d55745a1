#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "foundation/Math.h"
#include "support/SceneMeshes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

/// Two spheres of about 5,000 faces each, overlapping by a cap of 0.2 m. The argument is the trees'
/// minimum node size in cm: 50 (the default) leaves patches of about a hundred faces unsplit, 0 splits
/// down to the leaf size of 10 faces.
struct MeshesInContact
{
    explicit MeshesInContact(const benchmark::State& state)
        : a(MakeSphereMesh(5000, 1.0, Matrix4(), MinSize(state))),
          b(MakeSphereMesh(5000, 1.0, RotationX(0.7) * Translation({1.8, 0.1, 0.0}), MinSize(state)))
    {
    }
    static double MinSize(const benchmark::State& state)
    {
        return static_cast<double>(state.range(0)) * 0.01;
    }

    Ptr<Mesh> a;
    Ptr<Mesh> b;
};

void BM_MeshesIntersect(benchmark::State& state)
{
    const MeshesInContact meshes(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(MeshesIntersect(meshes.a.get(), meshes.b.get()));
}
BENCHMARK(BM_MeshesIntersect)->Arg(50)->Arg(0);

void BM_CollectMeshPairs(benchmark::State& state)
{
    const MeshesInContact meshes(state);
    Array<int32_t> hits;
    int32_t pairs = 0;
    for (auto _ : state)
    {
        hits.Resize(0, false);
        pairs = CollectMeshPairs(meshes.a.get(), meshes.b.get(), hits);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = pairs;
}
BENCHMARK(BM_CollectMeshPairs)->Arg(50)->Arg(0);

/// A world's contact query on the same meshes: both passes of Run and the intersection curve.
void BM_QueryRunAndPoints(benchmark::State& state)
{
    const MeshesInContact meshes(state);
    CollisionQuery query(meshes.a.get(), meshes.b.get());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(query.Run());
        query.CollectIntersectionPoints();
    }
    state.counters["points"] = CollisionQuery::Points().count;
}
BENCHMARK(BM_QueryRunAndPoints)->Arg(50)->Arg(0);

/// Downward rays onto a 100 m ground of 50,000 faces, as wheels cast them.
void BM_RayCastGround(benchmark::State& state)
{
    const Ptr<Mesh> ground = MakeGroundMesh(50000);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-49.0, 49.0);
    std::vector<Vector3> origins(1024);
    for (Vector3& origin : origins)
        origin = {u(rng), u(rng), 1.0};
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(RayCastMesh(origins[i], {0, 0, -1}, ground.get(), true));
        i = (i + 1) % origins.size();
    }
    state.counters["faces"] = ground->surface->faces.count;
}
BENCHMARK(BM_RayCastGround);

} // namespace
