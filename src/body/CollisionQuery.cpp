#include "body/CollisionQuery.h"

#include "body/Collision.h"
#include "body/IntersectionTools.h"
#include "body/PointWelder.h"
#include "body/Primitives.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <cmath>

// Constant-initialised, so that query objects made during static initialisation elsewhere find the
// lists ready, and the lists outlive them at exit.
constinit thread_local Array<int32_t> CollisionQuery::hits;
constinit thread_local Array<Vector3> CollisionQuery::points;
constinit thread_local Array<IntersectionSegment> CollisionQuery::segments;
constinit thread_local CollisionQuery::FaceListSet CollisionQuery::faceLists;
constinit thread_local int32_t CollisionQuery::liveCount = 0;

namespace
{

template <typename T> void KeepCapacity(Array<T>& list)
{
    // Taking the larger value keeps the request from falling below the elements already in the
    // list.
    list.Reserve(std::max(list.count, CollisionQuery::MinimumListCapacity));
}

template <typename T> void ReleaseStorage(Array<T>& list)
{
    // The true flag gives the memory back, whereas the Resize(0, false) calls in the queries empty
    // a list and keep its capacity.
    list.Resize(0, true);
}

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

// Looks up a face's three corners and carries them to world coordinates. Returns false on a face
// or vertex index out of range; corners may then be partly written and must not be used.
bool Corners(const Surface& surface, int32_t face, const Matrix4& placement, Vector3 corners[3])
{
    if (face < 0 || face >= surface.faces.count)
        return false;
    const SurfaceFace& f = surface.faces.data[face];
    const int32_t indices[3] = {f.a, f.b, f.c};
    for (int i = 0; i < 3; ++i)
    {
        if (indices[i] < 0 || indices[i] >= surface.vertices.count)
            return false;
        corners[i] = PlacePoint(surface.vertices.data[indices[i]].position, placement);
    }
    return true;
}

/// Extents of the points along count (1 to 3) unit directions, in one pass over them (m); each the
/// same as a pass of its own gives (its minimum and maximum taken in point order).
void Widths(const Array<Vector3>& points, const Vector3* directions, double* widths, int count)
{
    double low[3];
    double high[3];
    for (int k = 0; k < count; ++k)
        low[k] = high[k] = Dot(directions[k], points.data[0]);
    for (int32_t i = 1; i < points.count; ++i)
    {
        for (int k = 0; k < count; ++k)
        {
            const double d = Dot(directions[k], points.data[i]);
            low[k] = std::min(low[k], d);
            high[k] = std::max(high[k], d);
        }
    }
    for (int k = 0; k < count; ++k)
        widths[k] = high[k] - low[k];
}

/// The narrowest direction of the points between the unit directions a and b, by halving the angle
/// until they are within about 2.6° of each other; the narrower of the two ends wins, b on a tie.
struct Bisection
{
    Vector3 a;
    Vector3 b;
    double widthA = 0.0;
    double widthB = 0.0;

    bool Done() const { return !(Dot(a, b) < 0.999); }
    Vector3 Middle() const { return Normalize(a + b); }
    /// The middle replaces the wider end (b when they are equal).
    void Take(const Vector3& middle, double width)
    {
        if (widthA <= widthB)
        {
            b = middle;
            widthB = width;
        }
        else
        {
            a = middle;
            widthA = width;
        }
    }
    Vector3 Result() const { return widthB <= widthA ? b : a; }
    double ResultWidth() const { return widthB <= widthA ? widthB : widthA; }
};

/// The two bisections of the impact normal, from +x and from -x towards +y, side by side: their
/// directions' widths are found in shared passes over the points.
void Bisect(const Array<Vector3>& points, Bisection& plus, Bisection& minus)
{
    const Vector3 starts[3] = {UnitX, UnitY, -UnitX};
    double widths[3];
    Widths(points, starts, widths, 3);
    plus = {UnitX, UnitY, widths[0], widths[1]};
    minus = {-UnitX, UnitY, widths[2], widths[1]};
    while (!plus.Done() || !minus.Done())
    {
        Bisection* open[2];
        Vector3 middles[2];
        int count = 0;
        for (Bisection* bisection : {&plus, &minus})
        {
            if (bisection->Done())
                continue;
            open[count] = bisection;
            middles[count++] = bisection->Middle();
        }
        Widths(points, middles, widths, count);
        for (int k = 0; k < count; ++k)
            open[k]->Take(middles[k], widths[k]);
    }
}

} // namespace

int32_t CollisionQuery::LiveCount()
{
    return liveCount;
}

void CollisionQuery::HoldListsOnThisThread()
{
    struct Hold
    {
        Hold() { OnCreated(); }
        ~Hold() { OnDestroyed(); }
    };
    thread_local const Hold hold;
}

Array<int32_t>& CollisionQuery::Hits()
{
    return hits;
}

Array<Vector3>& CollisionQuery::Points()
{
    return points;
}

Array<IntersectionSegment>& CollisionQuery::Segments()
{
    return segments;
}

CollisionQuery::FaceListSet& CollisionQuery::FaceLists()
{
    return faceLists;
}

void CollisionQuery::OnCreated()
{
    // The old value is tested, so only the step from 0 to 1 reserves capacity.
    if (liveCount++ > 0)
        return;
    KeepCapacity(hits);
    KeepCapacity(points);
    KeepCapacity(segments);
    for (Array<SurfaceFace>& list : faceLists)
        KeepCapacity(list);
}

void CollisionQuery::OnDestroyed()
{
    // The new value is tested, so the lists are released only when the last query goes.
    if (--liveCount > 0)
        return;
    ReleaseStorage(hits);
    ReleaseStorage(points);
    ReleaseStorage(segments);
    for (Array<SurfaceFace>& list : faceLists)
        ReleaseStorage(list);
}

CollisionQuery::CollisionQuery()
{
    OnCreated();
}

CollisionQuery::CollisionQuery(MeshBase* meshA_, MeshBase* meshB_, double tolerance_)
    : tolerance(tolerance_), meshA(meshA_), meshB(meshB_)
{
    OnCreated();
}

CollisionQuery::CollisionQuery(const Vector3& p0, const Vector3& p1, const Vector3& p2, MeshBase* mesh,
                               double tolerance_)
    : tolerance(tolerance_), meshA(mesh), plane{p0, p1, p2}
{
    OnCreated();
}

// The copy has to be counted too, because its destructor will lower the count. The base starts
// afresh instead of being copied from the other object.
CollisionQuery::CollisionQuery(const CollisionQuery& other)
    : RefCounted(), tolerance(other.tolerance), meshA(other.meshA),
      meshB(other.meshB), plane{other.plane[0], other.plane[1], other.plane[2]}
{
    OnCreated();
}

CollisionQuery::~CollisionQuery()
{
    OnDestroyed();
}

int32_t CollisionQuery::Run()
{
    return Guarded(L"CollisionQuery::Run", 0,
                   [&]
                   {
                       // Emptied in every case: a query that finds nothing must not leave the pairs of an
                       // earlier one (of other meshes) behind for the readers of the list.
                       hits.Resize(0, false);
                       if (!meshA)
                           return 0;
                       // Collecting finds nothing exactly where the first-crossing test would say
                       // there is none, so one walk of the trees serves both.
                       if (!meshB)
                           return CollectPlaneFaces(plane[0], plane[1], plane[2], meshA, hits);
                       // The number returned can exceed the pairs in the list, since pairs that
                       // could not be stored are still counted. Loops over the pairs must go by
                       // hits.count.
                       return CollectMeshPairs(meshA, meshB, hits);
                   });
}

bool HitSegments::Prepare(const CollisionQuery& query)
{
    pairCount = 0;
    const Array<int32_t>& hits = CollisionQuery::Hits();
    const MeshBase* meshA = query.meshA;
    const MeshBase* meshB = query.meshB;
    if (!meshA || !meshB || !meshA->surface || !meshB->surface || hits.count < 2)
        return false;
    const int32_t count = hits.count / 2;
    if (crossings.count < count && !crossings.Resize(count, false))
        return false;
    surfaceA = meshA->surface.get();
    surfaceB = meshB->surface.get();
    placementA = meshA->GetTransform(UnsetValue);
    placementB = meshB->GetTransform(UnsetValue);
    pairs = hits.data;
    pairCount = count;
    return true;
}

void HitSegments::Find(int32_t first, int32_t end)
{
    for (int32_t k = first; k < end; ++k)
    {
        Crossing& crossing = crossings.data[k];
        Vector3 a[3];
        Vector3 b[3];
        crossing.crosses =
            Corners(*surfaceA, pairs[2 * k], placementA, a) &&
            Corners(*surfaceB, pairs[2 * k + 1], placementB, b) &&
            TriangleIntersectionSegment(a[0], a[1], a[2], b[0], b[1], b[2], crossing.start, crossing.end);
    }
}

void HitSegments::Weld(double tolerance) const
{
    Array<Vector3>& points = CollisionQuery::Points();
    Array<IntersectionSegment>& segments = CollisionQuery::Segments();
    points.Resize(0, false);
    segments.Resize(0, false);
    // The crossing segments of a crash number thousands: welded through a grid of cells.
    thread_local PointWelder welder;
    welder.Begin(points, tolerance * tolerance);
    for (int32_t k = 0; k < pairCount; ++k)
    {
        const Crossing& crossing = crossings.data[k];
        if (!crossing.crosses)
            continue;
        const int32_t first = welder.Weld(points, crossing.start);
        const int32_t second = welder.Weld(points, crossing.end);
        if (first >= 0 && second >= 0 && first != second)
            segments.Append(IntersectionSegment{first, second, 0, 0});
    }
}

void CollisionQuery::CollectIntersectionPoints()
{
    Guarded(L"CollisionQuery::CollectIntersectionPoints",
            [&]
            {
                points.Resize(0, false);
                segments.Resize(0, false);
                thread_local HitSegments found;
                if (!found.Prepare(*this))
                    return;
                found.Find(0, found.PairCount());
                found.Weld(tolerance);
            });
}

bool CollisionQuery::ImpactPointAndNormal(const Vector3* centreA, const Vector3* centreB, Vector3& point,
                                          Vector3& normal, bool collect, bool extra)
{
    point = Vector3();
    normal = Vector3();
    return Guarded(L"CollisionQuery::ImpactPointAndNormal", false,
                   [&]
                   {
                       if (collect)
                           CollectIntersectionPoints();
                       // The loop pass only reorders and numbers the segments; nothing below depends on it.
                       if (extra)
                           ChainIntersectionLoops();
                       if (points.count == 0)
                           return false;

                       // 1. The mean of the points.
                       Vector3 mean;
                       for (const Vector3& p : points)
                           mean += p;
                       mean /= static_cast<double>(points.count);

                       // 2. The narrowest horizontal direction: two bisections, from +x and from -x
                       // towards +y, the second winning a tie.
                       Bisection fromPlusX;
                       Bisection fromMinusX;
                       Bisect(points, fromPlusX, fromMinusX);
                       Vector3 n = fromPlusX.ResultWidth() < fromMinusX.ResultWidth() ? fromPlusX.Result()
                                                                                      : fromMinusX.Result();
                       const Vector3 across = Normalize(Cross(UnitZ, n));

                       // 3. With both bodies: the direction that better separates the centres, turned
                       // towards A.
                       if (centreA && centreB)
                       {
                           const Vector3 d = *centreA - *centreB;
                           if (std::fabs(Dot(n, d)) < std::fabs(Dot(across, d)))
                               n = across;
                           if (Dot(n, Normalize(*centreA - mean)) < 0.0)
                               n = -n;
                       }
                       point = mean;
                       normal = n;
                       return true;
                   });
}

void CollisionQuery::MarkHitFaces(bool onA, bool reset, int32_t mark)
{
    Guarded(L"CollisionQuery::MarkHitFaces",
            [&]
            {
                // Both surfaces are required even though one is marked, because the stride of two
                // below only fits a list of pairs.
                if (!meshA || !meshB || !meshA->surface || !meshB->surface)
                    return;
                Surface& surface = onA ? *meshA->surface : *meshB->surface;
                if (reset)
                    surface.SetFaceMarks(0);
                // With hits 7, 3, 9, 4, faces 7 and 9 are marked on A, or 3 and 4 on B. A mark of
                // 0 with reset only clears.
                if (mark != 0)
                    surface.MarkFaces(mark, &hits, onA ? 0 : 1, 2);
            });
}
