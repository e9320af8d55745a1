#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "geometry/Mesh.h"
#include "geometry/Surface.h"

#include <cstdint>

/// Generated meshes shared by tests, benchmarks and tools, each with its tree built (default node
/// sizes unless given) and placed by the given transform. Lengths in metres.

/// A cube of 1 m edges centred on the origin (24 vertices, 12 faces).
Ptr<Mesh> MakeUnitBoxMesh(const Matrix4& placement = Matrix4(), double minSize = MeshBase::DefaultMinSize,
                          int32_t leafSize = MeshBase::DefaultLeafSize);

/// A sphere centred on the origin with at least faceCount faces (more by less than one ring).
Ptr<Surface> MakeSphereSurface(int32_t faceCount, double radius = 1.0);
Ptr<Mesh> MakeSphereMesh(int32_t faceCount, double radius = 1.0, const Matrix4& placement = Matrix4(),
                         double minSize = MeshBase::DefaultMinSize,
                         int32_t leafSize = MeshBase::DefaultLeafSize);

/// A flat square sheet of side size in the plane z = 0, facing +z, with at least faceCount faces
/// (a grid of n x n cells of two triangles each).
Ptr<Surface> MakeGroundSurface(int32_t faceCount, double size = 100.0);
Ptr<Mesh> MakeGroundMesh(int32_t faceCount, double size = 100.0, const Matrix4& placement = Matrix4(),
                         double minSize = MeshBase::DefaultMinSize,
                         int32_t leafSize = MeshBase::DefaultLeafSize);
