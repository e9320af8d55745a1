#include "renderer/ShadowVolume.h"
#include "geometry/Surface.h"
#include "renderer/DrawItem.h"
#include "renderer/RenderBatch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace
{

/// A square of side 2 in the plane z = 0 facing up, or, standing, in the plane y = 0 facing -y.
Ptr<Surface> Square(bool standing)
{
    Ptr<Surface> square(new Surface);
    const Vector3 flat[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const Vector3 upright[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        SurfaceVertex vertex;
        vertex.position = standing ? upright[i] : flat[i];
        square->vertices.Append(vertex);
    }
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& c : corners)
    {
        SurfaceFace face;
        face.a = c[0];
        face.b = c[1];
        face.c = c[2];
        square->faces.Append(face);
    }
    square->Update(Surface::UpdateAll);
    return square;
}

DrawItem ItemOf(Surface* surface, const Matrix4& model)
{
    DrawItem item;
    item.part.vertexCount = surface->vertices.count;
    item.part.faceCount = surface->faces.count;
    item.surface = surface;
    item.model = model;
    return item;
}

TEST(ShadowVolumeTest, FlatCasterGivesAClosedConsistentlyWoundVolume)
{
    Ptr<Surface> square = Square(false);
    auto batch = std::make_unique<RenderBatch>();
    ShadowVolume::BuildCaster(*batch, ItemOf(square.get(), Translation({0.0, 0.0, 1.0})));
    ASSERT_EQ(batch->vertexCount, 8);
    // Two caps of two triangles and two side triangles along each of the four border edges.
    ASSERT_EQ(batch->triangleIndexCount, 3 * 12);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(batch->Position(2 * i), (square->vertices[i].position + Vector3{0.0, 0.0, 1.0}));
        EXPECT_EQ(batch->Position(2 * i + 1), (square->vertices[i].position + Vector3{0.0, 0.0, -49.0}));
    }
    // Closed and consistently wound: every directed edge appears once and its reverse once.
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (int32_t t = 0; t < batch->triangleIndexCount; t += 3)
        for (int k = 0; k < 3; ++k)
            ++directed[{batch->triangleIndices[t + k], batch->triangleIndices[t + (k + 1) % 3]}];
    for (const auto& [edge, count] : directed)
    {
        EXPECT_EQ(count, 1) << edge.first << "->" << edge.second;
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "->" << edge.second;
    }
}

TEST(ShadowVolumeTest, FacesSquareToTheLightOrMarkedCastNothing)
{
    auto batch = std::make_unique<RenderBatch>();
    Ptr<Surface> standing = Square(true);
    ShadowVolume::BuildCaster(*batch, ItemOf(standing.get(), Matrix4()));
    EXPECT_EQ(batch->triangleIndexCount, 0);
    EXPECT_EQ(batch->vertexCount, 8) << "the vertices are still appended";

    batch->Reset();
    Ptr<Surface> marked = Square(false);
    marked->SetFaceMarks(1);
    ShadowVolume::BuildCaster(*batch, ItemOf(marked.get(), Matrix4()));
    EXPECT_EQ(batch->triangleIndexCount, 0);

    // A square turned upside down by its placement faces away from the light.
    batch->Reset();
    Ptr<Surface> flipped = Square(false);
    ShadowVolume::BuildCaster(*batch, ItemOf(flipped.get(), RotationX(3.141592653589793)));
    EXPECT_EQ(batch->triangleIndexCount, 0);
}

TEST(ShadowVolumeTest, ReceiverIsItsFacesOfMarkZeroInWorldCoordinates)
{
    Ptr<Surface> ground = Square(false);
    ground->faces[1].mark = 3;
    auto batch = std::make_unique<RenderBatch>();
    ShadowVolume::BuildReceiver(*batch, ItemOf(ground.get(), Translation({5.0, 0.0, 0.0})));
    EXPECT_EQ(batch->vertexCount, 4);
    ASSERT_EQ(batch->triangleIndexCount, 3);
    EXPECT_EQ(batch->triangleIndices[1], 1);
    EXPECT_EQ(batch->Position(2), (Vector3{6.0, 1.0, 0.0}));

    DrawItem beyond = ItemOf(ground.get(), Matrix4());
    beyond.part.faceCount = 3;
    batch->Reset();
    ShadowVolume::BuildReceiver(*batch, beyond);
    ShadowVolume::BuildCaster(*batch, beyond);
    EXPECT_EQ(batch->vertexCount, 0);
}

} // namespace

namespace
{

/// A flat caster 10 m up: its volume reaches FloorMargin below the lowest receiver, never more than
/// Extrusion and never less than FloorMargin.
TEST(ShadowVolumeTest, VolumesEndJustBelowTheLowestReceiver)
{
    struct Case
    {
        double floor;
        double farZ;
    };
    const Case cases[] = {
        {ShadowVolume::NoFloor, -40.0}, // the whole 50 m
        {0.0, -1.0},                    // 1 m into the ground
        {-100.0, -40.0},                // a receiver more than 50 m below stays lit
        {10.0, 9.0},                    // a receiver at the caster's own height
        {20.0, 9.0},                    // every receiver above the caster
    };
    Ptr<Surface> square = Square(false);
    auto batch = std::make_unique<RenderBatch>();
    for (const Case& c : cases)
    {
        batch->Reset();
        ShadowVolume::BuildCaster(*batch, ItemOf(square.get(), Translation({0.0, 0.0, 10.0})), c.floor);
        ASSERT_EQ(batch->vertexCount, 8) << c.floor;
        for (int i = 0; i < 4; ++i)
        {
            const Vector3 near = batch->Position(2 * i);
            const Vector3 far = batch->Position(2 * i + 1);
            EXPECT_EQ(near, (square->vertices[i].position + Vector3{0.0, 0.0, 10.0})) << c.floor;
            EXPECT_EQ(far, (Vector3{near.x, near.y, c.farZ})) << c.floor;
        }
    }
}

TEST(ShadowVolumeTest, ATiltedCasterReachesBelowTheFloorEverywhere)
{
    Ptr<Surface> square = Square(false);
    auto batch = std::make_unique<RenderBatch>();
    const Matrix4 model = RotationX(0.5) * Translation({0.0, 0.0, 2.0});
    ShadowVolume::BuildCaster(*batch, ItemOf(square.get(), model), 0.0);
    ASSERT_EQ(batch->vertexCount, 8);
    double lowestFar = 1e9;
    double highestFar = -1e9;
    for (int i = 0; i < 4; ++i)
    {
        const Vector3 near = batch->Position(2 * i);
        const Vector3 far = batch->Position(2 * i + 1);
        EXPECT_DOUBLE_EQ(far.x, near.x);
        EXPECT_DOUBLE_EQ(far.y, near.y);
        lowestFar = std::min(lowestFar, far.z);
        highestFar = std::max(highestFar, far.z);
    }
    // One length for the whole volume: the highest corner's far end lies FloorMargin below the floor.
    EXPECT_NEAR(highestFar, -ShadowVolume::FloorMargin, 1e-12);
    EXPECT_LT(lowestFar, highestFar);
}

TEST(ShadowVolumeTest, LowestPointOfAReceiver)
{
    Ptr<Surface> square = Square(true);
    EXPECT_DOUBLE_EQ(ShadowVolume::LowestPoint(ItemOf(square.get(), Translation({5.0, 0.0, 3.0}))), 2.0);
    DrawItem empty = ItemOf(square.get(), Matrix4());
    empty.part.vertexCount = 0;
    EXPECT_EQ(ShadowVolume::LowestPoint(empty), 1.7e308);
}

} // namespace

namespace
{

/// Two squares in one surface, one part each: the second part's volume is the one its square alone
/// gives, its indices counted from the part's first vertex.
TEST(ShadowVolumeTest, ASecondPartOfASurfaceGivesItsOwnVolume)
{
    Ptr<Surface> single = Square(false);
    Ptr<Surface> pair(new Surface);
    for (int copy = 0; copy < 2; ++copy)
    {
        for (int i = 0; i < 4; ++i)
            pair->vertices.Append(single->vertices[i]);
        for (int f = 0; f < 2; ++f)
        {
            SurfaceFace face = single->faces[f];
            face.a += 4 * copy;
            face.b += 4 * copy;
            face.c += 4 * copy;
            pair->faces.Append(face);
        }
    }
    pair->Update(Surface::UpdateAll);
    auto alone = std::make_unique<RenderBatch>();
    ShadowVolume::BuildCaster(*alone, ItemOf(single.get(), Matrix4()));
    DrawItem second = ItemOf(pair.get(), Matrix4());
    second.part.firstVertex = 4;
    second.part.vertexCount = 4;
    second.part.firstFace = 2;
    second.part.faceCount = 2;
    auto batch = std::make_unique<RenderBatch>();
    ShadowVolume::BuildCaster(*batch, second);
    ASSERT_EQ(batch->vertexCount, alone->vertexCount);
    ASSERT_EQ(batch->triangleIndexCount, alone->triangleIndexCount);
    for (int32_t i = 0; i < batch->triangleIndexCount; ++i)
        EXPECT_EQ(batch->triangleIndices[i], alone->triangleIndices[i]) << i;
}

} // namespace
