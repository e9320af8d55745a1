#pragma once

#include "foundation/Array.h"
#include "foundation/Vector3.h"
#include "geometry/BoundingBox.h"

#include <cstdint>

class MeshBase;

/// The queries that walk a single tree: a mesh against a plane, and a ray or segment cast into a mesh.
/// Internal to the collision queries (body/Collision.h).
namespace collision
{

/// The faces of the mesh crossing the plane through p0, p1, p2 (world coordinates): appended to hits
/// (null: stops at the first and returns true), their number in found.
bool PlaneFacesOf(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                  Array<int32_t>* hits, int32_t& found);

/// Nearest hit of a ray (segment when asSegment is set) in the mesh's surface frame.
double CastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                bool asSegment, int32_t* face);

/// A node is entered by CountRayCrossings' ray (along +z from p) only when p lies strictly within its
/// x range, within its y range and below its top.
bool EntersNode(const Vector3& p, const BoundingBox& box);

} // namespace collision
