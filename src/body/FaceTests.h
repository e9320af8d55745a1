#pragma once

#include "body/CarriedFace.h"
#include "body/PlacedNodes.h"
#include "geometry/BoundingBox.h"
#include "geometry/BoxTree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/// The face tests of the pair walk: a face of B, carried into A's frame, off a node of A on its bounds
/// or its plane, and the triangle tests of a pair of leaves. Internal to the collision queries
/// (body/Collision.h).
namespace collision
{

/// True when bounds lowB ... highB lie so far off the node's box (bounds lowA ... highA, its Min() and
/// Max()) on some axis, both in A's frame, that no rounding of the walk's tests can bring them
/// together: the gap exceeds factor times the sum of the four magnitudes on that axis (the node's two
/// kept in its boundSums, B's two in sumsB).
inline bool NodeApartBeyond(const BoxTreeNode& node, const Vector3& lowA, const Vector3& highA,
                            const Vector3& lowB, const Vector3& highB, const Vector3& sumsB, double factor)
{
    const double la[3] = {lowA.x, lowA.y, lowA.z};
    const double ha[3] = {highA.x, highA.y, highA.z};
    const double sa[3] = {node.boundSums.x, node.boundSums.y, node.boundSums.z};
    const double lb[3] = {lowB.x, lowB.y, lowB.z};
    const double hb[3] = {highB.x, highB.y, highB.z};
    const double sb[3] = {sumsB.x, sumsB.y, sumsB.z};
    for (int i = 0; i < 3; ++i)
    {
        const double margin = factor * (sa[i] + sb[i]);
        if (lb[i] > ha[i] + margin || hb[i] < la[i] - margin)
            return true;
    }
    return false;
}

/// The same for a carried face of B.
inline bool NodeApartBeyond(const BoxTreeNode& node, const Vector3& lowA, const Vector3& highA,
                            const CarriedFace& face, double factor)
{
    return NodeApartBeyond(node, lowA, highA, face.low, face.high, face.boundSums, factor);
}

/// True when the carried face's plane lies so far off the box that the plane test of
/// TriangleOverlapsBox rejects the face against this box and against every box inside it (half: the
/// box's half size; boxMagnitude: the largest coordinate magnitude of its bounds, as BoxTreeNode keeps
/// it). The margin covers that the walk finds the normal from corners shifted by each leaf's centre,
/// which rounds differently (about eps·size²·longest edge, as a distance times |n|), and the rounding
/// of the boxes' centres and sizes; faces that come within a micrometre of the box are never called off.
inline bool PlaneClearlyOff(const FacePlane& plane, const BoundingBox& box, const Vector3& half,
                            double boxMagnitude)
{
    const Vector3& n = plane.normal;
    const double size = 1.0 + std::max(plane.magnitude, boxMagnitude);
    const double margin = plane.normalTerm * size + plane.roundingTerm * size * size;
    const double apart = std::fabs(Dot(n, plane.corner - box.centre)) -
                         (half.x * std::fabs(n.x) + half.y * std::fabs(n.y) + half.z * std::fabs(n.z));
    return apart > margin;
}

/// True when no face of B's node b comes near enough to A's node a to pass the first face tests of a
/// leaf pair below them (the margins of FaceOffTreeA's inner nodes): the pair and every pair under it
/// find nothing. A large face of B, tilted in A's frame, meets many of A's boxes on its bounds but
/// few on its plane.
bool FacesOffNode(const PairQuery& query, const PlacedNodeA& a, const BoxTreeNode* b);

/// Inner nodes of B up to this many faces are tested face by face against inner nodes of A, as B's
/// leaves are (measured: 40 spares the most in the sliding and rolling cars, more costs the figure's
/// parts on the ground more than it spares).
constexpr int32_t FacesTestedAgainstNodes = 40;

/// Face tests of a leaf pair. True when the query is to stop (first crossing wanted and found).
bool TestLeafPair(PairQuery& query, const PlacedNodeA& placedA, const BoxTreeNode* b);

} // namespace collision
