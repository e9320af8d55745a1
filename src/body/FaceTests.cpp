#include "body/FaceTests.h"

#include "body/Primitives.h"
#include "body/TreeWalk.h"

#include <vector>

namespace collision
{

namespace
{

/// The faces of B's node b that a pair of it can find crossings with, by their place in b: with a near
/// list only the listed ones (any other face fails the first tests of a leaf pair against every leaf
/// of A, the near-face search having made them), in ascending order as without it.
struct NearFacesIn
{
    const BoxTreeNode* b;
    const int32_t* next = nullptr;
    const int32_t* last = nullptr;
    int32_t j = 0;

    NearFacesIn(const PairQuery& query, const BoxTreeNode* b_) : b(b_)
    {
        if (!query.nearFacesB)
            return;
        last = query.nearFacesB + query.nearFaceCountB;
        next = std::lower_bound(query.nearFacesB, last, b->first);
    }

    bool Next(int32_t& face)
    {
        if (!next)
        {
            face = j++;
            return face < b->count;
        }
        if (next == last || *next >= b->first + b->count)
            return false;
        face = *next++ - b->first;
        return true;
    }
};

} // namespace

bool FacesOffNode(const PairQuery& query, const PlacedNodeA& a, const BoxTreeNode* b)
{
    // What the plane test reads of A's node alone, found once for all of b's faces.
    constexpr double factor = 2e-9;
    const BoundingBox& box = a.node->box;
    const Vector3 half = box.size * 0.5;
    const double magnitudeA = a.node->magnitude;
    NearFacesIn near(query, b);
    for (int32_t j = 0; near.Next(j);)
    {
        CarriedFace local;
        CarriedFace* carried = CarriedFaceOf(query, b->FaceBoxAt(j).face, local);
        if (!carried)
            continue;
        if (query.nearFacesB && carried->leavesKnown)
        {
            // Off every leaf under a but for those listed: nothing below can need it.
            if (carried->NearLeafUnder(a.node))
                return false;
            continue;
        }
        const bool apart = NodeApartBeyond(*a.node, a.low, a.high, *carried, factor);
        if (apart || PlaneClearlyOff(PlaneOf(*carried), box, half, magnitudeA))
            continue;
        return false;
    }
    return true;
}

namespace
{

/// A face box of A apart from bounds low ... high on some axis.
bool BoundsApart(const FaceBox& box, const Vector3& low, const Vector3& high)
{
    return box.min.x > high.x || box.max.x < low.x || box.min.y > high.y || box.max.y < low.y ||
           box.min.z > high.z || box.max.z < low.z;
}

/// The triangle tests of one face of B against the faces of A's leaf a at the given positions in it
/// (all of them when positions is null), in ascending order. True when the query is to stop.
bool TestFaceAgainstLeaf(PairQuery& query, const BoxTreeNode* a, CarriedFace& carried, int32_t faceB,
                         const int32_t* positions, int32_t count)
{
    const Vector3* cb = carried.corners;
    const Vector3& lowB = carried.low;
    const Vector3& highB = carried.high;
    const TriangleSide& side = SideOf(carried);
    const Vector3& k = side.normal;
    const Vector3 absK{std::fabs(k.x), std::fabs(k.y), std::fabs(k.z)};
    const double kSum = absK.x + absK.y + absK.z;
    // The leaf's box bounds every face box in it, so one margin from its magnitude serves them all.
    const double margin = 1e-9 * kSum * (1.0 + a->magnitude);
    for (int32_t n = 0; n < count; ++n)
    {
        // Triangles whose bounds are apart cannot cross; this spares most triangle tests of a leaf.
        const FaceBox& boxA = a->FaceBoxAt(positions ? positions[n] : n);
        if (BoundsApart(boxA, lowB, highB))
            continue;
        // Nor can a face whose box lies wholly on one side of B's plane, which the triangle test's
        // first axis would find from the corners; the margin is far beyond the rounding of either.
        const Vector3 half = (boxA.max - boxA.min) * 0.5;
        const double onK = Dot(k, boxA.centre);
        const double radius = absK.x * half.x + absK.y * half.y + absK.z * half.z;
        if (onK - radius - margin > side.high || onK + radius + margin < side.low)
            continue;
        const int32_t faceA = boxA.face;
        Vector3 ca[3];
        if (!FaceCorners(*query.surfaceA, faceA, ca) ||
            !TrianglesOverlap(ca[0], ca[1], ca[2], cb[0], cb[1], cb[2], side))
            continue;
        if (!query.hits)
            return true;
        ++query.found;
        // Both entries of a pair or neither, so that the list stays a sequence of pairs.
        Array<int32_t>& hits = *query.hits;
        if (hits.Resize(hits.count + 2, false))
        {
            hits.data[hits.count - 2] = faceA;
            hits.data[hits.count - 1] = faceB;
        }
    }
    return false;
}

/// Faces of B that pass a leaf's first tests, gathered so that the faces of A's leaf are screened
/// once against the bounds around them all instead of once per face: a face of A off those bounds is
/// off every face's bounds, and the others are tested face by face in the same order as before.
struct ReachingFaces
{
    static constexpr int32_t Capacity = 32;
    CarriedFace* faces[Capacity];
    int32_t facesB[Capacity];
    int32_t count = 0;
    Vector3 low;
    Vector3 high;

    void Add(CarriedFace* face, int32_t faceB)
    {
        low = count == 0 ? face->low : ComponentMin(low, face->low);
        high = count == 0 ? face->high : ComponentMax(high, face->high);
        faces[count] = face;
        facesB[count++] = faceB;
    }

    /// Tests the gathered faces and empties the list. True when the query is to stop.
    bool Flush(PairQuery& query, const BoxTreeNode* a)
    {
        const int32_t gathered = count;
        count = 0;
        if (gathered == 0)
            return false;
        if (gathered == 1)
            return TestFaceAgainstLeaf(query, a, *faces[0], facesB[0], nullptr, a->count);
        thread_local std::vector<int32_t> positions;
        positions.clear();
        for (int32_t i = 0; i < a->count; ++i)
        {
            if (!BoundsApart(a->FaceBoxAt(i), low, high))
                positions.push_back(i);
        }
        if (positions.empty())
            return false;
        const int32_t kept = static_cast<int32_t>(positions.size());
        for (int32_t n = 0; n < gathered; ++n)
        {
            if (TestFaceAgainstLeaf(query, a, *faces[n], facesB[n], positions.data(), kept))
                return true;
        }
        return false;
    }
};

} // namespace

bool TestLeafPair(PairQuery& query, const PlacedNodeA& placedA, const BoxTreeNode* b)
{
    const BoxTreeNode* a = placedA.node;
    ReachingFaces reaching;
    NearFacesIn near(query, b);
    for (int32_t j = 0; near.Next(j);)
    {
        const int32_t faceB = b->FaceBoxAt(j).face;
        CarriedFace local;
        CarriedFace* carried = CarriedFaceOf(query, faceB, local);
        if (!carried)
            continue;
        if (query.nearFacesB && carried->leavesKnown)
        {
            // The near-face search made the tests below of the face against every leaf of A.
            if (!carried->NearLeaf(a))
                continue;
        }
        else
        {
            // Bounds so far outside the leaf's box that TriangleOverlapsBox's first test (the same
            // bounds, less the box centre) must say no.
            if (NodeApartBeyond(*a, placedA.low, placedA.high, *carried, 1e-9))
                continue;
            // Most faces that reach this far lie off the leaf's box on their plane, which the face's
            // kept plane tells more cheaply than the triangle-box test finds it.
            const Vector3* cb = carried->corners;
            if (PlaneClearlyOff(PlaneOf(*carried), a->box, a->box.size * 0.5, a->magnitude) ||
                !TriangleOverlapsBox(cb[0], cb[1], cb[2], a->box))
                continue;
        }
        if (carried == &local)
        {
            // Not in the cache (it could not grow): tested now, before local goes.
            if (reaching.Flush(query, a) || TestFaceAgainstLeaf(query, a, local, faceB, nullptr, a->count))
                return true;
            continue;
        }
        reaching.Add(carried, faceB);
        if (reaching.count == ReachingFaces::Capacity && reaching.Flush(query, a))
            return true;
    }
    return reaching.Flush(query, a);
}

} // namespace collision
