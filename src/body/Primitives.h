#pragma once

#include "foundation/Vector3.h"
#include "geometry/BoundingBox.h"
#include "geometry/OrientedBox.h"

#include <limits>

/// Overlap and crossing tests between boxes, triangles, planes, rays and segments: the building blocks
/// of the tree queries in body/Collision.h. All inputs share one frame; lengths in metres.
///
/// Touching counts as overlapping throughout: a gap must be strictly positive to separate. Distances
/// of points from planes spanned by unnormalised normals are in m³ and are snapped to zero below
/// PlaneDistanceEpsilon, so that a mesh lying on a plane counts as crossing it.

/// Snapping threshold for unnormalised plane distances (m³) in the crossing tests.
inline constexpr double PlaneDistanceEpsilon = 1e-6;
/// Determinants of the ray–triangle test within this of zero are rejected (m² times the length of the
/// ray direction).
inline constexpr double RayDeterminantEpsilon = 1e-6;
/// Two triangle normals are taken as parallel when |m × k|² < this · |m|²·|k|².
inline constexpr double ParallelNormalsFactor = 1e-6;

/// On each axis each box's minimum is at most the other's maximum.
bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b);

/// Separating-axis test over the 15 axes of two oriented boxes (three of each, nine cross products).
bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b);

/// Added to |R| by the oriented box test, so that near-parallel edge pairs, whose cross products
/// vanish, do not separate boxes on rounding noise.
inline constexpr double ParallelAxesGuard = 1e-12;

/// The same test on its parts, for callers that keep R for many box pairs of the same two frames:
/// half sizes ea, eb along each box's own axes (m), r[i][j] = a_i · b_j, absR = |r| + ParallelAxesGuard,
/// and t the offset of b's centre from a's along a's axes (m).
bool OrientedBoxesOverlap(const double ea[3], const double eb[3], const double r[3][3],
                          const double absR[3][3], const double t[3]);

/// Separating-axis test of a triangle against an axis-aligned box: box axes, triangle normal and the
/// nine cross products of triangle edges with box axes.
bool TriangleOverlapsBox(const Vector3& a, const Vector3& b, const Vector3& c, const BoundingBox& box);

/// Separating-axis test of two triangles: the two normals, then the nine edge–edge cross products, or
/// the six in-plane edge normals when the normals are nearly parallel (coplanar triangles).
bool TrianglesOverlap(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                      const Vector3& b1, const Vector3& b2);

/// What TrianglesOverlap finds of triangle b alone: its normal (b1 − b0) × (b2 − b0), not normalised, and
/// the interval of its corners on that normal. Kept by callers that test one triangle against many.
struct TriangleSide
{
    Vector3 normal;
    double low = 0.0;
    double high = 0.0;
};

TriangleSide SideOf(const Vector3& b0, const Vector3& b1, const Vector3& b2);

/// TrianglesOverlap with b's side found before (SideOf (b0, b1, b2)); the same answer. It tries b's
/// normal first, which alone sets most triangles of a mesh apart from a large face.
bool TrianglesOverlap(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                      const Vector3& b1, const Vector3& b2, const TriangleSide& sideB);

/// The plane through p0, p1, p2 passes through the box (touching counts). A degenerate plane (three
/// points on a line) passes through nothing.
bool PlaneOverlapsBox(const Vector3& p0, const Vector3& p1, const Vector3& p2, const BoundingBox& box);

/// Triangle a, b, c has corners on both sides of, or on, the plane through p0, p1, p2. A degenerate
/// plane is crossed by nothing.
bool TriangleCrossesPlane(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& a,
                          const Vector3& b, const Vector3& c);

/// The plane through p0, p1, p2 made ready for the many boxes and triangles of one tree walk: its
/// normal is found once, and the answers are those of PlaneOverlapsBox and TriangleCrossesPlane.
class PreparedPlane
{
public:
    PreparedPlane(const Vector3& p0, const Vector3& p1, const Vector3& p2);

    /// False for three points on a line: such a plane passes through nothing.
    bool Spans() const { return spans; }
    bool OverlapsBox(const BoundingBox& box) const;
    bool CrossesTriangle(const Vector3& a, const Vector3& b, const Vector3& c) const;

    /// Sizes the room for rounding that ClearOf leaves to boxes within low ... high (a tree's root box).
    /// Until then ClearOf finds nothing clear.
    void BoundBoxes(const Vector3& low, const Vector3& high);

    /// True only when every point from low to high (an axis-aligned box within the bounds given to
    /// BoundBoxes) lies on one side of the plane beyond the snapping distance, rounding included: no
    /// triangle with its corners in the box crosses the plane. Anything not finite gives false.
    bool ClearOf(const Vector3& low, const Vector3& high) const
    {
        // n · (x − origin) at the box's corners nearest to and farthest along the normal.
        const Vector3 nearCorner{nearLow[0] ? low.x : high.x, nearLow[1] ? low.y : high.y,
                                 nearLow[2] ? low.z : high.z};
        const Vector3 farCorner{nearLow[0] ? high.x : low.x, nearLow[1] ? high.y : low.y,
                                nearLow[2] ? high.z : low.z};
        const double least = Dot(normal, nearCorner - origin);
        const double most = Dot(normal, farCorner - origin);
        return least > clearance || most < -clearance;
    }

private:
    /// Room for rounding relative to |n| · |x − origin| over the bounds: far above the relative error
    /// of the three-term dot products here and in CrossesTriangle (a few 1e-16).
    static constexpr double ClearOfRounding = 1e-12;

    Vector3 origin; ///< p0
    Vector3 normal; ///< (p1 − p0) × (p2 − p0), not normalised
    Vector3 unit;   ///< normal normalised
    bool spans = false;
    bool nearLow[3] = {true, true, true}; ///< per axis: the box's low side is the nearer along normal
    /// What a box's nearest value must exceed to be clear (m³); NaN (nothing clear) until BoundBoxes.
    double clearance = std::numeric_limits<double>::quiet_NaN();
};

/// Möller's triangle–triangle test with its intersection segment. True when the triangles cross or
/// touch; start and end then hold the segment's end points (equal when they touch in a point).
/// Coplanar triangles have no segment and give false.
bool TriangleIntersectionSegment(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                                 const Vector3& b1, const Vector3& b2, Vector3& start, Vector3& end);

/// One-sided form of the above: the segment where triangle a, b, c crosses the infinite plane through
/// p0, p1, p2. False when the triangle does not reach the plane, lies in it, or the plane is degenerate.
bool TrianglePlaneSegment(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& a,
                          const Vector3& b, const Vector3& c, Vector3& start, Vector3& end);

/// Möller–Trumbore: parameter t >= 0 where origin + t·direction meets triangle v0, v1, v2, or -1.
/// With cull set only triangles facing the ray (counter-clockwise towards it) are hit.
double RayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& v0, const Vector3& v1,
                   const Vector3& v2, bool cull);

/// As RayTriangle, for the segment start + t·delta with 0 <= t <= 1.
double SegmentTriangle(const Vector3& start, const Vector3& delta, const Vector3& v0, const Vector3& v1,
                       const Vector3& v2, bool cull);

/// Conservative test whether the ray origin + t·direction, t >= 0, may meet the box: false only when
/// it surely misses (the origin is outside a slab and moving away, or a cross-product axis separates).
bool RayOverlapsBox(const Vector3& origin, const Vector3& direction, const BoundingBox& box);

/// Conservative test whether the segment start + t·delta, 0 <= t <= 1, may meet the box.
bool SegmentOverlapsBox(const Vector3& start, const Vector3& delta, const BoundingBox& box);

/// Slab distance: the smallest t >= 0 at which origin + t·direction is inside the box (0 when the
/// origin is inside), or -1 when the ray misses it. Used for picking by boxes.
double RayBoxDistance(const Vector3& origin, const Vector3& direction, const BoundingBox& box);
