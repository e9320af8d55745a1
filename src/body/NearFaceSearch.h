#pragma once

#include "body/CarriedFace.h"
#include "body/PlacedNodes.h"
#include "body/TreeWalk.h"
#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/// The search before a pair walk for the faces of B that come near A's tree and the leaves of A they
/// come near: most queries of a step find none and end there, and the others walk only the nodes
/// holding them. Internal to the collision queries (body/Collision.h).
namespace collision
{

/// Where a leaf of A's tree starts in A's face box array, for each leaf some face of B comes near, with
/// the budget of the search that finds them; false complete when the lists were given up (see
/// CollectFacesOfBNearA).
struct NearLeaves
{
    static constexpr int32_t MaxNearLeaves = 256;
    /// Nodes of A the walks of one query may visit: beyond it the near-miss search costs more than
    /// the pair walk it could spare (many faces of B near a large tree of A, each one off it), and the
    /// query goes to the pair walk.
    static constexpr int32_t NodeBudget = 4096;
    Array<int32_t> list;
    bool complete = true;
    int32_t budget = NodeBudget; ///< visits left
};

NearLeaves& NearLeafList();

/// True when the carried face passes, against no leaf of A's tree, the tests a leaf pair of the walk
/// makes before the triangle tests: its bounds against the leaf box, the leaf box off its plane (with
/// margins), then TriangleOverlapsBox. Nodes are left with a margin twice the leaves' for the rounding
/// of their stored bounds. The leaves that pass are added to nearLeaves and, up to
/// CarriedFace::MaxKnownLeaves, kept with the face for the walk.
bool FaceOffTreeA(CarriedFace& face, const BoxTreeNode* rootA, NearLeaves& nearLeaves);

/// True when the box of B's node carried into A's frame (placed, with |low| + |high| per axis in sums)
/// meets no leaf of A's tree on its bounds: then none of the node's faces can, and each would walk
/// A's tree in FaceOffTreeA only to be found off. A face's carried bounds lie inside its node's
/// carried box but may have up to twice its magnitude sums, so the node is called off with three times
/// a face's margins; a face's plane is not looked at. A figure's part inside a car's box, clear of the
/// car's leaves, is the common case.
bool NodeOffTreeA(const PlacedNodeB& placed, const Vector3& sums, const BoxTreeNode* rootA);

/// Faces from which a tree counts as large (a car's, the ground's; a figure's part has 288): the
/// near-face search tests B's leaves against A's tree with NodeOffTreeA where A's tree is large and
/// B's is not, and NearFaceLimit keeps the longer lists for two large trees.
constexpr int32_t LargeTreeFaces = 1000;

/// Distance from A's root box, taken in B's frame, within which a face of B counts as near it (m): far
/// beyond the rounding of the walk's own tests in A's frame, so a face it calls off cannot cross a
/// face of A there.
inline double NearRootMargin(double magnitude)
{
    return 1e-6 + 1e-9 * magnitude;
}

/// A's box tree down to its grandchildren taken into B's frame, where B's tree and face boxes are
/// axis-aligned and need not be carried: each of the (up to four) nodes as a parallelepiped (centre
/// and half-edge vectors) with the axis-aligned box around it widened by the near margin. Together
/// they hold every face of A, and they hug a car lying on its side much closer than its root box does;
/// a small tree (a figure's part) is taken by its root box alone.
struct RootInB
{
    static constexpr int MaxPieces = 4;
    static constexpr int32_t PiecesFromFaces = 1000;
    struct Piece
    {
        Vector3 centre;
        Vector3 edges[3];
        Vector3 extent; ///< half size of the axis-aligned box around it (m)
        Vector3 low;    ///< that box, widened by the margin
        Vector3 high;
    };
    Piece pieces[MaxPieces];
    int count = 0;
    double margin = 0.0;

    RootInB(const BoxTreeNode* root, const Matrix4& aToB)
    {
        const BoxTreeNode* nodes[MaxPieces];
        int n = 0;
        const BoxTreeNode* children[2] = {root->left.get(), root->right.get()};
        // A small tree (a figure's part) gains less from its pieces than their extra tests cost.
        if (root->IsLeaf() || !children[0] || !children[1] || root->count < PiecesFromFaces)
            nodes[n++] = root;
        else
        {
            for (const BoxTreeNode* child : children)
            {
                if (child->IsLeaf() || !child->left || !child->right)
                    nodes[n++] = child;
                else
                {
                    nodes[n++] = child->left.get();
                    nodes[n++] = child->right.get();
                }
            }
        }
        // One margin for all, from the root's placed box, which bounds the others.
        const Piece whole = Placed(root->box, aToB);
        margin = NearRootMargin(
            1.0 +
            std::max({std::fabs(whole.centre.x), std::fabs(whole.centre.y), std::fabs(whole.centre.z)}) +
            std::max({whole.extent.x, whole.extent.y, whole.extent.z}));
        const Vector3 widening{margin, margin, margin};
        for (int k = 0; k < n; ++k)
        {
            Piece& piece = pieces[count++];
            piece = nodes[k] == root ? whole : Placed(nodes[k]->box, aToB);
            piece.low = piece.centre - piece.extent - widening;
            piece.high = piece.centre + piece.extent + widening;
        }
    }

    /// The box placed by aToB: its centre, half-edge vectors and extent.
    static Piece Placed(const BoundingBox& box, const Matrix4& aToB)
    {
        Piece p;
        p.centre = PlacePoint(box.centre, aToB);
        const double halves[3] = {box.size.x * 0.5, box.size.y * 0.5, box.size.z * 0.5};
        for (int i = 0; i < 3; ++i)
        {
            p.edges[i] = Vector3{aToB.m[i][0], aToB.m[i][1], aToB.m[i][2]} * halves[i];
            p.extent =
                p.extent + Vector3{std::fabs(p.edges[i].x), std::fabs(p.edges[i].y), std::fabs(p.edges[i].z)};
        }
        return p;
    }

    static bool Apart(const Piece& piece, const Vector3& lowB, const Vector3& highB)
    {
        return lowB.x > piece.high.x || highB.x < piece.low.x || lowB.y > piece.high.y ||
               highB.y < piece.low.y || lowB.z > piece.high.z || highB.z < piece.low.z;
    }

    /// Bounds lowB ... highB (B's frame) clear of every piece's widened box.
    bool Apart(const Vector3& lowB, const Vector3& highB) const
    {
        for (int k = 0; k < count; ++k)
        {
            if (!Apart(pieces[k], lowB, highB))
                return false;
        }
        return true;
    }

    /// The face (its box in B's tree) comes near a piece, first on bounds, then on its plane.
    bool FaceNear(const Surface& surfaceB, const FaceBox& box) const
    {
        Vector3 c[3];
        if (Apart(box.min, box.max) || !FaceCorners(surfaceB, box.face, c))
            return false;
        const Vector3 n = Cross(c[1] - c[0], c[2] - c[0]);
        const double length = Length(n);
        // A degenerate face has no plane to call it off by.
        if (!(length > 0.0))
            return true;
        for (int k = 0; k < count; ++k)
        {
            const Piece& piece = pieces[k];
            if (Apart(piece, box.min, box.max))
                continue;
            const double radius = std::fabs(Dot(n, piece.edges[0])) + std::fabs(Dot(n, piece.edges[1])) +
                                  std::fabs(Dot(n, piece.edges[2]));
            if (std::fabs(Dot(n, piece.centre - c[0])) - radius <= margin * length)
                return true;
        }
        return false;
    }
};

/// Near faces beyond which CollectFacesOfBNearA gives its lists up, for two large trees (a car on the
/// ground, two cars) and for the others (a figure's part against anything, a car against a part).
/// Measured: where a part touches with more than a few faces (the car pressing into the figure, parts
/// pressed into each other) the walk without the lists costs less than their search; 8 instead of 64
/// gave the pedestrian crashes 2 to 4 % fewer instructions, while a car rolling on the ground needs 64.
constexpr int32_t MaxNearFaces = 64;
constexpr int32_t MaxNearFacesOfSmallTrees = 8;

inline int32_t NearFaceLimit(const BoxTreeNode* rootA, const BoxTreeNode* rootB)
{
    return rootA->count >= LargeTreeFaces && rootB->count >= LargeTreeFaces ? MaxNearFaces
                                                                            : MaxNearFacesOfSmallTrees;
}

/// Positions of B's near faces, one list per thread, kept from query to query.
Array<int32_t>& NearFaceList();

/// Collects (ascending, into near) the positions in B's face box array of the faces of B that,
/// carried into A's frame, come near a leaf of A's tree, and those leaves (into nearLeaves). Any other
/// face fails a leaf pair's tests before the triangle tests against every leaf of A (see
/// FaceOffTreeA), so the pair walk finds nothing in a node of B without a near face or
/// a node of A without a near leaf, and nothing at all when no face is near: most queries of a step
/// are such near misses (a part of the pedestrian above the ground, a car body above the road on its
/// wheels; the ground's large faces, tilted in A's frame, reach A's box on their bounds but not on
/// their plane), and the parts that do touch the ground touch it with a few faces. Carried node boxes
/// of B are widened by twice the face margin for their own rounding, and a leaf of B off A's tree as
/// a whole (NodeOffTreeA) is passed over before its faces are looked at.
/// Finding every near face and leaf takes whole walks of A's tree per face; where many faces are near
/// or A's tree is large (cars pressed into each other, a car over a detailed road) that costs more
/// than the pruning spares. Beyond NearFaceLimit or the node budget, or when a list could not grow, the
/// lists are given up (nearLeaves.complete false, the walk then keeps every node) and the search only
/// asks whether any face is near, ending at the first.
/// True when some face of B is near.
bool CollectFacesOfBNearA(const PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB,
                          const RootInB& rootInB, Array<int32_t>& near, NearLeaves& nearLeaves);

/// What the near-face search of the last query of a pair of meshes came to: the number of queries
/// in a row whose lists were given up (or skipped), 0 after a complete search. Only how much work a
/// query spares depends on it, never what it finds.
struct NearSearchOutcome
{
    const MeshBase* meshA = nullptr;
    const MeshBase* meshB = nullptr;
    int32_t givenUp = 0;
};

/// A pair whose lists were given up skips the search but tries it again every this many queries.
/// Measured (8, 32, 128): parts that once pressed into each other or into the car seldom come back
/// to a few near faces soon, and 128 cost least in every crash.
constexpr int32_t NearSearchRetry = 128;

NearSearchOutcome& NearSearchOutcomeOf(const MeshBase* meshA, const MeshBase* meshB);

/// True when some face of B comes near A's boxes in B's frame (RootInB). Stops at the first near face.
bool AnyFaceOfBNearRootA(const RootInB& root, const MeshBase* meshB);

} // namespace collision
