#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstdint>
#include <utility>

class MeshBase;

/// One piece of an intersection curve between two meshes: two indices into CollisionQuery::Points().
struct IntersectionSegment
{
    int32_t first = 0;  ///< index of the first end point
    int32_t second = 0; ///< index of the second end point
    int32_t loop = 0;   ///< number of the closed loop the segment belongs to; -1 while unassigned
    int32_t spare = 0;  ///< unused
};

static_assert(sizeof(IntersectionSegment) == 16);

class CollisionQuery;

/// What CollectIntersectionPoints finds of each hit pair before it welds: the pair's crossing segment,
/// found in pieces (any thread, side by side) and welded in pair order on the query's thread, which
/// gives the points and segments of the whole collection bit for bit.
class HitSegments
{
public:
    /// Takes the hit pairs of query (its thread's `hits`, read in place: they must stay as they are
    /// until Weld) and its meshes' placements. False, with nothing to find, without both surfaces or
    /// hit pairs, or when there is no room for the segments.
    bool Prepare(const CollisionQuery& query);
    /// Number of hit pairs.
    int32_t PairCount() const { return pairCount; }
    /// The segments of pairs [first, end) (0 <= first <= end <= PairCount).
    void Find(int32_t first, int32_t end);
    /// Welds the segments of every pair, in pair order, into the calling thread's `points` and
    /// `segments`, as CollectIntersectionPoints does (after Prepare succeeded and every pair was found).
    void Weld(double tolerance) const;

private:
    struct Crossing
    {
        Vector3 start;
        Vector3 end;
        bool crosses = false;
    };
    const Surface* surfaceA = nullptr;
    const Surface* surfaceB = nullptr;
    Matrix4 placementA;
    Matrix4 placementB;
    const int32_t* pairs = nullptr;
    int32_t pairCount = 0;
    Array<Crossing> crossings;
};

/// Where two meshes, or a mesh and a plane, touch or cross; results go to lists shared by the class.
///
/// A query is made on the stack, configured by its constructor, run, read and dropped. All queries of
/// one thread share one set of result lists: each query overwrites them, so read the results before
/// the next query of the same thread runs. Each thread has its own lists (the world's worker threads
/// query side by side). A thread's lists live from its first query object to its last: the first one
/// gives every list a capacity of at least MinimumListCapacity, the last one releases them. In between
/// they are emptied without freeing, so a steady state allocates nothing.
///
/// A list that cannot grow drops the element being appended; readers go by the lists' own lengths.
class CollisionQuery : public RefCounted
{
public:
    static constexpr double DefaultTolerance = 0.001;   ///< welding distance of intersection points (m)
    static constexpr int32_t MinimumListCapacity = 100; ///< elements kept in each list while queries live

    /// No meshes, no plane.
    CollisionQuery();
    /// Two meshes (not owned; they must outlive the query).
    CollisionQuery(MeshBase* meshA_, MeshBase* meshB_, double tolerance_ = DefaultTolerance);
    /// The mesh against the infinite plane through three points (world coordinates).
    CollisionQuery(const Vector3& p0, const Vector3& p1, const Vector3& p2, MeshBase* mesh,
                   double tolerance_ = DefaultTolerance);
    CollisionQuery(const CollisionQuery& other);
    CollisionQuery& operator=(const CollisionQuery& other) = default;
    ~CollisionQuery() override;

    /// Number of hits, listed in `hits`: pairs (face of A, face of B) for two meshes, single faces of
    /// meshA for a plane query (no meshB). `hits` is emptied first, also when nothing is found. 0 without
    /// meshA, and when anything fails inside ("... CollisionQuery::Run failed" is logged).
    int32_t Run();

    /// From the hit pairs of a two-mesh query: the welded end points of every crossing segment in
    /// `points` (world coordinates) and the segments between them in `segments` (loop 0). Both lists
    /// are emptied first; they stay empty without both surfaces or hit pairs.
    void CollectIntersectionPoints();

    /// One impact point (the mean of `points`) and a horizontal unit normal: the narrowest horizontal
    /// direction of the point set, or the horizontal one across it when that better separates the
    /// centres of mass; with both centres given it points towards centreA. With collect set,
    /// CollectIntersectionPoints runs first. False, with both outputs zero, when `points` is empty.
    ///
    /// With extra set, the segments are then chained into closed loops (ChainIntersectionLoops,
    /// body/IntersectionTools.h), which reorders `segments` and numbers their loops.
    bool ImpactPointAndNormal(const Vector3* centreA, const Vector3* centreB, Vector3& point, Vector3& normal,
                              bool collect, bool extra);

    /// On the surface of meshA (onA) or meshB: with reset, sets every face's mark to 0; with a non-zero
    /// mark, marks the faces listed in `hits` (every second entry, from 0 for A, from 1 for B). Nothing
    /// unless both meshes have surfaces.
    void MarkHitFaces(bool onA, bool reset, int32_t mark);

    /// Number of query objects alive on the calling thread (a hold counts as one).
    static int32_t LiveCount();

    /// Keeps the calling thread's result lists allocated until the thread ends, as a live query would:
    /// a worker's queries come and go with its tasks. Not an object, so not counted as one left alive.
    static void HoldListsOnThisThread();

    double tolerance = DefaultTolerance; ///< welding distance for intersection points (m)
    MeshBase* meshA = nullptr;           ///< first mesh; not owned
    MeshBase* meshB = nullptr;           ///< second mesh, or none for a plane query; not owned
    Vector3 plane[3];                    ///< three points of the plane of a plane query (m); zero otherwise

    /// Results shared by all queries of the calling thread. Reached through these functions, defined
    /// beside the lists: other files then never touch another file's thread-local objects directly
    /// (which some compilers' sanitizers misread).
    static Array<int32_t>& Hits();                 ///< face pairs (A, B), or faces of a plane query
    static Array<Vector3>& Points();               ///< welded intersection points (m)
    static Array<IntersectionSegment>& Segments(); ///< pieces of the intersection curve
    static constexpr int32_t FaceListCount = 3;
    using FaceListSet = Array<SurfaceFace>[FaceListCount];
    static FaceListSet& FaceLists(); ///< work lists of the intersection-surface tools

private:
    static void OnCreated();
    static void OnDestroyed();

    static constinit thread_local Array<int32_t> hits;
    static constinit thread_local Array<Vector3> points;
    static constinit thread_local Array<IntersectionSegment> segments;
    static constinit thread_local FaceListSet faceLists;
    static constinit thread_local int32_t liveCount;
};

/// Lends a list to the calling thread's queries as their hit list for the guard's life (a task's own
/// list, kept from step to step, on whichever thread runs it).
struct LentHits
{
    explicit LentHits(Array<int32_t>& list_) : list(list_) { std::swap(CollisionQuery::Hits(), list); }
    ~LentHits() { std::swap(CollisionQuery::Hits(), list); }
    LentHits(const LentHits&) = delete;
    LentHits& operator=(const LentHits&) = delete;
    Array<int32_t>& list;
};
