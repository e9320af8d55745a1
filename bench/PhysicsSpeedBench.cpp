#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "geometry/Generators.h"
#include "multibody/BoxedLCP.h"
#include "multibody/CoulombLCP.h"
#include "multibody/JointRecord.h"
#include "sim/ConstraintPass.h"
#include "sim/Simulation.h"
#include "support/SceneMeshes.h"
#include "vehicle/Car.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Steady-state steps against a large world mesh and the boxed solve of the pedestrian's island.
// That neither allocates is checked by tests/sim/SteadyStateAllocationTest.cpp (this executable's C
// allocator is RendererBench's, which counts only the renderer library's allocations).

namespace
{

/// Steps of a car on its wheels and a resting 1 m box on a fixed sheet of at least 50,000 faces
/// (100 m square), the car at 5 m/s so that it stays on the sheet for the 60 s of the run: wheel rays into
/// the sheet's tree, the box's plane and mesh queries, its contacts and its island. The first 100 steps
/// (untimed) let the class-wide lists reach their size.
void BM_StepLargeWorld(benchmark::State& state)
{
    const Ptr<Simulation> world = new Simulation;
    world->endTime = 60.0;
    Body* ground = world->AddBody();
    const Ptr<Surface> sheet = MakeGroundSurface(50000);
    ground->SetSurface(sheet.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    ground->flags = BodyFlags::Fixed;
    ground->Reset(0.0);
    Car* car = world->AddCar();
    const Ptr<Surface> hull = CreateBoxSurface(4.1, 1.71, 1.2, 8, 4, 3, true);
    car->SetSurface(hull.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    car->SetPosition({-40.0, 0.0, car->centerHeight});
    car->SetVelocity({5.0, 0.0, 0.0});
    Body* box = world->AddBody();
    const Ptr<Surface> cube = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
    box->SetSurface(cube.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    box->SetBox(1.0, 1.0, 1.0, 1.0);
    box->SetPosition({5.0, 5.0, 0.5});
    world->Rewind(0.0);
    for (int32_t i = 0; i < 100; ++i)
        world->Step();

    for (auto _ : state)
    {
        if (world->stepIndex + 1 >= world->stepCount)
        {
            // Back to the start (untimed): every timed step is recorded.
            state.PauseTiming();
            world->Rewind(0.0);
            state.ResumeTiming();
        }
        world->Step();
    }
    state.counters["faces"] = sheet->faces.count;
}
BENCHMARK(BM_StepLargeWorld)->Unit(benchmark::kMicrosecond);

/// The island of the pedestrian of test 9's sub-scene (argument 0) at time (argument 1, in ms), as the
/// constraint pass assembles it.
struct PedestrianIsland
{
    PedestrianIsland(int32_t subScene, double time)
    {
        world = new Simulation;
        BuildCrashSubScene(*world, nullptr, subScene, ModuleDirectory(), nullptr);
        world->Rewind(0.0);
        while (world->time < time - 0.5 * world->timeStep)
            world->Step();
        // The step's constraints as the pass collects them, and the island grown from the pedestrian's
        // first part as the pass grows it.
        Array<JointRecord>& list = *Simulation::stepConstraints;
        ConstraintPass::Collect(*world, list);
        Body* root = nullptr;
        for (const Ptr<Body>& body : world->bodies)
        {
            body->islandMark = body->Is(BodyFlags::Fixed) ? 1 : 0;
            if (!root && body->owner)
                root = body.get();
        }
        for (JointRecord& record : list)
            record.used = 0;
        if (!root)
            return;
        std::vector<Body*> members{root};
        std::vector<JointRecord*> joined;
        root->islandMark = 1;
        for (std::size_t k = 0; k < members.size(); ++k)
        {
            for (JointRecord& record : list)
            {
                if (record.used || record.bodyA == record.bodyB ||
                    (record.bodyA.get() != members[k] && record.bodyB.get() != members[k]))
                    continue;
                record.used = 1;
                joined.push_back(&record);
                Body* other = record.bodyA.get() == members[k] ? record.bodyB.get() : record.bodyA.get();
                if (other && other->islandMark == 0 && !other->Is(BodyFlags::Fixed))
                {
                    other->islandMark = 1;
                    members.push_back(other);
                }
            }
        }
        bodies = static_cast<int32_t>(members.size());
        constraints = static_cast<int32_t>(joined.size());
        assembled = ConstraintPass::AssembleIsland(*world, members.data(), bodies, joined.data(), constraints,
                                                   system);
        list.Resize(0, false);
    }

    Ptr<Simulation> world;
    ConstraintPass::IslandSystem system;
    int32_t bodies = 0;
    int32_t constraints = 0;
    bool assembled = false;
};

/// Times solve(system, x, w) on the pedestrian's island of sub-scene range(0) at range(1) ms, once per
/// iteration. Counters: rows, bodies and constraints of the island.
template <class Solve> void SolvePedestrianIsland(benchmark::State& state, Solve solve)
{
    PedestrianIsland island(static_cast<int32_t>(state.range(0)),
                            static_cast<double>(state.range(1)) * 0.001);
    if (!island.assembled)
    {
        state.SkipWithError("no pedestrian island");
        return;
    }
    const ConstraintPass::IslandSystem& system = island.system;
    std::vector<double> x(static_cast<std::size_t>(system.rows)), w(x);
    bool solved = true;
    for (auto _ : state)
    {
        solved = solve(system, x.data(), w.data()) && solved;
        benchmark::DoNotOptimize(x.data());
    }
    if (!solved)
        state.SkipWithError("the solve failed");
    state.counters["rows"] = system.rows;
    state.counters["bodies"] = island.bodies;
    state.counters["constraints"] = island.constraints;
}

/// SolveBoxedLCP of the pedestrian's island alone, on a fresh copy of the system each time (the solve
/// overwrites it; the copy of m² + 4m doubles is part of the time).
void BM_PedestrianIslandLCP(benchmark::State& state)
{
    std::vector<double> matrix, rhs, lower, upper, scratch;
    std::vector<int32_t> links;
    SolvePedestrianIsland(state,
                          [&](const ConstraintPass::IslandSystem& system, double* x, double* w)
                          {
                              const int32_t m = system.rows;
                              scratch.resize(BoxedLCPScratchSize(m));
                              matrix = system.matrix;
                              rhs = system.rhs;
                              lower = system.lower;
                              upper = system.upper;
                              links = system.links;
                              MatrixView K(matrix.data(), m, m);
                              return SolveBoxedLCP(K, x, rhs.data(), w, lower.data(), upper.data(),
                                                   links.data(), system.nub, scratch.data(), scratch.size());
                          });
}

/// SolveCoulombLCP, the whole friction solve the constraint pass makes, on the same islands (it leaves
/// the system as it is), with the equality rows eliminated first (range(2) = 0) or the whole system
/// pivoted (1). Further counters: the solves it made (passes), its rounds with the friction held
/// (held) and the equality rows (equality).
void BM_PedestrianIslandCoulomb(benchmark::State& state)
{
    std::vector<double> scratch;
    std::vector<int> ints;
    CoulombSolveReport report;
    const CoulombMethod method = state.range(2) == 0 ? CoulombMethod::Reduced : CoulombMethod::Full;
    int equality = 0;
    SolvePedestrianIsland(state,
                          [&](const ConstraintPass::IslandSystem& system, double* x, double* w)
                          {
                              const int32_t m = system.rows;
                              scratch.resize(CoulombLCPScratchSize(m));
                              ints.resize(CoulombLCPIntScratchSize(m));
                              const MatrixView K(const_cast<double*>(system.matrix.data()), m, m);
                              equality = BoxedLCPEqualityRows(system.lower.data(), system.upper.data(),
                                                              system.links.data(), system.nub, m);
                              return SolveCoulombLCP(K, system.rhs.data(), system.lower.data(),
                                                     system.upper.data(), system.links.data(), system.nub, x,
                                                     w, scratch.data(), scratch.size(), ints.data(),
                                                     ints.size(), &report, CoulombPassLimit, method);
                          });
    state.counters["passes"] = report.passes;
    state.counters["held"] = report.held;
    state.counters["equality"] = equality;
}
BENCHMARK(BM_PedestrianIslandCoulomb)
    ->ArgsProduct({{9, 10, 12}, {300, 1000, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Sub-scenes 9 (standing before the car reaches it) and 9, 11 and 13 after the impact.
BENCHMARK(BM_PedestrianIslandLCP)
    ->Args({9, 300})
    ->Args({9, 2000})
    ->Args({11, 2000})
    ->Args({13, 2000})
    ->Unit(benchmark::kMicrosecond);

} // namespace
