#include "body/CollisionQuery.h"

#include "foundation/Math.h"
#include "geometry/Mesh.h"
#include "support/SceneMeshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

// The crossing segments of a query's hit pairs found in pieces, on several threads and in any order,
// then welded, give the points and segments of CollectIntersectionPoints bit for bit.

namespace
{

struct Collected
{
    std::vector<Vector3> points;
    std::vector<IntersectionSegment> segments;
};

Collected Lists()
{
    Collected c;
    c.points.assign(CollisionQuery::Points().begin(), CollisionQuery::Points().end());
    c.segments.assign(CollisionQuery::Segments().begin(), CollisionQuery::Segments().end());
    return c;
}

void ExpectSame(const Collected& whole, const Collected& pieces)
{
    ASSERT_EQ(pieces.points.size(), whole.points.size());
    ASSERT_EQ(pieces.segments.size(), whole.segments.size());
    for (size_t i = 0; i < whole.points.size(); ++i)
        EXPECT_EQ(std::memcmp(&pieces.points[i], &whole.points[i], sizeof(Vector3)), 0) << i;
    for (size_t i = 0; i < whole.segments.size(); ++i)
        EXPECT_EQ(std::memcmp(&pieces.segments[i], &whole.segments[i], sizeof(IntersectionSegment)), 0) << i;
}

TEST(HitSegmentsTest, PiecesOnSeveralThreadsGiveTheWholeCollection)
{
    // Two turned spheres pressed into each other: a closed curve of many crossings, most of its points
    // shared by two segments, so that welding decides the indices.
    const Ptr<Mesh> a = MakeSphereMesh(2000, 1.0, RotationZ(0.3) * RotationX(0.2));
    const Ptr<Mesh> b = MakeSphereMesh(1500, 0.8, RotationY(0.4) * Translation({1.1, 0.1, 0.2}));
    CollisionQuery query(a.get(), b.get());
    ASSERT_GT(query.Run(), 150);
    query.CollectIntersectionPoints();
    const Collected whole = Lists();
    ASSERT_GT(whole.segments.size(), 100u) << whole.points.size();
    ASSERT_LT(whole.points.size(), 2 * whole.segments.size()); // points were welded

    for (const int32_t pieceCount : {1, 3, 7, 64})
    {
        HitSegments found;
        ASSERT_TRUE(found.Prepare(query));
        const int32_t pairs = found.PairCount();
        ASSERT_EQ(pairs, CollisionQuery::Hits().count / 2);
        // Later pieces first, each on a thread of its own.
        std::vector<std::thread> threads;
        for (int32_t piece = pieceCount - 1; piece >= 0; --piece)
            threads.emplace_back(
                [&, piece] { found.Find(pairs * piece / pieceCount, pairs * (piece + 1) / pieceCount); });
        for (std::thread& t : threads)
            t.join();
        found.Weld(query.tolerance);
        ExpectSame(whole, Lists());
    }
}

TEST(HitSegmentsTest, NothingToFindWithoutHitPairsOrSurfaces)
{
    const Ptr<Mesh> a = MakeSphereMesh(300, 1.0);
    const Ptr<Mesh> far = MakeUnitBoxMesh(Translation({5.0, 0.0, 0.0}));
    CollisionQuery apart(a.get(), far.get());
    EXPECT_EQ(apart.Run(), 0);
    HitSegments found;
    EXPECT_FALSE(found.Prepare(apart));
    EXPECT_EQ(found.PairCount(), 0);

    const Ptr<Mesh> near = MakeUnitBoxMesh(Translation({0.9, 0.0, 0.0}));
    CollisionQuery crossing(a.get(), near.get());
    ASSERT_GT(crossing.Run(), 0);
    const Ptr<Mesh> bare = new Mesh;
    CollisionQuery withoutSurface(a.get(), bare.get());
    EXPECT_FALSE(found.Prepare(withoutSurface));
    EXPECT_EQ(found.PairCount(), 0);
}

} // namespace
