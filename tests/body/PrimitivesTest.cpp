#include "body/Primitives.h"

#include "foundation/Math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{

Vector3 Abs3(const Vector3& v)
{
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

using Triangle = std::array<Vector3, 3>;

Vector3 Place(const Vector3& p, const Matrix4& m)
{
    const Vector4 q = TransformPoint(p, m);
    return {q.x, q.y, q.z};
}

Triangle Place(const Triangle& t, const Matrix4& m)
{
    return {Place(t[0], m), Place(t[1], m), Place(t[2], m)};
}

Matrix4 SomeRotation()
{
    return RotationX(0.4) * RotationY(-1.1) * RotationZ(2.3);
}

bool Overlap(const Triangle& a, const Triangle& b)
{
    return TrianglesOverlap(a[0], a[1], a[2], b[0], b[1], b[2]);
}

Vector3 RandomPoint(std::mt19937& rng, double range)
{
    std::uniform_real_distribution<double> u(-range, range);
    return {u(rng), u(rng), u(rng)};
}

/// Distance of p from the triangle's plane and whether p projects inside it (with slack).
bool PointInTriangle(const Vector3& p, const Triangle& t, double slack)
{
    const Vector3 n = Normalize(Cross(t[1] - t[0], t[2] - t[0]));
    if (std::fabs(Dot(n, p - t[0])) > slack)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        const Vector3 edge = t[(i + 1) % 3] - t[i];
        const Vector3 inward = Normalize(Cross(n, edge));
        if (Dot(inward, p - t[i]) < -slack)
            return false;
    }
    return true;
}

/// Reference triangle–box test: clip the triangle by the box's six half-spaces (grown by margin on
/// every side) and see whether anything is left.
bool ClippedTriangleRemains(const Triangle& t, const BoundingBox& box, double margin)
{
    std::vector<Vector3> polygon(t.begin(), t.end());
    const Vector3 low = box.Min() - Vector3{margin, margin, margin};
    const Vector3 high = box.Max() + Vector3{margin, margin, margin};
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int side = 0; side < 2; ++side)
        {
            auto inside = [&](const Vector3& p)
            {
                const double c = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
                const double bound = side == 0 ? (axis == 0 ? low.x : (axis == 1 ? low.y : low.z))
                                               : (axis == 0 ? high.x : (axis == 1 ? high.y : high.z));
                return side == 0 ? c - bound : bound - c;
            };
            std::vector<Vector3> kept;
            for (size_t i = 0; i < polygon.size(); ++i)
            {
                const Vector3& p = polygon[i];
                const Vector3& q = polygon[(i + 1) % polygon.size()];
                const double dp = inside(p);
                const double dq = inside(q);
                if (dp >= 0.0)
                    kept.push_back(p);
                if ((dp >= 0.0) != (dq >= 0.0))
                    kept.push_back(p + (q - p) * (dp / (dp - dq)));
            }
            polygon.swap(kept);
            if (polygon.empty())
                return false;
        }
    }
    return true;
}

struct BoxCase
{
    BoundingBox a;
    BoundingBox b;
    bool overlap;
};

TEST(PrimitivesTest, AxisAlignedBoxesTouchingOverlapAndAnyGapSeparates)
{
    const BoxCase cases[] = {
        {{{0, 0, 0}, {2, 2, 2}}, {{2, 0, 0}, {2, 2, 2}}, true},         // faces touch
        {{{0, 0, 0}, {2, 2, 2}}, {{2, 2, 2}, {2, 2, 2}}, true},         // corners touch
        {{{0, 0, 0}, {2, 2, 2}}, {{2.000001, 0, 0}, {2, 2, 2}}, false}, // gap along x
        {{{0, 0, 0}, {2, 2, 2}}, {{0, 0, -2.0001}, {2, 2, 2}}, false},  // gap along z
        {{{0, 0, 0}, {4, 4, 4}}, {{0.5, 0.5, 0.5}, {1, 1, 1}}, true},   // contained
        {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, true},         // two equal points
    };
    for (const BoxCase& c : cases)
    {
        EXPECT_EQ(BoxesOverlap(c.a, c.b), c.overlap) << c.b.centre.x << " " << c.b.centre.z;
        EXPECT_EQ(BoxesOverlap(c.b, c.a), c.overlap);
    }
}

TEST(PrimitivesTest, OrientedBoxesTouchingFaceToFaceOverlapAndGapSeparates)
{
    const Matrix4 turn = RotationZ(0.5) * RotationX(0.3);
    const BoundingBox unit({0, 0, 0}, {1, 2, 3});
    const OrientedBox a(unit, turn);
    // Shift b along a's x axis by exactly the sum of the half sizes, then a little further.
    for (const auto& [shift, overlap] : {std::pair{1.0, true}, std::pair{0.7, true}, std::pair{1.001, false}})
    {
        OrientedBox b(unit, turn);
        b.centre = a.centre + a.axes[0] * shift;
        EXPECT_EQ(OrientedBoxesOverlap(a, b), overlap) << shift;
        EXPECT_EQ(OrientedBoxesOverlap(b, a), overlap) << shift;
    }
}

TEST(PrimitivesTest, OrientedBoxesSeparatedOnlyByTheirOwnAxes)
{
    // A cube turned by 45° near a corner of another: the enclosing axis-aligned boxes overlap, the
    // oriented boxes do not.
    const BoundingBox cube({0, 0, 0}, {1, 1, 1});
    const OrientedBox a(cube, Matrix4());
    const OrientedBox b(cube, RotationZ(M_PI / 4) * Translation({1.2, 1.2, 0}));
    EXPECT_TRUE(BoxesOverlap(BoundingBox(cube, Matrix4()),
                             BoundingBox(cube, RotationZ(M_PI / 4) * Translation({1.2, 1.2, 0}))));
    EXPECT_FALSE(OrientedBoxesOverlap(a, b));
}

/// Reference: project all corners on every non-degenerate axis of the 15.
bool CornerSeparatingAxes(const OrientedBox& a, const OrientedBox& b)
{
    std::vector<Vector3> axes(a.axes, a.axes + 3);
    axes.insert(axes.end(), b.axes, b.axes + 3);
    for (const Vector3& u : a.axes)
        for (const Vector3& v : b.axes)
            if (Length(Cross(u, v)) > 1e-6)
                axes.push_back(Normalize(Cross(u, v)));
    std::vector<Vector3> ca(a.GetVertices(), a.GetVertices() + 8);
    std::vector<Vector3> cb(b.GetVertices(), b.GetVertices() + 8);
    for (const Vector3& axis : axes)
    {
        double lowA = 1e300, highA = -1e300, lowB = 1e300, highB = -1e300;
        for (int i = 0; i < 8; ++i)
        {
            lowA = std::min(lowA, Dot(axis, ca[i]));
            highA = std::max(highA, Dot(axis, ca[i]));
            lowB = std::min(lowB, Dot(axis, cb[i]));
            highB = std::max(highB, Dot(axis, cb[i]));
        }
        if (highA < lowB || highB < lowA)
            return false;
    }
    return true;
}

TEST(PrimitivesTest, OrientedBoxesAgreeWithCornerProjections)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> extent(0.2, 2.0);
    int separated = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const BoundingBox boxA({0, 0, 0}, {extent(rng), extent(rng), extent(rng)});
        const BoundingBox boxB(RandomPoint(rng, 0.5), {extent(rng), extent(rng), extent(rng)});
        const Matrix4 ma = RotationX(angle(rng)) * RotationZ(angle(rng)) * Translation(RandomPoint(rng, 1.0));
        const Matrix4 mb = RotationY(angle(rng)) * RotationX(angle(rng)) * Translation(RandomPoint(rng, 1.0));
        const OrientedBox a(boxA, ma);
        const OrientedBox b(boxB, mb);
        const bool expected = CornerSeparatingAxes(a, b);
        separated += expected ? 0 : 1;
        ASSERT_EQ(OrientedBoxesOverlap(a, b), expected) << i;
    }
    EXPECT_GT(separated, 300); // the sample must exercise both outcomes
    EXPECT_LT(separated, 2700);
}

TEST(PrimitivesTest, TriangleBoxCases)
{
    const BoundingBox box({0, 0, 0}, {2, 2, 2});
    struct Case
    {
        Triangle triangle;
        bool overlap;
    };
    const Case cases[] = {
        {{{{1, 0, 0}, {3, 0, 0}, {2, 1, 0}}}, true},               // corner on a face
        {{{{1.001, 0, 0}, {3, 0, 0}, {2, 1, 0}}}, false},          // just beyond
        {{{{-5, -5, 0.5}, {5, -5, 0.5}, {0, 8, 0.5}}}, true},      // large sheet through the box
        {{{{2.5, 0, 0}, {0, 2.5, 0}, {0, 0, 2.5}}}, true},         // plane x+y+z = 2.5 cuts a corner
        {{{{3.2, 0, 0}, {0, 3.2, 0}, {0, 0, 3.2}}}, false},        // plane x+y+z = 3.2 misses it
        {{{{1.5, -1, -3}, {3, 2, -3}, {1.5, -1, 3}}}, false},      // vertical sheet past an edge
        {{{{1.5, -0.4, -3}, {0.2, 2, -3}, {1.5, -0.4, 3}}}, true}, // the same, cutting the edge
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TriangleOverlapsBox(c.triangle[0], c.triangle[1], c.triangle[2], box), c.overlap)
            << c.triangle[0].x << " " << c.triangle[1].x;
        EXPECT_EQ(ClippedTriangleRemains(c.triangle, box, 1e-9), c.overlap);
    }
}

TEST(PrimitivesTest, TriangleBoxAgreesWithClipping)
{
    std::mt19937 rng(11);
    int overlapping = 0;
    for (int i = 0; i < 5000; ++i)
    {
        const BoundingBox box(RandomPoint(rng, 0.3), Abs3(RandomPoint(rng, 1.0)));
        const Triangle t = {RandomPoint(rng, 1.5), RandomPoint(rng, 1.5), RandomPoint(rng, 1.5)};
        const bool result = TriangleOverlapsBox(t[0], t[1], t[2], box);
        // Overlap of the slightly shrunk box forces true; no overlap with the grown box forces false.
        if (ClippedTriangleRemains(t, box, -1e-7))
        {
            ASSERT_TRUE(result) << i;
        }
        if (!ClippedTriangleRemains(t, box, 1e-7))
        {
            ASSERT_FALSE(result) << i;
        }
        overlapping += result ? 1 : 0;
    }
    EXPECT_GT(overlapping, 500);
    EXPECT_LT(overlapping, 4500);
}

TEST(PrimitivesTest, CoplanarTrianglesUseInPlaneAxes)
{
    const Triangle a = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    const Triangle beyondHypotenuse = {{{1, 1, 0}, {0.6, 1, 0}, {1, 0.6, 0}}};
    const Triangle overlapping = {{{0.2, 0.2, 0}, {2, 0.2, 0}, {0.2, 2, 0}}};
    const Triangle touchingEdge = {{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
    // The same layouts turned into a general plane, where rounding makes the normals only nearly parallel.
    for (const Matrix4& m : {Matrix4(), SomeRotation() * Translation({3, -2, 7})})
    {
        EXPECT_FALSE(Overlap(Place(a, m), Place(beyondHypotenuse, m)));
        EXPECT_TRUE(Overlap(Place(a, m), Place(overlapping, m)));
        EXPECT_TRUE(Overlap(Place(overlapping, m), Place(a, m)));
    }
    EXPECT_TRUE(Overlap(a, touchingEdge));
    // Parallel planes apart are separated by the normals.
    EXPECT_FALSE(Overlap(a, Place(overlapping, Translation({0, 0, 1e-3}))));
}

TEST(PrimitivesTest, TriangleOverlapAgreesWithIntersectionSegment)
{
    std::mt19937 rng(5);
    int crossing = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const Triangle a = {RandomPoint(rng, 1.0), RandomPoint(rng, 1.0), RandomPoint(rng, 1.0)};
        const Triangle b = {RandomPoint(rng, 1.0), RandomPoint(rng, 1.0), RandomPoint(rng, 1.0)};
        Vector3 start, end;
        const bool segment = TriangleIntersectionSegment(a[0], a[1], a[2], b[0], b[1], b[2], start, end);
        ASSERT_EQ(Overlap(a, b), segment) << i;
        if (!segment)
            continue;
        ++crossing;
        // Both ends lie in both triangles.
        for (const Vector3& p : {start, end})
        {
            ASSERT_TRUE(PointInTriangle(p, a, 1e-9)) << i;
            ASSERT_TRUE(PointInTriangle(p, b, 1e-9)) << i;
        }
    }
    EXPECT_GT(crossing, 2000);
}

TEST(PrimitivesTest, IntersectionSegmentEnds)
{
    const Triangle ground = {{{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}}};
    struct Case
    {
        Triangle other;
        Vector3 start;
        Vector3 end;
    };
    const Case cases[] = {
        {{{{0, 0, -1}, {0, 0, 1}, {1, 0, 1}}}, {0, 0, 0}, {0.5, 0, 0}},  // ends on the upright triangle
        {{{{-5, 0, -1}, {5, 0, -1}, {0, 0, 5}}}, {-1, 0, 0}, {2, 0, 0}}, // ends on the ground triangle
    };
    for (const Case& c : cases)
    {
        Vector3 start, end;
        ASSERT_TRUE(TriangleIntersectionSegment(ground[0], ground[1], ground[2], c.other[0], c.other[1],
                                                c.other[2], start, end));
        if (start.x > end.x)
            std::swap(start, end);
        EXPECT_NEAR(Length(start - c.start), 0.0, 1e-12);
        EXPECT_NEAR(Length(end - c.end), 0.0, 1e-12);
    }
    // Coplanar triangles overlap but have no segment; a triangle just above has none either.
    Vector3 start, end;
    EXPECT_FALSE(TriangleIntersectionSegment(ground[0], ground[1], ground[2], ground[0], ground[1], ground[2],
                                             start, end));
    const Triangle above = Place(cases[0].other, Translation({0, 0, 1.01}));
    EXPECT_FALSE(TriangleIntersectionSegment(ground[0], ground[1], ground[2], above[0], above[1], above[2],
                                             start, end));
}

TEST(PrimitivesTest, PlaneTests)
{
    const Vector3 p0{0, 0, 1}, p1{1, 0, 1}, p2{0, 1, 1};
    // Plane z = 1 against boxes and triangles.
    EXPECT_TRUE(PlaneOverlapsBox(p0, p1, p2, BoundingBox({5, 5, 0}, {1, 1, 2})));      // top face on it
    EXPECT_FALSE(PlaneOverlapsBox(p0, p1, p2, BoundingBox({5, 5, 0}, {1, 1, 1.998}))); // just below
    EXPECT_TRUE(PlaneOverlapsBox(p0, p1, p2, BoundingBox({0, 0, 3}, {1, 1, 5})));
    // A triangle lying on the plane (within the snapping distance) crosses it.
    EXPECT_TRUE(TriangleCrossesPlane(p0, p1, p2, {3, 0, 1 + 1e-8}, {4, 0, 1 - 1e-8}, {3, 2, 1}));
    EXPECT_TRUE(TriangleCrossesPlane(p0, p1, p2, {3, 0, 0}, {4, 0, 2}, {3, 2, 3}));
    EXPECT_TRUE(TriangleCrossesPlane(p0, p1, p2, {3, 0, 1}, {4, 0, 2}, {3, 2, 3})); // a corner on it
    EXPECT_FALSE(TriangleCrossesPlane(p0, p1, p2, {3, 0, 1.001}, {4, 0, 2}, {3, 2, 3}));
    EXPECT_FALSE(TriangleCrossesPlane(p0, p1, p2, {3, 0, 0.999}, {4, 0, -2}, {3, 2, 0}));
    // Three points on a line span no plane.
    EXPECT_FALSE(PlaneOverlapsBox(p0, p1, p0 * 2.0 - p1, BoundingBox({0, 0, 0}, {9, 9, 9})));
    EXPECT_FALSE(TriangleCrossesPlane(p0, p1, p0, {3, 0, 0}, {4, 0, 2}, {3, 2, 3}));

    Vector3 start, end;
    ASSERT_TRUE(TrianglePlaneSegment(p0, p1, p2, {0, 0, 0}, {2, 0, 2}, {0, 2, 2}, start, end));
    if (start.x > end.x)
        std::swap(start, end);
    EXPECT_NEAR(Length(start - Vector3{0, 1, 1}), 0.0, 1e-12);
    EXPECT_NEAR(Length(end - Vector3{1, 0, 1}), 0.0, 1e-12);
    EXPECT_FALSE(TrianglePlaneSegment(p0, p1, p2, {0, 0, 1}, {2, 0, 1}, {0, 2, 1}, start, end)); // in it
    EXPECT_FALSE(TrianglePlaneSegment(p0, p1, p2, {0, 0, 2}, {2, 0, 2}, {0, 2, 3}, start, end)); // above
}

TEST(PrimitivesTest, APlaneClearOfABoxIsCrossedByNoTriangleInIt)
{
    // Boxes whose nearest corner lies a hair inside or beyond the snapping distance of a tilted plane,
    // on either side: a box called clear must hold no crossing triangle, down to the rounding.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double offsets[] = {-1e-6, -1e-12, 0.0, 1e-15, 1e-13, 1e-11, 1e-9, 1e-6, 1e-3};
    int clear = 0;
    int unclear = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        const Vector3 p0{5 * u(rng), 5 * u(rng), 5 * u(rng)};
        const Vector3 p1 = p0 + Vector3{u(rng), u(rng), u(rng)} * 2.0;
        const Vector3 p2 = p0 + Vector3{u(rng), u(rng), u(rng)} * 2.0;
        PreparedPlane plane(p0, p1, p2);
        const Vector3 normal = Cross(p1 - p0, p2 - p0);
        for (double offset : offsets)
        {
            for (double side : {1.0, -1.0})
            {
                // The box's corner nearest the plane, at side × (snapping distance × (1 + offset)).
                const Vector3 half = Abs3(Vector3{u(rng), u(rng), u(rng)}) * 0.3;
                const Vector3 toward = {normal.x > 0 ? -half.x : half.x, normal.y > 0 ? -half.y : half.y,
                                        normal.z > 0 ? -half.z : half.z};
                const double target = side * PlaneDistanceEpsilon * (1.0 + offset);
                const Vector3 nearest = p0 + normal * (target / Dot(normal, normal));
                const Vector3 centre = side > 0 ? nearest - toward : nearest + toward;
                const Vector3 low = centre - half, high = centre + half;
                plane.BoundBoxes(low, high);
                const bool isClear = plane.ClearOf(low, high);
                (isClear ? clear : unclear) += 1;
                if (!isClear)
                    continue;
                // Triangles through the box's corner nearest the plane, the rest anywhere in it.
                const Vector3 corner = side > 0 ? centre + toward : centre - toward;
                for (int k = 0; k < 8; ++k)
                {
                    const auto inside = [&] {
                        return Vector3{centre.x + half.x * u(rng), centre.y + half.y * u(rng),
                                       centre.z + half.z * u(rng)};
                    };
                    ASSERT_FALSE(plane.CrossesTriangle(corner, inside(), inside()))
                        << "trial " << trial << ", offset " << offset << ", side " << side;
                }
            }
        }
    }
    // Both answers occur: well beyond the distance the box is clear, at it or inside it not.
    EXPECT_GT(clear, 1000);
    EXPECT_GT(unclear, 1000);
}

TEST(PrimitivesTest, RayTriangleCullAndBounds)
{
    // Counter-clockwise seen from +z: the front faces up.
    const Vector3 v0{0, 0, 0}, v1{2, 0, 0}, v2{0, 2, 0};
    const Vector3 down{0, 0, -1};
    EXPECT_DOUBLE_EQ(RayTriangle({0.5, 0.5, 3}, down, v0, v1, v2, true), 3.0);
    EXPECT_DOUBLE_EQ(RayTriangle({0.5, 0.5, 3}, down * 2.0, v0, v1, v2, false), 1.5);
    EXPECT_EQ(RayTriangle({0.5, 0.5, -3}, -down, v0, v1, v2, true), -1.0); // back face culled
    EXPECT_DOUBLE_EQ(RayTriangle({0.5, 0.5, -3}, -down, v0, v1, v2, false), 3.0);
    EXPECT_EQ(RayTriangle({0.5, 0.5, 3}, -down, v0, v1, v2, false), -1.0);      // behind the origin
    EXPECT_EQ(RayTriangle({1.5, 1.5, 3}, down, v0, v1, v2, false), -1.0);       // outside the edges
    EXPECT_EQ(RayTriangle({0.5, 0.5, 3}, {1, 0, 0}, v0, v1, v2, false), -1.0);  // parallel
    EXPECT_DOUBLE_EQ(RayTriangle({0.5, 0.5, 0}, down, v0, v1, v2, false), 0.0); // starts on it
    EXPECT_DOUBLE_EQ(SegmentTriangle({0.5, 0.5, 3}, down * 3.0, v0, v1, v2, true), 1.0);
    EXPECT_EQ(SegmentTriangle({0.5, 0.5, 3}, down * 2.9, v0, v1, v2, true), -1.0); // ends short of it
}

TEST(PrimitivesTest, RayAndSegmentBoxesNeverMissAHit)
{
    const BoundingBox box({1, 2, 3}, {2, 1, 4});
    EXPECT_FALSE(RayOverlapsBox({5, 2, 3}, {1, 0, 0}, box)); // outside and moving away
    EXPECT_TRUE(RayOverlapsBox({5, 2, 3}, {-1, 0, 0}, box));
    EXPECT_FALSE(RayOverlapsBox({5, 5, 3}, {-1, 0, 0}, box)); // passes beside it
    EXPECT_FALSE(SegmentOverlapsBox({5, 2, 3}, {-2.9, 0, 0}, box));
    EXPECT_TRUE(SegmentOverlapsBox({5, 2, 3}, {-3, 0, 0}, box)); // ends on the face
    EXPECT_DOUBLE_EQ(RayBoxDistance({5, 2, 3}, {-2, 0, 0}, box), 1.5);
    EXPECT_EQ(RayBoxDistance({1, 2, 3}, {0, 0, 1}, box), 0.0);
    EXPECT_EQ(RayBoxDistance({5, 2, 3}, {2, 0, 0}, box), -1.0);

    // Both tests are exact up to touching: a hit with a slightly shrunk box forces true, a miss of a
    // slightly grown box forces false.
    const BoundingBox shrunk(box.centre, box.size - Vector3{1e-7, 1e-7, 1e-7});
    const BoundingBox grown(box.centre, box.size + Vector3{1e-7, 1e-7, 1e-7});
    std::mt19937 rng(3);
    int hits = 0;
    int segmentHits = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const Vector3 origin = RandomPoint(rng, 6.0);
        const Vector3 direction = RandomPoint(rng, 4.0);
        const bool ray = RayOverlapsBox(origin, direction, box);
        const bool segment = SegmentOverlapsBox(origin, direction, box);
        const double inner = RayBoxDistance(origin, direction, shrunk);
        const double outer = RayBoxDistance(origin, direction, grown);
        if (inner >= 0.0)
        {
            ASSERT_TRUE(ray) << i;
        }
        if (outer < 0.0)
        {
            ASSERT_FALSE(ray) << i;
        }
        if (inner >= 0.0 && inner <= 1.0)
        {
            ASSERT_TRUE(segment) << i;
        }
        if (outer < 0.0 || outer > 1.0)
        {
            ASSERT_FALSE(segment) << i;
        }
        hits += inner >= 0.0 ? 1 : 0;
        segmentHits += inner >= 0.0 && inner <= 1.0 ? 1 : 0;
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(segmentHits, 200);
}

} // namespace
