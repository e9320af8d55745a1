#pragma once

#include "body/Primitives.h"
#include "body/TreeWalk.h"
#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "geometry/BoxTree.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/// What a walk of two trees knows of its query (both frames and the products of their axes) and of
/// each node it has reached (bounds, centres and radii found once), and the two box tests every node
/// pair passes before its faces are looked at. Internal to the collision queries (body/Collision.h).
namespace collision
{

/// The unit axes and scale factors that a row-vector placement gives every box it carries, as
/// OrientedBox (box, m) computes them: axes[i] = row i of m's 3x3 part normalised, scale[i] its length.
struct BoxFrame
{
    Vector3 axes[3];
    double scale[3];
};

BoxFrame FrameOf(const Matrix4& m);

struct CarriedFace;

struct CarriedFaceSpan
{
    CarriedFace* faces;
    int32_t count;
    uint32_t generation;
};

/// A two-mesh traversal: both surfaces, B's frame carried into A's, and where results go.
struct PairQuery
{
    const Surface* surfaceA;
    const Surface* surfaceB;
    Matrix4 placementA;   ///< A's surface to world
    Matrix4 placementB;   ///< B's surface to world
    Matrix4 bToA;         ///< B's surface coordinates to A's: placementB · placementA⁻¹
    Array<int32_t>* hits; ///< null: stop at the first crossing
    int32_t found;
    // The same for every node pair of the query, so found once: both frames and the products of
    // their axes that the oriented box test reads.
    BoxFrame frameA;
    BoxFrame frameB;
    double r[3][3];       ///< a_i · b_j
    double absR[3][3];    ///< |r| + ParallelAxesGuard
    double absBToA[3][3]; ///< |bToA| of the 3x3 part (|m·e| = |m|·|e| exactly)
    /// B's faces carried into A's frame (the thread's cache, null when it could not grow), its
    /// number of entries and the generation that marks this query's entries.
    CarriedFaceSpan carriedFaces;
    /// Positions in B's face box array (ascending) of the faces that come near a leaf of A; a node of
    /// B holding none of them cannot give a crossing. Null: every node of B is walked.
    const int32_t* nearFacesB;
    int32_t nearFaceCountB;
    /// Where the leaves of A that some face of B comes near start in A's face box array (ascending,
    /// repeats allowed); a node of A holding none of them cannot give a crossing. Null: every node of
    /// A is walked.
    const int32_t* nearLeavesA;
    int32_t nearLeafCountA;
};

/// True when the node's range of face boxes holds one of the positions (ascending), or there is no
/// such list.
inline bool HoldsAnyOf(const int32_t* positions, int32_t count, const BoxTreeNode* node)
{
    if (!positions)
        return true;
    const int32_t* end = positions + count;
    const int32_t* next = std::lower_bound(positions, end, node->first);
    return next != end && *next < node->first + node->count;
}

void PrepareFrames(PairQuery& query);

/// A node of A with what every pair test reads of it, found once instead of once per pair: its bounds
/// when the node is reached; its centre in the world and the parts of the oriented box test's radii
/// that only A's box and the two frames decide (OrientedBoxesOverlap with the same products in the
/// same order, split where they add up) when a pair of it first passes the first box test.
struct PlacedNodeA
{
    const BoxTreeNode* node;
    Vector3 low;              ///< box minimum, A's surface coordinates (m)
    Vector3 high;             ///< box maximum, A's surface coordinates (m)
    bool oriented;            ///< the members below are set
    Vector3 worldCentre;      ///< box centre placed by placementA (m)
    double halfEdges[3];      ///< ea: half edges of the box oriented by placementA (m)
    double radiusOnB[3];      ///< Σ_i ea_i·|r_ij|: A's radius on B's axis j (m)
    double crossRadius[3][3]; ///< A's radius on a_i × b_j (m)
};

/// A node of B likewise: the axis-aligned box around it in A's frame, found when the node is reached,
/// and its world centre and half edges, found when a pair of it first passes that box test. Walks
/// below a leaf of A meet every node of B once, so B's radii are summed per pair, where the test can
/// stop at the first separating axis.
struct PlacedNodeB
{
    const BoxTreeNode* node;
    Vector3 low;         ///< minimum of the box around the node's box carried by bToA (m)
    Vector3 high;        ///< its maximum (m)
    bool oriented;       ///< worldCentre and halfEdges are set
    Vector3 worldCentre; ///< box centre placed by placementB (m)
    double halfEdges[3]; ///< eb: half edges of the box oriented by placementB (m)
};

/// Written in place: the oriented members, most of the entry, are filled only for nodes that get that far.
inline void PlaceNodeA(const BoxTreeNode* node, PlacedNodeA& placed)
{
    placed.node = node;
    placed.low = node->box.Min();
    placed.high = node->box.Max();
    placed.oriented = false;
}

inline void OrientNodeA(const PairQuery& query, PlacedNodeA& placed)
{
    const BoundingBox& box = placed.node->box;
    placed.worldCentre = PlacePoint(box.centre, query.placementA);
    double* ea = placed.halfEdges;
    ea[0] = box.size.x * query.frameA.scale[0] * 0.5;
    ea[1] = box.size.y * query.frameA.scale[1] * 0.5;
    ea[2] = box.size.z * query.frameA.scale[2] * 0.5;
    const auto& absR = query.absR;
    for (int j = 0; j < 3; ++j)
        placed.radiusOnB[j] = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
    // Radius on a_i × b_j: ea_i1·|r_i2j| + ea_i2·|r_i1j| with (i1, i2) = (1, 2), (2, 0), (0, 1).
    for (int j = 0; j < 3; ++j)
    {
        placed.crossRadius[0][j] = ea[1] * absR[2][j] + ea[2] * absR[1][j];
        placed.crossRadius[1][j] = ea[2] * absR[0][j] + ea[0] * absR[2][j];
        placed.crossRadius[2][j] = ea[0] * absR[1][j] + ea[1] * absR[0][j];
    }
    placed.oriented = true;
}

/// The box carried into A's frame is BoundingBox (b, bToA) without building it: the same sums in the
/// same order.
inline void PlaceNodeB(const PairQuery& query, const BoxTreeNode* node, PlacedNodeB& placed)
{
    const BoundingBox& box = node->box;
    const Vector3 carried = PlacePoint(box.centre, query.bToA);
    // Σ_i |m_ij·e_i| = Σ_i |m_ij|·|e_i| summed from i = 0, as BoundingBox (b, bToA) sums it.
    const auto& m = query.absBToA;
    const Vector3 e{std::fabs(box.size.x), std::fabs(box.size.y), std::fabs(box.size.z)};
    const Vector3 size{m[0][0] * e.x + m[1][0] * e.y + m[2][0] * e.z,
                       m[0][1] * e.x + m[1][1] * e.y + m[2][1] * e.z,
                       m[0][2] * e.x + m[1][2] * e.y + m[2][2] * e.z};
    placed.node = node;
    placed.low = carried - size * 0.5;
    placed.high = carried + size * 0.5;
    placed.oriented = false;
}

inline void OrientNodeB(const PairQuery& query, PlacedNodeB& placed)
{
    const BoundingBox& box = placed.node->box;
    placed.worldCentre = PlacePoint(box.centre, query.placementB);
    placed.halfEdges[0] = box.size.x * query.frameB.scale[0] * 0.5;
    placed.halfEdges[1] = box.size.y * query.frameB.scale[1] * 0.5;
    placed.halfEdges[2] = box.size.z * query.frameB.scale[2] * 0.5;
    placed.oriented = true;
}

/// 1. a's box against the axis-aligned box around b's box in A's frame.
inline bool CarriedBoxOverlaps(const PlacedNodeA& a, const PlacedNodeB& b)
{
    return a.low.x <= b.high.x && b.low.x <= a.high.x && a.low.y <= b.high.y && b.low.y <= a.high.y &&
           a.low.z <= b.high.z && b.low.z <= a.high.z;
}

/// True when the axis a_i × b_j separates the two boxes (t: B's centre from A's along A's axes).
/// The indices are constants so that the nine tests unroll.
template <int I, int J>
inline bool CrossSeparates(const PlacedNodeA& a, const double eb[3], const double t[3],
                           const double (&r)[3][3], const double (&absR)[3][3])
{
    constexpr int i1 = (I + 1) % 3;
    constexpr int i2 = (I + 2) % 3;
    constexpr int j1 = (J + 1) % 3;
    constexpr int j2 = (J + 2) % 3;
    const double rb = eb[j1] * absR[I][j2] + eb[j2] * absR[I][j1];
    const double distance = t[i2] * r[i1][J] - t[i1] * r[i2][J];
    return std::fabs(distance) > a.crossRadius[I][J] + rb;
}

/// 2. OrientedBoxesOverlap (OrientedBox (boxA, placementA), OrientedBox (boxB, placementB)) on B's axes
/// and the nine cross axes of the separating-axis test, A's radii found once per node.
inline bool PlacedBoxesOverlap(const PairQuery& query, PlacedNodeA& a, PlacedNodeB& b)
{
    if (!a.oriented)
        OrientNodeA(query, a);
    if (!b.oriented)
        OrientNodeB(query, b);
    const Vector3 offset = b.worldCentre - a.worldCentre;
    const Vector3* axes = query.frameA.axes;
    const double t[3] = {Dot(offset, axes[0]), Dot(offset, axes[1]), Dot(offset, axes[2])};
    const auto& r = query.r;
    const auto& absR = query.absR;
    const double* eb = b.halfEdges;
    // A's own three axes are left out: on them the test is the carried box test that every pair has
    // passed before, in world units (both bound B's box along A's axes by the same sums).
    for (int j = 0; j < 3; ++j)
    {
        const double distance = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(distance) > a.radiusOnB[j] + eb[j])
            return false;
    }
    return !CrossSeparates<0, 0>(a, eb, t, r, absR) && !CrossSeparates<0, 1>(a, eb, t, r, absR) &&
           !CrossSeparates<0, 2>(a, eb, t, r, absR) && !CrossSeparates<1, 0>(a, eb, t, r, absR) &&
           !CrossSeparates<1, 1>(a, eb, t, r, absR) && !CrossSeparates<1, 2>(a, eb, t, r, absR) &&
           !CrossSeparates<2, 0>(a, eb, t, r, absR) && !CrossSeparates<2, 1>(a, eb, t, r, absR) &&
           !CrossSeparates<2, 2>(a, eb, t, r, absR);
}

} // namespace collision
