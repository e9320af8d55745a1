/*
 * Checks the geometry behind the sky cube and the ground grid; nothing is drawn. The cube's half
 * side follows from the far plane, its model matrix scales a unit cube and centres it on the eye,
 * and six parts cut that one surface into sides with a shader name each. The cube and part tests
 * rely on the same layout: four vertices and two triangles per side, in one fixed side order. The
 * grid is a single quad built along the same lines.
 */
#include "renderer/SkyBox.h"
#include "geometry/Surface.h"
#include "renderer/Grid.h"
#include "renderer/ImageMan.h"
#include "renderer/ShaderMan.h"
#include "view/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

TEST(SkyBoxTest, HalfSideKeepsTheCornersWithinTheFarPlaneUpTo100Metres)
{
    // The far plane lies at near + depth, and a cube's corner is sqrt(3) half sides from its
    // centre. At 150 the half side is 150 / 1.732 = 86.6; at 10000 it would be about 5773, so the
    // cap of 100 applies.
    const struct
    {
        double near;
        double depth;
        double halfSide;
    } cases[] = {
        {0.001, 9999.999, 100.0}, {0.1, 149.9, 150.0 / std::sqrt(3.0)}, {1.0, 0.0, 1.0 / std::sqrt(3.0)}};
    for (const auto& c : cases)
    {
        ViewBox box;
        box.near = c.near;
        box.depth = c.depth;
        EXPECT_NEAR(SkyBox::HalfSide(box), c.halfSide, 1e-9) << c.near + c.depth;
    }
    ViewBox box;
    box.near = 0.1;
    box.depth = 149.9;
    EXPECT_NEAR(SkyBox::HalfSide(box), 86.6, 0.01);
}

TEST(SkyBoxTest, CubeIsCentredOnTheEyeWithSixOutwardSides)
{
    const Vector3 eye{1.0, 2.0, 3.0};
    const Matrix4 model = SkyBox::ModelMatrix(eye, 50.0);
    EXPECT_EQ(TransformPoint({1.0, -1.0, 1.0}, model).Xyz(), (Vector3{51.0, -48.0, 53.0}));

    Ptr<Surface> cube = SkyBox::BuildSurface();
    ASSERT_EQ(cube->vertices.count, 24);
    ASSERT_EQ(cube->faces.count, 12);
    ASSERT_EQ(cube->texFaces.count, 12);
    const Vector3 outward[6] = {UnitZ, -UnitX, UnitX, UnitY, -UnitY, -UnitZ};
    for (int side = 0; side < 6; ++side)
    {
        for (int k = 0; k < 2; ++k)
        {
            // Both triangles of a side start at its first vertex: side 2 owns faces 4 and 5, and
            // both have a = 8.
            const SurfaceFace& face = cube->faces[2 * side + k];
            EXPECT_NEAR(Dot(face.normal, outward[side]), 1.0, 1e-12) << side;
            EXPECT_EQ(face.a, 4 * side);
        }
    }
    for (const SurfaceTexCoord& point : cube->texCoords)
    {
        EXPECT_TRUE(point.u == 0.005 || point.u == 0.995);
        EXPECT_TRUE(point.v == 0.005 || point.v == 0.995);
    }
}

TEST(SkyBoxTest, PartsNameTheSixShadersAndFallBackToTheDefault)
{
    SurfacePart parts[SkyBox::FaceCount];
    SkyBox::MakeParts(L"sky", parts);
    // Same side order as outward in the cube test, so sky_up covers faces 0 and 1, which face +z.
    const wchar_t* names[] = {L"sky_up", L"sky_lf", L"sky_rt", L"sky_bk", L"sky_fr", L"sky_dn"};
    ImageMan images;
    ShaderMan shaders(images);
    for (int i = 0; i < SkyBox::FaceCount; ++i)
    {
        EXPECT_TRUE(parts[i].ShaderNameEquals(names[i])) << i;
        EXPECT_EQ(parts[i].firstVertex, 4 * i);
        EXPECT_EQ(parts[i].firstFace, 2 * i);
        EXPECT_EQ(parts[i].vertexCount, 4);
        EXPECT_EQ(parts[i].faceCount, 2);
        EXPECT_EQ(parts[i].customDraw, -1);
        EXPECT_EQ(parts[i].sharesTransform, 1);
        EXPECT_EQ(shaders.Find(parts[i].shaderName, SurfacePart::ShaderNameLength), shaders.Default());
    }
    // The prefix alone overfills the name: 99 characters are kept and the side's suffix is lost.
    const std::wstring longPrefix(120, L'p');
    SkyBox::MakeParts(longPrefix.c_str(), parts);
    EXPECT_EQ(parts[0].GetShaderName(), std::wstring(99, L'p'));
}

TEST(GridTest, QuadFollowsTheEyeHorizontallyAtHeightZero)
{
    // The eye's height of 5 is dropped, its x and y are kept.
    const Matrix4 model = Grid::ModelMatrix({10.0, 20.0, 5.0});
    EXPECT_EQ(TransformPoint({0.0, 0.0, 0.0}, model).Xyz(), (Vector3{10.0, 20.0, 0.0}));
    Ptr<Surface> quad = Grid::BuildSurface();
    ASSERT_EQ(quad->vertices.count, 4);
    ASSERT_EQ(quad->faces.count, 2);
    EXPECT_EQ(quad->texFaces.count, 0);
    EXPECT_NEAR(quad->faces[0].normal.z, 1.0, 1e-12);
    const SurfacePart part = Grid::MakePart(L"grid");
    EXPECT_TRUE(part.ShaderNameEquals(L"grid"));
    EXPECT_EQ(part.faceCount, 2);

    Grid grid;
    grid.AddRef();
    grid.Create();
    ASSERT_TRUE(grid.surface);
    EXPECT_EQ(grid.surface->vertices.count, 4);
}

} // namespace
