#include "body/Primitives.h"

#include "foundation/Math.h"

#include <algorithm>
#include <cmath>

namespace
{

double Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

Vector3 Abs(const Vector3& v)
{
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

double SnapDistance(double d)
{
    return std::fabs(d) < PlaneDistanceEpsilon ? 0.0 : d;
}

bool IsZero(const Vector3& v)
{
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

/// Interval of a triangle's corners projected onto axis.
struct Projection
{
    double low;
    double high;
};

// The triangle tests ask these thirteen times a pair: inlined, and with the pairwise min and max
// (the same choice as std::min and std::max of a list, ties and all).
[[gnu::always_inline]] inline Projection Project(const Vector3& axis, const Vector3& p0, const Vector3& p1,
                                                 const Vector3& p2)
{
    const double d0 = Dot(axis, p0);
    const double d1 = Dot(axis, p1);
    const double d2 = Dot(axis, p2);
    return {std::min(std::min(d0, d1), d2), std::max(std::max(d0, d1), d2)};
}

[[gnu::always_inline]] inline bool SeparatesTriangles(const Vector3& axis, const Vector3 a[3],
                                                      const Vector3 b[3])
{
    const Projection pa = Project(axis, a[0], a[1], a[2]);
    const Projection pb = Project(axis, b[0], b[1], b[2]);
    return pa.high < pb.low || pb.high < pa.low;
}

/// Where a triangle's edges meet the line shared with the other triangle's plane: parameters along
/// the line (its largest coordinate) and the 3D points, sorted so that t0 <= t1.
struct LineInterval
{
    double t0 = 0.0;
    double t1 = 0.0;
    Vector3 p0;
    Vector3 p1;
};

/// The corner `lone` lies alone on its side of the plane (d are the plane distances, t the corners'
/// line parameters); the interval runs between the crossings of its two edges.
void IntervalFromLoneCorner(const Vector3 v[3], const double t[3], const double d[3], int lone,
                            LineInterval& out)
{
    const int i = (lone + 1) % 3;
    const int j = (lone + 2) % 3;
    const double si = d[lone] / (d[lone] - d[i]);
    const double sj = d[lone] / (d[lone] - d[j]);
    out.t0 = t[lone] + (t[i] - t[lone]) * si;
    out.p0 = v[lone] + (v[i] - v[lone]) * si;
    out.t1 = t[lone] + (t[j] - t[lone]) * sj;
    out.p1 = v[lone] + (v[j] - v[lone]) * sj;
    if (out.t0 > out.t1)
    {
        std::swap(out.t0, out.t1);
        std::swap(out.p0, out.p1);
    }
}

/// Picks the corner alone on its side of the plane, as in Möller's test. False when all three
/// distances are zero (the triangle lies in the plane).
bool LoneCorner(const double d[3], int& lone)
{
    if (d[0] * d[1] > 0.0)
        lone = 2;
    else if (d[0] * d[2] > 0.0)
        lone = 1;
    else if (d[1] * d[2] > 0.0 || d[0] != 0.0)
        lone = 0;
    else if (d[1] != 0.0)
        lone = 1;
    else if (d[2] != 0.0)
        lone = 2;
    else
        return false;
    return true;
}

bool AllOnOneSide(const double d[3])
{
    return d[0] * d[1] > 0.0 && d[0] * d[2] > 0.0;
}

/// Snapped distances of the corners from the plane through origin with the unnormalised normal n.
void PlaneDistances(const Vector3& n, const Vector3& origin, const Vector3 v[3], double d[3])
{
    for (int i = 0; i < 3; ++i)
        d[i] = SnapDistance(Dot(n, v[i] - origin));
}

int LargestAxis(const Vector3& v)
{
    const Vector3 a = Abs(v);
    if (a.x >= a.y && a.x >= a.z)
        return 0;
    return a.y >= a.z ? 1 : 2;
}

/// Möller–Trumbore core; tMax bounds the parameter (segments), the result is t or -1.
double MollerTrumbore(const Vector3& origin, const Vector3& direction, const Vector3& v0, const Vector3& v1,
                      const Vector3& v2, bool cull, double tMax)
{
    const Vector3 edge1 = v1 - v0;
    const Vector3 edge2 = v2 - v0;
    const Vector3 p = Cross(direction, edge2);
    const double det = Dot(edge1, p);
    const Vector3 s = origin - v0;
    double t;
    if (cull)
    {
        // Only faces wound counter-clockwise towards the ray: det = -direction · normal > 0.
        if (det < RayDeterminantEpsilon)
            return -1.0;
        const double u = Dot(s, p);
        if (u < 0.0 || u > det)
            return -1.0;
        const Vector3 q = Cross(s, edge1);
        const double v = Dot(direction, q);
        if (v < 0.0 || u + v > det)
            return -1.0;
        t = Dot(edge2, q) / det;
    }
    else
    {
        if (det > -RayDeterminantEpsilon && det < RayDeterminantEpsilon)
            return -1.0;
        const double inverse = 1.0 / det;
        const double u = Dot(s, p) * inverse;
        if (u < 0.0 || u > 1.0)
            return -1.0;
        const Vector3 q = Cross(s, edge1);
        const double v = Dot(direction, q) * inverse;
        if (v < 0.0 || u + v > 1.0)
            return -1.0;
        t = Dot(edge2, q) * inverse;
    }
    if (t < 0.0 || t > tMax)
        return -1.0;
    return t;
}

/// The cross-product axes shared by the ray and segment box tests: |(D × d)_i| against the box's
/// projected radius |d_j|·h_k + |d_k|·h_j.
bool CrossAxesSeparate(const Vector3& offset, const Vector3& direction, const Vector3& h)
{
    const Vector3 w = Cross(offset, direction);
    const Vector3 ad = Abs(direction);
    return std::fabs(w.x) > ad.y * h.z + ad.z * h.y || std::fabs(w.y) > ad.x * h.z + ad.z * h.x ||
           std::fabs(w.z) > ad.x * h.y + ad.y * h.x;
}

} // namespace

bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b)
{
    const Vector3 minA = a.Min();
    const Vector3 maxA = a.Max();
    const Vector3 minB = b.Min();
    const Vector3 maxB = b.Max();
    return minA.x <= maxB.x && minB.x <= maxA.x && minA.y <= maxB.y && minB.y <= maxA.y && minA.z <= maxB.z &&
           minB.z <= maxA.z;
}

bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b)
{
    // Separating-axis test in a's frame.
    const double ea[3] = {a.size.x * 0.5, a.size.y * 0.5, a.size.z * 0.5};
    const double eb[3] = {b.size.x * 0.5, b.size.y * 0.5, b.size.z * 0.5};
    double r[3][3];
    double absR[3][3];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            r[i][j] = Dot(a.axes[i], b.axes[j]);
            absR[i][j] = std::fabs(r[i][j]) + ParallelAxesGuard;
        }
    }
    const Vector3 offset = b.centre - a.centre;
    const double t[3] = {Dot(offset, a.axes[0]), Dot(offset, a.axes[1]), Dot(offset, a.axes[2])};
    return OrientedBoxesOverlap(ea, eb, r, absR, t);
}

bool OrientedBoxesOverlap(const double ea[3], const double eb[3], const double r[3][3],
                          const double absR[3][3], const double t[3])
{
    for (int i = 0; i < 3; ++i)
    {
        const double rb = eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2];
        if (std::fabs(t[i]) > ea[i] + rb)
            return false;
    }
    for (int j = 0; j < 3; ++j)
    {
        const double ra = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
        const double distance = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(distance) > ra + eb[j])
            return false;
    }
    // Axes a_i × b_j.
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3;
        const int i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            const int j1 = (j + 1) % 3;
            const int j2 = (j + 2) % 3;
            const double ra = ea[i1] * absR[i2][j] + ea[i2] * absR[i1][j];
            const double rb = eb[j1] * absR[i][j2] + eb[j2] * absR[i][j1];
            const double distance = t[i2] * r[i1][j] - t[i1] * r[i2][j];
            if (std::fabs(distance) > ra + rb)
                return false;
        }
    }
    return true;
}

bool TriangleOverlapsBox(const Vector3& a, const Vector3& b, const Vector3& c, const BoundingBox& box)
{
    const Vector3 h = box.size * 0.5;
    const Vector3 v[3] = {a - box.centre, b - box.centre, c - box.centre};
    const Vector3 edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};

    // Box axes: the triangle's own bounds against the box.
    for (int axis = 0; axis < 3; ++axis)
    {
        const double p0 = Component(v[0], axis);
        const double p1 = Component(v[1], axis);
        const double p2 = Component(v[2], axis);
        const double half = Component(h, axis);
        if (std::min({p0, p1, p2}) > half || std::max({p0, p1, p2}) < -half)
            return false;
    }
    // Triangle plane.
    const Vector3 normal = Cross(edges[0], edges[1]);
    if (std::fabs(Dot(normal, v[0])) > Dot(h, Abs(normal)))
        return false;
    // Edge × box axis: x × e = (0, −e.z, e.y), y × e = (e.z, 0, −e.x), z × e = (−e.y, e.x, 0). The zero
    // component's terms are left out; they could change only the sign of a zero, which compares equal.
    const auto separates = [&](double ua, double ub, double va0, double vb0, double va1, double vb1,
                               double va2, double vb2, double ha, double hb)
    {
        const double d0 = ua * va0 + ub * vb0;
        const double d1 = ua * va1 + ub * vb1;
        const double d2 = ua * va2 + ub * vb2;
        const double radius = ha * std::fabs(ua) + hb * std::fabs(ub);
        return std::min({d0, d1, d2}) > radius || std::max({d0, d1, d2}) < -radius;
    };
    for (const Vector3& e : edges)
    {
        if (separates(-e.z, e.y, v[0].y, v[0].z, v[1].y, v[1].z, v[2].y, v[2].z, h.y, h.z) ||
            separates(e.z, -e.x, v[0].x, v[0].z, v[1].x, v[1].z, v[2].x, v[2].z, h.x, h.z) ||
            separates(-e.y, e.x, v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, h.x, h.y))
            return false;
    }
    return true;
}

TriangleSide SideOf(const Vector3& b0, const Vector3& b1, const Vector3& b2)
{
    TriangleSide side;
    side.normal = Cross(b1 - b0, b2 - b0);
    const Projection p = Project(side.normal, b0, b1, b2);
    side.low = p.low;
    side.high = p.high;
    return side;
}

bool TrianglesOverlap(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                      const Vector3& b1, const Vector3& b2)
{
    return TrianglesOverlap(a0, a1, a2, b0, b1, b2, SideOf(b0, b1, b2));
}

bool TrianglesOverlap(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                      const Vector3& b1, const Vector3& b2, const TriangleSide& sideB)
{
    // Each axis test reads only the corners, so their order does not change the answer.
    const Vector3& k = sideB.normal;
    const Projection onK = Project(k, a0, a1, a2);
    if (onK.high < sideB.low || sideB.high < onK.low)
        return false;
    const Vector3 a[3] = {a0, a1, a2};
    const Vector3 b[3] = {b0, b1, b2};
    const Vector3 m = Cross(a1 - a0, a2 - a0);
    if (SeparatesTriangles(m, a, b))
        return false;

    const Vector3 edgesA[3] = {a1 - a0, a2 - a1, a0 - a2};
    const Vector3 edgesB[3] = {b1 - b0, b2 - b1, b0 - b2};
    const Vector3 mk = Cross(m, k);
    if (Dot(mk, mk) < ParallelNormalsFactor * Dot(m, m) * Dot(k, k))
    {
        // (Nearly) parallel planes: the normals could not separate, so the triangles share a plane;
        // the edge normals within each plane decide.
        for (int i = 0; i < 3; ++i)
        {
            if (SeparatesTriangles(Cross(m, edgesA[i]), a, b) ||
                SeparatesTriangles(Cross(k, edgesB[i]), a, b))
                return false;
        }
        return true;
    }
    for (const Vector3& edgeA : edgesA)
    {
        for (const Vector3& edgeB : edgesB)
        {
            if (SeparatesTriangles(Cross(edgeA, edgeB), a, b))
                return false;
        }
    }
    return true;
}

PreparedPlane::PreparedPlane(const Vector3& p0, const Vector3& p1, const Vector3& p2)
    : origin(p0), normal(Cross(p1 - p0, p2 - p0))
{
    spans = !IsZero(normal);
    unit = spans ? Normalize(normal) : Vector3();
    nearLow[0] = normal.x >= 0.0;
    nearLow[1] = normal.y >= 0.0;
    nearLow[2] = normal.z >= 0.0;
}

void PreparedPlane::BoundBoxes(const Vector3& low, const Vector3& high)
{
    // Bounds every |n_k| · |x_k − origin_k| a box within low ... high holds; a NaN stays NaN.
    const Vector3 a = Abs(low - origin);
    const Vector3 b = Abs(high - origin);
    const double size = std::fabs(normal.x) * (a.x + b.x) + std::fabs(normal.y) * (a.y + b.y) +
                        std::fabs(normal.z) * (a.z + b.z);
    clearance = PlaneDistanceEpsilon + ClearOfRounding * size;
}

bool PreparedPlane::OverlapsBox(const BoundingBox& box) const
{
    if (!spans)
        return false;
    const Vector3 half = box.size * 0.5;
    const double radius =
        std::fabs(unit.x * half.x) + std::fabs(unit.y * half.y) + std::fabs(unit.z * half.z);
    return radius >= std::fabs(Dot(unit, box.centre - origin));
}

bool PreparedPlane::CrossesTriangle(const Vector3& a, const Vector3& b, const Vector3& c) const
{
    if (!spans)
        return false;
    const Vector3 v[3] = {a, b, c};
    double d[3];
    PlaneDistances(normal, origin, v, d);
    return d[0] * d[1] <= 0.0 || d[0] * d[2] <= 0.0;
}

bool PlaneOverlapsBox(const Vector3& p0, const Vector3& p1, const Vector3& p2, const BoundingBox& box)
{
    return PreparedPlane(p0, p1, p2).OverlapsBox(box);
}

bool TriangleCrossesPlane(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& a,
                          const Vector3& b, const Vector3& c)
{
    return PreparedPlane(p0, p1, p2).CrossesTriangle(a, b, c);
}

bool TriangleIntersectionSegment(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& b0,
                                 const Vector3& b1, const Vector3& b2, Vector3& start, Vector3& end)
{
    const Vector3 a[3] = {a0, a1, a2};
    const Vector3 b[3] = {b0, b1, b2};

    // 1. a's corners against b's plane, then b's against a's.
    const Vector3 normalB = Cross(b1 - b0, b2 - b0);
    double da[3];
    PlaneDistances(normalB, b0, a, da);
    if (AllOnOneSide(da))
        return false;
    const Vector3 normalA = Cross(a1 - a0, a2 - a0);
    double db[3];
    PlaneDistances(normalA, a0, b, db);
    if (AllOnOneSide(db))
        return false;

    // 2. Both triangles cut the line where the planes meet; parametrise it by its largest coordinate.
    int loneA;
    int loneB;
    if (!LoneCorner(da, loneA) || !LoneCorner(db, loneB))
        return false;
    const int axis = LargestAxis(Cross(normalA, normalB));
    const double ta[3] = {Component(a0, axis), Component(a1, axis), Component(a2, axis)};
    const double tb[3] = {Component(b0, axis), Component(b1, axis), Component(b2, axis)};
    LineInterval ia;
    LineInterval ib;
    IntervalFromLoneCorner(a, ta, da, loneA, ia);
    IntervalFromLoneCorner(b, tb, db, loneB, ib);

    // 3. The segment is the overlap of the two intervals.
    if (ia.t1 < ib.t0 || ib.t1 < ia.t0)
        return false;
    start = ia.t0 > ib.t0 ? ia.p0 : ib.p0;
    end = ia.t1 < ib.t1 ? ia.p1 : ib.p1;
    return true;
}

bool TrianglePlaneSegment(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& a,
                          const Vector3& b, const Vector3& c, Vector3& start, Vector3& end)
{
    const Vector3 n = Cross(p1 - p0, p2 - p0);
    if (IsZero(n))
        return false;
    const Vector3 v[3] = {a, b, c};
    double d[3];
    PlaneDistances(n, p0, v, d);
    int lone;
    if (AllOnOneSide(d) || !LoneCorner(d, lone))
        return false;
    // The line parameter only orders the two ends; any coordinate serves.
    const double t[3] = {0.0, 0.0, 0.0};
    LineInterval interval;
    IntervalFromLoneCorner(v, t, d, lone, interval);
    start = interval.p0;
    end = interval.p1;
    return true;
}

double RayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& v0, const Vector3& v1,
                   const Vector3& v2, bool cull)
{
    return MollerTrumbore(origin, direction, v0, v1, v2, cull, NoLimit);
}

double SegmentTriangle(const Vector3& start, const Vector3& delta, const Vector3& v0, const Vector3& v1,
                       const Vector3& v2, bool cull)
{
    return MollerTrumbore(start, delta, v0, v1, v2, cull, 1.0);
}

bool RayOverlapsBox(const Vector3& origin, const Vector3& direction, const BoundingBox& box)
{
    const Vector3 h = box.size * 0.5;
    const Vector3 offset = origin - box.centre;
    // Outside a slab and moving away from it.
    if ((std::fabs(offset.x) > h.x && offset.x * direction.x > 0.0) ||
        (std::fabs(offset.y) > h.y && offset.y * direction.y > 0.0) ||
        (std::fabs(offset.z) > h.z && offset.z * direction.z > 0.0))
        return false;
    return !CrossAxesSeparate(offset, direction, h);
}

bool SegmentOverlapsBox(const Vector3& start, const Vector3& delta, const BoundingBox& box)
{
    const Vector3 h = box.size * 0.5;
    const Vector3 offset = start + delta * 0.5 - box.centre;
    const Vector3 halfDelta = Abs(delta) * 0.5;
    if (std::fabs(offset.x) > halfDelta.x + h.x || std::fabs(offset.y) > halfDelta.y + h.y ||
        std::fabs(offset.z) > halfDelta.z + h.z)
        return false;
    return !CrossAxesSeparate(offset, delta, h);
}

double RayBoxDistance(const Vector3& origin, const Vector3& direction, const BoundingBox& box)
{
    const Vector3 low = box.Min();
    const Vector3 high = box.Max();
    double entry = 0.0;
    double exit = NoLimit;
    for (int axis = 0; axis < 3; ++axis)
    {
        const double o = Component(origin, axis);
        const double d = Component(direction, axis);
        const double lo = Component(low, axis);
        const double hi = Component(high, axis);
        if (d == 0.0)
        {
            if (o < lo || o > hi)
                return -1.0;
            continue;
        }
        double t0 = (lo - o) / d;
        double t1 = (hi - o) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        entry = std::max(entry, t0);
        exit = std::min(exit, t1);
        if (entry > exit)
            return -1.0;
    }
    return entry;
}
