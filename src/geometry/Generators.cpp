/*
 * Generates triangle surfaces for boxes, cones and superellipsoids, and derives others by picking
 * faces or extruding. The public functions hand Guarded a lambda that runs the matching builder,
 * and the builders throw on bad arguments or failed allocations. Except for extrusion, a builder
 * sizes a SurfaceBuilder, appends its elements and calls Finish last, because the part added there
 * records the final counts. Face indices follow from the order in which vertices were appended, so
 * a changed vertex loop needs a changed index formula.
 */
#include "geometry/Generators.h"

#include "foundation/Log.h"

#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};

// Turns a failed array operation into an exception, so that a builder stops at once instead of
// carrying on with indices to elements that were not stored.
void Require(bool grown)
{
    if (!grown)
        throw std::bad_alloc();
}

// Takes 64 bits so that a count can be tested before it is narrowed to int32_t; 50000 * 50000, for
// one, would not fit. A count equal to the limit passes.
void RequireCount(int64_t elements)
{
    if (elements > MaxGeneratedElements)
        throw std::length_error("generated surface too large");
}

double Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The conditional expression yields a reference to the chosen member, so the assignment writes
// into v itself. An axis other than 0 or 1 means z, as in Component.
void SetComponent(Vector3& v, int axis, double value)
{
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

/// Fills a new surface; every append is checked, and the storage is reserved up front so that the
/// counts given to Reserve are the only allocations.
class SurfaceBuilder
{
public:
    // All three counts are checked before the first cast to int32_t. texFaces is reserved with the
    // face count because the shapes that have texture triangles add exactly one per face, in the
    // same order.
    SurfaceBuilder(int64_t vertexCount, int64_t texCoordCount, int64_t faceCount) : surface(new Surface)
    {
        RequireCount(vertexCount);
        RequireCount(texCoordCount);
        RequireCount(faceCount);
        Require(surface->vertices.Reserve(static_cast<int32_t>(vertexCount)));
        Require(surface->texCoords.Reserve(static_cast<int32_t>(texCoordCount)));
        Require(surface->faces.Reserve(static_cast<int32_t>(faceCount)));
        Require(surface->texFaces.Reserve(static_cast<int32_t>(faceCount)));
    }

    int32_t VertexCount() const { return surface->vertices.count; }
    int32_t TexCoordCount() const { return surface->texCoords.count; }

    void AddVertex(const Vector3& position)
    {
        SurfaceVertex vertex;
        vertex.position = position;
        Require(surface->vertices.Append(vertex));
    }

    void AddTexCoord(double u, double v) { Require(surface->texCoords.Append({u, v})); }

    // Corner order sets which way the face looks, and the indices are stored without a range
    // check. The normal is not set here; that is left to the update in Finish.
    void AddFace(int32_t a, int32_t b, int32_t c, int32_t flags)
    {
        SurfaceFace face;
        face.a = a;
        face.b = b;
        face.c = c;
        face.flags = flags;
        Require(surface->faces.Append(face));
    }

    void AddTexFace(int32_t a, int32_t b, int32_t c) { Require(surface->texFaces.Append({a, b, c})); }

    /// One part over everything, then every derived datum.
    Ptr<Surface> Finish()
    {
        // WholeSurfacePart reads the current array counts, so this has to follow the last append.
        // Elements added afterwards would lie outside the part.
        Require(surface->parts.Append(WholeSurfacePart(*surface)));
        surface->Update(Surface::UpdateAll);
        return surface;
    }

private:
    Ptr<Surface> surface;
};

/// sign(x) |x|^exponent: the superellipsoid's signed power.
double SignedPower(double x, double exponent)
{
    if (x == 0.0)
        return 0.0;
    // The power is taken of the magnitude because a negative base with a fractional exponent gives
    // NaN. The sign is put back afterwards: x = -0.25 with exponent 0.5 gives -0.5.
    return std::copysign(std::pow(std::fabs(x), exponent), x);
}

// Builds each side as a separate grid of vertices running from one corner to the opposite one.
// Sides share no vertices, so those along a box edge exist once for each side that meets there.
Ptr<Surface> BuildBox(double sizeX, double sizeY, double sizeZ, const int32_t subdivisions[3], bool edges)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (subdivisions[axis] < 1)
            throw std::invalid_argument("box subdivisions below 1");
    }
    const double hx = sizeX * 0.5;
    const double hy = sizeY * 0.5;
    const double hz = sizeZ * 0.5;
    // Corners 0 to 3 go round the top counter-clockwise seen from above, and corner i + 4 lies
    // directly below corner i. The side table and both texture tables use this numbering.
    const Vector3 corners[8] = {{-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz},
                                {-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz}};
    // Texture corners; c4 ... c7 differ between the sides that span y and the two that do not.
    const double texSpanningY[8][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
    const double texOther[8][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};

    // rowAxis and columnAxis decide the winding: the column direction crossed with the row
    // direction, both taken from p to q, must point out of the box. For the top, p is corner 0 and
    // q corner 2, so columns run along +x, rows along +y, and x cross y is +z. Exchanging the two
    // axes would turn the side inside out.
    struct Side
    {
        int p, q;          ///< opposite corners
        int first, second; ///< spanned axes, in x, y, z order; they drive u and v
        int rowAxis, columnAxis;
    };
    // top, +x, bottom, -x, +y, -y
    const Side sides[6] = {{0, 2, 0, 1, 1, 0}, {1, 6, 1, 2, 1, 2}, {5, 7, 0, 1, 1, 0},
                           {4, 3, 1, 2, 1, 2}, {2, 7, 0, 2, 0, 2}, {0, 5, 0, 2, 0, 2}};

    const int64_t nx = subdivisions[0], ny = subdivisions[1], nz = subdivisions[2];
    // Two opposite sides for each pair of axes, each with one more vertex than subdivisions per
    // direction. With all subdivisions at 1 this gives 2 * (4 + 4 + 4) = 24 vertices and 4 * 3 =
    // 12 faces.
    const int64_t vertexCount = 2 * ((nx + 1) * (ny + 1) + (ny + 1) * (nz + 1) + (nx + 1) * (nz + 1));
    const int64_t faceCount = 4 * (nx * ny + ny * nz + nx * nz);
    SurfaceBuilder builder(vertexCount, vertexCount, faceCount);

    for (const Side& side : sides)
    {
        const Vector3& p = corners[side.p];
        const Vector3& q = corners[side.q];
        const bool spansY = side.first == 1 || side.second == 1;
        const double(*tex)[2] = spansY ? texSpanningY : texOther;
        // The axis that the side does not span keeps 0 steps, so its loop below runs exactly once
        // and all three axes can share one loop nest.
        int32_t steps[3] = {0, 0, 0}; // index range 0 ... steps of each axis on this side
        steps[side.first] = subdivisions[side.first];
        steps[side.second] = subdivisions[side.second];

        // Each vertex is added together with one texture coordinate, so this offset serves both
        // arrays and the same indices go to AddFace and AddTexFace.
        const int32_t base = builder.VertexCount();
        for (int32_t iy = 0; iy <= steps[1]; ++iy)
        {
            for (int32_t ix = 0; ix <= steps[0]; ++ix)
            {
                for (int32_t iz = 0; iz <= steps[2]; ++iz)
                {
                    const int32_t index[3] = {ix, iy, iz};
                    Vector3 position = p;
                    double fraction[3] = {0.0, 0.0, 0.0};
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        // Skipping the fixed axis avoids dividing 0 by 0 and leaves the coordinate
                        // of p, which q shares on that axis.
                        if (steps[axis] == 0)
                            continue;
                        fraction[axis] = static_cast<double>(index[axis]) / steps[axis];
                        const double from = Component(p, axis);
                        SetComponent(position, axis, from + (Component(q, axis) - from) * fraction[axis]);
                    }
                    builder.AddVertex(position);
                    // u follows the first spanned axis and v the second, between the texture
                    // corners of p and q. On the -x side u falls from 1 at corner 4 to 0 at corner
                    // 3 while v rises from 0 to 1.
                    const double u =
                        tex[side.p][0] + (tex[side.q][0] - tex[side.p][0]) * fraction[side.first];
                    const double v =
                        tex[side.p][1] + (tex[side.q][1] - tex[side.p][1]) * fraction[side.second];
                    builder.AddTexCoord(u, v);
                }
            }
        }

        // Vertex of (row, column) of this side's grid, in the order the loops above made them.
        auto vertexAt = [&](int32_t row, int32_t column)
        {
            int32_t index[3] = {0, 0, 0};
            index[side.rowAxis] = row;
            index[side.columnAxis] = column;
            // Mirrors the loop nest: y outermost, then x, with z running fastest. On the +x side
            // with 2 steps in y and 3 in z, row 1 and column 2 give (1 * 1 + 0) * 4 + 2 = 6 past
            // base.
            return base + (index[1] * (steps[0] + 1) + index[0]) * (steps[2] + 1) + index[2];
        };
        for (int32_t a = 0; a < steps[side.rowAxis]; ++a)
        {
            for (int32_t b = 0; b < steps[side.columnAxis]; ++b)
            {
                const int32_t k00 = vertexAt(a, b), k01 = vertexAt(a, b + 1);
                const int32_t k10 = vertexAt(a + 1, b), k11 = vertexAt(a + 1, b + 1);
                // Both triangles contain the diagonal k00 to k11. Flag 2 marks the edge bc, 1 the
                // edge ab and 4 the edge ca, so 3 and 6 draw the outline of the cell and leave out
                // the diagonal.
                builder.AddFace(k00, k01, k11, edges ? 3 : 0);
                builder.AddTexFace(k00, k01, k11);
                builder.AddFace(k00, k11, k10, edges ? 6 : 0);
                builder.AddTexFace(k00, k11, k10);
            }
        }
    }
    return builder.Finish();
}

/// A cap: a centre and its own rim of segments vertices at height z, with a row of rim texture
/// coordinates at rimV and a row for the centre at the opposite value.
void AddCap(SurfaceBuilder& builder, double radius, double z, int32_t segments, bool facesUp, bool edges)
{
    // Read before anything is appended: the centre takes this index and rim vertex j the index
    // centre + 1 + j, whatever the builder already holds.
    const int32_t centre = builder.VertexCount();
    builder.AddVertex({0.0, 0.0, z});
    for (int32_t j = 0; j < segments; ++j)
    {
        const double theta = 2.0 * std::numbers::pi * j / segments;
        builder.AddVertex({radius * std::cos(theta), radius * std::sin(theta), z});
    }
    const double rimV = facesUp ? 0.0 : 1.0;
    const int32_t rimRow = builder.TexCoordCount();
    // One more coordinate than there are rim vertices, because the last triangle must end at u = 1
    // although its vertex wraps round to the first. Four segments give u = 0, 0.25, 0.5, 0.75 and
    // 1.
    for (int32_t j = 0; j <= segments; ++j)
        builder.AddTexCoord(static_cast<double>(j) / segments, rimV);
    const int32_t centreRow = builder.TexCoordCount();
    // The single centre vertex gets a whole row of coordinates, so that triangle j can use its own
    // u at the centre instead of one value for all of them.
    for (int32_t j = 0; j <= segments; ++j)
        builder.AddTexCoord(static_cast<double>(j) / segments, 1.0 - rimV);

    // Only the rim edge (bc) is drawn.
    const int32_t flags = edges ? 2 : 0;
    for (int32_t j = 0; j < segments; ++j)
    {
        const int32_t rimJ = centre + 1 + j;
        const int32_t rimK = centre + 1 + (j + 1) % segments;
        if (facesUp)
        {
            builder.AddFace(centre, rimJ, rimK, flags);
            builder.AddTexFace(centreRow + j, rimRow + j, rimRow + j + 1);
        }
        else
        {
            // Rim corners are exchanged for the lower cap so that the triangle faces -z, and the
            // texture triangle is exchanged with them to keep corners and coordinates paired.
            builder.AddFace(centre, rimK, rimJ, flags);
            builder.AddTexFace(centreRow + j, rimRow + j + 1, rimRow + j);
        }
    }
}

Ptr<Surface> BuildCone(double topRadius, double bottomRadius, double height, int32_t segments, int32_t rings,
                       bool topCap, bool bottomCap, bool edges)
{
    // Both values are divisors further down, so 0 has to be refused before any vertex is computed.
    if (segments < 1 || rings < 1)
        throw std::invalid_argument("cone segments or rings below 1");
    const int64_t s = segments, r = rings;
    const int64_t caps = (topCap ? 1 : 0) + (bottomCap ? 1 : 0);
    // The wall has rings + 1 rows, and a cap adds its centre plus its own rim. With 8 segments, 1
    // ring and both caps this makes 34 vertices, 54 texture coordinates and 32 faces.
    SurfaceBuilder builder((r + 1) * s + caps * (s + 1), (r + 1) * (s + 1) + caps * 2 * (s + 1),
                           2 * r * s + caps * s);

    for (int32_t i = 0; i <= rings; ++i)
    {
        const double fraction = static_cast<double>(i) / rings;
        // Goes from the bottom radius at fraction 0 to the top radius at 1. A radius of 0 still
        // produces a full row of coincident vertices, so the index arithmetic needs no special
        // case for a pointed cone.
        const double radius = bottomRadius + (topRadius - bottomRadius) * fraction;
        const double z = height * fraction - height * 0.5;
        for (int32_t j = 0; j < segments; ++j)
        {
            const double theta = 2.0 * std::numbers::pi * j / segments;
            builder.AddVertex({radius * std::cos(theta), radius * std::sin(theta), z});
            builder.AddTexCoord(static_cast<double>(j) / segments, fraction);
        }
        // Closes the texture row at u = 1, which makes texture rows segments + 1 wide while vertex
        // rows stay segments wide.
        builder.AddTexCoord(1.0, fraction);
    }

    const int32_t texWidth = segments + 1;
    for (int32_t i = 0; i < rings; ++i)
    {
        for (int32_t j = 0; j < segments; ++j)
        {
            // Vertices wrap round at the seam but texture columns do not. With 4 segments, j = 3
            // joins vertex column 0 to texture column 4 at u = 1; wrapping the texture as well
            // would squeeze the whole image backwards into the last strip.
            const int32_t k = (j + 1) % segments;
            const int32_t low = i * segments, high = (i + 1) * segments;
            const int32_t texLow = i * texWidth, texHigh = (i + 1) * texWidth;
            builder.AddFace(low + j, high + k, high + j, edges ? 6 : 0);
            builder.AddTexFace(texLow + j, texHigh + j + 1, texHigh + j);
            builder.AddFace(low + j, low + k, high + k, edges ? 3 : 0);
            builder.AddTexFace(texLow + j, texLow + j + 1, texHigh + j + 1);
        }
    }

    // The caps must follow the wall, whose faces count vertices and texture coordinates from 0.
    // AddCap takes its own offsets from the builder, so either cap can be left out.
    if (bottomCap)
        AddCap(builder, bottomRadius, -height * 0.5, segments, false, edges);
    if (topCap)
        AddCap(builder, topRadius, height * 0.5, segments, true, edges);
    return builder.Finish();
}

Ptr<Surface> BuildEllipsoid(double a, double b, double c, double p, int32_t segments, int32_t rings,
                            bool edges)
{
    if (segments < 1 || rings < 1)
        throw std::invalid_argument("ellipsoid segments or rings below 1");
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // An infinite p would make the exponent 0.
    if (!(p > 0.0) || !std::isfinite(p))
        throw std::invalid_argument("ellipsoid exponent not positive");
    // With this exponent the points satisfy |x/a|^p + |y/b|^p + |z/c|^p = 1. p = 2 gives exponent
    // 1 and an ordinary ellipsoid; larger values push the shape towards a box.
    const double exponent = 2.0 / p;
    const int64_t s = segments, r = rings;
    // One vertex per pole and a full row for each ring between them. With 8 segments and 4 rings
    // there are 26 vertices, 45 texture coordinates and 48 faces; a single ring leaves just the
    // two poles and no faces.
    const int64_t vertexCount = 2 + (r - 1) * s;
    SurfaceBuilder builder(vertexCount, (r + 1) * (s + 1), 2 * s * (r - 1));

    builder.AddVertex({0.0, 0.0, -c});
    for (int32_t i = 1; i < rings; ++i)
    {
        // Runs strictly between the poles: 4 rings give latitudes of -45, 0 and 45 degrees.
        const double latitude = i * std::numbers::pi / rings - std::numbers::pi / 2.0;
        const double across = SignedPower(std::cos(latitude), exponent);
        const double up = SignedPower(std::sin(latitude), exponent);
        for (int32_t j = 0; j < segments; ++j)
        {
            const double theta = 2.0 * std::numbers::pi * j / segments;
            builder.AddVertex({a * across * SignedPower(std::cos(theta), exponent),
                               b * across * SignedPower(std::sin(theta), exponent), c * up});
        }
    }
    builder.AddVertex({0.0, 0.0, c});

    // Texture rows are complete even at the poles, so each triangle touching a pole has a
    // coordinate in its own column.
    for (int32_t i = 0; i <= rings; ++i)
    {
        for (int32_t j = 0; j <= segments; ++j)
            builder.AddTexCoord(static_cast<double>(j) / segments, static_cast<double>(i) / rings);
    }

    // The poles stand in for rings 0 and rings.
    const int32_t northPole = static_cast<int32_t>(vertexCount - 1);
    // Relies on the order of the appends above: the lower pole is vertex 0, ring 1 starts at
    // vertex 1 and the upper pole is last. With 8 segments, ring 2 and column 3 give 1 + 8 + 3 =
    // 12.
    auto ringVertex = [&](int32_t i, int32_t j)
    {
        if (i == 0)
            return 0;
        if (i == rings)
            return northPole;
        return 1 + (i - 1) * segments + j;
    };
    const int32_t texWidth = segments + 1;
    for (int32_t i = 0; i < rings; ++i)
    {
        for (int32_t j = 0; j < segments; ++j)
        {
            const int32_t k = (j + 1) % segments;
            const int32_t texLow = i * texWidth, texHigh = (i + 1) * texWidth;
            // In the top band the upper corners of a cell are both the pole, so this triangle
            // would have no area. The test on i > 0 drops the other triangle in the bottom band
            // for the same reason.
            if (i < rings - 1)
            {
                builder.AddFace(ringVertex(i, j), ringVertex(i + 1, k), ringVertex(i + 1, j), edges ? 6 : 0);
                builder.AddTexFace(texLow + j, texHigh + j + 1, texHigh + j);
            }
            if (i > 0)
            {
                builder.AddFace(ringVertex(i, j), ringVertex(i, k), ringVertex(i + 1, k), edges ? 3 : 0);
                builder.AddTexFace(texLow + j, texLow + j + 1, texHigh + j + 1);
            }
        }
    }
    return builder.Finish();
}

Ptr<Surface> BuildFacing(const Surface& source, const Vector3& direction, const Matrix4* transform)
{
    // A zero direction selects every face. The short circuit in the face loop then keeps the
    // normalized zero vector from being used.
    const bool everyFace = direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0;
    const Vector3 towards = Normalize(direction);
    // Every vertex is kept, even those that no chosen face uses, so that the source's face indices
    // remain valid. The face count is therefore an upper bound, and no texture data is carried
    // over.
    SurfaceBuilder builder(source.vertices.count, 0, source.faces.count);
    for (const SurfaceVertex& vertex : source.vertices)
        builder.AddVertex(transform ? TransformPoint(vertex.position, *transform).Xyz() : vertex.position);
    for (const SurfaceFace& face : source.faces)
    {
        // Keeps faces whose normals point against direction: (0, 0, -1) selects a face with normal
        // (0, 0, 1), and faces exactly edge-on are dropped. The normals are the source's own, so
        // direction is in source coordinates, before transform.
        if (everyFace || Dot(face.normal, towards) < 0.0)
            builder.AddFace(face.a, face.b, face.c, face.flags);
    }
    return builder.Finish();
}

Ptr<Surface> Extrude(Surface& source, const Vector3& offset, bool copy, bool cap)
{
    // Without copy the source itself is extended and returned. A copy takes over vertices, faces
    // and edges; the edges are needed because the walls are found from the list as it stands on
    // entry.
    Ptr<Surface> target = &source;
    if (copy)
    {
        target = new Surface;
        Require(target->vertices.Assign(source.vertices));
        Require(target->faces.Assign(source.faces));
        Require(target->edges.Assign(source.edges));
    }
    Surface& solid = *target;
    // Taken before anything is appended. The loops below run to these counts, so they visit the
    // original elements and not those they add.
    const int32_t vertexCount = solid.vertices.count;
    const int32_t faceCount = solid.faces.count;
    const int32_t edgeCount = solid.edges.count;
    RequireCount(2 * int64_t{vertexCount});
    // Two wall triangles per edge record is an upper bound, as only border edges get walls. Both
    // limits are tested before the vertices or faces are extended, so an oversized request leaves
    // the source's geometry unchanged.
    RequireCount(int64_t{faceCount} * (cap ? 2 : 1) + 2 * int64_t{edgeCount});
    Require(solid.vertices.Reserve(2 * vertexCount));
    Require(solid.faces.Reserve(faceCount * (cap ? 2 : 1) + 2 * edgeCount));

    for (int32_t i = 0; i < vertexCount; ++i)
    {
        SurfaceVertex moved;
        // The copy of vertex i lands at index i + vertexCount, an offset that the cap and the
        // walls depend on.
        moved.position = solid.vertices[i].position + offset;
        Require(solid.vertices.Append(moved));
    }

    auto addFace = [&](int32_t a, int32_t b, int32_t c)
    {
        SurfaceFace face;
        face.a = a;
        face.b = b;
        face.c = c;
        Require(solid.faces.Append(face));
    };
    if (cap)
    {
        // Reversed, so that the cap faces away from the original side.
        for (int32_t f = 0; f < faceCount; ++f)
        {
            // Held by value, so that no reference into the array is in use while addFace appends
            // to it. With 4 vertices, face (0, 1, 2) yields the cap face (4, 6, 5).
            const SurfaceFace face = solid.faces[f];
            addFace(face.a + vertexCount, face.c + vertexCount, face.b + vertexCount);
        }
    }

    // A border edge occurs once in the sorted list. Each wall runs the edge against the direction of
    // the face that owns it, so the walls join that face consistently.
    const int32_t V = vertexCount;
    for (int32_t e = 0; e < edgeCount;)
    {
        int32_t next = e + 1;
        // Finds the end of the run of records with equal low and high. For (0,1), (0,2), (0,2),
        // (1,2) the runs have lengths 1, 2 and 1, so edge (0,2), shared by two faces, gets no
        // wall.
        while (next < edgeCount && solid.edges[next].low == solid.edges[e].low &&
               solid.edges[next].high == solid.edges[e].high)
            ++next;
        const SurfaceEdge edge = solid.edges[e];
        const int32_t L = edge.low, H = edge.high;
        if (next - e == 1 && L >= 0 && H >= 0 && L < V && H < V)
        {
            // With low 0, high 1 and 4 original vertices, the wall is (0, 1, 5) and (0, 5, 4) when
            // the bit is set, otherwise (0, 5, 1) and (0, 4, 5): the same quad seen from the other
            // side.
            if (edge.bits & SurfaceFace::Reversed)
            {
                addFace(L, H, H + V);
                addFace(L, H + V, L + V);
            }
            else
            {
                addFace(L, H + V, H);
                addFace(L, L + V, H + V);
            }
        }
        e = next;
    }

    // The previous parts do not cover the new elements, so a single part replaces them. It is made
    // after the last append, since it records the counts.
    Require(solid.parts.Resize(0));
    Require(solid.parts.Append(WholeSurfacePart(solid)));
    solid.Update(Surface::UpdateAll);
    return target;
}

} // namespace

// The counts are a snapshot: the part does not grow when the surface does, so it has to be made
// again after elements are added.
SurfacePart WholeSurfacePart(const Surface& surface, bool hidden)
{
    return SurfacePart(0, 0, surface.vertices.count, surface.faces.count, L"default", 1, hidden ? 1 : 0,
                       White, White);
}

Ptr<Surface> CreateBoxSurface(double sizeX, double sizeY, double sizeZ, int32_t subdivisionsX,
                              int32_t subdivisionsY, int32_t subdivisionsZ, bool edges)
{
    const int32_t subdivisions[3] = {subdivisionsX, subdivisionsY, subdivisionsZ};
    return Guarded(L"CreateBoxSurface", nullptr,
                   [&] { return BuildBox(sizeX, sizeY, sizeZ, subdivisions, edges); });
}

Ptr<Surface> CreateConeSurface(double topRadius, double bottomRadius, double height, int32_t segments,
                               int32_t rings, bool topCap, bool bottomCap, bool edges)
{
    return Guarded(
        L"CreateConeSurface", nullptr,
        [&]
        { return BuildCone(topRadius, bottomRadius, height, segments, rings, topCap, bottomCap, edges); });
}

Ptr<Surface> CreateEllipsoidSurface(double a, double b, double c, double p, int32_t segments, int32_t rings,
                                    bool edges)
{
    return Guarded(L"CreateEllipsoidSurface", nullptr,
                   [&] { return BuildEllipsoid(a, b, c, p, segments, rings, edges); });
}

// Exponent 2 with three equal half-axes. Guarded runs inside the ellipsoid function, so it is
// given that function's name.
Ptr<Surface> CreateSphereSurface(double radius, int32_t segments, int32_t rings, bool edges)
{
    return CreateEllipsoidSurface(radius, radius, radius, 2.0, segments, rings, edges);
}

// A null source yields null before anything is dereferenced. A null transform is allowed and
// leaves the positions as they are.
Ptr<Surface> CreateFacingSurface(const Surface* source, const Vector3& direction, const Matrix4* transform)
{
    if (!source)
        return nullptr;
    return Guarded(L"CreateFacingSurface", nullptr,
                   [&] { return BuildFacing(*source, direction, transform); });
}

// With copy false the returned pointer refers to source itself, already extended, and not to a
// separate surface.
Ptr<Surface> ExtrudeSurface(Surface* source, const Vector3& offset, bool copy, bool cap)
{
    if (!source)
        return nullptr;
    return Guarded(L"ExtrudeSurface", nullptr, [&] { return Extrude(*source, offset, copy, cap); });
}
