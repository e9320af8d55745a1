/*
 * Drives three benches that collide a pair of meshes, A at index 0 and B at index 1. A bench is
 * created from the module directory, A is moved to where a ray meets the ground, and Refresh
 * recomputes the collisions. Results are read from the count, the status title and the marks on
 * faces. The collision tests go from apart to overlapping and back to apart, so results left over
 * from the overlap would be noticed.
 */
#include "app/CutFacesBench.h"
#include "app/FaceHitBench.h"
#include "app/IntersectionBench.h"
#include "app/SceneBuilders.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const Vector3 Down{0.0, 0.0, -1.0};

/// A ray straight down onto the ground point (x, y).
Vector3 Above(double x, double y)
{
    return {x, y, 20.0};
}

// A null mesh or one without a surface counts as 0, so a zero here does not show that a mesh was
// loaded.
int32_t CountMarked(const MeshBase* mesh, int32_t mark)
{
    int32_t n = 0;
    if (mesh && mesh->surface)
        for (const SurfaceFace& face : mesh->surface->faces)
            n += face.mark == mark ? 1 : 0;
    return n;
}

/// Puts A over B's centre, where the two overlap.
void PushAIntoB(MeshPairBench& bench)
{
    // A failed assertion returns from this helper only. Refresh is then skipped and the calling
    // test goes on to its own check of the count.
    ASSERT_TRUE(bench.MoveTo(0, Above(0.0, -2.0), Down));
    bench.Refresh();
}

} // namespace

TEST(MeshPairBenchTest, PickingFindsTheNearestHolderUnderTheRay)
{
    FaceHitBench bench;
    bench.Create(ModuleDirectory());
    ASSERT_NE(bench.Holder(1)->surface, nullptr) << "car000.kbx did not load";
    // A starts at y = 2 and B at y = -2, while y = 8 is clear of both.
    EXPECT_EQ(bench.Pick(Above(0.0, 2.0), Down), 0);
    EXPECT_EQ(bench.Pick(Above(0.0, -2.0), Down), 1);
    EXPECT_EQ(bench.Pick(Above(0.0, 8.0), Down), MeshPairBench::NoHolder);
    // Pick reports through its return value alone: the hits above leave hovered unset.
    EXPECT_EQ(bench.hovered, MeshPairBench::NoHolder);
    // Along the y axis the ray meets A first, coming from +y, and B first from -y.
    EXPECT_EQ(bench.Pick({0.0, 10.0, 0.5}, {0.0, -1.0, 0.0}), 0);
    EXPECT_EQ(bench.Pick({0.0, -10.0, 0.5}, {0.0, 1.0, 0.0}), 1);
    // Rays that never come down to the ground move nothing.
    EXPECT_FALSE(bench.MoveTo(0, Above(1.0, 1.0), {0.0, 0.0, 1.0}));
    EXPECT_FALSE(bench.MoveTo(0, Above(1.0, 1.0), {1.0, 0.0, 0.0}));
    // A refused move leaves the position as it was, both for a rising ray and for one parallel to
    // the ground.
    EXPECT_EQ(bench.position[0].y, 2.0);
}

TEST(MeshPairBenchTest, TheFaceHitBenchMarksCrossingFacesAndKeepsItsPoses)
{
    FaceHitBench bench;
    bench.Create(ModuleDirectory());
    EXPECT_EQ(bench.count, 0);
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 3");
    EXPECT_EQ(bench.impactNormal, Vector3());

    PushAIntoB(bench);
    ASSERT_GT(bench.count, 0);
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 3: " + std::to_string(bench.count) + " collisions");
    EXPECT_GT(CountMarked(bench.Holder(0), 1), 0);
    EXPECT_GT(CountMarked(bench.Holder(1), 1), 0);
    // The normal has unit length during an impact and is the zero vector when the meshes are
    // apart, so code that reads it must allow for both.
    EXPECT_NEAR(Length(bench.impactNormal), 1.0, 1e-9);

    // Turning A about z keeps it in B; the pose is kept through a restart.
    bench.Turn(0, QuatFromEuler(0.0, 0.0, 0.1));
    bench.Release();
    EXPECT_EQ(bench.Holder(0), nullptr);
    // No Refresh follows, so the count for the kept pose is expected to be ready as soon as Create
    // returns.
    bench.Create(ModuleDirectory());
    EXPECT_EQ(bench.position[0].y, -2.0);
    EXPECT_NEAR(QuatToEuler(bench.orientation[0]).z, 0.1, 1e-12);
    EXPECT_GT(bench.count, 0);

    // Apart again: no marks, no impact.
    ASSERT_TRUE(bench.MoveTo(0, Above(0.0, 4.0), Down));
    EXPECT_EQ(bench.Refresh(), 0);
    EXPECT_EQ(CountMarked(bench.Holder(0), 1), 0);
    EXPECT_EQ(CountMarked(bench.Holder(1), 1), 0);
    EXPECT_EQ(bench.impactNormal, Vector3());
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 3");
}

TEST(MeshPairBenchTest, TheSweepOfTestFourPointsFromAIntoB)
{
    IntersectionBench bench;
    bench.Create(ModuleDirectory());
    const Vector3 sweep = bench.SweepOffset();
    EXPECT_NEAR(Length(sweep), IntersectionBench::SweepLength, 1e-12);
    // u of the frame on normalise(-1, 0.5, 0.5): (-1, -2, 0) / √5.
    EXPECT_NEAR(sweep.x, -5.0 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(sweep.y, -10.0 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(sweep.z, 0.0, 1e-12);
    // It turns with A.
    bench.Turn(0, QuatFromEuler(0.0, 0.0, std::atan2(2.0, 1.0)));
    EXPECT_NEAR(bench.SweepOffset().x, 5.0 * (-1.0 + 4.0) / 5.0, 1e-9);
    EXPECT_NEAR(bench.SweepOffset().y, 5.0 * (-2.0 - 2.0) / 5.0, 1e-9);
}

TEST(MeshPairBenchTest, TheIntersectionBenchBuildsTheDeformationSurface)
{
    IntersectionBench bench;
    bench.Create(ModuleDirectory());
    EXPECT_EQ(bench.count, 0);
    EXPECT_EQ(bench.sweep, nullptr);
    EXPECT_EQ(bench.copy, nullptr);
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 4");

    PushAIntoB(bench);
    EXPECT_GT(bench.firstCount, 0);
    ASSERT_GT(bench.count, 0);
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 4: " + std::to_string(bench.count) + " collisions");
    ASSERT_NE(bench.sweep, nullptr);
    ASSERT_NE(bench.sweep->surface, nullptr);
    ASSERT_EQ(bench.sweep->surface->parts.count, 1);
    EXPECT_TRUE(bench.sweep->surface->parts[0].ShaderNameEquals(L"deformation"));
    ASSERT_NE(bench.copy, nullptr);
    EXPECT_GT(CountMarked(bench.copy.get(), -1), 0);
    EXPECT_GT(CountMarked(bench.copy.get(), 1), 0);
    // The copy is deep: B's own faces are not marked.
    EXPECT_EQ(CountMarked(bench.Holder(1), -1), 0);
    // The copy ends up with more faces than B, so a face count or range taken from B does not fit
    // it.
    EXPECT_GT(bench.copy->surface->faces.count, bench.Holder(1)->surface->faces.count);

    ASSERT_TRUE(bench.MoveTo(0, Above(0.0, 5.0), Down));
    EXPECT_EQ(bench.Refresh(), 0);
    // A Refresh without collisions drops both meshes, so a raw pointer taken from sweep or copy
    // must not be kept across it.
    EXPECT_EQ(bench.sweep, nullptr);
    EXPECT_EQ(bench.copy, nullptr);
}

TEST(MeshPairBenchTest, TheCutFacesBenchCutsBothCopies)
{
    CutFacesBench bench;
    bench.Create(ModuleDirectory());
    EXPECT_EQ(bench.count, 0);
    EXPECT_EQ(bench.copyA, nullptr);

    PushAIntoB(bench);
    ASSERT_GT(bench.count, 0);
    EXPECT_EQ(bench.StatusTitle(), "karambo - test 5: " + std::to_string(bench.count) + " collisions");
    ASSERT_NE(bench.copyA, nullptr);
    ASSERT_NE(bench.copyB, nullptr);
    // Both marks must occur on both copies; a cut that treated one mesh merely as the tool would
    // fail here.
    for (const Mesh* copy : {bench.copyA.get(), bench.copyB.get()})
    {
        EXPECT_GT(CountMarked(copy, -1), 0);
        EXPECT_GT(CountMarked(copy, 1), 0);
    }
    EXPECT_GT(bench.copyA->surface->faces.count, bench.Holder(0)->surface->faces.count);
    // The marks belong to the copies. This differs from FaceHitBench, which marks the holders' own
    // faces.
    EXPECT_EQ(CountMarked(bench.Holder(0), 1), 0);
    EXPECT_EQ(CountMarked(bench.Holder(1), 1), 0);

    ASSERT_TRUE(bench.MoveTo(0, Above(0.0, 5.0), Down));
    EXPECT_EQ(bench.Refresh(), 0);
    EXPECT_EQ(bench.copyA, nullptr);
    EXPECT_EQ(bench.copyB, nullptr);
}
