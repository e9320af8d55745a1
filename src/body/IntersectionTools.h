#pragma once

#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstdint>

class CollisionQuery;

/// Surfaces made from the intersection of two meshes, as a CollisionQuery found it: the closed loops
/// of the intersection curve, a surface filling them, and the faces of one mesh split along the curve
/// and classified against the other mesh.
///
/// They work on the lists shared by all queries (CollisionQuery::Hits(), points, segments, faceLists),
/// so they run on the thread that runs the queries, after the query whose results they use. They
/// change only the lists and the surfaces they build or are given; no mesh is moved.
///
/// Every operation catches what is raised inside it and logs "... <Operation> failed".

/// Index of the first of points within sqrt(weldDistanceSquared) of p, appending p if there is none;
/// -1 when it cannot be stored.
int32_t WeldPoint(Array<Vector3>& points, const Vector3& p, double weldDistanceSquared);

/// Largest gap between the end of one segment and the start of the next in one loop (m).
inline constexpr double LoopJoinDistance = 0.05;

/// Orders CollisionQuery::Segments() in place into chains and numbers them: every loop becomes a run of
/// consecutive segments, each starting where the previous one ends (its end points are swapped where
/// needed), loops numbered 0, 1, ... in list order. A segment joins the chain when one of its ends lies
/// within LoopJoinDistance of the current end, the nearest first (the earliest on a tie). Returns the
/// number of loops.
int32_t ChainIntersectionLoops();

/// A surface that fills every run of segments with the same loop number by a fan around the run's
/// centre: the vertices are CollisionQuery::Points() (normal 0, texture coordinate (x, y)) followed by
/// one centre per run (the mean of its segments' end points), a face (centre, first, second) per
/// segment, and one part "deformation" over everything. Segments numbered -1 or referring to missing
/// points are left out. Null with fewer than 2 points or no segment.
Ptr<Surface> BuildIntersectionSurface();

/// Splits the faces of query.meshA (ofA) or meshB that the query's hit pairs list, along their
/// crossings with the partner faces of the other mesh, and puts the pieces in
/// CollisionQuery::FaceLists()[CutFaceList]: for each listed face in ascending order, its fragments,
/// which cover the face and have each crossing segment as an edge. Corners are vertex indices of the
/// chosen surface, or -1 - i for point i of CollisionQuery::Points(), which then holds the welded end
/// points in the chosen surface's coordinates. The hit pairs are sorted by the chosen face. New
/// triangles have flags 0, mark 0 and a zero normal; a face that no partner crosses is passed on as it
/// is, with mark 0. points and the fragment list are emptied first in any case. Returns the number of
/// fragments.
int32_t CutFaces(const CollisionQuery& query, bool ofA);

/// Appends the fragments of the last CutFaces (its points as new vertices) to the surface of
/// query.meshA (ofA) or meshB, then gives mark 1 to every face of that surface whose mark is 0 or more
/// and whose centroid lies inside the other mesh: by an odd count of crossings of a ray along the other
/// mesh's +z axis, or, with a direction (world coordinates), when a ray along it hits the other mesh.
/// Only faces within the overlap of both meshes' boxes (grown by the query's tolerance) are considered. With
/// flip the inside faces are also turned round. Ends with Update(UpdateAll) on the surface. Returns the
/// number of faces marked; nothing is done without both meshes with surfaces and trees.
int32_t MarkInsideFaces(const CollisionQuery& query, bool ofA, bool flip, const Vector3* direction);

/// Which of CollisionQuery::FaceLists() holds the fragments of CutFaces; the other two are its scratch.
inline constexpr int32_t CutFaceList = 0;
