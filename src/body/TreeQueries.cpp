/*
 * Walks one mesh's box tree depth first to find the faces a plane crosses or the nearest hit of a
 * ray or segment. Both queries carry their input into surface coordinates by the inverse of the
 * mesh's transform, so boxes and corners are used as stored. Boxes discard subtrees, and only
 * leaves read face corners. The walks share the thread's NodeStack and clear it first, so neither
 * may start while another walk on that thread still has nodes there.
 */
#include "body/TreeQueries.h"

#include "body/Collision.h"
#include "body/Primitives.h"
#include "body/TreeWalk.h"
#include "foundation/Math.h"

namespace collision
{

namespace
{

/// A plane traversal in the mesh's surface coordinates.
struct PlaneQuery
{
    const Surface* surface;
    PreparedPlane plane;  ///< through the plane's points in surface coordinates
    Array<int32_t>* hits; ///< null: stop at the first crossing face
    // Counts only faces passed to hits, so it stays 0 when hits is null.
    int32_t found;
};

bool TraversePlane(PlaneQuery& query, const BoxTreeNode* root)
{
    if (!query.plane.Spans())
        return false;
    // Every face box lies within the root's, to a rounding far below the room ClearOf leaves.
    query.plane.BoundBoxes(root->box.Min(), root->box.Max());
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(root);
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
        if (!query.plane.OverlapsBox(node->box))
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            // Most faces of a leaf the plane reaches lie clear of it: their boxes tell, without the
            // corners.
            const FaceBox& box = node->FaceBoxAt(i);
            if (query.plane.ClearOf(box.min, box.max))
                continue;
            const int32_t face = box.face;
            Vector3 c[3];
            if (!FaceCorners(*query.surface, face, c) || !query.plane.CrossesTriangle(c[0], c[1], c[2]))
                continue;
            if (!query.hits)
            {
                // The stack outlives this query, so the nodes left unvisited by the early exit are
                // dropped.
                stack.Clear();
                return true;
            }
            ++query.found;
            query.hits->Append(face);
        }
    }
    return false;
}

} // namespace

// Returns true only when hits is null and a crossing is met. With a list the walk runs to its end
// and returns false, so callers read found instead. Existing entries of hits are kept.
bool PlaneFacesOf(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                  Array<int32_t>* hits, int32_t& found)
{
    found = 0;
    if (!Ready(mesh))
        return false;
    const Matrix4 toSurface = RecentInverse(mesh->GetTransform(UnsetValue));
    PlaneQuery query{
        mesh->surface.get(),
        PreparedPlane(PlacePoint(p0, toSurface), PlacePoint(p1, toSurface), PlacePoint(p2, toSurface)), hits,
        0};
    const bool stopped = TraversePlane(query, mesh->tree.get());
    found = query.found;
    return stopped;
}

double CastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                bool asSegment, int32_t* face)
{
    if (face)
        *face = -1;
    if (!Ready(mesh))
        return -1.0;
    const Matrix4 toSurface = RecentInverse(mesh->GetTransform(UnsetValue));
    const Vector3 o = PlacePoint(origin, toSurface);
    const Vector3 d = TransformDirection(direction, toSurface);
    const Surface& surface = *mesh->surface;

    double nearest = -1.0;
    int32_t nearestFace = -1;
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(static_cast<const BoxTreeNode*>(mesh->tree.get()));
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
        // The best hit so far does not prune nodes, and children come in tree order rather than by
        // distance, so each reached node is walked.
        const bool reaches =
            asSegment ? SegmentOverlapsBox(o, d, node->box) : RayOverlapsBox(o, d, node->box);
        if (!reaches)
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            const int32_t index = node->FaceBoxAt(i).face;
            Vector3 c[3];
            if (!FaceCorners(surface, index, c))
                continue;
            const double t = asSegment ? SegmentTriangle(o, d, c[0], c[1], c[2], cull)
                                       : RayTriangle(o, d, c[0], c[1], c[2], cull);
            // Negative t means a miss. Hits at 0.8, 0.3 and 0.3 leave the first face found at 0.3,
            // since an equal t does not replace it.
            if (t >= 0.0 && (nearest < 0.0 || t < nearest))
            {
                nearest = t;
                nearestFace = index;
            }
        }
    }
    if (face)
        *face = nearestFace;
    return nearest;
}

// For a box spanning 0 to 2 in x and y, p.x = 2 fails but p.y = 2 passes. The low z side is not
// tested because a ray starting beneath the box still rises into it.
bool EntersNode(const Vector3& p, const BoundingBox& box)
{
    const Vector3 low = box.Min();
    const Vector3 high = box.Max();
    return low.x < p.x && p.x < high.x && low.y <= p.y && p.y <= high.y && p.z < high.z;
}

} // namespace collision
