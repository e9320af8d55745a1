/*
 * Exercises the functions that turn a mesh collision into curves, filled surfaces and cut faces,
 * checking them against geometry worked out by hand. A query's Run records the face pairs that
 * meet; from there one path collects points, chains them into loops and fills the loops, while the
 * other cuts one mesh's faces and marks those inside the other mesh. The points, segments, hits
 * and fragment lists are static members of CollisionQuery, shared by all queries. A test therefore
 * fills them itself before reading them, and reads them before anything else overwrites them.
 */
#include "body/IntersectionTools.h"

#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "body/Primitives.h"
#include "foundation/Math.h"
#include "geometry/Generators.h"
#include "geometry/Mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

Vector3 Place(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

// Wraps a surface in a mesh standing at the given placement. The placement goes to SetSurface by
// address, so two meshes in different places need only two calls with different matrices.
Ptr<Mesh> MeshOf(const Ptr<Surface>& surface, const Matrix4& placement)
{
    Ptr<Mesh> mesh = new Mesh;
    mesh->SetSurface(surface.get(), 0.5, 10, &placement);
    return mesh;
}

/// Loose triangles given corner by corner.
Ptr<Surface> TriangleSoup(const std::vector<Vector3>& corners)
{
    Ptr<Surface> surface = new Surface;
    // Corners are taken in threes and a remainder is dropped: 7 corners give 2 faces. Vertices are
    // never shared between faces, so a vertex index equals the corner's index in the input.
    for (size_t i = 0; i + 2 < corners.size(); i += 3)
    {
        SurfaceFace face;
        face.a = static_cast<int32_t>(i);
        face.b = static_cast<int32_t>(i + 1);
        face.c = static_cast<int32_t>(i + 2);
        for (size_t k = 0; k < 3; ++k)
            surface->vertices.Append(SurfaceVertex{corners[i + k], Vector3()});
        surface->faces.Append(face);
    }
    surface->Update(Surface::UpdateAll);
    return surface;
}

/// Rotation that turns the unit box's body diagonal (1, 1, 1) upright: its corner (-, -, -) points down.
Matrix4 CornerDown()
{
    // Products apply their left factor first. Turning by -45 degrees about z brings (1, 1, 1) to
    // (sqrt 2, 0, 1), in the xz plane; that leans atan(sqrt 2), about 54.7 degrees, from z, which
    // the turn about y takes away. In the other order the diagonal would not end upright.
    return RotationZ(-std::numbers::pi / 4.0) * RotationY(-std::atan(std::numbers::sqrt2));
}

void SetPoints(const std::vector<Vector3>& points)
{
    // The list is shared, so points left by an earlier test or case have to go first; otherwise
    // the indices in the segments would refer to the wrong points.
    CollisionQuery::Points().Resize(0, false);
    for (const Vector3& p : points)
        CollisionQuery::Points().Append(p);
}

// ---------------------------------------------------------------------------------------------------
// Loops and the surface that fills them

struct LoopCase
{
    const char* name;
    Ptr<Surface> a;
    Ptr<Surface> b;
    // Only b is moved. Mesh a keeps the identity placement, so the levels are heights in the world
    // and in a's own frame alike.
    Matrix4 placementB;
    std::vector<double> levels; ///< height of each loop's plane, one loop per level (m)
    bool throughImpactQuery;    ///< chain through ImpactPointAndNormal's extra flag
};

TEST(IntersectionToolsTest, LoopsAreClosedChainsAndEachGetsOneFan)
{
    // The unit cube's half diagonal is sqrt(3)/2, so a centre at 0.3 + sqrt(3)/2 puts its lowest
    // corner at z = 0.3, which is 0.2 below the slab's top at 0.5. The post is 3 m high around z =
    // 0.05 and spans -1.45 to 1.55, passing both faces at 0.5 and -0.5.
    const LoopCase cases[] = {
        // A corner of a cube 0.2 m deep into the top face (z = 0.5) of a flat box.
        {"corner poking through a face",
         CreateBoxSurface(4.0, 4.0, 1.0, 1, 1, 1, true),
         CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true),
         CornerDown() * RotationZ(0.2) * Translation({0.31, 0.17, 0.3 + std::sqrt(3.0) / 2.0}),
         {0.5},
         false},
        // A post right through a slab: out at the top and the bottom.
        {"box pushed through a box",
         CreateBoxSurface(2.0, 2.0, 1.0, 1, 1, 1, true),
         CreateBoxSurface(0.6, 0.6, 3.0, 1, 1, 1, true),
         RotationZ(0.3) * Translation({0.13, -0.07, 0.05}),
         {0.5, -0.5},
         true},
    };
    for (const LoopCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Ptr<Mesh> a = MeshOf(c.a, Matrix4());
        const Ptr<Mesh> b = MeshOf(c.b, c.placementB);
        CollisionQuery query(a.get(), b.get());
        ASSERT_GT(query.Run(), 0);
        // Both branches must leave the same kind of result in the shared lists, since the checks
        // below don't ask which one ran. The explicit branch needs the points collected before
        // they can be chained.
        if (c.throughImpactQuery)
        {
            Vector3 point;
            Vector3 normal;
            ASSERT_TRUE(query.ImpactPointAndNormal(nullptr, nullptr, point, normal, true, true));
        }
        else
        {
            query.CollectIntersectionPoints();
            ChainIntersectionLoops();
        }
        const Array<IntersectionSegment>& segments = CollisionQuery::Segments();
        const Array<Vector3>& points = CollisionQuery::Points();
        // A closed loop in a plane needs at least three segments to enclose an area.
        ASSERT_GT(segments.count, 2);

        // Runs of consecutive numbers 0, 1, ...; each run a chain that closes on its start, in the
        // plane of one level.
        std::set<size_t> levelsSeen;
        std::vector<int32_t> runStarts;
        for (int32_t i = 0; i < segments.count; ++i)
        {
            const IntersectionSegment& s = segments[i];
            if (i == 0 || s.loop != segments[i - 1].loop)
            {
                // The number of runs found so far is the number the next loop must have. With loop
                // numbers 0, 0, 0, 1, 1 the starts become 0 and 3; a skipped or returning number
                // fails here.
                ASSERT_EQ(s.loop, static_cast<int32_t>(runStarts.size()));
                runStarts.push_back(i);
            }
            else
                EXPECT_EQ(s.first, segments[i - 1].second) << "segment " << i;
        }
        ASSERT_EQ(runStarts.size(), c.levels.size());
        // An end marker, so that the last loop also ends where the next entry says: starts 0 and 3
        // with five segments become 0, 3, 5.
        runStarts.push_back(segments.count);
        for (size_t loop = 0; loop + 1 < runStarts.size(); ++loop)
        {
            const int32_t first = runStarts[loop];
            const int32_t last = runStarts[loop + 1] - 1;
            // Compares point indices, not positions: the loop has to come back to the very same
            // entry of the point list, not merely near it.
            EXPECT_EQ(segments[last].second, segments[first].first) << "loop " << loop << " closes";
            const double z = points[segments[first].first].z;
            const auto level = std::find_if(c.levels.begin(), c.levels.end(),
                                            [&](double l) { return std::fabs(l - z) < 1e-9; });
            // Has to stop the test on failure, because the index computed next would otherwise
            // name a level that does not exist.
            ASSERT_NE(level, c.levels.end());
            levelsSeen.insert(static_cast<size_t>(level - c.levels.begin()));
            for (int32_t i = first; i <= last; ++i)
                EXPECT_NEAR(points[segments[i].second].z, z, 1e-9);
        }
        // The search above would accept two loops at one height. Counting distinct levels rules
        // that out, and the loops may still come in either order.
        EXPECT_EQ(levelsSeen.size(), c.levels.size()) << "one loop per level";

        // One fan per loop: a face (centre, first, second) per segment around the mean of its ends.
        const Ptr<Surface> fill = BuildIntersectionSurface();
        ASSERT_TRUE(fill);
        ASSERT_EQ(fill->faces.count, segments.count);
        // The fill keeps the points at their own indices and appends one centre per loop. With 10
        // points and 2 loops the centres are vertices 10 and 11, which is how the fans are found
        // below.
        ASSERT_EQ(fill->vertices.count, points.count + static_cast<int32_t>(c.levels.size()));
        for (size_t loop = 0; loop + 1 < runStarts.size(); ++loop)
        {
            const int32_t centre = points.count + static_cast<int32_t>(loop);
            Vector3 mean;
            for (int32_t i = runStarts[loop]; i < runStarts[loop + 1]; ++i)
            {
                EXPECT_EQ(fill->faces[i].a, centre);
                EXPECT_EQ(fill->faces[i].b, segments[i].first);
                EXPECT_EQ(fill->faces[i].c, segments[i].second);
                mean += points[segments[i].first] + points[segments[i].second];
            }
            // Each segment added two ends, hence twice the segment count. As the chain is closed,
            // every point of it is counted once as an end and once as a start, so all weigh the
            // same.
            mean /= 2.0 * (runStarts[loop + 1] - runStarts[loop]);
            EXPECT_NEAR(Length(fill->vertices[centre].position - mean), 0.0, 1e-12);
        }
        // Two loops still give a single part, which spans all faces and vertices.
        ASSERT_EQ(fill->parts.count, 1);
        EXPECT_TRUE(fill->parts[0].ShaderNameEquals(L"deformation"));
        EXPECT_EQ(fill->parts[0].faceCount, fill->faces.count);
        EXPECT_EQ(fill->parts[0].vertexCount, fill->vertices.count);
    }
}

TEST(IntersectionToolsTest, ChainingJoinsOnlyEndsWithinFiveCentimetresNearestFirst)
{
    CollisionQuery query;
    // In the first case point 1 at x = 1 and point 2 at x = 1.04 are 4 cm apart, so segment (3, 2)
    // is turned to (2, 3) and stays in loop 0; the two points keep separate indices. At 6 cm the
    // segment is left as given and opens loop 1. In the last case (4, 5) starts 1 cm away and
    // beats (2, 3) at 4 cm; from point 5 at (1, 1, 0) the remaining ends are about 1 m or more
    // away, so (2, 3) opens loop 1.
    const struct
    {
        const char* name;
        std::vector<Vector3> points;
        std::vector<IntersectionSegment> segments;
        std::vector<IntersectionSegment> chained; ///< the list afterwards
    } cases[] = {
        {"gap of 4 cm, second segment given backwards",
         {{0, 0, 0}, {1, 0, 0}, {1.04, 0, 0}, {2, 0, 0}},
         {{0, 1, 0, 0}, {3, 2, 0, 0}},
         {{0, 1, 0, 0}, {2, 3, 0, 0}}},
        {"gap of 6 cm",
         {{0, 0, 0}, {1, 0, 0}, {1.06, 0, 0}, {2, 0, 0}},
         {{0, 1, 0, 0}, {3, 2, 0, 0}},
         {{0, 1, 0, 0}, {3, 2, 1, 0}}},
        {"the nearer of two candidates comes next",
         {{0, 0, 0}, {1, 0, 0}, {1.04, 0, 0}, {2, 0, 0}, {1.01, 0, 0}, {1, 1, 0}},
         {{0, 1, 0, 0}, {2, 3, 0, 0}, {4, 5, 0, 0}},
         {{0, 1, 0, 0}, {4, 5, 0, 0}, {2, 3, 1, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPoints(c.points);
        CollisionQuery::Segments().Resize(0, false);
        for (const IntersectionSegment& s : c.segments)
            CollisionQuery::Segments().Append(s);
        ChainIntersectionLoops();
        // Chaining may reorder, turn and number segments, but it must neither drop nor add one.
        // The stop on failure also keeps the indexing below within the list.
        ASSERT_EQ(CollisionQuery::Segments().count, static_cast<int32_t>(c.chained.size()));
        for (size_t i = 0; i < c.chained.size(); ++i)
        {
            const IntersectionSegment& s = CollisionQuery::Segments()[static_cast<int32_t>(i)];
            EXPECT_EQ(s.first, c.chained[i].first) << i;
            EXPECT_EQ(s.second, c.chained[i].second) << i;
            EXPECT_EQ(s.loop, c.chained[i].loop) << i;
        }
    }
}

TEST(IntersectionToolsTest, MissingMeshesOrResultsDoNothing)
{
    CollisionQuery empty;
    SetPoints({{0, 0, 0}});
    CollisionQuery::Segments().Resize(0, false);
    // A segment is present here, so only the shortage of points can be the reason for the empty
    // result. The next check turns this round: two points and no segment.
    CollisionQuery::Segments().Append({0, 0, 0, 0});
    EXPECT_FALSE(BuildIntersectionSurface()) << "one point";
    SetPoints({{0, 0, 0}, {1, 0, 0}});
    CollisionQuery::Segments().Resize(0, false);
    EXPECT_FALSE(BuildIntersectionSurface()) << "no segment";

    // Cutting without meshes leaves no points behind for a later MarkInsideFaces.
    EXPECT_EQ(CutFaces(empty, true), 0);
    // SetPoints put two points in the list above, so a count of 0 shows that it was emptied rather
    // than never filled.
    EXPECT_EQ(CollisionQuery::Points().count, 0);
    EXPECT_EQ(MarkInsideFaces(empty, true, true, nullptr), 0);
    const Ptr<Mesh> box = MeshOf(CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true), Matrix4());
    CollisionQuery oneMesh(box.get(), nullptr);
    EXPECT_EQ(MarkInsideFaces(oneMesh, true, false, nullptr), 0);
    // One cell per side gives 6 sides of 2 triangles each. Still 12 faces means that marking with
    // only one mesh left the surface's face count alone.
    EXPECT_EQ(box->surface->faces.count, 12);
}

// ---------------------------------------------------------------------------------------------------
// Cutting faces along the curve

/// Position of a fragment corner: a vertex of the surface, or point -1 - i of the shared list.
Vector3 CornerPosition(const Surface& surface, int32_t index)
{
    // Point 0 is written as -1 and point 2 as -3, so that index 0 stays free for vertex 0. No
    // transform is applied to either kind: after CutFaces the points are in the frame of the
    // surface being cut. The result holds only as long as the shared list does.
    return index >= 0 ? surface.vertices[index].position : CollisionQuery::Points()[-1 - index];
}

double DistanceToSegment(const Vector3& x, const Vector3& p, const Vector3& q)
{
    // Projects x on the line and clamps the foot to the segment. For p = (0, 0, 0), q = (2, 0, 0)
    // and x = (3, 1, 0), t is 6 / 4, clamped to 1, and the distance is sqrt(2). The ends must
    // differ, or the division is by zero; the cuts passed in are longer than the query's
    // tolerance.
    const Vector3 d = q - p;
    const double t = std::clamp(Dot(x - p, d) / Dot(d, d), 0.0, 1.0);
    return Length(x - (p + d * t));
}

struct CutCase
{
    const char* name;
    Ptr<Surface> other;
    Matrix4 placement; ///< of the other surface relative to the face
    bool inWorldFrame; ///< placed without the common transform, so that touching stays exact
};

TEST(IntersectionToolsTest, FragmentsCoverTheFaceAndHaveTheCutAsEdges)
{
    // One face in z = 0 of its frame; both meshes share one placement, mostly one that makes the frames
    // differ from the world's.
    const Vector3 u{0.0, 0.0, 0.0};
    const Vector3 v{2.0, 0.0, 0.0};
    const Vector3 w{0.0, 2.0, 0.0};
    const double faceArea = 2.0;
    const Matrix4 common = RotationZ(0.4) * RotationX(0.3) * Translation({1.0, 2.0, 3.0});
    // The triangles are chosen by where they meet z = 0. "Through a corner" lies in the plane x =
    // y and cuts from (0, 0) to (1, 1), the middle of the slanted edge. "Along an edge" lies in y
    // = 0 and cuts from (0.75, 0) to (1.25, 0), entirely on the edge from u to v.
    const CutCase cases[] = {
        {"small box: a loop inside the face", CreateBoxSurface(0.3, 0.3, 0.3, 1, 1, 1, false),
         RotationX(0.5) * RotationY(0.3) * Translation({0.6, 0.5, 0.02}), false},
        {"one end on an edge", TriangleSoup({{0.66, -0.4, -0.5}, {0.75, 0.5, -0.5}, {0.705, 0.05, 0.8}}),
         Matrix4(), false},
        {"both ends on edges", TriangleSoup({{0.7, -1.5, -1.0}, {0.75, 3.5, -1.0}, {0.72, 1.0, 1.0}}),
         Matrix4(), false},
        {"through a corner", TriangleSoup({{-0.5, -0.5, -1.0}, {1.5, 1.5, -1.0}, {0.5, 0.5, 1.0}}), Matrix4(),
         false},
        {"along an edge", TriangleSoup({{0.5, 0.0, -1.0}, {1.5, 0.0, -1.0}, {1.0, 0.0, 1.0}}), Matrix4(),
         true},
        {"box across an edge", CreateBoxSurface(0.4, 0.4, 0.4, 1, 1, 1, false),
         RotationX(0.4) * RotationZ(0.7) * Translation({0.9, 0.05, 0.03}), false},
    };
    for (const CutCase& c : cases)
    {
        for (const bool faceIsA : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (faceIsA ? ", face of A" : ", face of B"));
            const Matrix4 frame = c.inWorldFrame ? Matrix4() : common;
            const Ptr<Mesh> face = MeshOf(TriangleSoup({u, v, w}), frame);
            // The left factor acts first: it brings the other surface into the face's frame, and
            // then both meshes take the same frame. Their relative position is therefore
            // c.placement whatever the frame is.
            const Ptr<Mesh> other = MeshOf(c.other, c.placement * frame);
            CollisionQuery query(faceIsA ? face.get() : other.get(), faceIsA ? other.get() : face.get());
            ASSERT_GT(query.Run(), 0);

            // The crossings of the whole face, computed in the face's frame.
            std::vector<std::pair<Vector3, Vector3>> cuts;
            for (int32_t i = 0; i + 1 < CollisionQuery::Hits().count; i += 2)
            {
                // Hits is a flat list of pairs, A's face followed by B's. When the single face is
                // A, the other mesh's face is the second entry of the pair, otherwise the first.
                const SurfaceFace& g = c.other->faces[CollisionQuery::Hits()[i + (faceIsA ? 1 : 0)]];
                Vector3 p;
                Vector3 q;
                // An expectation computed apart from CutFaces, in the face's own frame and from
                // the surface's own vertices. Crossings no longer than the tolerance are left out,
                // as a mere touch need not show up as an edge.
                if (TriangleIntersectionSegment(u, v, w, Place(c.other->vertices[g.a].position, c.placement),
                                                Place(c.other->vertices[g.b].position, c.placement),
                                                Place(c.other->vertices[g.c].position, c.placement), p, q) &&
                    Length(q - p) > query.tolerance)
                    cuts.emplace_back(p, q);
            }
            ASSERT_FALSE(cuts.empty());

            ASSERT_GT(CutFaces(query, faceIsA), 1);
            const Array<SurfaceFace>& fragments = CollisionQuery::FaceLists()[CutFaceList];
            const Surface& surface = *face->surface;
            double area = 0.0;
            std::set<std::pair<int32_t, int32_t>> edges;
            for (const SurfaceFace& f : fragments)
            {
                EXPECT_TRUE(f.a != f.b && f.b != f.c && f.c != f.a) << f.a << " " << f.b << " " << f.c;
                const Vector3 x = CornerPosition(surface, f.a);
                const Vector3 y = CornerPosition(surface, f.b);
                const Vector3 z = CornerPosition(surface, f.c);
                // Signed area: the face lies in z = 0, so the cross product has only a z part. The
                // face u, v, w gives 0.5 * 4 = 2 and is positive, so a fragment wound the other
                // way comes out negative.
                const double fragmentArea = 0.5 * Cross(y - x, z - x).z;
                EXPECT_GT(fragmentArea, 0.0) << "wound as the face";
                area += fragmentArea;
                // Neighbouring fragments run along their common edge in opposite directions.
                // Storing the smaller index first makes both the same entry, so its length counts
                // once below.
                for (const auto& [i, j] : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}})
                    edges.insert({std::min(i, j), std::max(i, j)});
            }
            // The sum alone could hide a gap made up for by an overlap. Together with the coverage
            // test that follows, it leaves little room for either.
            EXPECT_NEAR(area, faceArea, 1e-9 * faceArea);

            // Every point of the face lies in a fragment.
            const int n = 23;
            for (int i = 1; i < n; ++i)
                for (int j = 1; i + j < n; ++j)
                {
                    // As u is the origin, i / n and j / n are the weights of v and w. With both at
                    // least 1 and their sum below 23, the samples lie strictly inside the face,
                    // 231 in all.
                    const Vector3 sample = (v * i + w * j) / n;
                    const bool covered = std::any_of(
                        fragments.begin(), fragments.end(),
                        [&](const SurfaceFace& f)
                        {
                            const Vector3 corner[3] = {CornerPosition(surface, f.a),
                                                       CornerPosition(surface, f.b),
                                                       CornerPosition(surface, f.c)};
                            // Inside means to the left of, or on, each of the three
                            // counterclockwise edges. The small negative limit lets a sample on a
                            // common edge count for the fragments beside it despite rounding.
                            for (int k = 0; k < 3; ++k)
                                if (Cross(corner[(k + 1) % 3] - corner[k], sample - corner[k]).z < -1e-12)
                                    return false;
                            return true;
                        });
                    EXPECT_TRUE(covered) << sample.x << ", " << sample.y;
                }

            // Each crossing is made of fragment edges.
            for (const auto& [p, q] : cuts)
            {
                // A cut may be broken into several edges where others cross it, so the lengths of
                // all edges lying on it are added up. An edge lies on it when both its ends do.
                double length = 0.0;
                for (const auto& [i, j] : edges)
                {
                    const Vector3 x = CornerPosition(surface, i);
                    const Vector3 y = CornerPosition(surface, j);
                    if (DistanceToSegment(x, p, q) < 1e-9 && DistanceToSegment(y, p, q) < 1e-9)
                        length += Length(y - x);
                }
                EXPECT_NEAR(length, Length(q - p), 1e-9)
                    << "cut (" << p.x << ", " << p.y << ") - (" << q.x << ", " << q.y << ")";
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Faces inside the other mesh

/// A box of 2 m edges cut by a unit cube turned 0.7 rad about z, standing 0.3 m deep in its top face,
/// both placed by one common transform.
struct InsideScene
{
    static constexpr double turn = 0.7;    ///< of the cube about z (rad)
    // The cube's lower side is at 1.2 - 0.5 = 0.7 and the box's top at 1.0, which gives the depth
    // of 0.3.
    const Vector3 centre{0.11, 0.07, 1.2}; ///< cube centre in the box's frame (m)
    const Matrix4 common = RotationY(0.2) * RotationZ(-0.5) * Translation({-3.0, 1.0, 0.5});
    Ptr<Mesh> box = MeshOf(CreateBoxSurface(2.0, 2.0, 2.0, 8, 8, 8, true), common);
    Ptr<Mesh> cube = MeshOf(CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true),
                            RotationZ(turn) * Translation(centre) * common);
    // Members are initialised in the order of declaration, so the query has to stay below the two
    // meshes whose pointers it takes, and these below the common placement.
    CollisionQuery query{box.get(), cube.get()};
    // Number of the box's faces before the cut. Indices below it are the box's own faces, which
    // lets the tests tell them from fragments.
    int32_t originalFaces = 0;

    /// Half extent of the cube's footprint along x and y (m).
    static double Reach() { return 0.5 * (std::cos(turn) + std::sin(turn)); }

    /// Range of t in which (x, y + t), relative to the centre, lies over the cube's footprint; empty
    /// when low > high.
    static std::pair<double, double> Crossing(double x, double y)
    {
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        // In the cube's axes the point moves by (s, c) t.
        const double along = c * x + s * y;
        const double across = -s * x + c * y;
        // Solves -0.5 < along + s t < 0.5 and the same for across with c, and keeps the common
        // range. Both s and c are positive at 0.7 rad, so dividing does not turn the inequalities.
        // From (0, 0) the range is about -0.654 to 0.654; from (0, -0.7) it is about 0.046 to
        // 1.354.
        const double low = std::max((-0.5 - along) / s, (-0.5 - across) / c);
        const double high = std::min((0.5 - along) / s, (0.5 - across) / c);
        return {low, high};
    }

    /// Runs the query, hides the hit faces (mark -1) and cuts the box's faces.
    void Cut()
    {
        // Run comes first because marking and cutting work on the pairs it finds. The helper
        // returns nothing because the ASSERT macros can only be used in a void function.
        ASSERT_GT(query.Run(), 0);
        query.MarkHitFaces(true, true, -1);
        originalFaces = box->surface->faces.count;
        ASSERT_GT(CutFaces(query, true), 0);
    }
};

TEST(IntersectionToolsTest, FacesInsideTheOtherMeshAreMarked)
{
    const struct
    {
        const char* name;
        bool alongY;
        // A plain function pointer takes only lambdas without captures, which is why Crossing and
        // the turn it uses are static.
        bool (*inside)(double x, double y); ///< footprint coordinates relative to the cube's centre
    } cases[] = {
        {"ray crossings", false,
         [](double x, double y)
         {
             const auto [low, high] = InsideScene::Crossing(x, y);
             return low < 0.0 && high > 0.0;
         }},
        {"ray along +y", true,
         [](double x, double y)
         {
             const auto [low, high] = InsideScene::Crossing(x, y);
             return low < high && high > 0.0;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InsideScene scene;
        scene.Cut();
        // The expected footprint is described in the box's frame, so the box's y axis is turned by
        // the common placement to give the same ray in the world.
        const Vector3 direction = TransformDirection(UnitY, scene.common);
        MarkInsideFaces(scene.query, true, false, c.alongY ? &direction : nullptr);

        const Surface& surface = *scene.box->surface;
        const double h = InsideScene::Reach();
        bool wholeFaceInside = false;
        for (int32_t i = 0; i < surface.faces.count; ++i)
        {
            const SurfaceFace& f = surface.faces[i];
            if (f.mark < 0)
                continue;
            const Vector3 corner[3] = {surface.vertices[f.a].position - scene.centre,
                                       surface.vertices[f.b].position - scene.centre,
                                       surface.vertices[f.c].position - scene.centre};
            const auto all = [&](auto test) { return std::all_of(corner, corner + 3, test); };
            // Corners are relative to the cube's centre at 1.2, so the box's top at 1.0 reads
            // -0.2.
            const bool top = all([](const Vector3& p) { return std::fabs(p.z + 0.2) < 1e-9; });
            const bool underCube =
                all([&](const Vector3& p) { return std::fabs(p.x) < h && std::fabs(p.y) < h; });
            // All three corners lie beyond the same side of the square around the turned
            // footprint, with h about 0.7045. Such a face must have mark 0 even with the ray along
            // +y, where one at y < -h may have the cube ahead of it.
            const bool apart = all([&](const Vector3& p) { return p.x < -h; }) ||
                               all([&](const Vector3& p) { return p.x > h; }) ||
                               all([&](const Vector3& p) { return p.y < -h; }) ||
                               all([&](const Vector3& p) { return p.y > h; });
            if (!top || apart)
            {
                EXPECT_EQ(f.mark, 0) << "face " << i;
                continue;
            }
            // A face reaching across the border of that square is neither apart nor wholly under
            // it, and no mark is expected of it either way.
            if (!underCube)
                continue;
            // Hit faces are hidden and replaced by fragments that end at the curve, so a remaining
            // face does not straddle the outline and one point speaks for all of it. At (0, -0.7)
            // the rules differ: the footprint starts 0.046 ahead, so only the ray along +y marks
            // it.
            const Vector3 centroid = (corner[0] + corner[1] + corner[2]) / 3.0;
            EXPECT_EQ(f.mark, c.inside(centroid.x, centroid.y) ? 1 : 0)
                << "face " << i << " at " << centroid.x << ", " << centroid.y;
            wholeFaceInside = wholeFaceInside || (i < scene.originalFaces && f.mark == 1);
        }
        EXPECT_TRUE(wholeFaceInside) << "a face that crosses nothing is marked too";
    }
}

TEST(IntersectionToolsTest, FlippedInsideFacesTurnRound)
{
    InsideScene scene;
    scene.Cut();
    const Surface& surface = *scene.box->surface;
    // Copied after the cut and before marking, because flipping rewrites the faces in place.
    const std::vector<SurfaceFace> before(surface.faces.begin(), surface.faces.end());
    ASSERT_GT(MarkInsideFaces(scene.query, true, true, nullptr), 0);
    for (int32_t i = 0; i < surface.faces.count; ++i)
    {
        const SurfaceFace& f = surface.faces[i];
        const bool top = std::fabs(surface.vertices[f.a].position.z - 1.0) < 1e-9 &&
                         std::fabs(surface.vertices[f.b].position.z - 1.0) < 1e-9 &&
                         std::fabs(surface.vertices[f.c].position.z - 1.0) < 1e-9;
        if (f.mark < 0 || !top)
            continue;
        // The recomputed normal follows the new winding.
        EXPECT_NEAR(f.normal.z, f.mark == 1 ? -1.0 : 1.0, 1e-9) << "face " << i;
        // Corner order and edge flags are compared only for the box's own faces, whose indices
        // match those in the copy.
        if (i >= scene.originalFaces || f.mark != 1)
            continue;
        EXPECT_EQ(f.a, before[i].b);
        EXPECT_EQ(f.b, before[i].a);
        const int32_t edges = before[i].flags & SurfaceFace::DrawnEdges;
        // Exchanging a and b leaves edge AB between the same two vertices, but the old BC now
        // joins the new a to c and so becomes CA, and the old CA becomes BC. A face drawn on AB
        // and BC must end up drawn on AB and CA, or the visible lines would move to other edges.
        const int32_t swapped = (edges & SurfaceFace::EdgeAB) |
                                ((edges & SurfaceFace::EdgeBC) ? SurfaceFace::EdgeCA : 0) |
                                ((edges & SurfaceFace::EdgeCA) ? SurfaceFace::EdgeBC : 0);
        EXPECT_EQ(f.flags & SurfaceFace::DrawnEdges, swapped) << "face " << i;
    }
}

} // namespace
