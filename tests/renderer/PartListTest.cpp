/*
 * Checks that a part list sorts by shader kind, then opaque before transparent, then by shader,
 * and that clearing it lets go of its shaders while keeping its storage.
 */
#include "renderer/PartList.h"
#include "geometry/Surface.h"

#include <gtest/gtest.h>

namespace
{

TEST(PartListTest, SortsByKindThenOpacityThenShader)
{
    Shader sky;
    sky.kind = Shader::Sky;
    Shader grid;
    grid.kind = Shader::Grid;
    Shader glass;
    glass.transparent = 1;
    Shader paintA;
    Shader paintB;
    // The test holds one reference to each of these stack objects, so the count can't reach zero
    // when the list gives up its own.
    for (Shader* shader : {&sky, &grid, &glass, &paintA, &paintB})
        shader->AddRef();
    Ptr<Surface> surface(new Surface);
    PartList list;
    Shader* added[] = {&glass, &paintA, &paintB, &grid, &paintA, &sky, &paintB, &glass};
    for (Shader* shader : added)
        ASSERT_TRUE(list.Add(surface.get(), Matrix4(), SurfacePart(), shader));
    list.Sort();
    ASSERT_EQ(list.Count(), 8);
    EXPECT_EQ(list[0].shader.get(), &sky);
    EXPECT_EQ(list[1].shader.get(), &grid);
    EXPECT_EQ(list[6].shader.get(), &glass);
    EXPECT_EQ(list[7].shader.get(), &glass);
    // The four opaque parts of the two paints come in two runs.
    EXPECT_EQ(list[2].shader, list[3].shader);
    EXPECT_EQ(list[4].shader, list[5].shader);
    EXPECT_NE(list[3].shader, list[4].shader);

    const int32_t capacity = list.Capacity();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), capacity) << "emptying keeps the storage";
    // Only the reference taken above is left: both entries of paintA gave theirs back.
    EXPECT_EQ(paintA.refCount, 1);
}

} // namespace
