/*
 * Checks how a mesh takes a surface, from memory or from a file, and what it then sends to a
 * renderer. SetSurface picks a reader by the file extension, builds the box tree over the faces
 * and keeps the size limits and the transform; a failure shows in the surface and tree it leaves
 * behind and in the log. The drawing tests use a recording renderer: drawing first asks whether
 * the placed root box is outside the view and stops if so, and the recorded calls are compared
 * with boxes and points computed here.
 */
#include "assets/KBX.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/Mesh.h"
#include "geometry/OrientedBox.h"
#include "support/RecordingRenderer.h"
#include "support/SceneMeshes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{

// The argument before is the LogLineCount() taken just ahead of the call under test, so lines
// logged earlier cannot satisfy the search. The log must not be cleared in between.
bool LoggedSince(int32_t before, const std::string& text)
{
    for (int32_t i = before; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

void ExpectSamePoints(const std::vector<Vector3>& actual, const Vector3* expected, int n)
{
    // ASSERT leaves only this helper, not the calling test; it keeps the loop from reading past
    // the end of actual. Points are compared pairwise, so their order matters too.
    ASSERT_EQ(static_cast<int>(actual.size()), n);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-12) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-12) << i;
        EXPECT_NEAR(actual[i].z, expected[i].z, 1e-12) << i;
    }
}

/// A box of two parts: the top and +x sides (4 faces) as "Pole", the other sides (8 faces) as "road".
Ptr<Surface> TwoPartBox()
{
    Ptr<Surface> box = CreateBoxSurface(2, 2, 2, 1, 1, 1, true);
    const double white[4] = {1, 1, 1, 1};
    // Starts from an empty list, so that the two parts below cover the 12 faces exactly once:
    // faces 0 to 3 with vertices 0 to 7, faces 4 to 11 with vertices 8 to 23.
    box->parts.Resize(0);
    box->parts.Append(SurfacePart(0, 0, 8, 4, L"Pole", 1, 0, white, white));
    box->parts.Append(SurfacePart(8, 4, 16, 8, L"road", 1, 0, white, white));
    return box;
}

class MeshFiles : public ::testing::Test
{
protected:
    /// Writes a 1 m cube as a mesh file at name inside the temporary directory; returns its path.
    std::wstring WriteCube(const std::string& name)
    {
        const std::string path = dir.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const Ptr<Surface> cube = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
        // EXPECT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(WriteKBX(Wide(path).c_str(), *cube));
        return Wide(path);
    }

    TempDir dir;
};

// The files are created under the name as given. On a case-sensitive file system, opening the
// lower-cased name would fail for the last two, so the lower case may serve only to find the
// extension.
TEST_F(MeshFiles, ExtensionIsMatchedOnALowerCasedCopy)
{
    for (const char* name : {"cube.kbx", "CUBE.KBX", "Mixed.KbX"})
    {
        Mesh mesh;
        const Matrix4 placement = Translation({1, 2, 3});
        mesh.SetSurface(WriteCube(name).c_str(), 0.25, 4, &placement);
        ASSERT_TRUE(mesh.surface) << name;
        // Two triangles on each of the six sides; the 36 edges are three per face.
        EXPECT_EQ(mesh.surface->faces.count, 12);
        EXPECT_EQ(mesh.surface->edges.count, 36); // prepared by the loader
        ASSERT_TRUE(mesh.tree);
        EXPECT_EQ(mesh.GetBoundingBox().size, Vector3(1, 1, 1));
        EXPECT_EQ(mesh.minSize, 0.25);
        EXPECT_EQ(mesh.leafSize, 4);
        EXPECT_EQ(mesh.transform.m[3][2], 3.0);
    }
}

TEST_F(MeshFiles, TheExtensionPicksTheReader)
{
    // A valid mesh file named for the text reader: that reader finds no object in it.
    Mesh mesh;
    mesh.SetSurface(WriteCube("scene.ASE").c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface);
    EXPECT_EQ(mesh.surface->faces.count, 0);
    EXPECT_EQ(mesh.surface->parts.count, 0);
    EXPECT_FALSE(mesh.tree);
}

TEST_F(MeshFiles, EveryContainedExtensionIsReadAndTheLastReaderDecides)
{
    // ".kbx" in a directory, ".ase" at the end: both readers read it, and the mesh reader's result counts.
    Mesh mesh;
    // The extension is looked for anywhere in the path. The text reader finds nothing in such a
    // file, as the test above shows, so the 12 faces can only come from the mesh reader, whose
    // result replaces the empty one.
    mesh.SetSurface(WriteCube("meshes.kbx/body.ase").c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface);
    EXPECT_EQ(mesh.surface->faces.count, 12);
}

// After a failed load from a file, surface is null while tree is still the one built for the
// surface before, and the new transform is taken all the same. Code that uses a mesh must
// therefore test surface, not tree alone.
TEST_F(MeshFiles, FailedLoadReleasesTheSurfaceAndKeepsTheTree)
{
    Mesh mesh;
    mesh.SetSurface(WriteCube("cube.kbx").c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface && mesh.tree);
    const BoxTree* oldTree = mesh.tree.get();
    const Matrix4 placement = Translation({0, 0, 7});
    // Two ways to fail: a known extension without a file, and an extension that no reader takes.
    for (const std::wstring& name : {Wide(dir.File("missing.kbx")), std::wstring(L"mesh.obj")})
    {
        mesh.SetSurface(name.c_str(), 0.5, 10, &placement);
        EXPECT_FALSE(mesh.surface);
        EXPECT_EQ(mesh.tree.get(), oldTree);
        EXPECT_EQ(mesh.transform.m[3][2], 7.0);
    }
}

TEST_F(MeshFiles, BrokenFilesLeaveNoSurfaceAndTheOldTree)
{
    // Faces over no vertex at all (the box tree cannot bound them) and a vertex that is not finite.
    Ptr<Surface> noVertices = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
    noVertices->vertices.Resize(0);
    Ptr<Surface> notFinite = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
    notFinite->vertices[5].position.y = std::numeric_limits<double>::quiet_NaN();
    Mesh mesh;
    mesh.SetSurface(WriteCube("cube.kbx").c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface && mesh.tree);
    const BoxTree* oldTree = mesh.tree.get();
    for (const Surface* broken : {noVertices.get(), notFinite.get()})
    {
        const std::string path = dir.File("broken.kbx");
        ASSERT_TRUE(WriteKBX(Wide(path).c_str(), *broken));
        // Taken anew in each round: both rounds use the same path, so the first refusal would
        // otherwise satisfy the second check.
        const int32_t before = LogLineCount();
        mesh.SetSurface(Wide(path).c_str(), 0.5, 10);
        EXPECT_FALSE(mesh.surface);
        EXPECT_EQ(mesh.tree.get(), oldTree);
        EXPECT_TRUE(LoggedSince(before, "<" + path + "> refused"));
    }
}

TEST_F(MeshFiles, NamesLongerThan259CharactersAreRefused)
{
    // Build a path of exactly 259 characters ending in "/c.kbx", then one of 260.
    std::string base = dir.Path();
    // Adds 51 characters at a time until at least 193 are reached, which leaves room for the tail
    // and a short run of 'e'. From 150, one step gives 201.
    while (base.size() < 259 - 6 - 60)
        base += std::string(50, 'd') + "/";
    auto pathOfLength = [&](size_t length)
    {
        const std::string tail = "/c.kbx";
        // The run of 'e' fills the gap: for length 259 and a base of 201 it takes 259 - 201 - 6 =
        // 52 of them.
        return base + std::string(length - base.size() - tail.size(), 'e') + tail;
    };
    for (const size_t length : {size_t{259}, size_t{260}})
    {
        const std::string path = pathOfLength(length);
        ASSERT_EQ(path.size(), length);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const Ptr<Surface> cube = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
        // Writing has to work at both lengths, so that a refusal comes from SetSurface and not
        // from the file system.
        ASSERT_TRUE(WriteKBX(Wide(path).c_str(), *cube));

        Mesh mesh;
        const int32_t before = LogLineCount();
        mesh.SetSurface(Wide(path).c_str(), 0.5, 10);
        EXPECT_EQ(static_cast<bool>(mesh.surface), length == 259) << length;
        EXPECT_EQ(LoggedSince(before, "refused"), length == 260) << length;
    }
}

TEST(MeshBase, GivenSurfaceIsSharedAndGetsATree)
{
    const Ptr<Surface> box = CreateBoxSurface(1, 2, 3, 1, 1, 1, true);
    MeshBase mesh;
    EXPECT_EQ(mesh.GetBoundingBox().size, Vector3());
    mesh.SetSurface(box.get(), 0.5, 10);
    EXPECT_EQ(mesh.surface.get(), box.get());
    // One reference is held by box, one by the mesh; the surface is shared, not copied.
    EXPECT_EQ(box->refCount, 2);
    ASSERT_TRUE(mesh.tree);
    EXPECT_EQ(mesh.GetBoundingBox().size, Vector3(1, 2, 3));
    EXPECT_EQ(mesh.transform.m[3][0], 0.0); // no transform given: unchanged

    // A surface without faces gets no tree; the bounding box is then zero.
    const Ptr<Surface> empty = new Surface;
    mesh.SetSurface(empty.get(), 0.5, 10);
    EXPECT_EQ(mesh.surface.get(), empty.get());
    EXPECT_FALSE(mesh.tree);
    EXPECT_EQ(mesh.GetBoundingBox().size, Vector3());
    EXPECT_EQ(mesh.GetBoundingBox().centre, Vector3());
    EXPECT_EQ(box->refCount, 1);
}

// A face with a vertex index out of range makes SetSurface fail, which the caller sees only as a
// log line. Surface and tree both stay as they were, unlike after a failed file load, which drops
// the surface. Neither member may change before the new tree is complete.
TEST(MeshBase, SurfaceWithBrokenFaceLogsAndKeepsTheOldState)
{
    const Ptr<Surface> good = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
    const Ptr<Surface> broken = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
    broken->faces[3].b = 1000;
    MeshBase mesh;
    mesh.SetSurface(good.get(), 0.5, 10);
    const BoxTree* tree = mesh.tree.get();
    const int32_t before = LogLineCount();
    mesh.SetSurface(broken.get(), 0.5, 10);
    EXPECT_TRUE(LoggedSince(before, "... MeshBase::SetSurface failed"));
    EXPECT_EQ(mesh.surface.get(), good.get());
    EXPECT_EQ(mesh.tree.get(), tree);
}

TEST(MeshBase, PartFrictionByShaderNameIgnoringCase)
{
    MeshBase mesh;
    // The temporary Ptr ends with this statement; the box lives on through the mesh's own
    // reference.
    mesh.SetSurface(TwoPartBox().get(), 0.5, 10);
    mesh.SetPartFriction(L"POLE", 5.0);
    EXPECT_EQ(mesh.surface->parts[0].friction, 5.0);
    EXPECT_EQ(mesh.surface->parts[1].friction, SurfacePart::Unset);

    struct FaceCase
    {
        int32_t face;
        double friction;
    };
    // Both ends of each part's face range, then one face past the last and one before the first,
    // which belong to no part.
    for (const FaceCase c : {FaceCase{0, 5.0}, FaceCase{3, 5.0}, FaceCase{4, SurfacePart::Unset},
                             FaceCase{11, SurfacePart::Unset}, FaceCase{12, SurfacePart::Unset},
                             FaceCase{-1, SurfacePart::Unset}})
        EXPECT_EQ(mesh.GetFaceFriction(c.face), c.friction) << c.face;
    mesh.SetPartFriction(L"Road", 0.8);
    EXPECT_EQ(mesh.GetFaceFriction(4), 0.8);
    mesh.SetPartFriction(nullptr, 1.0);
    EXPECT_EQ(MeshBase().GetFaceFriction(0), SurfacePart::Unset);
}

TEST(MeshBase, CopiesShareOrDuplicateSurfaceAndTree)
{
    const Matrix4 placement = Translation({4, 5, 6});
    const Ptr<Mesh> original = MakeUnitBoxMesh(placement, 0.2, 3);
    const Mesh shallow(*original);
    EXPECT_EQ(shallow.surface.get(), original->surface.get());
    EXPECT_EQ(shallow.tree.get(), original->tree.get());
    // The copy counts its own references and does not take over the original's count.
    EXPECT_EQ(shallow.refCount, 0);

    // The second argument asks for separate copies of surface and tree, so a change to the deep
    // copy's surface does not reach the original.
    const Mesh deep(*original, true);
    ASSERT_TRUE(deep.surface && deep.tree);
    EXPECT_NE(deep.surface.get(), original->surface.get());
    EXPECT_NE(deep.tree.get(), original->tree.get());
    EXPECT_EQ(deep.surface->faces.count, original->surface->faces.count);
    EXPECT_EQ(deep.GetBoundingBox().size, original->GetBoundingBox().size);
    for (const Mesh* copy : {&shallow, &deep})
    {
        EXPECT_EQ(copy->minSize, 0.2);
        EXPECT_EQ(copy->leafSize, 3);
        EXPECT_EQ(copy->transform.m[3][1], 5.0);
    }
}

/// A mesh that is placed elsewhere at every time, as a body is.
class MovingMesh : public MeshBase
{
public:
    // At time 0 the translation is zero and this is just transform, which is why tests drawing at
    // 0.0 can expect the plain placement. At another time, a method that used transform directly
    // would draw in the wrong place.
    Matrix4 GetTransform(double time) const override { return Translation({time, 0, 0}) * transform; }
};

class MeshDrawing : public ::testing::Test
{
protected:
    // Each test gets a new box, so it may change the parts freely.
    void SetUp() override { mesh.SetSurface(TwoPartBox().get(), 0.5, 10, &placement); }

    Matrix4 placement = RotationZ(0.5) * Translation({0, 0, 1});
    MovingMesh mesh;
    RecordingRenderer renderer;
};

// Draw asks once, with the eight corners of the root box turned into place, and then adds the
// parts in their order with the matrix for that time. If the box is outside, nothing is added.
TEST_F(MeshDrawing, DrawCullsByThePlacedRootBoxAndAddsEveryPart)
{
    mesh.Draw(&renderer, 2.0, 0);
    const Matrix4 at = mesh.GetTransform(2.0);
    const auto culls = renderer.CallsOf(RendererOp::IsBoxOutside);
    ASSERT_EQ(culls.size(), 1u);
    const OrientedBox expected(mesh.tree->box, at);
    ExpectSamePoints(culls[0]->points, expected.GetVertices(), 8);

    const auto parts = renderer.CallsOf(RendererOp::AddPart);
    ASSERT_EQ(parts.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(parts[i]->surface, mesh.surface.get());
        EXPECT_EQ(parts[i]->part.firstFace, mesh.surface->parts[i].firstFace);
        EXPECT_EQ(parts[i]->part.GetShaderName(), mesh.surface->parts[i].GetShaderName());
        EXPECT_EQ(parts[i]->matrix.m[3][0], at.m[3][0]);
    }

    renderer.Clear();
    renderer.boxOutside = true;
    mesh.Draw(&renderer, 2.0, 0);
    EXPECT_EQ(renderer.Count(RendererOp::IsBoxOutside), 1);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 0);
}

TEST_F(MeshDrawing, SurfaceWithoutPartsIsDrawnDirectlyWithTheOption)
{
    mesh.surface->parts.Resize(0);
    mesh.Draw(&renderer, 0.0, 7);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 0);
    const auto model = renderer.CallsOf(RendererOp::SetModelMatrix);
    const auto drawn = renderer.CallsOf(RendererOp::DrawSurface);
    ASSERT_EQ(model.size(), 1u);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(model[0]->matrix.m[3][2], 1.0);
    EXPECT_EQ(drawn[0]->surface, mesh.surface.get());
    EXPECT_EQ(drawn[0]->mark, 7);
}

// The surface's two parts are ignored: a single part made for the call spans all 12 faces and all
// vertices.
TEST_F(MeshDrawing, PlainDrawingIsOneHiddenDefaultPart)
{
    mesh.DrawPlain(&renderer, 0.0, 3);
    const auto parts = renderer.CallsOf(RendererOp::AddPart);
    ASSERT_EQ(parts.size(), 1u);
    const SurfacePart& part = parts[0]->part;
    EXPECT_EQ(part.hidden, 1);
    EXPECT_EQ(part.sharesTransform, 1);
    EXPECT_EQ(part.faceCount, mesh.surface->faces.count);
    EXPECT_EQ(part.vertexCount, mesh.surface->vertices.count);
    EXPECT_TRUE(part.ShaderNameEquals(L"default"));

    renderer.Clear();
    renderer.boxOutside = true;
    mesh.DrawPlain(&renderer, 0.0, 3);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 0);
}

TEST_F(MeshDrawing, FootprintIsTheBottomRectangleAndTheVerticalAxis)
{
    mesh.DrawFootprint(&renderer, 1.0);
    const Matrix4 at = mesh.GetTransform(1.0);
    auto placed = [&](double x, double y, double z) { return TransformPoint({x, y, z}, at).Xyz(); };
    // The root box reaches from -1 to 1 on each axis. The corners go round the bottom at z = -1,
    // so neighbours share an edge, and (i + 1) % 4 below joins the last corner to the first.
    const Vector3 corners[4] = {placed(-1, -1, -1), placed(1, -1, -1), placed(1, 1, -1), placed(-1, 1, -1)};
    const auto lines = renderer.CallsOf(RendererOp::DrawLine);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 4; ++i)
    {
        const Vector3 expected[2] = {corners[i], corners[(i + 1) % 4]};
        ExpectSamePoints(lines[i]->points, expected, 2);
    }
    const Vector3 axis[2] = {placed(0, 0, -1), placed(0, 0, 1)};
    ExpectSamePoints(lines[4]->points, axis, 2);

    renderer.Clear();
    renderer.boxOutside = true;
    mesh.DrawFootprint(&renderer, 1.0);
    EXPECT_EQ(renderer.Count(RendererOp::DrawLine), 0);
}

TEST_F(MeshDrawing, TreeBoxesAreTheLeavesDepthFirstLeftFirst)
{
    const Ptr<Mesh> sphere = MakeSphereMesh(600, 2.0, placement);
    sphere->DrawTreeBoxes(&renderer, 0.0);
    std::vector<const BoxTreeNode*> leaves;
    std::vector<const BoxTreeNode*> pending{sphere->tree.get()};
    while (!pending.empty())
    {
        const BoxTreeNode* node = pending.back();
        pending.pop_back();
        if (node->IsLeaf())
        {
            leaves.push_back(node);
            continue;
        }
        // The stack gives back the node pushed last, so right goes in before left.
        pending.push_back(node->right.get());
        pending.push_back(node->left.get());
    }
    ASSERT_GT(leaves.size(), 4u);
    const auto boxes = renderer.CallsOf(RendererOp::DrawLines);
    ASSERT_EQ(boxes.size(), leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i)
    {
        const BoundingBox expected(leaves[i]->box, placement);
        ExpectSamePoints(boxes[i]->points, expected.GetVertices(), 8);
    }
    // Culled by the world-aligned box around the placed root box.
    const auto culls = renderer.CallsOf(RendererOp::IsBoxOutside);
    ASSERT_EQ(culls.size(), 1u);
    const BoundingBox root(sphere->tree->box, placement);
    ExpectSamePoints(culls[0]->points, root.GetVertices(), 8);
}

TEST_F(MeshDrawing, BoundingAndOrientedBoxesAreDrawnWhenVisible)
{
    // The placement is rotated, so the world-aligned box and the oriented box have different
    // corners, and mixing them up would show.
    const Matrix4 at = mesh.GetTransform(0.0);
    mesh.DrawBoundingBox(&renderer, 0.0);
    mesh.DrawOrientedBox(&renderer, 0.0);
    const auto boxes = renderer.CallsOf(RendererOp::DrawLines);
    ASSERT_EQ(boxes.size(), 2u);
    const BoundingBox aligned(mesh.tree->box, at);
    const OrientedBox oriented(mesh.tree->box, at);
    ExpectSamePoints(boxes[0]->points, aligned.GetVertices(), 8);
    ExpectSamePoints(boxes[1]->points, oriented.GetVertices(), 8);

    renderer.Clear();
    renderer.boxOutside = true;
    mesh.DrawBoundingBox(&renderer, 0.0);
    mesh.DrawOrientedBox(&renderer, 0.0);
    mesh.DrawTreeBoxes(&renderer, 0.0);
    // One question for each of the three calls, and none of them draws.
    EXPECT_EQ(renderer.Count(RendererOp::IsBoxOutside), 3);
    EXPECT_EQ(renderer.Count(RendererOp::DrawLines), 0);
}

TEST_F(MeshDrawing, NothingIsDrawnWithoutRendererSurfaceOrTree)
{
    MeshBase bare;
    // First a complete mesh without a renderer, then a renderer with a mesh that has neither
    // surface nor tree. The list needs one element type, hence the cast.
    for (MeshBase* target : {static_cast<MeshBase*>(&mesh), &bare})
    {
        Renderer* to = target == &mesh ? nullptr : &renderer;
        target->Draw(to, 0.0, 0);
        target->DrawPlain(to, 0.0, 0);
        target->DrawFootprint(to, 0.0);
        target->DrawTreeBoxes(to, 0.0);
        target->DrawBoundingBox(to, 0.0);
        target->DrawOrientedBox(to, 0.0);
        target->DrawExtras(to);
    }
    // Not even the visibility question may be asked.
    EXPECT_TRUE(renderer.Calls().empty());
}

} // namespace
