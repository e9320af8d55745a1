#include "body/PairWalkPlan.h"

#include "body/Collision.h"
#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "geometry/Mesh.h"
#include "support/SceneMeshes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{

std::vector<int32_t> ListOf(const Array<int32_t>& hits)
{
    return std::vector<int32_t>(hits.data, hits.data + hits.count);
}

/// Walks the plan's pieces on threads threads, each taking every threads-th piece from the last one
/// down, so that pieces end in another order than the list's.
void WalkOnThreads(PairWalkPlan& plan, int32_t threads)
{
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t)
    {
        workers.emplace_back(
            [&plan, t, threads]
            {
                for (int32_t k = plan.PieceCount() - 1 - t; k >= 0; k -= threads)
                    plan.WalkPiece(k);
            });
    }
    for (std::thread& worker : workers)
        worker.join();
}

// A large mesh sunk into a sheet, into another large mesh, and clear of it: however the walk is split,
// with or without the near-face lists, and whichever threads walk the pieces in whatever order, the
// joined lists are
// CollectMeshPairs's list, pair for pair and in its order, and the same count.
TEST(PairWalkPlanTest, PiecesWalkedOnAnyThreadsJoinToTheWholeWalk)
{
    const Ptr<Mesh> sheet = MakeGroundMesh(5000, 20.0, RotationZ(0.2) * Translation({0.1, 0.2, 0.0}));
    const Ptr<Mesh> sunk = MakeSphereMesh(2000, 1.0, RotationX(0.4) * Translation({0.3, -0.6, 0.7}));
    const Ptr<Mesh> clear = MakeSphereMesh(2000, 1.0, Translation({0.3, -0.6, 1.2}));
    const Ptr<Mesh> other = MakeSphereMesh(1500, 0.8, RotationY(1.1) * Translation({1.2, -0.1, 0.9}));
    const struct
    {
        const char* name;
        const Mesh* a;
        const Mesh* b;
        bool crosses;
    } cases[] = {{"sphere sunk into the sheet", sunk.get(), sheet.get(), true},
                 {"sheet against the sunk sphere", sheet.get(), sunk.get(), true},
                 {"two spheres", sunk.get(), other.get(), true},
                 {"sphere clear of the sheet", clear.get(), sheet.get(), false}};
    for (const auto& c : cases)
    {
        Array<int32_t> whole;
        const int32_t wholeFound = CollectMeshPairs(c.a, c.b, whole);
        ASSERT_EQ(wholeFound > 0, c.crosses) << c.name;
        for (const int32_t wanted : {1, 2, 7, 64})
        {
            for (const int32_t threads : {1, 3})
            {
                // Without the near-face lists the walk keeps more pairs, and finds the same.
                const bool searchLists = threads == 1;
                PairWalkPlan plan;
                const int32_t pieces = plan.Prepare(c.a, c.b, wanted, searchLists);
                if (c.crosses && wanted >= 7)
                {
                    EXPECT_GT(pieces, 1) << c.name << ": the walk was not split";
                }
                WalkOnThreads(plan, threads);
                Array<int32_t> joined;
                EXPECT_EQ(plan.Gather(joined), wholeFound) << c.name << ", " << wanted << " pieces";
                EXPECT_EQ(ListOf(joined), ListOf(whole)) << c.name << ", " << wanted << " pieces";
            }
        }
    }
}

// A plan is prepared again and again for other placements, as a step's task slot is: nothing of the
// last query's pieces is left in the next one's list.
TEST(PairWalkPlanTest, APreparedPlanForgetsTheLastQuery)
{
    const Ptr<Mesh> sheet = MakeGroundMesh(5000, 20.0);
    PairWalkPlan plan;
    for (const double height : {0.7, 1.5, 0.2, 0.9})
    {
        const Ptr<Mesh> sphere = MakeSphereMesh(2000, 1.0, Translation({0.3, -0.6, height}));
        Array<int32_t> whole;
        const int32_t wholeFound = CollectMeshPairs(sphere.get(), sheet.get(), whole);
        plan.Prepare(sphere.get(), sheet.get(), 16);
        WalkOnThreads(plan, 2);
        Array<int32_t> joined;
        EXPECT_EQ(plan.Gather(joined), wholeFound) << "height " << height;
        EXPECT_EQ(ListOf(joined), ListOf(whole)) << "height " << height;
    }
}

// Two spheres pressed into each other in one place, prepared step after step as they move a little:
// the pieces below the long one of the last walk are taken further down, and the joined lists stay
// CollectMeshPairs's, pair for pair, whichever pairs were refined.
TEST(PairWalkPlanTest, PiecesTakenFurtherDownAfterALongWalkJoinToTheWholeWalk)
{
    const Ptr<Mesh> fixed = MakeSphereMesh(3000, 1.0);
    const Ptr<Mesh> moving = MakeSphereMesh(3000, 1.0);
    PairWalkPlan plan;
    bool refined = false;
    for (int32_t step = 0; step < 12; ++step)
    {
        moving->transform = RotationZ(0.01 * step) * Translation({1.9 - 0.002 * step, 0.05, 0.02});
        Array<int32_t> whole;
        const int32_t wholeFound = CollectMeshPairs(moving.get(), fixed.get(), whole);
        ASSERT_GT(wholeFound, 0);
        const int32_t pieces = plan.Prepare(moving.get(), fixed.get(), 8, false);
        for (int32_t k = 0; k < pieces; ++k)
            refined = refined || plan.IsRefined(k);
        WalkOnThreads(plan, 3);
        Array<int32_t> joined;
        EXPECT_EQ(plan.Gather(joined), wholeFound) << "step " << step;
        EXPECT_EQ(ListOf(joined), ListOf(whole)) << "step " << step;
    }
    // One place of contact: some piece holds more than a quarter of a walk.
    EXPECT_TRUE(refined);
}

} // namespace
