#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/// What every walk of a box tree shares: the work stack of the single-tree walks, placing a point,
/// reading a face's corners. Internal to the collision queries (body/Collision.h).
namespace collision
{

/// Depth-first work stack of the single-tree walks. Its storage only grows, so that a walk that needs no
/// more room than an earlier one allocates nothing; the walks' inner loops are mostly pushes and pops.
class NodeWalkStack
{
public:
    void Clear() { count = 0; }
    bool Empty() const { return count == 0; }
    /// Throws std::bad_alloc when the storage cannot grow.
    void Push(const BoxTreeNode* node)
    {
        if (count == storage.size())
            storage.resize(std::max<std::size_t>(64, 2 * storage.size()));
        storage[count++] = node;
    }
    const BoxTreeNode* Pop() { return storage[--count]; }

private:
    std::vector<const BoxTreeNode*> storage;
    std::size_t count = 0;
};

/// The stack of the single-tree walks, one per thread, kept from query to query.
NodeWalkStack& NodeStack();

/// Second stack of the single-tree walks, for A's tree while a walk of B's tree is under way.
NodeWalkStack& NodeStackA();

/// Children in the order they are to be visited: pushed right first so that left comes off first.
inline void PushChildren(NodeWalkStack& stack, const BoxTreeNode* node)
{
    if (node->right)
        stack.Push(node->right.get());
    if (node->left)
        stack.Push(node->left.get());
}

/// TransformPoint (p, m).Xyz(): the same sums, without the w the walks never read.
inline Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    const auto& e = m.m;
    return {p.x * e[0][0] + p.y * e[1][0] + p.z * e[2][0] + e[3][0],
            p.x * e[0][1] + p.y * e[1][1] + p.z * e[2][1] + e[3][1],
            p.x * e[0][2] + p.y * e[1][2] + p.z * e[2][2] + e[3][2]};
}

inline Vector3 ComponentMin(const Vector3& a, const Vector3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

inline Vector3 ComponentMax(const Vector3& a, const Vector3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

/// The three corners of a face in surface coordinates; false for an index the surface does not hold.
inline bool FaceCorners(const Surface& surface, int32_t face, Vector3 corners[3])
{
    if (face < 0 || face >= surface.faces.count)
        return false;
    const SurfaceFace& f = surface.faces.data[face];
    const int32_t vertexCount = surface.vertices.count;
    if (f.a < 0 || f.a >= vertexCount || f.b < 0 || f.b >= vertexCount || f.c < 0 || f.c >= vertexCount)
        return false;
    corners[0] = surface.vertices.data[f.a].position;
    corners[1] = surface.vertices.data[f.b].position;
    corners[2] = surface.vertices.data[f.c].position;
    return true;
}

inline bool Ready(const MeshBase* mesh)
{
    return mesh && mesh->surface && mesh->tree;
}

} // namespace collision
