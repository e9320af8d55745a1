/*
 * Checks what Surface::Update derives from positions and faces (normals, the sorted edge list,
 * culling and silhouette flags), and how surfaces are added, copied and marked. The helpers build
 * small meshes whose answers can be worked out by hand, and expectations are regrouped from the
 * faces rather than read from the surface's edge list. A built mesh has no derived data until
 * Update runs, so normals and edges are updated before or together with a checked silhouette pass.
 * The array of projected vertices and the live count are static and thus shared by the surfaces
 * alive at one time.
 */
#include "geometry/Surface.h"

#include "foundation/Log.h"
#include "foundation/Matrix4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace
{

constexpr double Tolerance = 1e-12;

// Corner indices in winding order plus face flags. The low three bits mark the drawn sides: 1 for
// ab, 2 for bc, 4 for ca. Flags default to 0 for tests that do not look at them.
struct Tri
{
    int32_t a, b, c;
    int32_t flags = 0;
};

// Fills in positions and faces only; normals, edges and silhouette flags wait for a later Update.
// Indices go in unchecked, which the out-of-range test depends on.
Ptr<Surface> MakeSurface(const std::vector<Vector3>& positions, const std::vector<Tri>& triangles)
{
    Ptr<Surface> surface = new Surface();
    for (const Vector3& p : positions)
    {
        SurfaceVertex vertex;
        vertex.position = p;
        EXPECT_TRUE(surface->vertices.Append(vertex));
    }
    for (const Tri& t : triangles)
    {
        SurfaceFace face;
        face.a = t.a;
        face.b = t.b;
        face.c = t.c;
        face.flags = t.flags;
        EXPECT_TRUE(surface->faces.Append(face));
    }
    return surface;
}

/// Regular octahedron with corners on the axes, faces counter-clockwise from outside.
Ptr<Surface> MakeOctahedron()
{
    const std::vector<Vector3> corners = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                          {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    std::vector<Tri> faces;
    const int32_t ring[4] = {0, 2, 1, 3}; // +x, +y, -x, -y: counter-clockwise about +z
    for (int i = 0; i < 4; ++i)
    {
        const int32_t p = ring[i];
        const int32_t q = ring[(i + 1) % 4];
        // One face above and one below each ring step: i = 0 gives {0, 2, 4} and {2, 0, 5}. The
        // lower one swaps p and q to stay counter-clockwise from outside, so the shared side runs
        // in opposite senses.
        faces.push_back({p, q, 4, 7});
        faces.push_back({q, p, 5, 7});
    }
    return MakeSurface(corners, faces);
}

/// Flat n x n grid of unit squares in the plane z = 0, centred on the origin, facing +z.
Ptr<Surface> MakeSheet(int n)
{
    std::vector<Vector3> points;
    for (int j = 0; j <= n; ++j)
    {
        for (int i = 0; i <= n; ++i)
            points.push_back({i - n / 2.0, j - n / 2.0, 0.0});
    }
    std::vector<Tri> faces;
    for (int j = 0; j < n; ++j)
    {
        for (int i = 0; i < n; ++i)
        {
            // Vertices are stored row by row, n + 1 per row. For n = 2 and i = j = 1 the corners
            // are k00 = 4, k01 = 5, k10 = 7 and k11 = 8.
            const int32_t k00 = j * (n + 1) + i;
            const int32_t k01 = k00 + 1;
            const int32_t k10 = k00 + n + 1;
            const int32_t k11 = k10 + 1;
            // The diagonal k00-k11 stays undrawn: it is side ca of the first triangle (flags 1 | 2
            // = 3) and side ab of the second (flags 2 | 4 = 6).
            faces.push_back({k00, k01, k11, 3});
            faces.push_back({k00, k11, k10, 6});
        }
    }
    return MakeSurface(points, faces);
}

// Sides count 0 = ab, 1 = bc, 2 = ca. The smaller index comes first, so both faces along a side
// give the same key: side 2 of {0, 2, 4} runs from 4 to 0 and yields (0, 4).
std::pair<int32_t, int32_t> SidePair(const SurfaceFace& face, int side)
{
    const int32_t corner[3] = {face.a, face.b, face.c};
    const int32_t from = corner[side];
    const int32_t to = corner[(side + 1) % 3];
    return {std::min(from, to), std::max(from, to)};
}

/// For every vertex pair of the surface, the (face, side) entries that run along it.
std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int>>> SidesByPair(const Surface& s)
{
    // Built from the faces and not from s.edges, so it can check results that depend on the edge
    // list. One entry under a pair means a border, two a shared side.
    std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int>>> sides;
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        for (int side = 0; side < 3; ++side)
            sides[SidePair(s.faces[f], side)].push_back({f, side});
    }
    return sides;
}

// Needs the three silhouette flags to be consecutive bits in the order ab, bc, ca, with
// SilhouetteAB the lowest.
bool SideMarked(const SurfaceFace& face, int side)
{
    return (face.flags & (SurfaceFace::SilhouetteAB << side)) != 0;
}

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST(SurfaceTest, OctahedronNormalsPointOutwardAndVertexNormalsAlongTheCorners)
{
    Ptr<Surface> octahedron = MakeOctahedron();
    octahedron->Update(Surface::UpdateFaceNormals | Surface::UpdateVertexNormals);

    for (const SurfaceFace& face : octahedron->faces)
    {
        const Vector3 centroid =
            (octahedron->vertices[face.a].position + octahedron->vertices[face.b].position +
             octahedron->vertices[face.c].position) /
            3.0;
        // Each face's normal is the direction of its centroid: (±1, ±1, ±1)/√3.
        ExpectNear(face.normal, Normalize(centroid));
        EXPECT_NEAR(std::fabs(face.normal.x), 1.0 / std::sqrt(3.0), Tolerance);
    }
    // The corners have unit length, so position and expected normal coincide: around +x the y and
    // z parts of the four face normals cancel.
    for (const SurfaceVertex& vertex : octahedron->vertices)
        ExpectNear(vertex.normal, vertex.position);
}

TEST(SurfaceTest, DegenerateFacesAndUnusedVerticesGetTheXAxis)
{
    // Face 0 is a proper triangle facing +z; face 1 is collinear; vertex 4 is used by no face; vertices
    // 5 and 6 belong to two opposite faces whose normals cancel.
    Ptr<Surface> surface =
        MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {5, 5, 5}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3}},
                    {{0, 1, 2}, {0, 1, 3}, {5, 6, 7}, {5, 7, 6}});
    surface->Update(Surface::UpdateAll);

    ExpectNear(surface->faces[0].normal, UnitZ);
    ExpectNear(surface->faces[1].normal, UnitX);
    ExpectNear(surface->vertices[4].normal, UnitX);
    // Faces {5, 6, 7} and {5, 7, 6} contribute +z and -z; the zero sum has no direction and must
    // fall back to the x axis.
    ExpectNear(surface->vertices[5].normal, UnitX);
    // Vertex 2 sits on face 0 only.
    ExpectNear(surface->vertices[2].normal, UnitZ);
}

TEST(SurfaceTest, EdgeListIsSortedWithEveryFaceSideOnceAndItsBits)
{
    Ptr<Surface> octahedron = MakeOctahedron();
    octahedron->faces[0].flags = 5; // drawn sides ab and ca only
    octahedron->Update(Surface::UpdateAll);

    const Surface& s = *octahedron;
    ASSERT_EQ(s.edges.count, 3 * s.faces.count);
    for (int32_t i = 1; i < s.edges.count; ++i)
    {
        const bool ordered = s.edges[i - 1].low < s.edges[i].low ||
                             (s.edges[i - 1].low == s.edges[i].low && s.edges[i - 1].high <= s.edges[i].high);
        EXPECT_TRUE(ordered) << "entry " << i;
    }

    // Every (face, side) occurs exactly once, with its pair, its side bit, the face's drawn flag of that
    // side and the reversal bit when the face runs from the larger to the smaller index.
    std::map<std::pair<int32_t, int>, int> seen;
    for (const SurfaceEdge& edge : s.edges)
    {
        ASSERT_GE(edge.face, 0);
        ASSERT_LT(edge.face, s.faces.count);
        const SurfaceFace& face = s.faces[edge.face];
        // 56 = 8 | 16 | 32 selects the side bits, of which exactly one may be set. The drawn flags
        // use 1 | 2 | 4 and the reversal bit is 128.
        const int sideBits = edge.bits & 56;
        ASSERT_TRUE(sideBits == 8 || sideBits == 16 || sideBits == 32) << edge.bits;
        const int side = sideBits == 8 ? 0 : sideBits == 16 ? 1 : 2;
        ++seen[{edge.face, side}];
        EXPECT_EQ(SidePair(face, side), std::make_pair(edge.low, edge.high));
        const int32_t corner[3] = {face.a, face.b, face.c};
        const bool reversed = corner[side] > corner[(side + 1) % 3];
        EXPECT_EQ((edge.bits & 128) != 0, reversed);
        // An entry carries the drawn flag of its own side alone, at its original position: with
        // face flags 5, side 1 gives 0 and side 2 gives 4.
        EXPECT_EQ(edge.bits & 7, face.flags & (1 << side));
        EXPECT_EQ(edge.bits & ~(7 | 56 | 128), 0);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(3 * s.faces.count));

    // A closed mesh: each of the 12 vertex pairs is shared by two faces that run it in opposite senses.
    const auto sides = SidesByPair(s);
    EXPECT_EQ(sides.size(), 12u);
    // Sorting puts the two entries of a pair next to each other, so steps of two visit each pair
    // once: 8 faces give 24 entries for 12 pairs.
    for (int32_t i = 0; i + 1 < s.edges.count; i += 2)
    {
        EXPECT_EQ(s.edges[i].low, s.edges[i + 1].low);
        EXPECT_EQ(s.edges[i].high, s.edges[i + 1].high);
        EXPECT_NE(s.edges[i].face, s.edges[i + 1].face);
        EXPECT_NE(s.edges[i].bits & 128, s.edges[i + 1].bits & 128);
    }
}

struct ViewCase
{
    const char* name;
    Matrix4 view;
    Vector3 eye;      ///< eye point for a perspective view
    bool perspective; ///< else orthographic: looking down -z of the view
};

class SilhouetteTest : public ::testing::TestWithParam<int>
{
};

std::vector<ViewCase> ViewCases()
{
    const Vector3 eye{4.0, -3.0, 2.5};
    // Vectors multiply from the left, so LookAt is applied first and the projection second.
    const Matrix4 perspective = LookAt(eye, {0, 0, 0}, UnitZ) * Perspective(1.0, 1.0, 0.1, 100.0);
    return {
        {"turned", RotationX(0.4) * RotationY(-0.7), {}, false},
        {"turnedOtherWay", RotationZ(2.0) * RotationX(-1.1), {}, false},
        {"perspective", perspective, eye, true},
    };
}

TEST_P(SilhouetteTest, ClosedMeshMarksOnlyEdgesBetweenFrontAndBackFaces)
{
    const ViewCase view = ViewCases()[GetParam()];
    Ptr<Surface> octahedron = MakeOctahedron();
    octahedron->Update(Surface::UpdateAll);
    // Replaces the flags that UpdateAll left for the identity view; normals and edges stay valid
    // because the mesh has not changed.
    octahedron->Update(Surface::UpdateSilhouettes, &view.view);

    const Surface& s = *octahedron;
    std::vector<bool> front(s.faces.count);
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        const SurfaceFace& face = s.faces[f];
        // Facing is worked out without the pass. With an eye point, a face is in front when its
        // normal points towards the eye, and any corner serves for the whole plane. Otherwise the
        // sign of the turned normal's z decides.
        if (view.perspective)
            front[f] = Dot(face.normal, view.eye - s.vertices[face.a].position) > 0.0;
        else
            front[f] = TransformDirection(face.normal, view.view).z > 0.0;
        EXPECT_EQ((face.flags & SurfaceFace::Culled) == 0, front[f]) << view.name << " face " << f;
        EXPECT_EQ(face.flags & SurfaceFace::DrawnEdges, 7);
    }
    int silhouettePairs = 0;
    for (const auto& [pair, entries] : SidesByPair(s))
    {
        ASSERT_EQ(entries.size(), 2u);
        // True when exactly one of the two faces is turned to the viewer. The mark is then
        // expected on both faces, the culled one included.
        const bool silhouette = front[entries[0].first] != front[entries[1].first];
        silhouettePairs += silhouette ? 1 : 0;
        for (const auto& [face, side] : entries)
            EXPECT_EQ(SideMarked(s.faces[face], side), silhouette) << view.name << " face " << face;
    }
    // Seen from a general direction the outline of an octahedron is a hexagon or a square.
    EXPECT_TRUE(silhouettePairs == 4 || silhouettePairs == 6) << silhouettePairs;
}

// Range excludes its end, so this gives 0, 1 and 2; the end has to follow the number of entries in
// ViewCases().
INSTANTIATE_TEST_SUITE_P(Views, SilhouetteTest, ::testing::Range(0, 3));

TEST(SurfaceTest, OpenSheetMarksItsBorderSeenFromTheFrontOnly)
{
    Ptr<Surface> sheet = MakeSheet(2);
    sheet->Update(Surface::UpdateAll); // identity view: looking down -z at the front of the sheet

    const auto sides = SidesByPair(*sheet);
    int border = 0;
    for (const auto& [pair, entries] : sides)
    {
        // A pair with a single face has no neighbour to compare with and counts as outline. The 2
        // x 2 sheet has 4 · 2 = 8 of them.
        const bool isBorder = entries.size() == 1;
        border += isBorder ? 1 : 0;
        for (const auto& [face, side] : entries)
            EXPECT_EQ(SideMarked(sheet->faces[face], side), isBorder);
    }
    EXPECT_EQ(border, 8);
    for (const SurfaceFace& face : sheet->faces)
        EXPECT_EQ(face.flags & SurfaceFace::Culled, 0);

    // From behind every face is culled and a culled face's border is no silhouette.
    const Matrix4 behind = RotationX(3.0);
    sheet->Update(Surface::UpdateSilhouettes, &behind);
    for (const SurfaceFace& face : sheet->faces)
    {
        // With the drawn bits masked out, Culled must be the only flag left, so the border marks
        // of the earlier front view have to be cleared.
        EXPECT_EQ(face.flags & ~SurfaceFace::DrawnEdges, SurfaceFace::Culled);
        EXPECT_NE(face.flags & SurfaceFace::DrawnEdges, 0) << "drawn-edge flags survive the pass";
    }
}

TEST(SurfaceTest, FacesOutsideTheViewOrBehindTheEyeAreCulled)
{
    struct Case
    {
        const char* name;
        Matrix4 view;
    };
    // The sheet spans -1 ... 1 in x and y: shifting it by 3 puts it beyond one side plane; w = -1 puts it
    // behind the eye (and mirrors the winding back to counter-clockwise).
    Matrix4 behind = Scaling({-1.0, 1.0, 1.0});
    // With this element at -1 a point (x, y, 0, 1) becomes (-x, y, 0, -1), which gives all
    // vertices a negative w.
    behind.m[3][3] = -1.0;
    const Case cases[] = {
        {"right", Translation({3, 0, 0})},
        {"left", Translation({-3, 0, 0})},
        {"above", Translation({0, 3, 0})},
        {"below", Translation({0, -3, 0})},
        {"behind", behind},
    };
    for (const Case& c : cases)
    {
        Ptr<Surface> sheet = MakeSheet(2);
        // Leaves out the silhouette pass, so the flags checked below come from the single pass
        // with the case's view.
        sheet->Update(Surface::UpdateAll & ~Surface::UpdateSilhouettes);
        sheet->Update(Surface::UpdateSilhouettes, &c.view);
        for (const SurfaceFace& face : sheet->faces)
            EXPECT_EQ(face.flags & ~SurfaceFace::DrawnEdges, SurfaceFace::Culled) << c.name;
    }
}

TEST(SurfaceTest, SilhouettePassNeedsThreeVerticesAndAFace)
{
    Ptr<Surface> sheet = MakeSheet(1);
    sheet->Update(Surface::UpdateAll);
    // The projected array is shared, so its count serves as a trace: a pass over one of the
    // surfaces below would leave 2 or 3 instead of 4.
    ASSERT_EQ(Surface::ProjectedVertices().count, 4);

    Ptr<Surface> twoVertices = MakeSurface({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1, 7 | SurfaceFace::Culled}});
    Ptr<Surface> noFaces = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    twoVertices->Update(Surface::UpdateSilhouettes);
    noFaces->Update(Surface::UpdateSilhouettes);
    EXPECT_EQ(twoVertices->faces[0].flags, 7 | SurfaceFace::Culled);
    EXPECT_EQ(Surface::ProjectedVertices().count, 4) << "the pass must not have run";
}

TEST(SurfaceTest, FaceIndicesOutsideTheVerticesDoNotBreakTheUpdate)
{
    Ptr<Surface> surface = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 7, -2}});
    // Face 1 names vertices 7 and -2 of a surface that has three. It is expected to end up like a
    // degenerate face: x axis as normal, and culled.
    surface->Update(Surface::UpdateAll);
    ExpectNear(surface->faces[0].normal, UnitZ);
    ExpectNear(surface->faces[1].normal, UnitX);
    ExpectNear(surface->vertices[1].normal, UnitZ);
    EXPECT_NE(surface->faces[1].flags & SurfaceFace::Culled, 0);
}

TEST(SurfaceTest, AddOffsetsIndicesAndPartsAndPlacesThePositions)
{
    Ptr<Surface> target = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    target->texCoords.Resize(3);
    target->texFaces.Resize(1);
    const double white[4] = {1, 1, 1, 1};
    target->parts.Append(SurfacePart(0, 0, 3, 1, L"first", 1, 0, white, white));
    target->Update(Surface::UpdateAll);

    Ptr<Surface> other = MakeSheet(1); // 4 vertices, 2 faces
    other->texCoords.Resize(4);
    other->texFaces.Resize(2);
    other->texFaces[0] = {0, 1, 3};
    other->texFaces[1] = {0, 3, 2};
    SurfacePart part(1, 1, 3, 1, L"second", 0, 1, white, white);
    part.friction = 0.7;
    other->parts.Append(part);

    // Rotation first, then the shift: a quarter turn takes (x, y) to (-y, x), so sheet corner 3 at
    // (0.5, 0.5, 0) lands on (9.5, 0.5, 0).
    const Matrix4 place = RotationZ(std::numbers::pi / 2) * Translation({10, 0, 0});
    ASSERT_TRUE(target->Add(*other, place));

    const Surface& s = *target;
    ASSERT_EQ(s.vertices.count, 7);
    ASSERT_EQ(s.faces.count, 3);
    ASSERT_EQ(s.texCoords.count, 7);
    ASSERT_EQ(s.texFaces.count, 3);
    ASSERT_EQ(s.parts.count, 2);
    for (int32_t i = 0; i < 4; ++i)
    {
        const Vector3 p = other->vertices[i].position;
        ExpectNear(s.vertices[3 + i].position, {10.0 - p.y, p.x, p.z});
    }
    for (int32_t f = 0; f < 2; ++f)
    {
        EXPECT_EQ(s.faces[1 + f].a, other->faces[f].a + 3);
        EXPECT_EQ(s.faces[1 + f].b, other->faces[f].b + 3);
        EXPECT_EQ(s.faces[1 + f].c, other->faces[f].c + 3);
        EXPECT_EQ(s.faces[1 + f].flags & 7, other->faces[f].flags);
        EXPECT_EQ(s.texFaces[1 + f].a, other->texFaces[f].a + 3);
        EXPECT_EQ(s.texFaces[1 + f].c, other->texFaces[f].c + 3);
    }
    // Start positions move by what the target held before, vertex 1 + 3 = 4 and face 1 + 1 = 2,
    // while the part's counts stay.
    EXPECT_EQ(s.parts[1].firstVertex, 4);
    EXPECT_EQ(s.parts[1].firstFace, 2);
    EXPECT_EQ(s.parts[1].vertexCount, 3);
    EXPECT_EQ(s.parts[1].friction, 0.7);
    EXPECT_TRUE(s.parts[1].ShaderNameEquals(L"second"));
    EXPECT_EQ(s.parts[0].firstVertex, 0);
    // Derived data is recomputed for the whole: the sheet still faces +z after a turn about z.
    EXPECT_EQ(s.edges.count, 9);
    ExpectNear(s.faces[2].normal, UnitZ);
    ExpectNear(s.vertices[4].normal, UnitZ);
}

TEST(SurfaceTest, AddingAnEmptySurfaceOrItselfKeepsTheIndicesRight)
{
    Ptr<Surface> target = MakeSheet(1);
    target->Update(Surface::UpdateAll);
    const Surface before(*target);

    const Surface empty;
    ASSERT_TRUE(target->Add(empty, Translation({5, 5, 5})));
    ASSERT_EQ(target->vertices.count, before.vertices.count);
    ASSERT_EQ(target->faces.count, before.faces.count);
    for (int32_t i = 0; i < before.faces.count; ++i)
        EXPECT_EQ(target->faces[i].c, before.faces[i].c);

    // The arrays being extended are also the source, so the counts before the call must decide how
    // much is added: 4 + 4 vertices and 2 + 2 faces, where face 3 is face 1 shifted by 4.
    ASSERT_TRUE(target->Add(*target, Translation({0, 0, 1})));
    ASSERT_EQ(target->vertices.count, 8);
    ASSERT_EQ(target->faces.count, 4);
    EXPECT_EQ(target->faces[3].a, before.faces[1].a + 4);
    ExpectNear(target->vertices[7].position, before.vertices[3].position + UnitZ);
}

TEST(SurfaceTest, CopyTakesAllSixArrays)
{
    Ptr<Surface> sheet = MakeSheet(1);
    sheet->texCoords.Resize(2);
    sheet->texCoords[1] = {0.25, 0.75};
    sheet->texFaces.Resize(2);
    sheet->texFaces[1] = {1, 2, 3};
    sheet->parts.Resize(1);
    sheet->Update(Surface::UpdateAll);
    const int32_t live = Surface::LiveCount();

    const Surface copy(*sheet);
    EXPECT_EQ(Surface::LiveCount(), live + 1);
    // The reference count belongs to the object and not to its contents: the copy starts at 0
    // although a Ptr holds the source.
    EXPECT_EQ(copy.refCount, 0);
    ASSERT_EQ(copy.vertices.count, 4);
    ASSERT_EQ(copy.edges.count, 6);
    EXPECT_EQ(copy.faces[1].c, sheet->faces[1].c);
    EXPECT_EQ(copy.texCoords[1].v, 0.75);
    EXPECT_EQ(copy.texFaces[1].c, 3);
    EXPECT_EQ(copy.parts.count, 1);
    EXPECT_EQ(copy.edges[5].face, sheet->edges[5].face);
    EXPECT_NE(copy.vertices.data, sheet->vertices.data);
}

TEST(SurfaceTest, FaceMarks)
{
    Ptr<Surface> sheet = MakeSheet(2); // 8 faces
    sheet->SetFaceMarks(3);
    for (const SurfaceFace& face : sheet->faces)
        EXPECT_EQ(face.mark, 3);

    // Pairs (face of A, face of B) as a collision query lists them.
    Array<int32_t> hits;
    for (int32_t v : {0, 5, 1, 6, 2, 99, -4, 7})
        hits.Append(v);

    struct Case
    {
        int32_t start, step;
        std::vector<int32_t> marked;
    };
    // Starting at -1 with step 2 visits positions -1, 1, 3, 5 and 7, hence the same faces as
    // starting at 1. A negative step and a start at the end, 8, mark nothing.
    const Case cases[] = {
        {0, 2, {0, 1, 2}},  // the faces of A; -4 is skipped
        {1, 2, {5, 6, 7}},  // the faces of B; 99 is outside the surface
        {-1, 2, {5, 6, 7}}, // entries before the array are skipped
        {0, 0, {}},         // no step: nothing, and no endless loop
        {3, -1, {}},        {8, 1, {}},
    };
    for (const Case& c : cases)
    {
        sheet->SetFaceMarks(0);
        sheet->MarkFaces(1, &hits, c.start, c.step);
        for (int32_t f = 0; f < sheet->faces.count; ++f)
        {
            const bool expected = std::find(c.marked.begin(), c.marked.end(), f) != c.marked.end();
            EXPECT_EQ(sheet->faces[f].mark, expected ? 1 : 0) << "start " << c.start << " face " << f;
        }
    }
    // The last case marked nothing, so face 0 still holds 0, and a null array must leave it so.
    sheet->MarkFaces(2, nullptr, 0, 1);
    EXPECT_EQ(sheet->faces[0].mark, 0);
}

TEST(SurfaceTest, ScratchArrayLivesWithTheSurfaces)
{
    // Needs the surfaces of earlier tests to be gone, or the static scratch array would still be
    // allocated.
    ASSERT_EQ(Surface::LiveCount(), 0) << "a surface outlived its test";
    EXPECT_EQ(Surface::ProjectedVertices().capacity, 0);
    {
        Ptr<Surface> sheet = MakeSheet(14); // 225 vertices
        EXPECT_EQ(Surface::LiveCount(), 1);
        EXPECT_GE(Surface::ProjectedVertices().capacity, Surface::MinimumScratchCapacity);
        sheet->Update(Surface::UpdateAll);
        EXPECT_EQ(Surface::ProjectedVertices().count, 225);
        // Without a view argument the pass projects with the identity, so the last vertex keeps
        // its position and gets w = 1.
        const Vector4 projected = Surface::ProjectedVertices()[224];
        EXPECT_EQ(projected, Vector4(sheet->vertices[224].position, 1.0));
    }
    // The Ptr released the only surface at the end of the block; with the last one gone, the
    // scratch memory has to go too.
    EXPECT_EQ(Surface::LiveCount(), 0);
    EXPECT_EQ(Surface::ProjectedVertices().capacity, 0);
    EXPECT_EQ(Surface::ProjectedVertices().data, nullptr);

    const Surface again;
    EXPECT_GE(Surface::ProjectedVertices().capacity, Surface::MinimumScratchCapacity);
}
