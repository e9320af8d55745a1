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

/// Walks both trees pair by pair. True when stopped at a first crossing.
bool TraversePairs(PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB);

/// The crossing pairs of two placed meshes: appended to hits (null: stops at the first and returns true),
/// their number in found.
bool PairsOf(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
             const Matrix4& placementB, Array<int32_t>* hits, int32_t& found);

} // namespace collision
