#include "body/Body.h"
#include "foundation/Array.h"
#include "geometry/Generators.h"
#include "multibody/BoxedLCP.h"
#include "multibody/JointRecord.h"
#include "sim/ConstraintPass.h"
#include "sim/Simulation.h"
#include "support/AllocationCounter.h"
#include "support/SceneMeshes.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{

/// A fixed world mesh of at least 50,000 faces (a 100 m square sheet, top at z = 0), a car driving
/// across it on its wheels, and a 1 m box resting on it: every step casts the wheels' rays into the
/// world's tree, queries the box against the plane and the world mesh, collects its contacts and
/// solves its island.
struct LargeWorldScene
{
    LargeWorldScene()
    {
        world = MakeWorld(0.005, 6.0);
        Body* ground = world->AddBody();
        const Ptr<Surface> sheet = MakeGroundSurface(50000);
        ground->SetSurface(sheet.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        ground->flags = BodyFlags::Fixed;
        ground->Reset(0.0);
        faces = sheet->faces.count;

        car = world->AddCar();
        const Ptr<Surface> hull = CreateBoxSurface(4.1, 1.71, 1.2, 8, 4, 3, true);
        car->SetSurface(hull.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        car->SetPosition({-20.0, 0.0, car->centerHeight});
        car->SetVelocity({10.0, 0.0, 0.0});

        box = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {5.0, 5.0, 0.5});
        StartRun(*world);
    }

    void Steps(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            world->Step();
    }

    /// After 100 steps of warm-up, the allocations of the next 400 steps and of the 400 after them.
    std::pair<int64_t, int64_t> AllocationsInTwoHalves()
    {
        Steps(100);
        const int64_t before = AllocationCount();
        Steps(400);
        const int64_t middle = AllocationCount();
        Steps(400);
        return {middle - before, AllocationCount() - middle};
    }

    Ptr<Simulation> world;
    Car* car = nullptr;
    Body* box = nullptr;
    int32_t faces = 0;
};

TEST(SteadyStateAllocationTest, StepsAgainstALargeWorldMeshAllocateNothing)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    {
        // The counter sees the arrays' growth.
        const int64_t start = AllocationCount();
        Array<double> grown;
        ASSERT_TRUE(grown.Resize(1000));
        ASSERT_GT(AllocationCount(), start);
    }
    LargeWorldScene scene;
    ASSERT_GE(scene.faces, 50000);
    // The first steps grow the class-wide lists and the solver's scratch to what this scene needs.
    scene.Steps(100);
    const int64_t before = AllocationCount();
    scene.Steps(400);
    EXPECT_EQ(AllocationCount() - before, 0);

    // The steps did their work: the box rests on the sheet and the car rolls on across it.
    EXPECT_NEAR(scene.box->position.z, 0.5, 0.01);
    EXPECT_LT(Length(scene.box->velocity), 0.05);
    EXPECT_GT(scene.car->position.x, -20.0 + 0.8 * 10.0 * 2.5);
}

// On worker threads each thread keeps its own collision work lists, grown (doubling) when it first
// meets a task larger than any it ran before. Which worker takes which task changes from step to step,
// so a worker may meet the largest task only after the warm-up: some allocations can come late, at
// most a few per list and thread, but never one per step (at least 400 in each half counted).
TEST(SteadyStateAllocationTest, StepsOnFourThreadsAllocateOnlyWhileTheWorkersGrowTheirLists)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    LargeWorldScene scene;
    scene.world->threadCount = 4;
    const auto [early, late] = scene.AllocationsInTwoHalves();
    EXPECT_LT(early, 200);
    EXPECT_LT(late, 200);
    EXPECT_NEAR(scene.box->position.z, 0.5, 0.01);
    EXPECT_LT(Length(scene.box->velocity), 0.05);
}

// A box of 1,200 faces resting on the sheet: on four threads its walk against the sheet is split into
// pieces every step and its contacts are found in runs; the plans, pieces and runs keep their storage,
// so the late steps allocate no more than the workers' lists do.
TEST(SteadyStateAllocationTest, SplitWalksOnFourThreadsKeepTheirStorage)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    LargeWorldScene scene;
    Body* block = AddBox(*scene.world, {1.0, 1.0, 1.0}, 50.0, {-5.0, -5.0, 0.5});
    ASSERT_NE(block, nullptr);
    const Ptr<Surface> divided = CreateBoxSurface(1.0, 1.0, 1.0, 10, 10, 10, true);
    ASSERT_TRUE(divided);
    ASSERT_GE(divided->faces.count, 1000);
    block->SetSurface(divided.get(), 0.1, 10);
    StartRun(*scene.world);
    scene.world->threadCount = 4;
    const auto [early, late] = scene.AllocationsInTwoHalves();
    EXPECT_LT(early, 200);
    EXPECT_LT(late, 200);
    EXPECT_NEAR(block->position.z, 0.5, 0.01);
    EXPECT_LT(Length(block->velocity), 0.05);
}

TEST(SteadyStateAllocationTest, ABoxedSolveOfAStackAllocatesNothing)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    // Three boxes stacked on a floor: one island of three bodies with contact and friction rows.
    Ptr<Simulation> world = MakeWorld(0.005, 3.0);
    AddFixedFloor(*world);
    std::vector<Body*> boxes;
    for (int32_t i = 0; i < 3; ++i)
        boxes.push_back(AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.5 + i}));
    StartRun(*world);
    for (int32_t i = 0; i < 100; ++i)
        world->Step();

    Array<JointRecord>& list = *Simulation::stepConstraints;
    ConstraintPass::Collect(*world, list);
    std::vector<JointRecord*> constraints;
    for (JointRecord& record : list)
        constraints.push_back(&record);
    ConstraintPass::IslandSystem system;
    ASSERT_TRUE(ConstraintPass::AssembleIsland(*world, boxes.data(), 3, constraints.data(),
                                               static_cast<int32_t>(constraints.size()), system));
    list.Resize(0, false);
    const int32_t m = system.rows;
    ASSERT_GT(m, 3);

    std::vector<double> matrix = system.matrix;
    std::vector<double> rhs = system.rhs;
    std::vector<double> lower = system.lower;
    std::vector<double> upper = system.upper;
    std::vector<int32_t> links = system.links;
    std::vector<double> x(static_cast<std::size_t>(m));
    std::vector<double> w(static_cast<std::size_t>(m));
    std::vector<double> scratch(BoxedLCPScratchSize(m));
    MatrixView K(matrix.data(), m, m);
    const int64_t before = AllocationCount();
    const bool solved = SolveBoxedLCP(K, x.data(), rhs.data(), w.data(), lower.data(), upper.data(),
                                      links.data(), system.nub, scratch.data(), scratch.size());
    EXPECT_EQ(AllocationCount() - before, 0);
    ASSERT_TRUE(solved);

    // The forces hold the stack: w = K x - b with the original K and b, and every row at a bound or
    // with w = 0 (friction rows bounded by their normal row's force).
    for (int32_t i = 0; i < m; ++i)
    {
        double wi = -system.rhs[static_cast<std::size_t>(i)];
        for (int32_t j = 0; j < m; ++j)
            wi += system.matrix[static_cast<std::size_t>(i * m + j)] * x[static_cast<std::size_t>(j)];
        double lo = system.lower[static_cast<std::size_t>(i)];
        double hi = system.upper[static_cast<std::size_t>(i)];
        if (system.links[static_cast<std::size_t>(i)] >= 0)
        {
            hi = std::fabs(hi * x[static_cast<std::size_t>(system.links[static_cast<std::size_t>(i)])]);
            lo = -hi;
        }
        const double xi = x[static_cast<std::size_t>(i)];
        const double tolerance = 1e-6 * (1.0 + std::fabs(system.rhs[static_cast<std::size_t>(i)]));
        EXPECT_GE(xi, lo - tolerance) << "row " << i;
        EXPECT_LE(xi, hi + tolerance) << "row " << i;
        if (xi > lo + tolerance && xi < hi - tolerance)
        {
            EXPECT_NEAR(wi, 0.0, tolerance) << "row " << i;
        }
        else if (hi > lo && xi <= lo + tolerance)
        {
            EXPECT_GE(wi, -tolerance) << "row " << i;
        }
        else if (hi > lo)
        {
            EXPECT_LE(wi, tolerance) << "row " << i;
        }
    }
    // Each box stands where it was put.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(boxes[static_cast<std::size_t>(i)]->position.z, 0.5 + i, 0.02);
}

} // namespace
