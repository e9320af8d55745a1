#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"

#include <cstdint>

class BoxTreeNode;
class MeshBase;

/// The walk of two meshes' trees pair by pair, in A's surface coordinates, after the near-face search
/// (body/NearFaceSearch.h) has told whether and where to look. Internal to the collision queries
/// (body/Collision.h).
namespace collision
{

struct PairQuery;
struct PlacedNodeA;

/// What a node pair that passed both box tests leads to: the face tests of two leaves, nothing (every
/// face of B's node lies off A's node), or the pairs of their children.
enum class PairStep
{
    Leaves,
    Off,
    Descend
};

PairStep StepOf(const PairQuery& query, const PlacedNodeA& placedA, const BoxTreeNode* b);

/// Walks both trees pair by pair. True when stopped at a first crossing.
bool TraversePairs(PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB);

/// What every walk of the two placed meshes reads, in query, with the near-face search done (its lists
/// are the calling thread's, valid until its next query); hits null asks only for a first crossing.
/// Without searchLists only whether any face of B comes near A is asked, and the walk keeps every
/// node: the lists spare work, they never change what the walk finds. False when nothing can cross
/// and no walk is needed.
bool PreparePairQuery(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                      const Matrix4& placementB, Array<int32_t>* hits, bool searchLists, PairQuery& query);

/// The crossing pairs of two placed meshes: appended to hits (null: stops at the first and returns true),
/// their number in found.
bool PairsOf(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
             const Matrix4& placementB, Array<int32_t>* hits, int32_t& found);

} // namespace collision
