#pragma once

#include "body/PlacedNodes.h"
#include "body/Primitives.h"
#include "body/TreeWalk.h"
#include "foundation/Vector3.h"

#include <cstdint>

/// B's faces carried into A's frame for the query that walks both trees, with what the face tests
/// find of each face alone (its plane, its side). Internal to the collision queries (body/Collision.h).
namespace collision
{

/// A carried face's plane as PlaneClearlyOff reads it.
struct FacePlane
{
    Vector3 corner;      ///< the face's first corner (m)
    Vector3 normal;      ///< (c1 − c0) × (c2 − c1), not normalised (m²)
    double magnitude;    ///< largest coordinate magnitude of the face's bounds (m)
    double normalTerm;   ///< |normal|·1e-6
    double roundingTerm; ///< 1e3·eps·longest edge (m)
};

FacePlane PlaneOf(const Vector3 c[3], const Vector3& low, const Vector3& high);

/// Corners of the faces of B carried into A's frame, kept for the whole query: a face of B is met in
/// many leaf pairs (every leaf of A its leaf's box reaches) and carrying it costs nine products per
/// corner. Entries are valid for the query whose generation they carry, so nothing is cleared between
/// queries; the storage grows to the largest surface B met and is kept.
struct CarriedFace
{
    Vector3 corners[3]; ///< in A's surface coordinates (m)
    Vector3 low;        ///< their component-wise minimum
    Vector3 high;       ///< their component-wise maximum
    Vector3 boundSums;  ///< |low| + |high| per axis, for the rounding margins (m)
    TriangleSide side;  ///< what the triangle test finds of the face alone
    FacePlane plane;    ///< what the plane tests read, once planeFound
    static constexpr int32_t MaxKnownLeaves = 6;
    /// The leaves of A the near-face search found the face near, once leavesKnown: these passed the
    /// tests a leaf pair makes before the triangle tests, and every other leaf failed them (or its
    /// ancestor failed them with wider margins), so the pair walk need not make them again.
    const BoxTreeNode* nearLeaves[MaxKnownLeaves];
    uint32_t generation; ///< query generation the entry was filled in
    int32_t nearLeafCount;
    bool valid;       ///< false for a face whose indices the surface does not hold
    bool sideFound;   ///< side is set
    bool planeFound;  ///< plane is set
    bool leavesKnown; ///< nearLeaves holds every leaf of A the face is near (at most MaxKnownLeaves)

    /// The face is near leaf a (when leavesKnown).
    bool NearLeaf(const BoxTreeNode* a) const
    {
        for (int32_t k = 0; k < nearLeafCount; ++k)
        {
            if (nearLeaves[k] == a)
                return true;
        }
        return false;
    }

    /// The face is near a leaf under node a (when leavesKnown): a node's leaves hold its range of face
    /// boxes.
    bool NearLeafUnder(const BoxTreeNode* a) const
    {
        for (int32_t k = 0; k < nearLeafCount; ++k)
        {
            const int32_t first = nearLeaves[k]->first;
            if (first >= a->first && first < a->first + a->count)
                return true;
        }
        return false;
    }
};

/// The face's side for the triangle test, found on first use.
inline const TriangleSide& SideOf(CarriedFace& face)
{
    if (!face.sideFound)
    {
        face.side = SideOf(face.corners[0], face.corners[1], face.corners[2]);
        face.sideFound = true;
    }
    return face.side;
}

/// The face's plane, found on first use.
inline const FacePlane& PlaneOf(CarriedFace& face)
{
    if (!face.planeFound)
    {
        face.plane = PlaneOf(face.corners, face.low, face.high);
        face.planeFound = true;
    }
    return face.plane;
}

/// Starts a query whose B surface has faceCount faces. Without the storage for them the query carries
/// every corner itself (an empty span).
CarriedFaceSpan BeginCarriedFaces(int32_t faceCount);

/// Face b of B in A's frame; null for a face the surface does not hold.
inline CarriedFace* CarriedFaceOf(const PairQuery& query, int32_t face, CarriedFace& local)
{
    const CarriedFaceSpan& cache = query.carriedFaces;
    const bool cached = face >= 0 && face < cache.count;
    CarriedFace& entry = cached ? cache.faces[face] : local;
    if (!cached || entry.generation != cache.generation)
    {
        entry.generation = cache.generation;
        entry.valid = FaceCorners(*query.surfaceB, face, entry.corners);
        if (entry.valid)
        {
            for (Vector3& corner : entry.corners)
                corner = PlacePoint(corner, query.bToA);
            entry.low = ComponentMin(entry.corners[0], ComponentMin(entry.corners[1], entry.corners[2]));
            entry.high = ComponentMax(entry.corners[0], ComponentMax(entry.corners[1], entry.corners[2]));
            entry.boundSums = {std::fabs(entry.low.x) + std::fabs(entry.high.x),
                               std::fabs(entry.low.y) + std::fabs(entry.high.y),
                               std::fabs(entry.low.z) + std::fabs(entry.high.z)};
            entry.sideFound = false;
            entry.planeFound = false;
            entry.leavesKnown = false;
        }
    }
    return entry.valid ? &entry : nullptr;
}

} // namespace collision
