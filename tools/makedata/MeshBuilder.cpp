/*
 * Builds closed triangle solids and gathers them into one surface whose parts are consecutive
 * ranges of vertices and faces. The shape functions return a Piece whose faces carry part numbers;
 * these must come from Part on the same builder, so Part is called first. Add refuses anything
 * open or without volume and appends the rest to lists kept per part, each numbered from zero.
 * Build joins those lists, shifting indices by what came before, and Bindings walks them in the
 * same order. Neither changes the lists, so more can be added afterwards.
 */
#include "MeshBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace
{

using Key = std::tuple<int64_t, int64_t, int64_t>;

/// Positions compared to a tenth of a micrometre: points computed twice the same way land on one key.
Key PositionKey(const Vector3& p)
{
    // 0.3 and 0.30000000000000004 both become 3000000. Rounding can still part two close values
    // that lie either side of a step, so corners meant to meet are best computed the same way.
    const double scale = 1e7;
    return {std::llround(p.x * scale), std::llround(p.y * scale), std::llround(p.z * scale)};
}

/// Counts every edge by direction; closed means each count is met by the same count the other way.
class EdgeBalance
{
public:
    void Add(const Vector3& from, const Vector3& to)
    {
        const Key a = PositionKey(from);
        const Key b = PositionKey(to);
        // An edge shorter than the rounding step has no direction. Skipping it lets a triangle
        // with two equal corners balance itself, as its other two edges run opposite ways.
        if (a == b)
            return;
        // Both directions share one counter, stored under the smaller key first: one way adds 1,
        // the other takes 1 off. An edge between two matching triangles ends at 0, an open one at
        // 1 or -1.
        if (a < b)
            ++count[{a, b}];
        else
            --count[{b, a}];
    }
    bool Balanced() const
    {
        return std::all_of(count.begin(), count.end(), [](const auto& entry) { return entry.second == 0; });
    }

private:
    std::map<std::pair<Key, Key>, int> count;
};

double TripleProduct(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return Dot(a, Cross(b, c));
}

double Cross2(const Point2& o, const Point2& a, const Point2& b)
{
    // Twice the signed area of the triangle, positive when b lies to the left of the line from o
    // to a: (0,0), (1,0), (0,1) gives 1.
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool InsideTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c)
{
    // Slightly negative, so a point on an edge counts as inside. The triangle must be
    // counter-clockwise, or the signs turn round.
    const double eps = -1e-12;
    return Cross2(a, b, p) >= eps && Cross2(b, c, p) >= eps && Cross2(c, a, p) >= eps;
}

bool SamePoint(const Point2& a, const Point2& b)
{
    return a.x == b.x && a.y == b.y;
}

} // namespace

int Piece::Point(const Vector3& position, double u, double v)
{
    points.push_back({position, u, v, {}});
    return static_cast<int>(points.size()) - 1;
}

void Piece::Triangle(int a, int b, int c, int part)
{
    faces.push_back({a, b, c, part});
}

void Piece::Quad(int a, int b, int c, int d, int part)
{
    Triangle(a, b, c, part);
    Triangle(a, c, d, part);
}

double Piece::SignedVolume() const
{
    double sum = 0.0;
    // Each triangle spans a tetrahedron with the origin, and the triple product is six times its
    // signed volume. The sum is independent of where the origin lies only for a closed piece, so
    // Add tests IsClosed first.
    for (const auto& f : faces)
        sum += TripleProduct(points[f.a].position, points[f.b].position, points[f.c].position);
    return sum / 6.0;
}

void Piece::Flip()
{
    // Swapping two corners reverses the winding. The points are untouched, so texture coordinates
    // and bindings stay with them.
    for (auto& f : faces)
        std::swap(f.b, f.c);
}

bool Piece::IsClosed() const
{
    EdgeBalance balance;
    for (const auto& f : faces)
    {
        balance.Add(points[f.a].position, points[f.b].position);
        balance.Add(points[f.b].position, points[f.c].position);
        balance.Add(points[f.c].position, points[f.a].position);
    }
    return balance.Balanced();
}

// The returned index is what faces name as their part. It can differ from the part's number in the
// built surface, because Build leaves out parts without faces. Colours are compared exactly, so a
// tiny difference makes a new part.
int MeshBuilder::Part(const std::wstring& shader, const Colour& colour)
{
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const auto& p = parts[i];
        if (p.shader == shader && p.colour.r == colour.r && p.colour.g == colour.g &&
            p.colour.b == colour.b && p.colour.a == colour.a)
            return static_cast<int>(i);
    }
    PartData part;
    part.shader = shader;
    part.colour = colour;
    parts.push_back(std::move(part));
    return static_cast<int>(parts.size()) - 1;
}

void MeshBuilder::Add(Piece piece, const std::string& what)
{
    // A piece without faces has no unbalanced edge and would pass IsClosed, hence the separate
    // test.
    if (piece.faces.empty() || !piece.IsClosed())
        throw std::runtime_error(what + ": the piece is not closed");
    const double volume = piece.SignedVolume();
    // 1e-12 m³ is a cube with sides of 0.1 mm. Below that the sign is too weak to tell inside from
    // outside.
    if (std::fabs(volume) < 1e-12)
        throw std::runtime_error(what + ": the piece encloses no volume");
    if (volume < 0.0)
        piece.Flip();
    // One vertex per point and part, so that parts never share vertices.
    std::map<std::pair<int, int>, int32_t> vertexOf;
    // Returns the vertex's index within its part, creating it on first use. The map lives for one
    // call, so separate pieces never share vertices even where they touch.
    auto vertex = [&](int point, int part)
    {
        const auto key = std::make_pair(point, part);
        const auto found = vertexOf.find(key);
        if (found != vertexOf.end())
            return found->second;
        // A part number that Part never returned throws here.
        auto& data = parts.at(static_cast<size_t>(part));
        const auto& corner = piece.points[static_cast<size_t>(point)];
        data.vertices.push_back(corner.position);
        data.bindings.push_back(corner.binding);
        data.texCoords.push_back({corner.u, corner.v});
        const auto index = static_cast<int32_t>(data.vertices.size()) - 1;
        vertexOf.emplace(key, index);
        return index;
    };
    for (const auto& f : piece.faces)
    {
        const SurfaceTexFace face{vertex(f.a, f.part), vertex(f.b, f.part), vertex(f.c, f.part)};
        auto& data = parts.at(static_cast<size_t>(f.part));
        data.faces.push_back(face);
        data.texFaces.push_back(face);
    }
}

void MeshBuilder::Add(int part, const Surface& surface, const Matrix4& placement, const std::string& what)
{
    // The placed surface is copied into a Piece just to reuse its tests; its points also supply
    // the transformed positions below.
    Piece check;
    for (const auto& v : surface.vertices)
    {
        const Vector4 p = TransformPoint(v.position, placement);
        check.Point({p.x, p.y, p.z});
    }
    for (const auto& f : surface.faces)
        check.Triangle(f.a, f.b, f.c, part);
    // Unlike the other Add, this one does not turn a solid round: a mirroring placement makes the
    // volume negative and throws.
    if (!check.IsClosed() || check.SignedVolume() <= 0.0)
        throw std::runtime_error(what + ": the generated surface is not a closed outward solid");
    auto& data = parts.at(static_cast<size_t>(part));
    const auto vertexBase = static_cast<int32_t>(data.vertices.size());
    const auto texBase = static_cast<int32_t>(data.texCoords.size());
    for (const auto& corner : check.points)
    {
        data.vertices.push_back(corner.position);
        // A default binding for every vertex keeps bindings and vertices the same length, which
        // Bindings relies on.
        data.bindings.push_back({});
    }
    for (const auto& t : surface.texCoords)
        data.texCoords.push_back(t);
    // Texture faces are used only if there is one for each face; otherwise every corner points at
    // a single coordinate.
    const bool textured = surface.texFaces.count == surface.faces.count && surface.texCoords.count > 0;
    for (int32_t i = 0; i < surface.faces.count; ++i)
    {
        const auto& f = surface.faces[i];
        data.faces.push_back({f.a + vertexBase, f.b + vertexBase, f.c + vertexBase});
        if (textured)
        {
            const auto& t = surface.texFaces[i];
            data.texFaces.push_back({t.a + texBase, t.b + texBase, t.c + texBase});
        }
        else
        {
            // True only on the first face of a surface that brought no coordinates, so one zero
            // coordinate is added and then shared.
            if (data.texCoords.size() == static_cast<size_t>(texBase))
                data.texCoords.push_back({});
            data.texFaces.push_back({texBase, texBase, texBase});
        }
    }
}

std::vector<SkinBinding> MeshBuilder::Bindings() const
{
    std::vector<SkinBinding> all;
    // The same test and order as in Build, so that entry n belongs to vertex n of the surface.
    for (const auto& p : parts)
        if (!p.faces.empty())
            all.insert(all.end(), p.bindings.begin(), p.bindings.end());
    return all;
}

Ptr<Surface> MeshBuilder::Build() const
{
    Ptr<Surface> surface(new Surface);
    for (const auto& p : parts)
    {
        if (p.faces.empty())
            continue;
        // Taken before this part is appended, these are the offsets for its indices. After a first
        // part holding one box (24 vertices), face (0, 1, 2) of the next part becomes (24, 25,
        // 26).
        const int32_t firstVertex = surface->vertices.count;
        const int32_t firstFace = surface->faces.count;
        const int32_t firstTex = surface->texCoords.count;
        for (const auto& v : p.vertices)
            surface->vertices.Append({v, {}});
        for (const auto& t : p.texCoords)
            surface->texCoords.Append(t);
        for (size_t i = 0; i < p.faces.size(); ++i)
        {
            SurfaceFace face;
            face.a = p.faces[i].a + firstVertex;
            face.b = p.faces[i].b + firstVertex;
            face.c = p.faces[i].c + firstVertex;
            face.flags = SurfaceFace::DrawnEdges;
            surface->faces.Append(face);
            surface->texFaces.Append(
                {p.texFaces[i].a + firstTex, p.texFaces[i].b + firstTex, p.texFaces[i].c + firstTex});
        }
        const double wire[4] = {1.0, 1.0, 1.0, 1.0};
        const double solid[4] = {p.colour.r, p.colour.g, p.colour.b, p.colour.a};
        surface->parts.Append(SurfacePart(firstVertex, firstFace, static_cast<int32_t>(p.vertices.size()),
                                          static_cast<int32_t>(p.faces.size()), p.shader.c_str(), 1, 0, wire,
                                          solid));
    }
    // Comes last, when all parts and their ranges are in place.
    surface->Update(Surface::UpdateAll);
    return surface;
}

Piece BoxPiece(const Vector3& minimum, const Vector3& maximum, int part, double uvScale)
{
    Piece piece;
    const Vector3 lo = minimum;
    const Vector3 hi = maximum;
    // Each side: a corner and two edge vectors whose cross product points out of the box.
    struct Side
    {
        Vector3 origin, edgeU, edgeV;
    };
    const Vector3 d = hi - lo;
    const std::array<Side, 6> sides = {{
        {{lo.x, lo.y, hi.z}, {d.x, 0, 0}, {0, d.y, 0}},  // top
        {{lo.x, hi.y, lo.z}, {d.x, 0, 0}, {0, -d.y, 0}}, // bottom
        {{hi.x, lo.y, lo.z}, {0, d.y, 0}, {0, 0, d.z}},  // +x
        {{lo.x, hi.y, lo.z}, {0, -d.y, 0}, {0, 0, d.z}}, // -x
        {{hi.x, hi.y, lo.z}, {-d.x, 0, 0}, {0, 0, d.z}}, // +y
        {{lo.x, lo.y, lo.z}, {d.x, 0, 0}, {0, 0, d.z}},  // -y
    }};
    for (const auto& s : sides)
    {
        // Texture repeats along the side: 3 m by 2 m with uvScale 2 gives 1.5 by 1. uvScale must
        // not be zero.
        const double lu = Length(s.edgeU) / uvScale;
        const double lv = Length(s.edgeV) / uvScale;
        // v falls from lv at the origin to 0 at the end of edgeV. The order a, b, c, e follows
        // edgeU then edgeV, so the quad faces the way their cross product points.
        const int a = piece.Point(s.origin, 0.0, lv);
        const int b = piece.Point(s.origin + s.edgeU, lu, lv);
        const int c = piece.Point(s.origin + s.edgeU + s.edgeV, lu, 0.0);
        const int e = piece.Point(s.origin + s.edgeV, 0.0, 0.0);
        piece.Quad(a, b, c, e, part);
    }
    return piece;
}

double PolygonArea(const std::vector<Point2>& polygon)
{
    double sum = 0.0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        // Shoelace sum, the last point joining back to the first. The unit square run
        // counter-clockwise sums to 2, which halves to an area of 1.
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

// Each pass cuts off one convex corner that holds no other point, so n points give n - 2
// triangles. For the square (0,0), (1,0), (1,1), (0,1) the first ear is (3, 0, 1), leaving (1, 2,
// 3).
std::vector<int> TriangulatePolygon(const std::vector<Point2>& polygon)
{
    std::vector<int> remaining(polygon.size());
    for (size_t i = 0; i < polygon.size(); ++i)
        remaining[i] = static_cast<int>(i);
    std::vector<int> triangles;
    while (remaining.size() > 3)
    {
        const size_t n = remaining.size();
        bool clipped = false;
        for (size_t i = 0; i < n && !clipped; ++i)
        {
            // Adding n first keeps the unsigned index from wrapping below zero when i is 0.
            const int ia = remaining[(i + n - 1) % n];
            const int ib = remaining[i];
            const int ic = remaining[(i + 1) % n];
            const Point2& a = polygon[ia];
            const Point2& b = polygon[ib];
            const Point2& c = polygon[ic];
            if (Cross2(a, b, c) <= 1e-12)
                continue; // reflex or straight: not an ear
            bool empty = true;
            for (const int j : remaining)
            {
                const Point2& p = polygon[j];
                // A corner may occur twice, as where a cut joins a hole to the outline. Its twin
                // touches the ear only at a corner and must not count as inside, or it would block
                // the ear.
                if (j == ia || j == ib || j == ic || SamePoint(p, a) || SamePoint(p, b) || SamePoint(p, c))
                    continue;
                if (InsideTriangle(p, a, b, c))
                {
                    empty = false;
                    break;
                }
            }
            if (!empty)
                continue;
            triangles.insert(triangles.end(), {ia, ib, ic});
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        // Without this the loop would never end. A clockwise convex outline has no ear at all,
        // which is why PrismPiece reverses clockwise polygons before calling.
        if (!clipped)
            throw std::runtime_error("polygon cannot be triangulated");
    }
    // A polygon that starts with three points comes straight here, without a test of its winding.
    // Fewer than three give no triangles.
    if (remaining.size() == 3)
        triangles.insert(triangles.end(), {remaining[0], remaining[1], remaining[2]});
    return triangles;
}

Piece PrismPiece(const std::vector<Point2>& polygon, const Vector3& origin, const Vector3& xAxis,
                 const Vector3& yAxis, double w0, double w1, int capPart, int wallPart)
{
    Piece piece;
    // The reversed outline has positive area, so this calls itself at most once. The solid is the
    // same; only the point order changes.
    if (PolygonArea(polygon) < 0.0)
        return PrismPiece(std::vector<Point2>(polygon.rbegin(), polygon.rend()), origin, xAxis, yAxis, w0, w1,
                          capPart, wallPart);
    // Depth is in metres only when the axes are perpendicular and of unit length, as their cross
    // product is used unscaled.
    const Vector3 normal = Cross(xAxis, yAxis);
    auto at = [&](const Point2& p, double w) { return origin + xAxis * p.x + yAxis * p.y + normal * w; };
    const auto triangles = TriangulatePolygon(polygon);
    const int n = static_cast<int>(polygon.size());
    std::vector<int> near(n), far(n);
    for (int i = 0; i < n; ++i)
    {
        near[i] = piece.Point(at(polygon[i], w0), polygon[i].x, polygon[i].y);
        far[i] = piece.Point(at(polygon[i], w1), polygon[i].x, polygon[i].y);
    }
    for (size_t t = 0; t < triangles.size(); t += 3)
    {
        piece.Triangle(far[triangles[t]], far[triangles[t + 1]], far[triangles[t + 2]], capPart);
        // The near cap looks the opposite way, so its last two corners are swapped. Its outline
        // edges then run against those of the walls, which closes the piece.
        piece.Triangle(near[triangles[t]], near[triangles[t + 2]], near[triangles[t + 1]], capPart);
    }
    // Walls: u runs round the polygon, v along the sweep (m).
    double around = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int j = (i + 1) % n;
        const double edge = std::hypot(polygon[j].x - polygon[i].x, polygon[j].y - polygon[i].y);
        // Four new points per wall, shared with neither the caps nor the next wall, keep the edges
        // sharp. They lie exactly on the cap points, so IsClosed still matches them.
        const int a = piece.Point(at(polygon[i], w0), around, w0);
        const int b = piece.Point(at(polygon[j], w0), around + edge, w0);
        const int c = piece.Point(at(polygon[j], w1), around + edge, w1);
        const int d = piece.Point(at(polygon[i], w1), around, w1);
        // Faces outwards when w1 is greater than w0. With the depths exchanged the whole piece is
        // inside out, and MeshBuilder::Add turns it.
        piece.Quad(a, b, c, d, wallPart);
        around += edge;
    }
    return piece;
}
