/*
 * Sends small surfaces through MeshBatcher::Run and checks the vertices, triangle indices and line
 * indices that it appends to a batch. The helpers build a textured cube or a single triangle, and
 * WholeItem wraps one with a shader and a model matrix into an item that covers all of it. The
 * fixture gives each test its own batch and options. Run adds to whatever the batch already holds,
 * so a test that runs it repeatedly either resets the batch or reckons with the earlier contents.
 */
#include "renderer/MeshBatcher.h"
#include "geometry/Surface.h"
#include "renderer/DrawItem.h"
#include "renderer/RenderBatch.h"
#include "renderer/Shader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace
{

// The builders pass this to Update once the last face is in, since normals and edges derive from
// the finished geometry.
constexpr int32_t Prepare = Surface::UpdateFaceNormals | Surface::UpdateVertexNormals | Surface::UpdateEdges;

/// A cube of 8 shared corners; every side has its own four texture points, so each corner is used
/// with three different ones.
Ptr<Surface> TexturedCube()
{
    Ptr<Surface> cube(new Surface);
    // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (0.5,
    // -0.5, 0.5).
    for (int i = 0; i < 8; ++i)
    {
        SurfaceVertex vertex;
        vertex.position = {(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5};
        cube->vertices.Append(vertex);
    }
    // Sides as corner quads, counter-clockwise seen from outside.
    const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int s = 0; s < 6; ++s)
    {
        // Side s spans u from s to s + 0.5, so no two of the 24 points are equal and none could be
        // merged by value. Corner 2 of side 2 is (2.5, 0.5).
        for (int k = 0; k < 4; ++k)
        {
            SurfaceTexCoord point;
            point.u = s + (k == 1 || k == 2 ? 0.5 : 0.0);
            point.v = (k >= 2 ? 0.5 : 0.0);
            cube->texCoords.Append(point);
        }
        // Both triangles start at the quad's corner 0 and keep its winding.
        const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : triangles)
        {
            SurfaceFace face;
            face.a = sides[s][t[0]];
            face.b = sides[s][t[1]];
            face.c = sides[s][t[2]];
            cube->faces.Append(face);
            // Texture faces run parallel to the faces, with the same index but numbers into
            // texCoords. The second triangle of side 5 has corners 1, 7, 5 and texture points 20,
            // 22, 23.
            SurfaceTexFace texFace;
            texFace.a = 4 * s + t[0];
            texFace.b = 4 * s + t[1];
            texFace.c = 4 * s + t[2];
            cube->texFaces.Append(texFace);
        }
    }
    cube->Update(Prepare);
    return cube;
}

/// One triangle in the plane z = 0.
Ptr<Surface> Triangle(int32_t flags, int32_t mark = 0)
{
    Ptr<Surface> surface(new Surface);
    // Counter-clockwise seen from +z, so the normal is (0, 0, 1); the environment mapping test
    // relies on that.
    const Vector3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const Vector3& corner : corners)
    {
        SurfaceVertex vertex;
        vertex.position = corner;
        surface->vertices.Append(vertex);
    }
    SurfaceFace face;
    face.a = 0;
    face.b = 1;
    face.c = 2;
    face.mark = mark;
    surface->faces.Append(face);
    surface->Update(Prepare);
    // Set after Update, so the face carries exactly the flags under test whatever Update does to
    // them.
    surface->faces[0].flags = flags;
    return surface;
}

// The counts are read at the time of the call, so the surface must be complete; after a later
// Resize a new item is needed. The start indices keep their defaults, and a null shader is
// allowed.
DrawItem WholeItem(Surface* surface, Shader* shader = nullptr, const Matrix4& model = Matrix4())
{
    DrawItem item;
    item.part.vertexCount = surface->vertices.count;
    item.part.faceCount = surface->faces.count;
    item.surface = surface;
    item.shader = shader;
    item.model = model;
    return item;
}

class MeshBatcherTest : public ::testing::Test
{
protected:
    std::set<std::pair<int32_t, int32_t>> BatchLines() const
    {
        // A set ignores order and repeats but keeps direction: {2, 0} is not {0, 2}.
        std::set<std::pair<int32_t, int32_t>> lines;
        for (int32_t i = 0; i < batch->lineIndexCount; i += 2)
            lines.insert({batch->lineIndices[i], batch->lineIndices[i + 1]});
        return lines;
    }

    std::unique_ptr<RenderBatch> batch = std::make_unique<RenderBatch>();
    BatchOptions options;
};

TEST_F(MeshBatcherTest, TextureSeamsSplitEachCubeCornerOncePerTexturePoint)
{
    Ptr<Surface> cube = TexturedCube();
    const Matrix4 model = Translation({10.0, 0.0, 0.0});
    // The model matrix is applied to the positions, so the batch holds moved vertices. The
    // argument after the item is the face mark to draw.
    MeshBatcher::Run(*batch, WholeItem(cube.get(), nullptr, model), 0, options);
    EXPECT_EQ(batch->vertexCount, 24) << "8 corners, each with three texture points";
    ASSERT_EQ(batch->triangleIndexCount, 36);
    std::map<int32_t, int> copiesOfCorner;
    for (int32_t f = 0; f < 12; ++f)
    {
        const SurfaceFace& face = cube->faces[f];
        const int32_t corners[3] = {face.a, face.b, face.c};
        const int32_t texCorners[3] = {cube->texFaces[f].a, cube->texFaces[f].b, cube->texFaces[f].c};
        for (int k = 0; k < 3; ++k)
        {
            // Reading index 3 * f + k relies on the triangles coming out in the order of the
            // surface's faces.
            const int32_t v = batch->triangleIndices[3 * f + k];
            // Compared exactly, which works because 9.5 and 10.5 have exact binary forms.
            const Vector3 expected = cube->vertices[corners[k]].position + Vector3{10.0, 0.0, 0.0};
            EXPECT_EQ(batch->Position(v), expected);
            EXPECT_EQ(batch->texturePoints[v][0], cube->texCoords[texCorners[k]].u);
            EXPECT_EQ(batch->texturePoints[v][1], cube->texCoords[texCorners[k]].v);
        }
    }
}

TEST_F(MeshBatcherTest, PartWithoutTextureFacesUsesItsVerticesWithZeroTexturePoints)
{
    Ptr<Surface> cube = TexturedCube();
    // With no texture faces there is nothing to split a corner for, so the 8 shared vertices stay
    // 8.
    cube->texFaces.Resize(0);
    MeshBatcher::Run(*batch, WholeItem(cube.get()), 0, options);
    EXPECT_EQ(batch->vertexCount, 8);
    EXPECT_EQ(batch->triangleIndexCount, 36);
    for (int32_t v = 0; v < 8; ++v)
    {
        EXPECT_EQ(batch->texturePoints[v][0], 0.0);
        EXPECT_EQ(batch->texturePoints[v][1], 0.0);
        // Vertex normals of the cube point out along the diagonals.
        EXPECT_NEAR(Length({batch->normals[v][0], batch->normals[v][1], batch->normals[v][2]}), 1.0, 1e-12);
    }
}

TEST_F(MeshBatcherTest, LinesFollowTheSwitchesTheShaderAndTheFaceFlags)
{
    Shader plain;
    Shader noContours;
    noContours.contours = 0;
    Shader noEdges;
    noEdges.edges = 0;
    // Held by the test, so that the items' counted references never delete them.
    for (Shader* shader : {&plain, &noContours, &noEdges})
        shader->AddRef();
    using LineSet = std::set<std::pair<int32_t, int32_t>>;
    const LineSet all{{0, 1}, {1, 2}, {2, 0}};
    // The cases pin down one rule. With edges switched on and allowed by the shader, all three
    // sides are drawn whatever their flags. Otherwise, with contours switched on and allowed, only
    // the sides flagged as silhouette or edge are drawn. A culled face draws no lines in either
    // mode, and a null shader forbids nothing.
    const struct
    {
        const char* what;
        Shader* shader;
        bool edges;
        bool contours;
        int32_t flags;
        LineSet expected;
    } cases[] = {
        {"silhouette ab only", nullptr, false, true, SurfaceFace::SilhouetteAB, {{0, 1}}},
        {"drawn edge bc", &plain, false, true, SurfaceFace::EdgeBC, {{1, 2}}},
        {"silhouette ca", &plain, false, true, SurfaceFace::SilhouetteCA, {{2, 0}}},
        {"all edges", nullptr, true, false, 0, all},
        {"culled face, edges on", nullptr, true, true, SurfaceFace::Culled | SurfaceFace::DrawnEdges, {}},
        {"contours off", &plain, false, false, SurfaceFace::DrawnEdges, {}},
        {"no contours in shader", &noContours, false, true, SurfaceFace::DrawnEdges, {}},
        {"no contours, edges on", &noContours, true, true, 0, all},
        {"no edges in shader", &noEdges, true, true, SurfaceFace::EdgeAB, {{0, 1}}},
    };
    for (const auto& c : cases)
    {
        Ptr<Surface> triangle = Triangle(c.flags);
        // The expected pairs count vertices from 0, so each case needs an emptied batch.
        batch->Reset();
        options.edges = c.edges;
        options.contours = c.contours;
        MeshBatcher::Run(*batch, WholeItem(triangle.get(), c.shader), 0, options);
        // Three indices in every case, the culled one included: the flags and switches decide only
        // about lines.
        EXPECT_EQ(batch->triangleIndexCount, 3) << c.what;
        EXPECT_EQ(BatchLines(), c.expected) << c.what;
    }
}

TEST_F(MeshBatcherTest, OnlyFacesOfTheWantedMarkBecomeTriangles)
{
    Ptr<Surface> marked = Triangle(SurfaceFace::DrawnEdges, 1);
    // The face has mark 1 and the run wants 0. The vertices are appended all the same, but neither
    // a triangle nor a line, although all its edges are flagged.
    MeshBatcher::Run(*batch, WholeItem(marked.get()), 0, options);
    EXPECT_EQ(batch->vertexCount, 3);
    EXPECT_EQ(batch->triangleIndexCount, 0);
    EXPECT_EQ(batch->lineIndexCount, 0);
    MeshBatcher::Run(*batch, WholeItem(marked.get()), 1, options);
    EXPECT_EQ(batch->vertexCount, 6);
    EXPECT_EQ(batch->triangleIndexCount, 3);
    EXPECT_EQ(batch->triangleIndices[0], 3) << "the second run's vertices follow the first's";
}

TEST_F(MeshBatcherTest, EmptyOrOutOfRangePartsAndOversizedPartsDrawNothing)
{
    Ptr<Surface> triangle = Triangle(0);
    DrawItem item = WholeItem(triangle.get());
    // The surface has three vertices and one face. Starting at vertex 1 with a count of 3 would
    // end at 4, and starting at face 1 with a count of 1 would end at 2.
    const struct
    {
        const char* what;
        int32_t firstVertex, vertexCount, firstFace, faceCount;
    } cases[] = {{"no vertices", 0, 0, 0, 1},
                 {"no faces", 0, 3, 0, 0},
                 {"vertices beyond", 1, 3, 0, 1},
                 {"faces beyond", 0, 3, 1, 1}};
    for (const auto& c : cases)
    {
        item.part.firstVertex = c.firstVertex;
        item.part.vertexCount = c.vertexCount;
        item.part.firstFace = c.firstFace;
        item.part.faceCount = c.faceCount;
        MeshBatcher::Run(*batch, item, 0, options);
        // Not even vertices are added for a refused part. The batch is not reset between cases, so
        // a stray one would show in the later cases too.
        EXPECT_EQ(batch->vertexCount, 0) << c.what;
    }

    // More than 50000 faces would need more than 150000 triangle indices.
    Ptr<Surface> many(new Surface);
    // The positions are left unset, as only the counts matter here.
    many->vertices.Resize(3);
    SurfaceFace face;
    face.a = 0;
    face.b = 1;
    face.c = 2;
    for (int32_t i = 0; i < 50001; ++i)
        many->faces.Append(face);
    // An oversized part is refused as a whole before its vertices are added, not cut off at the
    // limit.
    MeshBatcher::Run(*batch, WholeItem(many.get()), 0, options);
    EXPECT_EQ(batch->vertexCount, 0);
    EXPECT_EQ(batch->triangleIndexCount, 0);
    // 50000 faces need exactly 150000 indices, which is still accepted.
    many->faces.Resize(50000);
    MeshBatcher::Run(*batch, WholeItem(many.get()), 0, options);
    EXPECT_EQ(batch->triangleIndexCount, 150000);
}

TEST_F(MeshBatcherTest, FaceLoopStopsAtTheFirstTriangleThatDoesNotFit)
{
    Ptr<Surface> cube = TexturedCube();
    // Only the count is moved, to pretend the batch is nearly full. Of the cube's 12 triangles two
    // fit into the remaining 6 indices, and the third ends the loop.
    batch->triangleIndexCount = RenderBatch::Capacity - 6;
    MeshBatcher::Run(*batch, WholeItem(cube.get()), 0, options);
    EXPECT_EQ(batch->triangleIndexCount, RenderBatch::Capacity);
}

TEST_F(MeshBatcherTest, GeneratedTexturePointsFollowThePlaneOrTheView)
{
    Ptr<Surface> triangle = Triangle(0);
    const Matrix4 model = Translation({4.0, 6.0, 1.0});
    // The first two parameters divide x and y, and the third is added to u. World vertex 1 is (5,
    // 6, 1), so u = 5 / 2 + 0.25 = 2.75 and v = 6 / 4 = 1.5.
    Shader world;
    world.tcgen = Shader::TexGenPlaneWorld;
    world.tcgenParams[0] = 2.0;
    world.tcgenParams[1] = 4.0;
    world.tcgenParams[2] = 0.25;
    Shader local = world;
    local.tcgen = Shader::TexGenPlaneLocal;
    // A zero scale would mean a division by zero; it is checked on vertex 2, whose local y is 1
    // and not 0.
    local.tcgenParams[1] = 0.0;
    Shader environment;
    environment.tcgen = Shader::TexGenEnvironment;
    // Ten units straight above vertex 0, which the model moves to (4, 6, 1).
    options.eye = {4.0, 6.0, 11.0};
    // These shaders live on the stack, so the extra reference keeps an item from deleting them
    // when it lets go.
    for (Shader* shader : {&world, &local, &environment})
        shader->AddRef();

    MeshBatcher::Run(*batch, WholeItem(triangle.get(), &world, model), 0, options);
    ASSERT_EQ(batch->vertexCount, 3);
    EXPECT_DOUBLE_EQ(batch->texturePoints[1][0], 5.0 / 2.0 + 0.25);
    EXPECT_DOUBLE_EQ(batch->texturePoints[1][1], 6.0 / 4.0);
    EXPECT_EQ(batch->Position(1), (Vector3{5.0, 6.0, 1.0}));

    batch->Reset();
    MeshBatcher::Run(*batch, WholeItem(triangle.get(), &local, model), 0, options);
    // The local plane uses the position before the model matrix: x is 1 here, not 5.
    EXPECT_DOUBLE_EQ(batch->texturePoints[1][0], 1.0 / 2.0 + 0.25);
    EXPECT_DOUBLE_EQ(batch->texturePoints[2][1], 0.0) << "a zero scale gives 0";

    batch->Reset();
    MeshBatcher::Run(*batch, WholeItem(triangle.get(), &environment, model), 0, options);
    // Vertex 0 lies straight below the eye with its normal up: u = n.x + d.x = 0, v = 0.
    EXPECT_NEAR(batch->texturePoints[0][0], 0.0, 1e-12);
    EXPECT_NEAR(batch->texturePoints[0][1], 0.0, 1e-12);
    // The direction from the eye to vertex 1 is (1, 0, -10) normalised. The normal has no x part,
    // so u is d.x alone, about 0.0995.
    const Vector3 d = Normalize(Vector3{5.0, 6.0, 1.0} - options.eye);
    EXPECT_NEAR(batch->texturePoints[1][0], d.x, 1e-12);
    EXPECT_EQ(batch->triangleIndexCount, 3);
}

} // namespace
