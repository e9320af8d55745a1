#include "body/Collision.h"
#include "body/FaceTests.h"
#include "body/NearFaceSearch.h"
#include "body/PairWalk.h"
#include "body/PairWalkPlan.h"
#include "body/PlacedNodes.h"
#include "body/Primitives.h"
#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/Matrix4.h"
#include "geometry/Mesh.h"
#include "support/SceneMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using FacePairs = std::vector<std::pair<int32_t, int32_t>>;

/// Every face pair of the two meshes whose triangles cross, all pairs tried, B's triangles carried into
/// A's frame as the tree walk carries them.
FacePairs CrossingPairsByBruteForce(const Mesh& a, const Mesh& b)
{
    const Matrix4 placementA = a.GetTransform(UnsetValue);
    const Matrix4 bToA = b.GetTransform(UnsetValue) * Inverse(placementA);
    const Surface& surfaceA = *a.surface;
    const Surface& surfaceB = *b.surface;
    auto corner = [](const Surface& s, int32_t index) { return s.vertices.data[index].position; };
    FacePairs pairs;
    for (int32_t fb = 0; fb < surfaceB.faces.count; ++fb)
    {
        const SurfaceFace& face = surfaceB.faces.data[fb];
        const Vector3 cb[3] = {TransformPoint(corner(surfaceB, face.a), bToA).Xyz(),
                               TransformPoint(corner(surfaceB, face.b), bToA).Xyz(),
                               TransformPoint(corner(surfaceB, face.c), bToA).Xyz()};
        for (int32_t fa = 0; fa < surfaceA.faces.count; ++fa)
        {
            const SurfaceFace& other = surfaceA.faces.data[fa];
            if (TrianglesOverlap(corner(surfaceA, other.a), corner(surfaceA, other.b),
                                 corner(surfaceA, other.c), cb[0], cb[1], cb[2]))
                pairs.emplace_back(fa, fb);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

FacePairs Sorted(const Array<int32_t>& hits)
{
    FacePairs pairs;
    for (int32_t i = 0; i + 1 < hits.count; i += 2)
        pairs.emplace_back(hits.data[i], hits.data[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Poses of a small sphere (B, r = 0.3 m) about a larger one (A, r = 1 m) from clear misses through
// grazes to deep crossings: the walk, with its shortcuts for near misses, finds exactly the crossing
// pairs that trying every pair finds, and its first-crossing form agrees with it.
TEST(CollisionWalkTest, PairWalkFindsEveryCrossingAcrossNearMisses)
{
    const Ptr<Mesh> a = MakeSphereMesh(600, 1.0, RotationZ(0.3) * Translation({0.2, -0.1, 0.4}));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    std::uniform_real_distribution<double> gap(-0.25, 0.1);
    int32_t crossing = 0;
    int32_t missing = 0;
    for (int32_t trial = 0; trial < 60; ++trial)
    {
        // Centre distance 1.3 m + gap along a random direction: the surfaces are gap apart (m).
        const double yaw = angle(random);
        const double pitch = 0.5 * angle(random);
        const Vector3 direction{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                                std::sin(pitch)};
        const Vector3 centre = Vector3{0.2, -0.1, 0.4} + direction * (1.3 + gap(random));
        const Ptr<Mesh> b = MakeSphereMesh(200, 0.3, RotationX(angle(random)) * Translation(centre));

        Array<int32_t> hits;
        CollectMeshPairs(a.get(), b.get(), hits);
        const FacePairs expected = CrossingPairsByBruteForce(*a, *b);
        EXPECT_EQ(Sorted(hits), expected) << "trial " << trial;
        EXPECT_EQ(MeshesIntersect(a.get(), b.get()), !expected.empty()) << "trial " << trial;
        (expected.empty() ? missing : crossing) += 1;
    }
    // Both kinds of pose were tried.
    EXPECT_GT(crossing, 10);
    EXPECT_GT(missing, 10);
}

// A sphere resting on, hovering above and sunk into a large ground sheet (B): the walk's shortcut
// over the sheet's tree keeps every crossing and finds none where the sphere is clear of the sheet.
TEST(CollisionWalkTest, SphereOverALargeSheetCrossesOnlyWhereItReachesIt)
{
    const Ptr<Mesh> ground = MakeGroundMesh(5000, 20.0);
    const struct
    {
        double height; ///< centre above the sheet (m), radius 0.5 m
        bool crosses;
    } cases[] = {{0.8, false}, {0.5 + 1e-6, false}, {0.45, true}, {0.2, true}};
    for (const auto& c : cases)
    {
        const Ptr<Mesh> sphere =
            MakeSphereMesh(300, 0.5, RotationY(0.4) * Translation({1.03, -2.2, c.height}));
        Array<int32_t> hits;
        const int32_t found = CollectMeshPairs(sphere.get(), ground.get(), hits);
        EXPECT_EQ(found > 0, c.crosses) << "height " << c.height;
        EXPECT_EQ(Sorted(hits), CrossingPairsByBruteForce(*sphere, *ground)) << "height " << c.height;
    }
}

// A sphere (A) turned against a tilted sheet of eight large faces (B), from clear of its plane to sunk
// in it: the sheet's faces, tilted in the sphere's frame, reach the sphere's boxes on their bounds
// long before their plane does; the walk still finds exactly the crossings that trying every pair
// finds, and none while the sphere is clear of the plane.
TEST(CollisionWalkTest, SphereAgainstTiltedLargeFacesCrossesOnlyWhereItReachesTheirPlane)
{
    const Matrix4 tilt = RotationX(0.35) * RotationY(-0.2) * Translation({0.4, -0.3, 1.1});
    const Ptr<Mesh> sheet = MakeGroundMesh(8, 20.0, tilt);
    const struct
    {
        double gap; ///< sphere surface above the sheet's plane (m), radius 0.5 m; < 0: sunk
        bool crosses;
    } cases[] = {{0.3, false}, {1e-3, false}, {-0.01, true}, {-0.2, true}};
    for (const auto& c : cases)
    {
        // Turned about its own centre, then set over the sheet in the sheet's coordinates.
        const Ptr<Mesh> sphere = MakeSphereMesh(
            400, 0.5, RotationX(0.7) * RotationZ(0.4) * Translation({1.3, -2.1, 0.5 + c.gap}) * tilt);
        Array<int32_t> hits;
        const int32_t found = CollectMeshPairs(sphere.get(), sheet.get(), hits);
        const FacePairs expected = CrossingPairsByBruteForce(*sphere, *sheet);
        EXPECT_EQ(found > 0, c.crosses) << "gap " << c.gap;
        EXPECT_EQ(Sorted(hits), expected) << "gap " << c.gap;
        EXPECT_EQ(MeshesIntersect(sphere.get(), sheet.get()), !expected.empty()) << "gap " << c.gap;
    }
}

namespace
{

std::vector<int32_t> Entries(const Array<int32_t>& list)
{
    return std::vector<int32_t>(list.data, list.data + list.count);
}

struct WalkOutcome
{
    int32_t found = 0;      ///< crossing pairs
    bool withLists = false; ///< the query took the walk with the near lists
};

/// The crossings of a and b: the same, in the same order, as the walk that tries every face of a leaf
/// (the plan without the lists, one piece) finds, and the same set as trying every pair.
WalkOutcome ExpectSameAsWalkWithoutLists(const Mesh& a, const Mesh& b, const std::string& pose)
{
    Array<int32_t> hits;
    WalkOutcome outcome;
    outcome.found = CollectMeshPairs(&a, &b, hits);
    outcome.withLists = collision::NearLeafList().complete && collision::NearFaceList().count > 0;
    PairWalkPlan plan;
    const int32_t pieces = plan.Prepare(&a, &b, 1, false);
    for (int32_t k = 0; k < pieces; ++k)
        plan.WalkPiece(k);
    Array<int32_t> everyFace;
    EXPECT_EQ(plan.Gather(everyFace), outcome.found) << pose;
    EXPECT_EQ(Entries(hits), Entries(everyFace)) << pose;
    EXPECT_EQ(Sorted(hits), CrossingPairsByBruteForce(a, b)) << pose;
    return outcome;
}

/// Runs on a thread of its own: a pair that gave its lists up is remembered per thread by the meshes'
/// addresses, which meshes freed by earlier tests leave to these.
void CheckGrazingSmallMeshes()
{
    const Ptr<Mesh> a = MakeSphereMesh(288, 0.15, RotationY(0.5) * Translation({0.1, 0.2, 0.9}));
    for (const double depth : {0.006, 0.01, 0.015, 0.03})
    {
        for (const double yaw : {0.3, 1.9, -2.4})
        {
            // B's centre 0.27 m - depth from A's: their surfaces overlap by depth (m).
            const Vector3 direction{std::cos(yaw) * 0.8, std::sin(yaw) * 0.8, 0.6};
            const Ptr<Mesh> b = MakeSphereMesh(
                288, 0.12, RotationZ(yaw) * Translation(Vector3{0.1, 0.2, 0.9} + direction * (0.27 - depth)));
            const std::string pose =
                "spheres, depth " + std::to_string(depth) + ", yaw " + std::to_string(yaw);
            EXPECT_GT(ExpectSameAsWalkWithoutLists(*a, *b, pose).found, 0) << pose;
        }
    }
    // The sphere sunk into a sheet of large faces, as a part lies on the ground: few faces of B come
    // near, and the walk takes the lists.
    const Ptr<Mesh> sheet = MakeGroundMesh(200, 10.0, RotationZ(0.2) * Translation({0.3, 0.1, 0.75}));
    int32_t withLists = 0;
    int32_t poses = 0;
    for (const double depth : {0.003, 0.01, 0.02, 0.04})
    {
        for (const double yaw : {0.3, 1.9, -2.4})
        {
            const Ptr<Mesh> sphere = MakeSphereMesh(
                288, 0.15, RotationX(0.5) * RotationZ(yaw) * Translation({0.1, 0.2, 0.9 - depth}));
            const std::string pose = "sheet, depth " + std::to_string(depth) + ", yaw " + std::to_string(yaw);
            const WalkOutcome outcome = ExpectSameAsWalkWithoutLists(*sphere, *sheet, pose);
            EXPECT_GT(outcome.found, 0) << pose;
            ++poses;
            withLists += outcome.withLists ? 1 : 0;
        }
    }
    // At least half of those poses took the walk with the lists.
    EXPECT_GE(2 * withLists, poses);
}

} // namespace

// Two small spheres (as the figure's parts are) grazing each other, and a sphere sunk into a sheet of
// large faces, so that the leaves the walk reaches also hold faces that come near nothing: the walk,
// with the near lists where it takes them, finds the crossings that trying every pair finds, in the
// order of the walk that tries every face of a leaf (the plan without the lists, one piece).
TEST(CollisionWalkTest, GrazingSmallMeshesFindTheSamePairsInOrderWithTheNearLists)
{
    std::thread fresh(CheckGrazingSmallMeshes);
    fresh.join();
}

// Two spheres sunk deep into each other, each tree a single leaf, so that one leaf pair holds every
// crossing and many faces of B reach A's leaf at once: the walk lists the crossing pairs in B's face
// order, and for each face of B in A's face order, exactly as trying every pair in that order does.
TEST(CollisionWalkTest, OneLeafPairListsItsCrossingsInFaceOrder)
{
    constexpr int32_t OneLeaf = 100000;
    const Ptr<Mesh> a =
        MakeSphereMesh(288, 0.15, Translation({0.1, 0.2, 0.9}), MeshBase::DefaultMinSize, OneLeaf);
    for (const double offset : {0.1, 0.16, 0.22})
    {
        const Ptr<Mesh> b = MakeSphereMesh(288, 0.12, RotationZ(0.7) * Translation({0.1 + offset, 0.2, 0.9}),
                                           MeshBase::DefaultMinSize, OneLeaf);
        ASSERT_TRUE(a->tree->IsLeaf());
        ASSERT_TRUE(b->tree->IsLeaf());
        const Matrix4 bToA = b->GetTransform(UnsetValue) * Inverse(a->GetTransform(UnsetValue));
        auto corner = [](const Surface& s, int32_t index) { return s.vertices.data[index].position; };
        std::vector<int32_t> expected;
        for (int32_t j = 0; j < b->tree->count; ++j)
        {
            const int32_t fb = b->tree->FaceBoxAt(j).face;
            const SurfaceFace& face = b->surface->faces.data[fb];
            const Vector3 cb[3] = {TransformPoint(corner(*b->surface, face.a), bToA).Xyz(),
                                   TransformPoint(corner(*b->surface, face.b), bToA).Xyz(),
                                   TransformPoint(corner(*b->surface, face.c), bToA).Xyz()};
            for (int32_t i = 0; i < a->tree->count; ++i)
            {
                const int32_t fa = a->tree->FaceBoxAt(i).face;
                const SurfaceFace& other = a->surface->faces.data[fa];
                if (TrianglesOverlap(corner(*a->surface, other.a), corner(*a->surface, other.b),
                                     corner(*a->surface, other.c), cb[0], cb[1], cb[2]))
                {
                    expected.push_back(fa);
                    expected.push_back(fb);
                }
            }
        }
        Array<int32_t> hits;
        const int32_t found = CollectMeshPairs(a.get(), b.get(), hits);
        // Deep enough that far more faces of B reach the leaf than are screened together.
        EXPECT_GT(found, 40) << "offset " << offset;
        EXPECT_EQ(2 * found, hits.count) << "offset " << offset;
        EXPECT_EQ(std::vector<int32_t>(hits.data, hits.data + hits.count), expected) << "offset " << offset;
    }
}

} // namespace

namespace
{

/// Runs on a thread of its own, as CheckGrazingSmallMeshes does. A small sphere (B) travels from the
/// middle of a large one (A, a tree as deep as a car's) out through its shell and back in: the search's
/// near faces and leaves are exactly those that trying every face of B finds, and the walk finds every
/// crossing, in the order of the walk that tries every face of a leaf.
void CheckSmallMeshInsideLargeTree()
{
    const Matrix4 placementA = RotationZ(0.4) * Translation({0.3, -0.2, 1.0});
    const Ptr<Mesh> a = MakeSphereMesh(6000, 1.2, placementA);
    const BoxTreeNode* rootA = a->tree.get();
    int32_t nearPoses = 0;
    int32_t clearPoses = 0;
    int32_t crossingPoses = 0;
    constexpr int32_t Steps = 24;
    for (int32_t step = 0; step <= Steps; ++step)
    {
        // Out to 1.35 m from A's centre at the middle step, back in on the way home.
        const double out = 1.35 * (1.0 - std::fabs(2.0 * step / Steps - 1.0));
        const Vector3 direction = Normalize(Vector3{0.8, 0.3, 0.5});
        const Ptr<Mesh> b =
            MakeSphereMesh(288, 0.12, RotationX(0.2 * step) * Translation(direction * out) * placementA);
        const Matrix4 placementB = b->GetTransform(UnsetValue);
        collision::PairQuery query;
        Array<int32_t> hits;
        const bool walked =
            collision::PreparePairQuery(a.get(), placementA, b.get(), placementB, &hits, true, query);
        const std::vector<int32_t> near =
            walked ? Entries(collision::NearFaceList()) : std::vector<int32_t>();
        const collision::NearLeaves found = collision::NearLeafList();

        // Every face of B tried on its own, with no budget to give up on.
        const collision::RootInB rootInB(rootA, placementA * RecentInverse(placementB));
        collision::NearLeaves leaves;
        leaves.budget = std::numeric_limits<int32_t>::max();
        std::vector<int32_t> expected;
        const BoxTreeNode* rootB = b->tree.get();
        for (int32_t p = 0; p < rootB->count; ++p)
        {
            const FaceBox& box = rootB->FaceBoxAt(p);
            collision::CarriedFace local;
            collision::CarriedFace* carried = collision::CarriedFaceOf(query, box.face, local);
            if (rootInB.FaceNear(*b->surface, box) && carried &&
                !collision::NodeApartBeyond(*rootA, rootA->box.Min(), rootA->box.Max(), *carried, 1e-9) &&
                !collision::FaceOffTreeA(*carried, rootA, leaves))
                expected.push_back(p);
        }
        std::sort(leaves.list.data, leaves.list.data + leaves.list.count);
        if (!walked || found.complete)
        {
            EXPECT_EQ(near, expected) << "step " << step;
            EXPECT_TRUE(!walked || Entries(found.list) == Entries(leaves.list)) << "step " << step;
        }
        (expected.empty() ? clearPoses : nearPoses) += 1;

        if (ExpectSameAsWalkWithoutLists(*a, *b, "step " + std::to_string(step)).found > 0)
            ++crossingPoses;
    }
    // The path passed through clear space inside A's box, near the shell and across it.
    EXPECT_GE(clearPoses, 6);
    EXPECT_GE(nearPoses, 4);
    EXPECT_GE(crossingPoses, 2);
}

} // namespace

// A small mesh well inside a large tree's root box but clear of its leaves, as a figure's part lies
// under a car's box, then crossing the large mesh's surface: see CheckSmallMeshInsideLargeTree.
TEST(CollisionWalkTest, SmallMeshInsideALargeTreeListsTheFacesTriedOneByOne)
{
    std::thread fresh(CheckSmallMeshInsideLargeTree);
    fresh.join();
}

// Placements that stretch as well as turn: a squashed ellipsoid (A) and a ground sheet scaled
// unevenly (B), from clear of it to sunk in it. The early ends that take A's box into B's frame (a
// parallelepiped there) and the oriented box test must hold for any affine placement: the walk finds
// exactly the crossings that trying every pair finds.
TEST(CollisionWalkTest, StretchedPlacementsFindEveryCrossing)
{
    const Ptr<Mesh> sheet =
        MakeGroundMesh(200, 10.0, Scaling({1.7, 0.6, 1.0}) * RotationZ(0.25) * Translation({0.3, 0.1, -0.2}));
    // Not -0.15: that puts a ring of the ellipsoid's vertices exactly in the sheet's plane, where a touch
    // at a vertex may round either way in the box tests.
    const double gaps[] = {0.4, 2e-3, -0.017, -0.137}; ///< lowest point above the sheet (m)
    for (const double gap : gaps)
    {
        // Radius 0.2 stretched to half axes of 0.9, 0.5 and 0.3 m (every scale factor above 1, so that a
        // placement's scale left out anywhere makes the box too small) and turned about z: its lowest
        // point is 0.3 m below its centre.
        const Ptr<Mesh> ellipsoid = MakeSphereMesh(
            300, 0.2, Scaling({4.5, 2.5, 1.5}) * RotationZ(0.6) * Translation({0.7, -0.4, -0.2 + 0.3 + gap}));
        Array<int32_t> hits;
        const int32_t found = CollectMeshPairs(ellipsoid.get(), sheet.get(), hits);
        const FacePairs expected = CrossingPairsByBruteForce(*ellipsoid, *sheet);
        EXPECT_EQ(found > 0, gap < 0.0) << "gap " << gap;
        EXPECT_EQ(Sorted(hits), expected) << "gap " << gap;
        EXPECT_EQ(MeshesIntersect(ellipsoid.get(), sheet.get()), !expected.empty()) << "gap " << gap;
    }
}
