/*
 * Tests culling against the view volume in clip space, first for single points and then for whole
 * boxes. An outcode has one bit per plane, so a point beyond several planes carries several bits.
 * The box tests share a fixture that builds one view-projection matrix from a camera before each
 * test.
 */
#include "renderer/ViewVolume.h"
#include "geometry/BoundingBox.h"
#include "geometry/OrientedBox.h"
#include "view/Camera.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(ViewVolumeTest, OutcodesNameThePlanesAPointLiesBeyond)
{
    // With w = 1 the volume spans -1 to 1 in x and y but 0 to 1 in z, so z = -0.1 is already
    // before the near plane. A point exactly on its planes, as in the last case, counts as inside.
    const struct
    {
        Vector4 clip;
        int32_t code;
    } cases[] = {
        {{0.0, 0.0, 0.5, 1.0}, 0},
        {{0.0, 0.0, -0.1, 1.0}, ViewVolume::BeforeNear},
        {{0.0, 0.0, 1.1, 1.0}, ViewVolume::BeyondFar},
        {{-2.0, 0.0, 0.5, 1.0}, ViewVolume::LeftOf},
        {{2.0, 0.0, 0.5, 1.0}, ViewVolume::RightOf},
        {{0.0, -2.0, 0.5, 1.0}, ViewVolume::Below},
        {{0.0, 2.0, 0.5, 1.0}, ViewVolume::Above},
        {{2.0, 2.0, -1.0, 1.0}, ViewVolume::RightOf | ViewVolume::Above | ViewVolume::BeforeNear},
        {{1.0, -1.0, 1.0, 1.0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ViewVolume::Outcode(c.clip), c.code) << c.clip.x << " " << c.clip.y << " " << c.clip.z;
}

class BoxCullingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ViewBox box;
        box.width = 640;
        box.height = 480;
        box.near = 0.1;
        box.depth = 99.9;
        camera.SetViewport(box, camera.fov);
        // The eye looks along +y from y = -10, so the far plane, 0.1 + 99.9 = 100 ahead, crosses y
        // = 90.
        camera.SetLookAt({0.0, -10.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
        Matrix4 view;
        Matrix4 projection;
        double elements[16];
        // Both calls are given the same buffer, so the view is copied out before the projection is
        // requested.
        std::memcpy(&view.m[0][0], camera.GetViewMatrix(elements), sizeof elements);
        std::memcpy(&projection.m[0][0], camera.GetProjectionMatrix(elements), sizeof elements);
        viewProjection = view * projection;
    }

    bool Outside(const BoundingBox& box) const { return ViewVolume::IsBoxOutside(box, viewProjection); }

    Camera camera;
    Matrix4 viewProjection;
};

TEST_F(BoxCullingTest, BoxesBeyondOnePlaneAreOutside)
{
    // A box is outside only if a single plane rules it out. The one 200 wide has corners beyond
    // the left plane and others beyond the right, yet its middle is in view, so it must be kept.
    const struct
    {
        const char* what;
        BoundingBox box;
        bool outside;
    } cases[] = {
        {"in front of the eye", {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}, false},
        {"behind the eye", {{0.0, -20.0, 0.0}, {1.0, 1.0, 1.0}}, true},
        {"beyond the far plane", {{0.0, 200.0, 0.0}, {1.0, 1.0, 1.0}}, true},
        {"far to the left", {{-50.0, 0.0, 0.0}, {1.0, 1.0, 1.0}}, true},
        {"high above", {{0.0, 0.0, 50.0}, {1.0, 1.0, 1.0}}, true},
        {"across the left and right planes", {{0.0, 0.0, 0.0}, {200.0, 1.0, 1.0}}, false},
        {"around the eye", {{0.0, -10.0, 0.0}, {1.0, 1.0, 1.0}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outside(c.box), c.outside) << c.what;
}

TEST_F(BoxCullingTest, OrientedBoxesAreTestedByTheirOwnCorners)
{
    // A post 100 m tall left of the view lies beyond the left plane; laid down along x, the same box
    // reaches across the view.
    const Vector3 size{1.0, 1.0, 100.0};
    const OrientedBox standing({-30.0, 0.0, 0.0}, size, UnitX, UnitY, UnitZ);
    // The box's own z axis points along world -x here, so its length of 100 covers x from -80 to
    // 20.
    const OrientedBox lying({-30.0, 0.0, 0.0}, size, UnitZ, UnitY, -UnitX);
    EXPECT_TRUE(Outside(standing));
    EXPECT_FALSE(Outside(lying));
}

} // namespace
