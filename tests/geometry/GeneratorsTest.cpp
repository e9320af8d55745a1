/*
 * Builds surfaces with the generators and measures the result instead of comparing vertex lists. A
 * table of shapes goes through one parameterised test that counts vertices, texture coordinates
 * and faces; closed shapes are then checked for matched edges, enclosed volume and outward
 * normals. The expected volumes are those of the faceted solids, not of the smooth shapes. Single
 * tests cover box placement, edge flags, superellipsoids, rejected arguments, facing faces and
 * extrusion, where the edge check and the signed volume serve again.
 */
#include "geometry/Generators.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>

namespace
{

/// Vertices at the same place (to 1e-9 m) get one id, so that sides with their own vertices still
/// meet. Closed and consistently wound means: every directed edge occurs once and its reverse once.
struct EdgeCheck
{
    int unmatched = 0;  ///< directed edges without their reverse
    int repeated = 0;   ///< directed edges that occur more than once
    // Counted apart because the edge counts can miss such a face: with the places a, a, b its
    // edges are a-a, a-b and b-a, and each finds its reverse.
    int degenerate = 0; ///< faces with two corners at one place
};

EdgeCheck CheckClosed(const Surface& surface)
{
    std::map<std::tuple<long long, long long, long long>, int> ids;
    std::vector<int> idOf(surface.vertices.count);
    for (int32_t i = 0; i < surface.vertices.count; ++i)
    {
        const Vector3& p = surface.vertices[i].position;
        const auto key =
            std::make_tuple(std::llround(p.x * 1e9), std::llround(p.y * 1e9), std::llround(p.z * 1e9));
        // The size is read before the insertion, so new places get 0, 1, 2 and so on, while a
        // known place keeps its id. The 24 vertices of a unit box share 8 ids.
        idOf[i] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
    }
    std::map<std::pair<int, int>, int> directed;
    EdgeCheck check;
    for (const SurfaceFace& face : surface.faces)
    {
        const int v[3] = {idOf[face.a], idOf[face.b], idOf[face.c]};
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0])
            ++check.degenerate;
        for (int e = 0; e < 3; ++e)
            ++directed[{v[e], v[(e + 1) % 3]}];
    }
    for (const auto& [edge, uses] : directed)
    {
        if (uses > 1)
            ++check.repeated;
        // Looked up with count, because operator[] would insert the missing reverse into the map
        // that is being walked.
        if (!directed.count({edge.second, edge.first}))
            ++check.unmatched;
    }
    return check;
}

/// Σ a·(b × c)/6 over the faces: the enclosed volume (m³), positive when the faces wind outwards.
double SignedVolume(const Surface& surface)
{
    // Each term is six times the signed volume of the tetrahedron from the origin to one face. For
    // the centred unit box each of the 12 faces contributes 1/12, together 1. The result is a
    // volume only when the surface is closed.
    double sum = 0.0;
    for (const SurfaceFace& face : surface.faces)
    {
        sum += Dot(surface.vertices[face.a].position,
                   Cross(surface.vertices[face.b].position, surface.vertices[face.c].position));
    }
    return sum / 6.0;
}

/// Area of a regular polygon of n corners on a circle of radius r.
double PolygonArea(int n, double r)
{
    return 0.5 * n * r * r * std::sin(2.0 * std::numbers::pi / n);
}

// Compares the end of the newest line, so anything the log puts before the message does not
// matter. It has to follow the tested call directly, since a later line would take its place.
bool LastLogLineIs(const std::string& text)
{
    const int32_t n = LogLineCount();
    return n > 0 && LogLine(n - 1).ends_with(text);
}

// The ASSERT leaves only this helper when the part count is wrong; the calling test goes on.
void ExpectOneWholePart(const Surface& surface)
{
    ASSERT_EQ(surface.parts.count, 1);
    const SurfacePart& part = surface.parts[0];
    EXPECT_EQ(part.firstVertex, 0);
    EXPECT_EQ(part.firstFace, 0);
    EXPECT_EQ(part.vertexCount, surface.vertices.count);
    EXPECT_EQ(part.faceCount, surface.faces.count);
    EXPECT_TRUE(part.ShaderNameEquals(L"default"));
    EXPECT_EQ(part.hidden, 0);
    EXPECT_EQ(part.sharesTransform, 1);
    EXPECT_EQ(part.customDraw, -1);
}

// The generator call is stored as a function, so the surface is built inside the test and not
// while the tests are being registered.
struct ShapeCase
{
    const char* name;
    std::function<Ptr<Surface>()> make;
    // Each side of a box has its own vertices: 2 x 3 x 4 cells give grids of 3 * 4 = 12, 4 * 5 =
    // 20 and 5 * 3 = 15, each twice, so 94.
    int vertices;
    // Round shapes have one column more than segments, because the texture begins and ends at the
    // same seam: OpenCylinder has 2 * 16 = 32 vertices but 2 * 17 = 34 texture coordinates.
    int texCoords;
    // Two triangles per cell and one per segment on each cap: CappedCone has 2 * 3 * 16 = 96 side
    // faces and 2 * 16 = 32 cap faces.
    int faces;
    bool closed;
    double volume; ///< exact polyhedral volume (m³); 0 for open shapes
};

void PrintTo(const ShapeCase& shape, std::ostream* out)
{
    *out << shape.name;
}

class GeneratedShape : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(GeneratedShape, CountsClosednessAndOutwardWinding)
{
    const ShapeCase& shape = GetParam();
    const Ptr<Surface> surface = shape.make();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->vertices.count, shape.vertices);
    EXPECT_EQ(surface->texCoords.count, shape.texCoords);
    EXPECT_EQ(surface->faces.count, shape.faces);
    EXPECT_EQ(surface->texFaces.count, shape.faces);
    ExpectOneWholePart(*surface);
    for (const SurfaceTexFace& t : surface->texFaces)
    {
        for (const int32_t index : {t.a, t.b, t.c})
        {
            ASSERT_GE(index, 0);
            ASSERT_LT(index, surface->texCoords.count);
        }
    }
    // An open shape has rim edges without a reverse and encloses no volume, so the checks below do
    // not apply.
    if (!shape.closed)
        return;
    const EdgeCheck check = CheckClosed(*surface);
    EXPECT_EQ(check.unmatched, 0);
    EXPECT_EQ(check.repeated, 0);
    EXPECT_EQ(check.degenerate, 0);
    EXPECT_NEAR(SignedVolume(*surface), shape.volume, 1e-9 * std::fabs(shape.volume));
    // Convex and centred: every face normal points away from the origin.
    for (const SurfaceFace& face : surface->faces)
        EXPECT_GT(Dot(face.normal, surface->vertices[face.a].position), 0.0);
}

// For 4 segments, 2 rings and r = 1 both bands have height 1 and the areas 0 and 2, so each adds
// 1/3 * (0 + 2 + 0) = 2/3. The sum 4/3 is the volume of the regular octahedron.
double SphereVolume(int segments, int rings, double r)
{
    // Bands between neighbouring rings are frustums of regular polygons; the end bands are pyramids.
    double volume = 0.0;
    for (int i = 0; i < rings; ++i)
    {
        const double lower = i * std::numbers::pi / rings - std::numbers::pi / 2;
        const double upper = (i + 1) * std::numbers::pi / rings - std::numbers::pi / 2;
        const double a1 = PolygonArea(segments, r * std::cos(lower));
        const double a2 = PolygonArea(segments, r * std::cos(upper));
        const double h = r * (std::sin(upper) - std::sin(lower));
        volume += h / 3.0 * (a1 + a2 + std::sqrt(a1 * a2));
    }
    return volume;
}

// Sphere has 7 bands, so 6 inner circles of 12 vertices and 2 poles make 74 vertices; the 5 middle
// bands have 24 faces each and the 2 end bands 12 each, together 144. Ellipsoid has exponent 2 and
// is the unit polyhedron stretched by 1, 2 and 3, hence the factor 6.
INSTANTIATE_TEST_SUITE_P(
    Generators, GeneratedShape,
    ::testing::Values(
        ShapeCase{"UnitBox", [] { return CreateBoxSurface(1, 1, 1, 1, 1, 1, true); }, 24, 24, 12, true, 1.0},
        ShapeCase{"SubdividedBox", [] { return CreateBoxSurface(2, 3, 4, 2, 3, 4, false); },
                  2 * (12 + 20 + 15), 2 * (12 + 20 + 15), 4 * (6 + 12 + 8), true, 24.0},
        ShapeCase{"OpenCylinder", [] { return CreateConeSurface(1, 1, 1, 16, 1, false, false, true); }, 32,
                  34, 32, false, 0.0},
        ShapeCase{"CappedCone", [] { return CreateConeSurface(0.5, 1.5, 2, 16, 3, true, true, true); },
                  16 * 4 + 34, 17 * 4 + 4 * 17, 2 * 3 * 16 + 32, true,
                  2.0 / 3.0 *
                      (PolygonArea(16, 0.5) + PolygonArea(16, 1.5) +
                       std::sqrt(PolygonArea(16, 0.5) * PolygonArea(16, 1.5)))},
        ShapeCase{"UnitCylinder", [] { return CreateConeSurface(1, 1, 1, 16, 1, true, true, true); }, 66, 102,
                  64, true, PolygonArea(16, 1.0)},
        ShapeCase{"Sphere", [] { return CreateSphereSurface(2.0, 12, 7, true); }, 2 + 6 * 12, 8 * 13,
                  2 * 12 * 6, true, SphereVolume(12, 7, 2.0)},
        ShapeCase{"Ellipsoid", [] { return CreateEllipsoidSurface(1, 2, 3, 2, 10, 5, false); }, 2 + 4 * 10,
                  6 * 11, 2 * 10 * 4, true, SphereVolume(10, 5, 1.0) * 6.0}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(Generators, BoxSidesSpanTheirHalfSizes)
{
    const Ptr<Surface> box = CreateBoxSurface(2, 4, 6, 1, 2, 3, true);
    ASSERT_TRUE(box);
    for (const SurfaceVertex& v : box->vertices)
    {
        // Every vertex lies on the surface of the box and inside its bounds.
        const bool onSide = std::fabs(std::fabs(v.position.x) - 1) < 1e-12 ||
                            std::fabs(std::fabs(v.position.y) - 2) < 1e-12 ||
                            std::fabs(std::fabs(v.position.z) - 3) < 1e-12;
        EXPECT_TRUE(onSide);
        EXPECT_LE(std::fabs(v.position.x), 1 + 1e-12);
        EXPECT_LE(std::fabs(v.position.y), 2 + 1e-12);
        EXPECT_LE(std::fabs(v.position.z), 3 + 1e-12);
    }
    // The top side comes first: its first vertex is corner c0 and its texture runs (0, 0) ... (1, 1).
    EXPECT_EQ(box->vertices[0].position, Vector3(-1, -2, 3));
    EXPECT_DOUBLE_EQ(box->texCoords[0].u, 0.0);
    EXPECT_DOUBLE_EQ(box->texCoords[0].v, 0.0);
    // One cell along x and two along y make 2 x 3 grid vertices, so the top side occupies the
    // indices 0 to 5.
    const int topLast = (1 + 1) * (2 + 1) - 1;
    EXPECT_EQ(box->vertices[topLast].position, Vector3(1, 2, 3));
    EXPECT_DOUBLE_EQ(box->texCoords[topLast].u, 1.0);
    EXPECT_DOUBLE_EQ(box->texCoords[topLast].v, 1.0);
}

TEST(Generators, EdgeOptionHidesCellDiagonals)
{
    const Ptr<Surface> withEdges = CreateBoxSurface(1, 1, 1, 2, 2, 2, true);
    const Ptr<Surface> without = CreateBoxSurface(1, 1, 1, 2, 2, 2, false);
    ASSERT_TRUE(withEdges && without);
    for (int32_t f = 0; f < withEdges->faces.count; ++f)
    {
        // Faces come in pairs, one pair per cell. 3 is bits 0 and 1, 6 is bits 1 and 2, so the
        // even face leaves out bit 2 and the odd face bit 0: the diagonal they share.
        EXPECT_EQ(withEdges->faces[f].flags & SurfaceFace::DrawnEdges, f % 2 == 0 ? 3 : 6);
        EXPECT_EQ(without->faces[f].flags & SurfaceFace::DrawnEdges, 0);
    }
    // Cap faces draw their rim edge only.
    const Ptr<Surface> cone = CreateConeSurface(1, 1, 1, 8, 1, true, true, true);
    ASSERT_TRUE(cone);
    // The side comes first with 2 * 8 * 1 = 16 faces, so the caps begin at face 16.
    for (int32_t f = 16; f < cone->faces.count; ++f)
        EXPECT_EQ(cone->faces[f].flags & SurfaceFace::DrawnEdges, 2);
}

TEST(Generators, SuperellipsoidVerticesLieOnTheirSurface)
{
    for (const double p : {2.0, 4.0, 10.0})
    {
        const Ptr<Surface> shape = CreateEllipsoidSurface(1.0, 2.0, 0.5, p, 16, 9, true);
        ASSERT_TRUE(shape);
        for (const SurfaceVertex& v : shape->vertices)
        {
            const double level = std::pow(std::fabs(v.position.x / 1.0), p) +
                                 std::pow(std::fabs(v.position.y / 2.0), p) +
                                 std::pow(std::fabs(v.position.z / 0.5), p);
            EXPECT_NEAR(level, 1.0, 1e-9) << "p = " << p;
        }
    }
    const Ptr<Surface> sphere = CreateSphereSurface(1.5, 20, 11, false);
    ASSERT_TRUE(sphere);
    for (const SurfaceVertex& v : sphere->vertices)
        EXPECT_NEAR(Length(v.position), 1.5, 1e-12);
}

TEST(Generators, ArgumentsThatMakeNoShapeFailWithALogLine)
{
    struct FailCase
    {
        std::function<Ptr<Surface>()> make;
        const char* message;
    };
    // Zero and negative counts, a zero exponent, and 2^20 by 2^20 cells, which is more than a
    // 32-bit count can hold. The sphere row expects the ellipsoid's message, since the failure is
    // logged under that name.
    const FailCase cases[] = {
        {[] { return CreateBoxSurface(1, 1, 1, 0, 1, 1, true); }, "... CreateBoxSurface failed"},
        {[] { return CreateBoxSurface(1, 1, 1, 1 << 20, 1 << 20, 1, true); }, "... CreateBoxSurface failed"},
        {[] { return CreateConeSurface(1, 1, 1, 0, 1, true, true, true); }, "... CreateConeSurface failed"},
        {[] { return CreateConeSurface(1, 1, 1, 8, -1, true, true, true); }, "... CreateConeSurface failed"},
        {[] { return CreateEllipsoidSurface(1, 1, 1, 0.0, 8, 4, true); },
         "... CreateEllipsoidSurface failed"},
        {[] { return CreateSphereSurface(1, 8, 0, true); }, "... CreateEllipsoidSurface failed"},
    };
    for (const FailCase& c : cases)
    {
        EXPECT_FALSE(c.make());
        EXPECT_TRUE(LastLogLineIs(c.message)) << c.message;
    }
}

TEST(Generators, FacingSurfaceKeepsTheFacesTurnedAgainstTheDirection)
{
    const Ptr<Surface> box = CreateBoxSurface(1, 1, 1, 1, 1, 1, true);
    ASSERT_TRUE(box);
    const Matrix4 shift = Translation({5, 0, 0});

    // With a zero direction no face is turned against it, yet all of them are kept.
    const Ptr<Surface> all = CreateFacingSurface(box.get(), {0, 0, 0}, nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->faces.count, box->faces.count);
    EXPECT_EQ(all->vertices.count, box->vertices.count);

    // The -x side has the dot product -3 with this direction and stays; the other sides give 0 or
    // 3 and are dropped. The direction need not have unit length.
    const Ptr<Surface> side = CreateFacingSurface(box.get(), {3, 0, 0}, &shift);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->vertices.count, box->vertices.count);
    ASSERT_EQ(side->faces.count, 2);
    ExpectOneWholePart(*side);
    for (const SurfaceFace& face : side->faces)
    {
        EXPECT_NEAR(face.normal.x, -1.0, 1e-12);
        EXPECT_NEAR(side->vertices[face.a].position.x, 4.5, 1e-12);
    }
    EXPECT_FALSE(CreateFacingSurface(nullptr, {1, 0, 0}, nullptr));
}

/// A square sheet of two triangles facing +z, with its edge list.
Ptr<Surface> Sheet()
{
    Ptr<Surface> sheet = new Surface;
    const Vector3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const Vector3& p : corners)
    {
        SurfaceVertex v;
        v.position = p;
        sheet->vertices.Append(v);
    }
    // Both faces wind counterclockwise seen from +z and share the diagonal as 2-0 and 0-2, so only
    // the four outer edges lack a reverse.
    SurfaceFace a;
    a.a = 0, a.b = 1, a.c = 2;
    SurfaceFace b;
    b.a = 0, b.b = 2, b.c = 3;
    sheet->faces.Append(a);
    sheet->faces.Append(b);
    sheet->Update(Surface::UpdateAll);
    return sheet;
}

TEST(Generators, ExtrusionClosesAnOpenSheetIntoASolid)
{
    const Ptr<Surface> sheet = Sheet();
    // Pushed against its normal, the sheet is the lid and the reversed copy the floor: volume 1 x 1 x 2.
    const Ptr<Surface> solid = ExtrudeSurface(sheet.get(), {0, 0, -2}, true, true);
    ASSERT_TRUE(solid);
    EXPECT_NE(solid.get(), sheet.get());
    EXPECT_EQ(sheet->faces.count, 2);
    EXPECT_EQ(solid->vertices.count, 8);
    // Two lid faces, two floor faces and two wall faces for each of the four outer edges.
    EXPECT_EQ(solid->faces.count, 2 + 2 + 4 * 2);
    ExpectOneWholePart(*solid);
    const EdgeCheck check = CheckClosed(*solid);
    EXPECT_EQ(check.unmatched, 0);
    EXPECT_EQ(check.repeated, 0);
    EXPECT_NEAR(SignedVolume(*solid), 2.0, 1e-12);

    // Without the cap the floor stays open; in place, the source itself grows.
    const Ptr<Surface> open = ExtrudeSurface(sheet.get(), {0, 0, -1}, false, false);
    ASSERT_EQ(open.get(), sheet.get());
    EXPECT_EQ(sheet->faces.count, 2 + 8);
    // These are the lower wall edges, whose reverses would belong to the floor faces.
    EXPECT_EQ(CheckClosed(*sheet).unmatched, 4);
}

TEST(Generators, ExtrudedTriangleIsAClosedPrism)
{
    Ptr<Surface> triangle = new Surface;
    for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{2, 0, 0}, Vector3{0, 1, 0}})
    {
        SurfaceVertex v;
        v.position = p;
        triangle->vertices.Append(v);
    }
    SurfaceFace f;
    f.a = 0, f.b = 1, f.c = 2;
    triangle->faces.Append(f);
    triangle->Update(Surface::UpdateAll);

    const Ptr<Surface> prism = ExtrudeSurface(triangle.get(), {0, 0, -0.5}, true, true);
    ASSERT_TRUE(prism);
    EXPECT_EQ(prism->faces.count, 8);
    const EdgeCheck check = CheckClosed(*prism);
    EXPECT_EQ(check.unmatched, 0);
    EXPECT_EQ(check.repeated, 0);
    // Base area 2 * 1 / 2 = 1, height 0.5.
    EXPECT_NEAR(SignedVolume(*prism), 1.0 * 0.5, 1e-12);
    EXPECT_FALSE(ExtrudeSurface(nullptr, {0, 0, 1}, true, true));
}

} // namespace
