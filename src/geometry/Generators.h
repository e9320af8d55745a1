#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"
#include "geometry/SurfacePart.h"

#include <cstdint>

/// Generators of primitive shapes. Each returns a new surface (one reference held by the result),
/// centred on the origin of its own frame with z as the height axis, wound counter-clockwise seen from
/// outside, with one part "default" over everything and Update(UpdateAll) run; or null on failure.
///
/// With the edge option set, the two triangles of every grid cell get the edge flags 3 and 6, so that
/// the cell's diagonal is not drawn; otherwise all flags are 0. Lengths are in metres.
///
/// Arguments that cannot make a shape (a count below 1, a shape exponent that is not positive, more
/// than MaxGeneratedElements vertices or faces) fail like any other failure: "... <Generator> failed"
/// is logged and the result is null.

/// Upper bound on the vertices, faces or texture coordinates of one generated surface.
inline constexpr int64_t MaxGeneratedElements = int64_t{1} << 24;

/// The part over the whole surface that generators, extrusions and plain drawing use: shader
/// "default", shares the transform, white colours, friction unset.
SurfacePart WholeSurfacePart(const Surface& surface, bool hidden = false);

/// Box of full edge lengths sizeX, sizeY, sizeZ; every side has its own vertices and is an
/// (n + 1) x (n + 1) grid over the subdivisions of the two axes it spans. 4 (ny nz + nx nz + nx ny)
/// faces; one texture coordinate per vertex.
Ptr<Surface> CreateBoxSurface(double sizeX, double sizeY, double sizeZ, int32_t subdivisionsX,
                              int32_t subdivisionsY, int32_t subdivisionsZ, bool edges);

/// Truncated cone (cylinder for equal radii) of the given height, radius bottomRadius at z = -h/2
/// and topRadius at +h/2: rings + 1 rings of segments vertices on the mantle, and for each cap a
/// centre and its own rim of segments vertices. A radius of 0.001 makes a pointed end.
Ptr<Surface> CreateConeSurface(double topRadius, double bottomRadius, double height, int32_t segments,
                               int32_t rings, bool topCap, bool bottomCap, bool edges);

/// Superellipsoid of half sizes a, b, c and shape exponent p (2: ellipsoid; larger: boxier): two
/// poles and rings - 1 rings of segments vertices, 2 segments (rings - 1) faces.
Ptr<Surface> CreateEllipsoidSurface(double a, double b, double c, double p, int32_t segments, int32_t rings,
                                    bool edges);

/// CreateEllipsoidSurface with a = b = c = radius and p = 2.
Ptr<Surface> CreateSphereSurface(double radius, int32_t segments, int32_t rings, bool edges);

/// The side of source that faces direction: all of its vertices (placed by transform when one is
/// given), and the faces whose stored normal n has n·normalise(direction) < 0, with their indices and
/// flags; all faces for a zero direction. Null for a missing source.
Ptr<Surface> CreateFacingSurface(const Surface* source, const Vector3& direction, const Matrix4* transform);

/// Extrudes source by offset into a solid: moved copies of the vertices, with cap the reversed faces
/// over them, and two wall triangles along every border edge of the source's edge list. Works on a copy
/// of source's vertices, faces and edges with copy set, else on source itself (which is then also the
/// result). The parts are replaced by the whole-surface part. Null for a missing source.
Ptr<Surface> ExtrudeSurface(Surface* source, const Vector3& offset, bool copy, bool cap);
