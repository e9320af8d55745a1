/*
 * Checks mesh collision queries mostly by setting each result against a plain loop over the faces
 * that uses the same triangle predicates, so that walking the box trees may save work but never
 * change an answer. The helpers build meshes, carry corners between frames and turn flat hit lists
 * into pairs; each test then moves a mesh, runs the query and compares. CollisionQuery leaves its
 * results in static lists shared by the queries of a thread, so a later Run overwrites what an
 * earlier one found, and the lists keep their storage while a query is alive. Intersection points
 * and impact normals are checked on shapes whose answer is known from geometry.
 */
#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "body/Primitives.h"

#include "foundation/Math.h"
#include "geometry/Generators.h"
#include "geometry/Mesh.h"
#include "support/SceneMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using FacePair = std::pair<int32_t, int32_t>;

Vector3 Place(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

// Writes the corners in the face's own order a, b, c, which fixes the winding that the culling
// casts depend on. The face index is not checked; pass an identity matrix to stay in the surface's
// own frame.
void Corners(const Surface& s, int32_t face, const Matrix4& m, Vector3 out[3])
{
    const SurfaceFace& f = s.faces.data[face];
    out[0] = Place(s.vertices.data[f.a].position, m);
    out[1] = Place(s.vertices.data[f.b].position, m);
    out[2] = Place(s.vertices.data[f.c].position, m);
}

// Gives a surface a tree and a placement. The default placement is a temporary that lives until
// the end of the calling expression, so its address is good throughout SetSurface.
Ptr<Mesh> MeshOf(Surface* surface, const Matrix4& placement = Matrix4(), double minSize = 0.5,
                 int32_t leafSize = 10)
{
    Ptr<Mesh> mesh = new Mesh;
    mesh->SetSurface(surface, minSize, leafSize, &placement);
    return mesh;
}

/// A box of 432 faces (6 subdivisions per edge).
Ptr<Mesh> BoxMesh(double minSize, int32_t leafSize)
{
    // Six sides of 6 x 6 cells with two triangles each give 6 * 36 * 2 = 432. The local Ptr ends
    // with this function, so the returned mesh has to hold the surface by itself.
    const Ptr<Surface> box = CreateBoxSurface(1.5, 1.0, 0.8, 6, 6, 6, false);
    return MeshOf(box.get(), Matrix4(), minSize, leafSize);
}

/// A surface of loose triangles given corner by corner.
Ptr<Surface> TriangleSoup(const std::vector<Vector3>& corners)
{
    Ptr<Surface> surface = new Surface;
    // Triangles share no vertices: six corners give the faces (0, 1, 2) and (3, 4, 5). One or two
    // corners left over at the end are dropped.
    for (size_t i = 0; i + 2 < corners.size(); i += 3)
    {
        SurfaceFace face;
        face.a = static_cast<int32_t>(i);
        face.b = static_cast<int32_t>(i + 1);
        face.c = static_cast<int32_t>(i + 2);
        for (int k = 0; k < 3; ++k)
        {
            SurfaceVertex vertex;
            vertex.position = corners[i + k];
            surface->vertices.Append(vertex);
        }
        surface->faces.Append(face);
    }
    // Update comes after the loop, once vertices and faces are both complete.
    surface->Update(Surface::UpdateAll);
    return surface;
}

// Turns about the origin first and moves afterwards, because matrices apply from left to right
// here. Each coordinate of the offset stays within reach of zero, so reach decides how often two
// meshes meet.
Matrix4 RandomPlacement(std::mt19937& rng, double reach)
{
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> offset(-reach, reach);
    return RotationX(angle(rng)) * RotationY(angle(rng)) * RotationZ(angle(rng)) *
           Translation({offset(rng), offset(rng), offset(rng)});
}

/// Every crossing pair by testing all faces of A against all faces of B, in A's surface frame.
std::set<FacePair> AllCrossingPairs(const Mesh& a, const Mesh& b)
{
    // Read left to right: B's surface to the world, then the world to A's surface. A's corners
    // stay as stored and only B's are transformed.
    const Matrix4 bToA = b.transform * Inverse(a.transform);
    std::set<FacePair> pairs;
    for (int32_t i = 0; i < a.surface->faces.count; ++i)
    {
        Vector3 ca[3];
        Corners(*a.surface, i, Matrix4(), ca);
        for (int32_t j = 0; j < b.surface->faces.count; ++j)
        {
            Vector3 cb[3];
            Corners(*b.surface, j, bToA, cb);
            if (TrianglesOverlap(ca[0], ca[1], ca[2], cb[0], cb[1], cb[2]))
                pairs.insert({i, j});
        }
    }
    return pairs;
}

// The list is flat, with A's face at even places and B's face after it: 4, 7, 4, 9 becomes (4, 7),
// (4, 9). Order and duplicates are kept, so callers can test for both.
std::vector<FacePair> PairsOf(const Array<int32_t>& hits)
{
    std::vector<FacePair> pairs;
    for (int32_t i = 0; i + 1 < hits.count; i += 2)
        pairs.push_back({hits.data[i], hits.data[i + 1]});
    return pairs;
}

// Tree settings given to both meshes of a pair; they may change the walk but not the pairs it
// finds.
struct TreeShape
{
    double minSize;
    int32_t leafSize;
};

// The member query counts as live from before the test body until after it, so the lists are not
// freed between the queries a test makes.
class CollisionTest : public ::testing::Test
{
protected:
    // Keeps the shared lists alive for the whole test.
    CollisionQuery keepLists;
};

TEST_F(CollisionTest, TreePairsAgreeWithAllPairs)
{
    // Shallow trees with big leaves and deep trees with small ones must find the same pairs.
    for (const TreeShape shape : {TreeShape{0.5, 10}, TreeShape{0.0, 2}, TreeShape{0.0, 40}})
    {
        const Ptr<Mesh> box = BoxMesh(shape.minSize, shape.leafSize);
        const Ptr<Mesh> sphere = MakeSphereMesh(300, 0.8, Matrix4(), shape.minSize, shape.leafSize);
        // Seeded anew for each shape, so all three tree shapes face the same 25 placements.
        std::mt19937 rng(42);
        int crossingPlacements = 0;
        for (int placement = 0; placement < 25; ++placement)
        {
            // Only the transform changes. The tree is built over the surface in its own frame and
            // needs no rebuilding when the mesh moves.
            box->transform = RandomPlacement(rng, 1.4);
            sphere->transform = RandomPlacement(rng, 1.4);
            const std::set<FacePair> expected = AllCrossingPairs(*box, *sphere);

            Array<int32_t> hits;
            const int32_t found = CollectMeshPairs(box.get(), sphere.get(), hits);
            const std::vector<FacePair> listed = PairsOf(hits);
            ASSERT_EQ(found, static_cast<int32_t>(listed.size()));
            // Comparing sets ignores order but would also hide a repeated pair, so the sizes are
            // compared separately.
            ASSERT_EQ(std::set<FacePair>(listed.begin(), listed.end()), expected) << placement;
            ASSERT_EQ(listed.size(), expected.size()) << "a pair listed twice";
            ASSERT_EQ(MeshesIntersect(box.get(), sphere.get()), !expected.empty()) << placement;
            crossingPlacements += expected.empty() ? 0 : 1;
        }
        // Guards the test itself: of 25 placements at least 6 must cross and at least 2 must miss,
        // or one of the two outcomes would go nearly untested.
        EXPECT_GT(crossingPlacements, 5);
        EXPECT_LT(crossingPlacements, 24);
    }
}

TEST_F(CollisionTest, ExplicitPlacementsReplaceTheMeshTransforms)
{
    const Ptr<Mesh> a = MakeSphereMesh(200, 1.0);
    const Ptr<Mesh> b = MakeSphereMesh(200, 1.0, Translation({100, 0, 0}));
    const Matrix4 near = Translation({1.5, 0.2, 0});
    const Matrix4 far = Translation({0, 0, 5});
    EXPECT_FALSE(MeshesIntersect(a.get(), b.get()));
    // With A at the origin and B at near, the centres are about 1.51 apart, less than the two
    // radii of 1 together. With A moved to far they are about 5.2 apart, and B's own transform,
    // 100 away, must play no part.
    EXPECT_TRUE(MeshesIntersect(a.get(), Matrix4(), b.get(), near));
    EXPECT_FALSE(MeshesIntersect(a.get(), far, b.get(), near));

    // The explicit form of the pair list agrees with moving the mesh there.
    Array<int32_t> placed;
    const int32_t count = CollectMeshPairs(a.get(), Matrix4(), b.get(), near, placed);
    // A's own transform is the identity, so moving B alone reproduces the explicit placements
    // above. The lists are then compared in order, not just as sets.
    b->transform = near;
    Array<int32_t> moved;
    EXPECT_EQ(CollectMeshPairs(a.get(), b.get(), moved), count);
    EXPECT_GT(count, 0);
    EXPECT_EQ(PairsOf(placed), PairsOf(moved));
}

TEST_F(CollisionTest, TouchingBoxesCollideOnlyThroughTheirTriangles)
{
    // Face to face: the boxes pass both box tests and the touching triangles count.
    const Ptr<Mesh> a = MakeUnitBoxMesh();
    // A ends at x = 0.5 and B spans 0.5 to 1.5, so the two faces share a plane. The shifts in y
    // and z keep their edges from coinciding.
    const Ptr<Mesh> b = MakeUnitBoxMesh(Translation({1.0, 0.3, 0.2}));
    EXPECT_TRUE(MeshesIntersect(a.get(), b.get()));
    // A gap of a millionth is enough to separate them: contact is not padded by a tolerance of
    // that size.
    b->transform = Translation({1.0 + 1e-6, 0.3, 0.2});
    EXPECT_FALSE(MeshesIntersect(a.get(), b.get()));
}

TEST_F(CollisionTest, PlaneFacesAgreeWithAllFaces)
{
    const Ptr<Mesh> sphere = MakeSphereMesh(400, 1.0, Matrix4(), 0.0, 4);
    std::mt19937 rng(9);
    int crossing = 0;
    for (int i = 0; i < 40; ++i)
    {
        sphere->transform = RandomPlacement(rng, 1.0);
        std::uniform_real_distribution<double> u(-1.5, 1.5);
        // The three points only define the plane, which has no bounds; a mesh far from the
        // triangle itself can still be crossed.
        const Vector3 p0{u(rng), u(rng), u(rng)}, p1{u(rng), u(rng), u(rng)}, p2{u(rng), u(rng), u(rng)};

        // The points are carried into the surface's frame and the faces left alone, so the loop
        // tests the stored corners directly.
        const Matrix4 toSurface = Inverse(sphere->transform);
        const Vector3 q0 = Place(p0, toSurface), q1 = Place(p1, toSurface), q2 = Place(p2, toSurface);
        std::set<int32_t> expected;
        for (int32_t f = 0; f < sphere->surface->faces.count; ++f)
        {
            Vector3 c[3];
            Corners(*sphere->surface, f, Matrix4(), c);
            if (TriangleCrossesPlane(q0, q1, q2, c[0], c[1], c[2]))
                expected.insert(f);
        }
        CollisionQuery query(p0, p1, p2, sphere.get());
        const int32_t count = query.Run();
        const std::set<int32_t> listed(CollisionQuery::Hits().begin(), CollisionQuery::Hits().end());
        // A plane query lists one face index per hit, whereas a query of two meshes lists two, so
        // here the count equals the list's length.
        ASSERT_EQ(count, CollisionQuery::Hits().count);
        ASSERT_EQ(listed.size(), static_cast<size_t>(count)) << "a face listed twice";
        ASSERT_EQ(listed, expected) << i;
        ASSERT_EQ(PlaneIntersectsMesh(p0, p1, p2, sphere.get()), !expected.empty());
        crossing += expected.empty() ? 0 : 1;
    }
    // Of 40 planes at least 11 must cross the sphere and at least 2 must miss it.
    EXPECT_GT(crossing, 10);
    EXPECT_LT(crossing, 39);
}

TEST_F(CollisionTest, MeshLyingOnThePlaneCrossesItEverywhere)
{
    const Ptr<Mesh> ground = MakeGroundMesh(200, 10.0, Translation({0, 0, 2}));
    // The plane z = 2 contains the whole sheet, and a face lying in the plane counts as crossing
    // it.
    CollisionQuery query({0, 0, 2}, {1, 0, 2}, {0, 1, 2}, ground.get());
    EXPECT_EQ(query.Run(), ground->surface->faces.count);
    CollisionQuery above({0, 0, 2.01}, {1, 0, 2.01}, {0, 1, 2.01}, ground.get());
    EXPECT_EQ(above.Run(), 0);
    // The first query is still alive, but its hits are gone: the second Run emptied the list they
    // share.
    EXPECT_EQ(CollisionQuery::Hits().count, 0);
}

TEST_F(CollisionTest, CastsAgreeWithAllFaces)
{
    const Ptr<Mesh> sphere = MakeSphereMesh(500, 1.0, Matrix4(), 0.0, 4);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int hitCount = 0;
    for (int i = 0; i < 300; ++i)
    {
        sphere->transform = RandomPlacement(rng, 0.5);
        const Vector3 origin{3 * u(rng), 3 * u(rng), 3 * u(rng)};
        const Vector3 target{u(rng), u(rng), u(rng)};
        // The direction is deliberately not of unit length. The factor lies between 0.5 and 1, so
        // the segment ends somewhere from halfway to the target up to the target itself, and some
        // segments stop short of a surface that the ray reaches.
        const Vector3 direction = (target - origin) * (0.5 + 0.5 * std::fabs(u(rng)));
        const bool cull = i % 2 == 0;

        const Matrix4 toSurface = Inverse(sphere->transform);
        const Vector3 o = Place(origin, toSurface);
        // The translation is left out and the length is not normalised, so a distance t, counted
        // in multiples of the direction, means the same in both frames and can be compared as it
        // is.
        const Vector3 d = TransformDirection(direction, toSurface);
        // -1 stands for no hit, as in the casts' own return value. The loop therefore takes the
        // first hit whatever its distance, and after that only nearer ones.
        double nearestRay = -1.0, nearestSegment = -1.0;
        for (int32_t f = 0; f < sphere->surface->faces.count; ++f)
        {
            Vector3 c[3];
            Corners(*sphere->surface, f, Matrix4(), c);
            const double t = RayTriangle(o, d, c[0], c[1], c[2], cull);
            if (t >= 0.0 && (nearestRay < 0.0 || t < nearestRay))
                nearestRay = t;
            const double s = SegmentTriangle(o, d, c[0], c[1], c[2], cull);
            if (s >= 0.0 && (nearestSegment < 0.0 || s < nearestSegment))
                nearestSegment = s;
        }
        // Neither a face nor the -1 written on a miss, so a cast that leaves the output untouched
        // is noticed.
        int32_t face = -2;
        ASSERT_EQ(RayCastMesh(origin, direction, sphere.get(), cull, &face), nearestRay) << i;
        if (nearestRay >= 0.0)
        {
            Vector3 c[3];
            Corners(*sphere->surface, face, Matrix4(), c);
            // The face index is not compared with the loop's: a ray through a shared edge can hit
            // two faces at the same distance. It is enough that the reported face gives the
            // nearest distance.
            ASSERT_EQ(RayTriangle(o, d, c[0], c[1], c[2], cull), nearestRay);
            ++hitCount;
        }
        else
        {
            ASSERT_EQ(face, -1);
        }
        ASSERT_EQ(SegmentCastMesh(origin, direction, sphere.get(), cull, &face), nearestSegment) << i;
        if (nearestSegment >= 0.0)
        {
            Vector3 c[3];
            Corners(*sphere->surface, face, Matrix4(), c);
            ASSERT_EQ(SegmentTriangle(o, d, c[0], c[1], c[2], cull), nearestSegment);
        }
    }
    EXPECT_GT(hitCount, 100);
}

TEST_F(CollisionTest, CastsNeedASurfaceAndATree)
{
    Mesh empty;
    // A mesh with no surface and a null mesh both answer as a miss.
    EXPECT_EQ(RayCastMesh({0, 0, 5}, {0, 0, -1}, &empty, false), -1.0);
    EXPECT_EQ(SegmentCastMesh({0, 0, 5}, {0, 0, -10}, &empty, false), -1.0);
    EXPECT_EQ(RayCastMesh({0, 0, 5}, {0, 0, -1}, nullptr, false), -1.0);
    const Ptr<Mesh> box = MakeUnitBoxMesh(Translation({0, 0, 1}));
    int32_t face = -2;
    // The box's top lies at z = 1.5, which is 3.5 below the origin of the ray. The direction is 2
    // long, so the result is 3.5 / 2 = 1.75.
    EXPECT_DOUBLE_EQ(RayCastMesh({0, 0, 5}, {0, 0, -2}, box.get(), true, &face), 1.75);
    EXPECT_GE(face, 0);
    EXPECT_FALSE(MeshesIntersect(&empty, box.get()));
    EXPECT_FALSE(PlaneIntersectsMesh({0, 0, 1}, {1, 0, 1}, {0, 1, 1}, &empty));
}

TEST_F(CollisionTest, RayCrossingParityTellsInsideFromOutside)
{
    const Ptr<Mesh> sphere = MakeSphereMesh(600, 1.0, Matrix4(), 0.0, 6);
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 400; ++i)
    {
        const Vector3 p{1.6 * u(rng), 1.6 * u(rng), 1.6 * u(rng)};
        const double r = Length(p);
        if (r > 0.85 && r < 1.15)
            continue; // between the polyhedron and the sphere it approximates
        // No placement is passed, so the point must be in the surface's frame; the sphere's
        // identity transform makes that the same as the world. A ray leaving a closed surface
        // crosses it an odd number of times from inside and an even number from outside.
        const int32_t crossings = CountRayCrossings(p, sphere->tree.get(), sphere->surface.get());
        EXPECT_EQ(crossings % 2, r < 0.85 ? 1 : 0) << p.x << " " << p.y << " " << p.z;
    }
    // Without a tree there is nothing to walk, and the count is 0 even for the centre of the
    // sphere.
    EXPECT_EQ(CountRayCrossings({0, 0, 0}, nullptr, sphere->surface.get()), 0);
}

TEST_F(CollisionTest, IntersectionPointsAreWeldedWithinTolerance)
{
    // One horizontal triangle of A crossed by two upright triangles of B whose cuts end 0.5 mm apart.
    const Ptr<Surface> floor = TriangleSoup({{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}});
    // Both blades stand in the plane y = 0. At z = 0 the first is cut from x = 0.5 to 1 and the
    // second from 1.0005 to 1.50025, well within the floor triangle.
    const Ptr<Surface> blades =
        TriangleSoup({{0, 0, -1}, {1, 0, -1}, {1, 0, 1}, {1.0005, 0, -1}, {2, 0, -1}, {1.0005, 0, 1}});
    const Ptr<Mesh> a = MeshOf(floor.get());
    const Ptr<Mesh> b = MeshOf(blades.get());
    // The inner ends are 0.0005 apart: a tolerance of 0.001 joins them and leaves 3 points, 0.0001
    // keeps all 4.
    for (const auto& [tolerance, pointCount] : {std::pair{0.001, 3}, std::pair{0.0001, 4}})
    {
        CollisionQuery query(a.get(), b.get(), tolerance);
        ASSERT_EQ(query.Run(), 2);
        // Works on the hits of the Run before it, so the order of these two calls matters.
        query.CollectIntersectionPoints();
        EXPECT_EQ(CollisionQuery::Points().count, pointCount) << tolerance;
        EXPECT_EQ(CollisionQuery::Segments().count, 2);
        for (const IntersectionSegment& s : CollisionQuery::Segments())
        {
            // Segments hold indices into the point list. Welding may let two segments share a
            // point but must not shrink one to a single point.
            EXPECT_NE(s.first, s.second);
            EXPECT_EQ(s.loop, 0);
            EXPECT_NEAR(CollisionQuery::Points().data[s.first].z, 0.0, 1e-12);
        }
        for (int32_t i = 0; i < CollisionQuery::Points().count; ++i)
            for (int32_t j = i + 1; j < CollisionQuery::Points().count; ++j)
                EXPECT_GT(Length(CollisionQuery::Points().data[i] - CollisionQuery::Points().data[j]),
                          tolerance);
    }
}

TEST_F(CollisionTest, IntersectionPointsLieOnBothMeshes)
{
    const Ptr<Mesh> a = MakeSphereMesh(300, 1.0, RotationZ(0.3));
    const Ptr<Mesh> b = MakeUnitBoxMesh(Translation({0.9, 0.1, 0.2}));
    CollisionQuery query(a.get(), b.get());
    ASSERT_GT(query.Run(), 0);
    query.CollectIntersectionPoints();
    ASSERT_GT(CollisionQuery::Points().count, 2);
    // The unit box's surface: one coordinate at ±0.5 from its centre, the others within.
    for (const Vector3& p : CollisionQuery::Points())
    {
        // The box is moved but not turned, so subtracting its centre is enough to reach its own
        // frame.
        const Vector3 local = p - Vector3{0.9, 0.1, 0.2};
        const double largest = std::max({std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)});
        EXPECT_NEAR(largest, 0.5, 1e-9);
        EXPECT_NEAR(Length(p), 1.0, 0.05); // near the sphere of radius 1
    }
}

// Centres of the two bodies and the normal expected between them, which points from B towards A.
struct ImpactCase
{
    Vector3 centreA;
    Vector3 centreB;
    Vector3 normal;
};

TEST_F(CollisionTest, ImpactNormalAcrossOrAlongThePoints)
{
    Vector3 point, normal;
    // The list is static and may still hold points from elsewhere, so it is emptied to test the
    // case of no points, which fails and leaves both outputs zero.
    CollisionQuery::Points().Resize(0, false);
    EXPECT_FALSE(keepLists.ImpactPointAndNormal(nullptr, nullptr, point, normal, false, false));
    EXPECT_EQ(point, Vector3());
    EXPECT_EQ(normal, Vector3());

    const ImpactCase cases[] = {
        {{0.5, 3, 0}, {0.5, -3, 0}, {0, 1, 0}}, // separated along y: the narrow direction, towards A
        {{0.5, -3, 0}, {0.5, 3, 0}, {0, -1, 0}},
        {{4, 0.1, 0}, {-3, 0, 0}, {1, 0, 0}}, // separated along x: the direction along the points
        {{-4, 0, 1}, {3, 0, 1}, {-1, 0, 0}},
    };
    for (const ImpactCase& c : cases)
    {
        // Points spread along x (and in height), hardly at all along y.
        CollisionQuery::Points().Resize(0, false);
        // Eleven points with x from 0 to 1, centred on 0.5, y no larger than 0.004 and z up to
        // 0.15. The spread in height must not tilt the normal, whose z is checked to be zero.
        for (int i = 0; i <= 10; ++i)
            CollisionQuery::Points().Append({0.1 * i, 0.002 * (i % 3), 0.05 * (i % 4)});
        ASSERT_TRUE(keepLists.ImpactPointAndNormal(&c.centreA, &c.centreB, point, normal, false, false));
        EXPECT_NEAR(point.x, 0.5, 1e-12);
        EXPECT_NEAR(normal.z, 0.0, 1e-12);
        EXPECT_NEAR(Length(normal), 1.0, 1e-12);
        // A dot product above 0.999 allows about 2.5 degrees of error and also fails a normal that
        // points the wrong way.
        EXPECT_GT(Dot(normal, c.normal), 0.999) << c.centreA.x << " " << c.centreA.y;
    }
    // Without bodies: the narrow direction, either way round.
    ASSERT_TRUE(keepLists.ImpactPointAndNormal(nullptr, nullptr, point, normal, false, false));
    EXPECT_GT(std::fabs(normal.y), 0.999);
}

TEST_F(CollisionTest, ImpactOfTwoMeshesPointsTowardsA)
{
    const Ptr<Mesh> a = MakeSphereMesh(300, 1.0, Translation({0, 0.8, 0}));
    const Ptr<Mesh> b = MakeSphereMesh(300, 1.0, Translation({0, -0.8, 0}));
    CollisionQuery query(a.get(), b.get());
    ASSERT_GT(query.Run(), 0);
    // The spheres of radius 1 sit 0.8 either side of y = 0, so they meet in a ring of radius 0.6
    // in that plane; the impact point belongs at y = 0 and the normal along +y.
    const Vector3 centreA{0, 0.8, 0}, centreB{0, -0.8, 0};
    Vector3 point, normal;
    ASSERT_TRUE(query.ImpactPointAndNormal(&centreA, &centreB, point, normal, true, false));
    EXPECT_NEAR(point.y, 0.0, 0.02);
    EXPECT_GT(normal.y, 0.99);
}

TEST_F(CollisionTest, RunReplacesEarlierHitsAndMarksFaces)
{
    const Ptr<Mesh> a = MakeSphereMesh(300, 1.0);
    const Ptr<Mesh> b = MakeUnitBoxMesh(Translation({1.0, 0, 0}));
    CollisionQuery query(a.get(), b.get());
    const int32_t count = query.Run();
    ASSERT_GT(count, 0);
    ASSERT_EQ(CollisionQuery::Hits().count, 2 * count);
    Array<int32_t> direct;
    EXPECT_EQ(CollectMeshPairs(a.get(), b.get(), direct), count);
    EXPECT_EQ(PairsOf(direct), PairsOf(CollisionQuery::Hits()));

    // The first argument picks the mesh, true for A and false for B, and the last is the value
    // written. Different values for the two meshes show that neither call marks the wrong one.
    query.MarkHitFaces(true, true, 1);
    query.MarkHitFaces(false, true, 2);
    std::set<int32_t> markedA, markedB;
    for (int32_t f = 0; f < a->surface->faces.count; ++f)
        if (a->surface->faces.data[f].mark == 1)
            markedA.insert(f);
    for (int32_t f = 0; f < b->surface->faces.count; ++f)
        if (b->surface->faces.data[f].mark == 2)
            markedB.insert(f);
    // A face can occur in many pairs but is marked once, so the faces are gathered into sets.
    std::set<int32_t> expectedA, expectedB;
    for (const FacePair& p : PairsOf(CollisionQuery::Hits()))
        expectedA.insert(p.first), expectedB.insert(p.second);
    EXPECT_EQ(markedA, expectedA);
    EXPECT_EQ(markedB, expectedB);
    query.MarkHitFaces(true, true, 0);
    for (const SurfaceFace& f : a->surface->faces)
        EXPECT_EQ(f.mark, 0);

    // A query that finds nothing leaves no pairs of the earlier one behind.
    b->transform = Translation({5, 0, 0});
    EXPECT_EQ(query.Run(), 0);
    EXPECT_EQ(CollisionQuery::Hits().count, 0);
    query.CollectIntersectionPoints();
    EXPECT_EQ(CollisionQuery::Points().count, 0);
    // A query built without meshes can be run and finds nothing.
    CollisionQuery none;
    EXPECT_EQ(none.Run(), 0);
}

namespace
{

/// The lists and the count belong to the thread: a thread that has stepped a world holds them (its
/// constraint pass keeps them), so this runs on a thread of its own.
void CheckCapacityFollowsTheLiveQueries()
{
    // The counts below assume a start from zero, so a failure here leaves the function at once.
    ASSERT_EQ(CollisionQuery::LiveCount(), 0);
    {
        CollisionQuery first;
        EXPECT_EQ(CollisionQuery::LiveCount(), 1);
        EXPECT_GE(CollisionQuery::Hits().capacity, CollisionQuery::MinimumListCapacity);
        EXPECT_GE(CollisionQuery::Points().capacity, CollisionQuery::MinimumListCapacity);
        EXPECT_GE(CollisionQuery::Segments().capacity, CollisionQuery::MinimumListCapacity);
        for (const Array<SurfaceFace>& list : CollisionQuery::FaceLists())
            EXPECT_GE(list.capacity, CollisionQuery::MinimumListCapacity);

        // Repeated queries reuse the storage.
        const Ptr<Mesh> a = MakeSphereMesh(300, 1.0);
        const Ptr<Mesh> b = MakeUnitBoxMesh(Translation({1.0, 0, 0}));
        CollisionQuery query(a.get(), b.get());
        ASSERT_GT(query.Run(), 0);
        query.CollectIntersectionPoints();
        // The first pass may grow the lists. Identical passes after it need no more room, so the
        // addresses must stay the same.
        const int32_t* hitStorage = CollisionQuery::Hits().data;
        const Vector3* pointStorage = CollisionQuery::Points().data;
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_GT(query.Run(), 0);
            query.CollectIntersectionPoints();
            EXPECT_EQ(CollisionQuery::Hits().data, hitStorage);
            EXPECT_EQ(CollisionQuery::Points().data, pointStorage);
        }
        // A copy counts as a live query like any other, making three with first and query. Its
        // destructor lowers the count too, so an uncounted copy would release the lists while
        // others still use them.
        CollisionQuery copy(query);
        EXPECT_EQ(CollisionQuery::LiveCount(), 3);
    }
    // All three queries ended with the block, and the last of them released the storage.
    EXPECT_EQ(CollisionQuery::LiveCount(), 0);
    EXPECT_EQ(CollisionQuery::Hits().capacity, 0);
    EXPECT_EQ(CollisionQuery::Points().capacity, 0);
    EXPECT_EQ(CollisionQuery::Segments().capacity, 0);
}

} // namespace

// Uses no fixture, as the count concerns the new thread alone. The join must come before the
// thread object is destroyed, since destroying a joinable std::thread ends the program.
TEST(CollisionQueryLists, CapacityFollowsTheLiveQueries)
{
    std::thread fresh(CheckCapacityFollowsTheLiveQueries);
    fresh.join();
}

} // namespace
