#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstdint>
#include <string>
#include <vector>

/// Red, green, blue and alpha in 0 ... 1, as part records and shaders keep colours.
struct Colour
{
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
    double a = 1.0;
};

inline constexpr Colour White{1.0, 1.0, 1.0, 1.0};

/// A point of a plan or profile polygon (m).
struct Point2
{
    double x = 0.0;
    double y = 0.0;
};

/// How a vertex of a skinned surface follows two bones: bone with weight 1 - otherWeight, other with
/// otherWeight. Bones are the part numbers of the figure.
struct SkinBinding
{
    int bone = 0;
    int other = 0;
    double otherWeight = 0.0;
};

/// One closed solid while it is built: points shared by its triangles, every triangle naming the part
/// it is drawn with. Triangles of one part that share a point share the vertex (smooth shading); a
/// crease needs two points at the same place. The piece must be closed: every edge, compared by
/// position, is run once in each direction.
class Piece
{
public:
    /// A new point with texture coordinates (u, v); returns its index.
    int Point(const Vector3& position, double u = 0.0, double v = 0.0);
    void Triangle(int a, int b, int c, int part);
    /// Two triangles (a, b, c) and (a, c, d).
    void Quad(int a, int b, int c, int d, int part);

    /// Volume enclosed by the triangles (m³); negative when they face inwards.
    double SignedVolume() const;
    /// Reverses every triangle.
    void Flip();
    /// True when every edge, compared by position, is run as often in one direction as in the other.
    bool IsClosed() const;

    struct Corner
    {
        Vector3 position;
        double u = 0.0;
        double v = 0.0;
        SkinBinding binding;
    };
    struct Face
    {
        int a = 0;
        int b = 0;
        int c = 0;
        int part = 0;
    };
    std::vector<Corner> points;
    std::vector<Face> faces;
};

/// Collects closed pieces into the named parts of one surface. Parts are kept in the order they were
/// first asked for; each becomes one consecutive range of vertices and faces.
class MeshBuilder
{
public:
    /// The part drawn with shader and multiplied by colour; the same pair gives the same part.
    int Part(const std::wstring& shader, const Colour& colour = White);
    /// Appends a piece, turned outwards when its triangles face in. Fails (throws) when the piece is
    /// not closed, so that no open mesh is ever written.
    void Add(Piece piece, const std::string& what);
    /// Appends a generated surface placed by a row-vector transform into one part; its texture
    /// coordinates come along.
    void Add(int part, const Surface& surface, const Matrix4& placement, const std::string& what);
    /// The finished surface: parts in order, Update(UpdateAll) run.
    Ptr<Surface> Build() const;

    /// The bindings of the vertices of Build's surface, in its vertex order.
    std::vector<SkinBinding> Bindings() const;

private:
    struct PartData
    {
        std::wstring shader;
        Colour colour;
        std::vector<Vector3> vertices;
        std::vector<SkinBinding> bindings;
        std::vector<SurfaceTexCoord> texCoords;
        std::vector<SurfaceTexFace> texFaces;
        std::vector<SurfaceTexFace> faces;
    };
    std::vector<PartData> parts;
};

// Shapes every model is made of. Each returns one closed piece.

/// Axis-aligned box between two corners; every side has its own points (flat shading). Texture
/// coordinates are the side's coordinates divided by uvScale (m per repeat).
Piece BoxPiece(const Vector3& minimum, const Vector3& maximum, int part, double uvScale = 1.0);

/// A polygon (counter-clockwise in its own plane) swept along the plane's normal: the point (x, y)
/// of the polygon at depth w lies at origin + x·xAxis + y·yAxis + w·(xAxis × yAxis). Both caps get
/// capPart, the walls wallPart; every wall is flat.
Piece PrismPiece(const std::vector<Point2>& polygon, const Vector3& origin, const Vector3& xAxis,
                 const Vector3& yAxis, double w0, double w1, int capPart, int wallPart);

/// Rings of equal point counts joined in order into a tube and closed by a flat fan at each end. The
/// part of the quad between ring i, point k and ring i + 1, point k + 1 is quadPart(i, k); the first
/// and last caps get their own parts.
template <typename QuadPart>
Piece LoftPiece(const std::vector<std::vector<Vector3>>& rings, QuadPart quadPart, int firstCapPart,
                int lastCapPart);

/// Triangles of a simple polygon (counter-clockwise), by ear clipping; indices into polygon.
std::vector<int> TriangulatePolygon(const std::vector<Point2>& polygon);

/// Signed area of a polygon (m²), positive counter-clockwise.
double PolygonArea(const std::vector<Point2>& polygon);

template <typename QuadPart>
Piece LoftPiece(const std::vector<std::vector<Vector3>>& rings, QuadPart quadPart, int firstCapPart,
                int lastCapPart)
{
    Piece piece;
    const int ringCount = static_cast<int>(rings.size());
    const int pointCount = ringCount > 0 ? static_cast<int>(rings[0].size()) : 0;
    std::vector<int> index(static_cast<size_t>(ringCount * pointCount));
    for (int i = 0; i < ringCount; ++i)
        for (int k = 0; k < pointCount; ++k)
            index[i * pointCount + k] = piece.Point(rings[i][k]);
    for (int i = 0; i + 1 < ringCount; ++i)
        for (int k = 0; k < pointCount; ++k)
        {
            const int next = (k + 1) % pointCount;
            piece.Quad(index[i * pointCount + k], index[(i + 1) * pointCount + k],
                       index[(i + 1) * pointCount + next], index[i * pointCount + next], quadPart(i, k));
        }
    // Flat end caps: their own points, fanned around the ring's centre.
    for (int end = 0; end < 2; ++end)
    {
        const auto& ring = rings[end == 0 ? 0 : ringCount - 1];
        Vector3 centre;
        for (const auto& p : ring)
            centre += p;
        centre /= static_cast<double>(pointCount);
        const int part = end == 0 ? firstCapPart : lastCapPart;
        const int middle = piece.Point(centre);
        std::vector<int> rim;
        for (const auto& p : ring)
            rim.push_back(piece.Point(p));
        for (int k = 0; k < pointCount; ++k)
        {
            const int next = (k + 1) % pointCount;
            // The tube runs the first ring's edges from k + 1 to k and the last ring's from k to k + 1.
            if (end == 0)
                piece.Triangle(middle, rim[k], rim[next], part);
            else
                piece.Triangle(middle, rim[next], rim[k], part);
        }
    }
    return piece;
}
