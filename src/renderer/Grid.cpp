/*
 * Supplies what is needed to draw the ground: a flat quad of two triangles, the translation that
 * carries it under the eye, and a part record spanning the whole quad. A holder gets its surface
 * from Create, while the other functions are static and need no holder.
 */
#include "renderer/Grid.h"

#include "foundation/Log.h"

Ptr<Surface> Grid::BuildSurface()
{
    Ptr<Surface> surface(new Surface);
    if (!surface->vertices.Resize(4) || !surface->faces.Resize(2))
        throw std::bad_alloc();
    // The corners run counter-clockwise seen from above, and both faces keep that order, so they
    // face upwards.
    const Vector3 corners[4] = {{HalfSide, -HalfSide, 0.0},
                                {HalfSide, HalfSide, 0.0},
                                {-HalfSide, HalfSide, 0.0},
                                {-HalfSide, -HalfSide, 0.0}};
    for (int32_t i = 0; i < 4; ++i)
        surface->vertices[i].position = corners[i];
    surface->faces[0].a = 0;
    surface->faces[0].b = 1;
    surface->faces[0].c = 2;
    surface->faces[1].a = 0;
    surface->faces[1].b = 2;
    surface->faces[1].c = 3;
    surface->Update(Surface::UpdateAll);
    return surface;
}

void Grid::Create()
{
    try
    {
        SetSurface(BuildSurface().get(), DefaultMinSize, DefaultLeafSize, nullptr);
    }
    catch (...)
    {
        surface = nullptr;
        LogFailure(L"Grid::Create");
    }
}

Matrix4 Grid::ModelMatrix(const Vector3& eye)
{
    return Translation({eye.x, eye.y, 0.0});
}

SurfacePart Grid::MakePart(const wchar_t* shaderName)
{
    SurfacePart part;
    // These counts must match the vertices and faces made in BuildSurface.
    part.vertexCount = 4;
    part.faceCount = 2;
    part.sharesTransform = 1;
    part.hidden = 0;
    part.SetShaderName(shaderName);
    return part;
}
