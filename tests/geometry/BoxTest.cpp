/*
 * Checks axis-aligned and oriented boxes: corner numbering, edge and triangle index lists, and
 * boxes built from another box and a matrix. Expected corners are computed from a sign table
 * rather than taken from another box, since all boxes hand out their corners through one shared
 * buffer. A corner pointer is thus good only until the next box is asked for its corners.
 */
#include "geometry/BoundingBox.h"
#include "geometry/OrientedBox.h"

#include "foundation/Matrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

namespace
{

constexpr double Tolerance = 1e-12;

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

/// Signs of corner i along x, y, z as the numbering gives them.
Vector3 CornerSigns(int i)
{
    // Corners 0 to 3 go round the low z side, counter-clockwise when seen from +z, and 4 to 7
    // repeat that order on the high z side.
    static const double signs[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    return {signs[i][0], signs[i][1], signs[i][2]};
}

Vector3 Scale(const Vector3& a, const Vector3& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

} // namespace

TEST(BoxTest, CornersFollowTheNumbering)
{
    const BoundingBox box({1, 2, 3}, {2, 4, 6});
    // Size is the full extent, not half of it: along y, 2 - 4/2 = 0 and 2 + 4/2 = 4.
    ExpectNear(box.Min(), {0, 0, 0});
    ExpectNear(box.Max(), {2, 4, 6});
    const BoundingBox& asBase = box;
    ASSERT_EQ(asBase.GetVertexCount(), 8);
    const Vector3* corners = asBase.GetVertices();
    for (int i = 0; i < 8; ++i)
        ExpectNear(corners[i], box.centre + Scale(CornerSigns(i), box.size * 0.5));

    const BoundingBox empty;
    ExpectNear(empty.centre, {0, 0, 0});
    ExpectNear(empty.size, {0, 0, 0});
}

TEST(BoxTest, EdgesJoinNeighbouringCornersAndTrianglesFaceOutward)
{
    const BoundingBox box({0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(box.GetEdgeIndexCount(), 24);
    ASSERT_EQ(box.GetTriangleIndexCount(), 36);
    const Vector3* corners = box.GetVertices();

    const int32_t* edges = box.GetEdgeIndices();
    std::set<std::pair<int32_t, int32_t>> distinct;
    for (int i = 0; i < 24; i += 2)
    {
        // Between corners of a unit cube the distance is 1 along an edge, √2 across a side and √3
        // through the middle, so length 1 singles out the edges.
        const Vector3 d = corners[edges[i + 1]] - corners[edges[i]];
        EXPECT_NEAR(Length(d), 1.0, Tolerance) << "edge " << i / 2 << " is a box edge";
        // Ordering the two indices makes an edge listed in both directions count once; 12 distinct
        // pairs then mean that no edge is missing or repeated.
        distinct.insert({std::min(edges[i], edges[i + 1]), std::max(edges[i], edges[i + 1])});
    }
    EXPECT_EQ(distinct.size(), 12u);

    const int32_t* triangles = box.GetTriangleIndices();
    std::set<std::pair<int, int>> sides; // (axis, sign) covered, twice each
    int perSide[6] = {};
    for (int t = 0; t < 36; t += 3)
    {
        const Vector3 a = corners[triangles[t]];
        const Vector3 b = corners[triangles[t + 1]];
        const Vector3 c = corners[triangles[t + 2]];
        // The cross product's length is twice the triangle's area, so half of a unit side gives 1.
        const Vector3 n = Cross(b - a, c - a);
        // The box is centred on the origin, so the centroid itself points outward and a positive
        // dot product means that the winding does too.
        const Vector3 centroid = (a + b + c) / 3.0;
        EXPECT_NEAR(Length(n), 1.0, Tolerance) << "triangle " << t / 3 << " is half a unit side";
        EXPECT_GT(Dot(n, centroid), 0.0) << "triangle " << t / 3 << " faces outward";
        const double along[3] = {n.x, n.y, n.z};
        for (int axis = 0; axis < 3; ++axis)
        {
            // A side's normal has one component of ±1 and two of 0. The slot is 2·axis plus 1 for
            // the positive direction, so +y counts in slot 3.
            if (std::fabs(along[axis]) > 0.5)
                ++perSide[2 * axis + (along[axis] > 0 ? 1 : 0)];
        }
    }
    for (int side = 0; side < 6; ++side)
        EXPECT_EQ(perSide[side], 2) << "side " << side;
}

TEST(BoxTest, EnclosingBoxOfATurnedCube)
{
    const BoundingBox cube({1, 0, 0}, {1, 1, 1});
    // atan(1) is a turn of 45 degrees. A unit square turned so far spans √2 in x and y, and the
    // centre (1, 0, 0) moves to (√0.5, √0.5, 2).
    const Matrix4 turn = RotationZ(std::atan(1.0)) * Translation({0, 0, 2});
    const BoundingBox enclosing(cube, turn);
    ExpectNear(enclosing.size, {std::sqrt(2.0), std::sqrt(2.0), 1.0});
    ExpectNear(enclosing.centre, {std::sqrt(0.5), std::sqrt(0.5), 2.0});

    // Every corner of the turned cube lies inside or on the enclosing box.
    const OrientedBox turned(cube, turn);
    const Vector3* corners = turned.GetVertices();
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 offset = corners[i] - enclosing.centre;
        EXPECT_LE(std::fabs(offset.x), enclosing.size.x / 2 + Tolerance);
        EXPECT_LE(std::fabs(offset.y), enclosing.size.y / 2 + Tolerance);
        EXPECT_LE(std::fabs(offset.z), enclosing.size.z / 2 + Tolerance);
    }
}

TEST(BoxTest, OrientedBoxCornersAreTheTransformedCorners)
{
    const BoundingBox box({0.5, -1, 2}, {1, 2, 3});
    // In the third transform the scaling acts before the rotations, along the box's own sides.
    // Scaling unevenly after a rotation would in general shear the box, and no perpendicular axes
    // and sizes could describe it.
    const Matrix4 transforms[] = {
        Matrix4(),
        Scaling({2, 3, 0.5}),
        Scaling({2, 1, 1}) * RotationX(0.3) * RotationZ(-1.2) * Translation({4, 5, 6}),
    };
    for (const Matrix4& m : transforms)
    {
        const OrientedBox oriented(box, m);
        for (const Vector3& axis : oriented.axes)
            EXPECT_NEAR(Length(axis), 1.0, Tolerance);
        const BoundingBox& asBase = oriented;
        const Vector3* corners = asBase.GetVertices(); // dispatched to the oriented box
        for (int i = 0; i < 8; ++i)
        {
            // Worked out from centre and size, because calling box.GetVertices() here would
            // overwrite the corners being checked.
            const Vector3 local = box.centre + Scale(CornerSigns(i), box.size * 0.5);
            ExpectNear(corners[i], TransformPoint(local, m).Xyz(), 1e-9);
        }
    }

    const OrientedBox scaled(box, Scaling({2, 3, 0.5}));
    // The scale goes into the size, 1·2, 2·3 and 3·0.5, while the axes keep length 1. The centre
    // is scaled too: (0.5·2, -1·3, 2·0.5).
    ExpectNear(scaled.size, {2, 6, 1.5});
    ExpectNear(scaled.axes[1], UnitY);
    ExpectNear(scaled.centre, {1, -3, 1});
}

TEST(BoxTest, AllBoxesShareOneCornerBuffer)
{
    const BoundingBox first({0, 0, 0}, {1, 1, 1});
    const OrientedBox second(BoundingBox({10, 0, 0}, {2, 2, 2}), RotationZ(0.5));
    const Vector3* a = first.GetVertices();
    const Vector3* b = second.GetVertices();
    EXPECT_EQ(a, b);
    // The pointer obtained from the first box now shows the second box's corner 0: (10, 0, 0) -
    // (1, 1, 1) = (9, -1, -1) before the turn.
    const Vector3 expected = TransformPoint(Vector3{9, -1, -1}, RotationZ(0.5)).Xyz();
    ExpectNear(a[0], expected);
}
