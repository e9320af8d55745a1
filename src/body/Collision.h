#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"

#include <cstdint>

class BoxTreeNode;
class MeshBase;
class Surface;

/// Mesh-level collision queries over the box trees of meshes (geometry/BoxTree.h).
///
/// Boxes are tested first and triangles only in leaves whose boxes overlap (primitive tests in
/// body/Primitives.h). Pair tests run in A's surface coordinates: B's triangles are carried there per
/// leaf pair instead of transforming whole meshes. A mesh without surface or tree takes part in no
/// crossing and is hit by no ray.
///
/// None of these functions uses a shared list: they may run on any thread that owns the meshes.
/// Traversals keep their node stacks in per-thread scratch storage that keeps its capacity, so a
/// steady state allocates nothing and deep trees cannot exhaust the call stack.

/// Inverse (m), remembered for the last few matrices of this thread. Matrices are compared bit for
/// bit, so the answer is the one Inverse gives.
Matrix4 RecentInverse(const Matrix4& m);

/// True at the first pair of crossing (or touching) triangles of the two meshes at their current
/// transforms (GetTransform for the live state).
bool MeshesIntersect(const MeshBase* meshA, const MeshBase* meshB);

/// The same with the meshes placed by explicit transforms (surface to world, row vectors) instead of
/// their current ones.
bool MeshesIntersect(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                     const Matrix4& placementB);

/// Appends every crossing pair, face of A then face of B, to hits and returns their number (pairs that
/// could not be stored are counted but not listed). Current transforms.
int32_t CollectMeshPairs(const MeshBase* meshA, const MeshBase* meshB, Array<int32_t>& hits);

/// CollectMeshPairs with explicit placements.
int32_t CollectMeshPairs(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                         const Matrix4& placementB, Array<int32_t>& hits);

/// True at the first face of the mesh that crosses or touches the infinite plane through p0, p1, p2
/// (world coordinates). Three points on a line span no plane and cross nothing.
bool PlaneIntersectsMesh(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh);

/// Appends the index of every face crossing the plane to hits and returns their number.
int32_t CollectPlaneFaces(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                          Array<int32_t>& hits);

/// Parameter t >= 0 of the nearest hit of origin + t·direction with the mesh's faces, or -1. The ray
/// is carried into the surface frame by the inverse transform, so t is the same in both frames. With
/// cull set only faces turned towards the ray are hit. face, when given, receives the hit face or -1.
double RayCastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                   int32_t* face = nullptr);

/// As RayCastMesh for the segment start + t·delta, 0 <= t <= 1.
double SegmentCastMesh(const Vector3& start, const Vector3& delta, const MeshBase* mesh, bool cull,
                       int32_t* face = nullptr);

/// Number of faces under node that the ray from point along +z crosses at t > 0 (no culling); point
/// in the surface coordinates of the tree. An odd count puts a point inside a closed surface. A node is
/// entered only when point lies strictly within its x range, within its y range and below its top.
int32_t CountRayCrossings(const Vector3& point, const BoxTreeNode* node, const Surface* surface);
