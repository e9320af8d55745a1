/*
 * Builds the sky as a cube from -1 to 1 in one surface, and supplies the matrix that sizes it and
 * centres it on the eye. Each side has four vertices and two triangles of its own, so that it can
 * be drawn as a separate part with its own shader. The corner table, the suffix list, BuildSurface
 * and MakeParts all rely on the same order of sides and must be changed together.
 */
#include "renderer/SkyBox.h"

#include "foundation/Log.h"
#include "renderer/WideName.h"
#include "view/Camera.h"

#include <algorithm>
#include <cmath>

namespace
{

// Corners are repeated for each side because one position needs different texture points: (1, -1,
// 1) has u 0.995 in the up side but 0.005 in the front side.
struct SkyCorner
{
    Vector3 position;
    double u;
    double v;
};

/// Four corners per side in the order up, left, right, back, front, down.
constexpr SkyCorner Corners[24] = {
    {{1, -1, 1}, 0.995, 0.005},   {{1, 1, 1}, 0.995, 0.995},    {{-1, 1, 1}, 0.005, 0.995},
    {{-1, -1, 1}, 0.005, 0.005},  {{-1, -1, 1}, 0.005, 0.005},  {{-1, 1, 1}, 0.995, 0.005},
    {{-1, 1, -1}, 0.995, 0.995},  {{-1, -1, -1}, 0.005, 0.995}, {{1, -1, 1}, 0.995, 0.005},
    {{1, -1, -1}, 0.995, 0.995},  {{1, 1, -1}, 0.005, 0.995},   {{1, 1, 1}, 0.005, 0.005},
    {{1, 1, 1}, 0.995, 0.005},    {{1, 1, -1}, 0.995, 0.995},   {{-1, 1, -1}, 0.005, 0.995},
    {{-1, 1, 1}, 0.005, 0.005},   {{1, -1, 1}, 0.005, 0.005},   {{-1, -1, 1}, 0.995, 0.005},
    {{-1, -1, -1}, 0.995, 0.995}, {{1, -1, -1}, 0.005, 0.995},  {{1, -1, -1}, 0.995, 0.995},
    {{-1, -1, -1}, 0.005, 0.995}, {{-1, 1, -1}, 0.005, 0.005},  {{1, 1, -1}, 0.995, 0.005},
};

constexpr const wchar_t* Suffixes[SkyBox::FaceCount] = {L"_up", L"_lf", L"_rt", L"_bk", L"_fr", L"_dn"};

} // namespace

Ptr<Surface> SkyBox::BuildSurface()
{
    Ptr<Surface> surface(new Surface);
    if (!surface->vertices.Resize(24) || !surface->texCoords.Resize(24) || !surface->faces.Resize(12) ||
        !surface->texFaces.Resize(12))
        throw std::bad_alloc();
    for (int32_t i = 0; i < 24; ++i)
    {
        surface->vertices[i].position = Corners[i].position;
        surface->texCoords[i].u = Corners[i].u;
        surface->texCoords[i].v = Corners[i].v;
    }
    for (int32_t side = 0; side < FaceCount; ++side)
    {
        // Both triangles share the diagonal from s to s + 2. Side 2 has s = 8 and gives faces 4
        // and 5 with corners (8, 9, 10) and (8, 10, 11).
        const int32_t s = 4 * side;
        const int32_t corners[2][3] = {{s, s + 1, s + 2}, {s, s + 2, s + 3}};
        for (int32_t k = 0; k < 2; ++k)
        {
            SurfaceFace& face = surface->faces[2 * side + k];
            face.a = corners[k][0];
            face.b = corners[k][1];
            face.c = corners[k][2];
            SurfaceTexFace& texFace = surface->texFaces[2 * side + k];
            texFace.a = corners[k][0];
            texFace.b = corners[k][1];
            texFace.c = corners[k][2];
        }
    }
    surface->Update(Surface::UpdateAll);
    return surface;
}

void SkyBox::Create()
{
    try
    {
        SetSurface(BuildSurface().get(), DefaultMinSize, DefaultLeafSize, nullptr);
    }
    catch (...)
    {
        // After a failure the surface is null, so users of the sky box have to test for that.
        surface = nullptr;
        LogFailure(L"SkyBox::Create");
    }
}

double SkyBox::HalfSide(const ViewBox& box)
{
    const double far = box.near + box.depth;
    // A cube's corner lies sqrt(3) half sides from its centre, so this keeps the corners no
    // farther away than the far plane. A far distance of 173.2 gives about 100, unless MaxHalfSide
    // is smaller.
    return std::min(far / std::sqrt(3.0), MaxHalfSide);
}

Matrix4 SkyBox::ModelMatrix(const Vector3& eye, double halfSide)
{
    // With row vectors the left factor acts first: the cube is scaled, then moved. For eye (10, 0,
    // 0) and half side 100, corner (1, 1, 1) lands at (110, 100, 100); the other order would scale
    // the eye position too.
    return Scaling({halfSide, halfSide, halfSide}) * Translation(eye);
}

void SkyBox::MakeParts(const wchar_t* prefix, SurfacePart parts[FaceCount])
{
    for (int32_t side = 0; side < FaceCount; ++side)
    {
        wchar_t name[SurfacePart::ShaderNameLength];
        WideName::Copy(name, SurfacePart::ShaderNameLength, prefix);
        WideName::Append(name, SurfacePart::ShaderNameLength, Suffixes[side]);
        SurfacePart& part = parts[side];
        // Starts from default values, so nothing from an earlier use of the caller's array remains
        // in the fields not set below.
        part = SurfacePart();
        part.firstVertex = 4 * side;
        part.firstFace = 2 * side;
        part.vertexCount = 4;
        part.faceCount = 2;
        part.sharesTransform = 1;
        part.hidden = 0;
        part.SetShaderName(name);
    }
}
