/*
 * Builds meshes in two stages: a Surface is generated first, then MeshOf hands it to a Mesh
 * together with the placement and the tree settings. The sphere and ground functions turn the
 * wanted number of faces into a grid resolution and round it up, and their mesh versions call the
 * surface versions, so both give the same geometry for the same arguments.
 */
#include "support/SceneMeshes.h"

#include "geometry/Generators.h"

#include <algorithm>
#include <cmath>

namespace
{

Ptr<Mesh> MeshOf(Surface* surface, const Matrix4& placement, double minSize, int32_t leafSize)
{
    Ptr<Mesh> mesh = new Mesh;
    mesh->SetSurface(surface, minSize, leafSize, &placement);
    return mesh;
}

} // namespace

Ptr<Mesh> MakeUnitBoxMesh(const Matrix4& placement, double minSize, int32_t leafSize)
{
    const Ptr<Surface> box = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
    return MeshOf(box.get(), placement, minSize, leafSize);
}

Ptr<Surface> MakeSphereSurface(int32_t faceCount, double radius)
{
    // 2 segments (rings - 1) faces; about twice as many segments as bands keeps the cells square.
    const int32_t bands = std::max(1, static_cast<int32_t>(std::sqrt(std::max(faceCount, 1) / 4.0)));
    // The division rounds up, so the count never falls short. For 101 faces, bands is 5 and
    // segments is (101 + 9) / 10 = 11, which gives 2 * 11 * 5 = 110 faces.
    const int32_t segments = std::max(3, (std::max(faceCount, 1) + 2 * bands - 1) / (2 * bands));
    return CreateSphereSurface(radius, segments, bands + 1, true);
}

Ptr<Mesh> MakeSphereMesh(int32_t faceCount, double radius, const Matrix4& placement, double minSize,
                         int32_t leafSize)
{
    const Ptr<Surface> sphere = MakeSphereSurface(faceCount, radius);
    return MeshOf(sphere.get(), placement, minSize, leafSize);
}

Ptr<Surface> MakeGroundSurface(int32_t faceCount, double size)
{
    // Rounding up keeps at least faceCount faces: 100 gives sqrt(50) = 7.07, so 8 cells a side and
    // 128 faces.
    const int32_t cells =
        std::max(1, static_cast<int32_t>(std::ceil(std::sqrt(std::max(faceCount, 1) / 2.0))));
    Ptr<Surface> ground = new Surface;
    const double step = size / cells;
    const double start = -size * 0.5;
    for (int32_t iy = 0; iy <= cells; ++iy)
    {
        for (int32_t ix = 0; ix <= cells; ++ix)
        {
            SurfaceVertex vertex;
            vertex.position = {start + ix * step, start + iy * step, 0.0};
            ground->vertices.Append(vertex);
        }
    }
    for (int32_t iy = 0; iy < cells; ++iy)
    {
        for (int32_t ix = 0; ix < cells; ++ix)
        {
            // Vertices lie row by row with cells + 1 in each row, so the next row starts cells + 1
            // further on. Both triangles run counterclockwise seen from above.
            const int32_t k00 = iy * (cells + 1) + ix;
            const int32_t k01 = k00 + 1, k10 = k00 + cells + 1, k11 = k10 + 1;
            SurfaceFace first;
            first.a = k00, first.b = k01, first.c = k11, first.flags = 3;
            SurfaceFace second;
            second.a = k00, second.b = k11, second.c = k10, second.flags = 6;
            ground->faces.Append(first);
            ground->faces.Append(second);
        }
    }
    ground->parts.Append(WholeSurfacePart(*ground));
    ground->Update(Surface::UpdateAll);
    return ground;
}

Ptr<Mesh> MakeGroundMesh(int32_t faceCount, double size, const Matrix4& placement, double minSize,
                         int32_t leafSize)
{
    const Ptr<Surface> ground = MakeGroundSurface(faceCount, size);
    return MeshOf(ground.get(), placement, minSize, leafSize);
}
