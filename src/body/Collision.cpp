/*
 * Answers crossing, plane-cut and ray questions about meshes by handing nearly all the work to the
 * shared walkers PairsOf, PlaneFacesOf and CastMesh. Yes/no queries and collecting queries use the
 * same walker and differ only in whether they pass a hit list. Overloads without placements read
 * both live transforms and forward to the explicit ones. Each entry point runs its work inside
 * Guarded under its own name, and those that return the guarded result also supply a fallback
 * meaning no hit. CountRayCrossings alone walks a tree here, on a node stack shared within the
 * thread.
 */
#include "body/Collision.h"

#include "body/PairWalk.h"
#include "body/Primitives.h"
#include "body/TreeQueries.h"
#include "body/TreeWalk.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "geometry/Surface.h"

using namespace collision;

bool MeshesIntersect(const MeshBase* meshA, const MeshBase* meshB)
{
    return Guarded(L"MeshesIntersect", false,
                   [&]
                   {
                       // Readiness is tested before GetTransform is called through either pointer,
                       // so this check must stay ahead of the forwarding call.
                       if (!Ready(meshA) || !Ready(meshB))
                           return false;
                       return MeshesIntersect(meshA, meshA->GetTransform(UnsetValue), meshB,
                                              meshB->GetTransform(UnsetValue));
                   });
}

bool MeshesIntersect(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                     const Matrix4& placementB)
{
    return Guarded(L"MeshesIntersect", false,
                   [&]
                   {
                       // Without a hit list only the boolean answer matters; the count is required
                       // by PairsOf and dropped.
                       int32_t found = 0;
                       return PairsOf(meshA, placementA, meshB, placementB, nullptr, found);
                   });
}

int32_t CollectMeshPairs(const MeshBase* meshA, const MeshBase* meshB, Array<int32_t>& hits)
{
    return Guarded(L"CollectMeshPairs", 0,
                   [&]
                   {
                       if (!Ready(meshA) || !Ready(meshB))
                           return 0;
                       return CollectMeshPairs(meshA, meshA->GetTransform(UnsetValue), meshB,
                                               meshB->GetTransform(UnsetValue), hits);
                   });
}

int32_t CollectMeshPairs(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                         const Matrix4& placementB, Array<int32_t>& hits)
{
    // Declared outside the guarded call because the result is the count PairsOf writes through
    // this reference, not its boolean return.
    int32_t found = 0;
    Guarded(L"CollectMeshPairs", [&] { PairsOf(meshA, placementA, meshB, placementB, &hits, found); });
    return found;
}

bool PlaneIntersectsMesh(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh)
{
    return Guarded(L"PlaneIntersectsMesh", false,
                   [&]
                   {
                       int32_t found = 0;
                       return PlaneFacesOf(p0, p1, p2, mesh, nullptr, found);
                   });
}

int32_t CollectPlaneFaces(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                          Array<int32_t>& hits)
{
    int32_t found = 0;
    Guarded(L"CollectPlaneFaces", [&] { PlaneFacesOf(p0, p1, p2, mesh, &hits, found); });
    return found;
}

double RayCastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                   int32_t* face)
{
    // The fallback -1 equals the value for a miss, so callers need a single test, t >= 0. The
    // false before face selects an unbounded ray; SegmentCastMesh passes true to limit t to 1.
    return Guarded(L"RayCastMesh", -1.0,
                   [&] { return CastMesh(origin, direction, mesh, cull, false, face); });
}

double SegmentCastMesh(const Vector3& start, const Vector3& delta, const MeshBase* mesh, bool cull,
                       int32_t* face)
{
    return Guarded(L"SegmentCastMesh", -1.0, [&] { return CastMesh(start, delta, mesh, cull, true, face); });
}

int32_t CountRayCrossings(const Vector3& point, const BoxTreeNode* node, const Surface* surface)
{
    return Guarded(L"CountRayCrossings", 0,
                   [&]
                   {
                       int32_t crossings = 0;
                       if (!node || !surface)
                           return crossings;
                       NodeWalkStack& stack = NodeStack();
                       // The stack outlives each query, so leftover nodes from an earlier walk
                       // would be counted if it were not emptied first.
                       stack.Clear();
                       stack.Push(node);
                       while (!stack.Empty())
                       {
                           const BoxTreeNode* current = stack.Pop();
                           if (!EntersNode(point, current->box))
                               continue;
                           if (!current->IsLeaf())
                           {
                               PushChildren(stack, current);
                               continue;
                           }
                           for (int32_t i = 0; i < current->count; ++i)
                           {
                               Vector3 c[3];
                               // Culling stays off because parity needs faces of both
                               // orientations: from below a closed box the ray crosses bottom and
                               // top, giving 2 (outside), while from inside it crosses only the
                               // top, giving 1. The strict comparison leaves out a face that
                               // contains the point itself, at t = 0.
                               if (FaceCorners(*surface, current->FaceBoxAt(i).face, c) &&
                                   RayTriangle(point, UnitZ, c[0], c[1], c[2], false) > 0.0)
                                   ++crossings;
                           }
                       }
                       return crossings;
                   });
}
