#include "geometry/Surface.h"

#include "foundation/Log.h"

#include <algorithm>
#include <limits>

int32_t Surface::liveCount = 0;

namespace
{

bool FaceIsValid(const SurfaceFace& face, int32_t vertexCount)
{
    return face.a >= 0 && face.a < vertexCount && face.b >= 0 && face.b < vertexCount && face.c >= 0 &&
           face.c < vertexCount;
}

/// A face is culled when it lies entirely behind the eye, entirely beyond one side plane, or its
/// visible part winds clockwise on the screen.
bool IsCulled(const Vector4& p0, const Vector4& p1, const Vector4& p2)
{
    if (p0.w < 0.0 && p1.w < 0.0 && p2.w < 0.0)
        return true;
    if ((p0.x < -p0.w && p1.x < -p1.w && p2.x < -p2.w) || (p0.x > p0.w && p1.x > p1.w && p2.x > p2.w) ||
        (p0.y < -p0.w && p1.y < -p1.w && p2.y < -p2.w) || (p0.y > p0.w && p1.y > p1.w && p2.y > p2.w))
        return true;
    // Screen winding of the part of the triangle with w >= 0. Every point of that part is a positive
    // combination of the three homogeneous points (x, y, w), and dividing by a positive w keeps the
    // orientation, so the sign of det[(x, y, w) rows] equals the sign of the clipped triangle's 2D area
    // (y2 - y0)(x1 - x0) - (y1 - y0)(x2 - x0) after the division. Taking the determinant avoids the
    // clipping and the division by w near 0.
    const double determinant = p0.x * (p1.y * p2.w - p2.y * p1.w) - p0.y * (p1.x * p2.w - p2.x * p1.w) +
                               p0.w * (p1.x * p2.y - p2.x * p1.y);
    return determinant < 0.0;
}

bool EdgeBefore(const SurfaceEdge& a, const SurfaceEdge& b)
{
    return a.low != b.low ? a.low < b.low : a.high < b.high;
}

SurfaceEdge MakeEdge(int32_t from, int32_t to, int32_t face, int32_t sideBit, int32_t drawnBit, int32_t flags)
{
    SurfaceEdge edge;
    edge.low = std::min(from, to);
    edge.high = std::max(from, to);
    edge.face = face;
    edge.bits = sideBit + (flags & drawnBit) + (from > to ? SurfaceFace::Reversed : 0);
    return edge;
}

bool FitsInt32(int64_t value)
{
    return value <= std::numeric_limits<int32_t>::max();
}

/// Grows the storage to hold n elements in one step; never shrinks it.
template <typename T> bool EnsureCapacity(Array<T>& array, int32_t n)
{
    return n <= array.capacity || array.Reserve(n);
}

} // namespace

Array<Vector4>& Surface::Scratch()
{
    // Function-local, so that surfaces with static storage elsewhere find it constructed and it
    // outlives them.
    static Array<Vector4> projected;
    return projected;
}

const Array<Vector4>& Surface::ProjectedVertices()
{
    return Scratch();
}

void Surface::OnCreated()
{
    Array<Vector4>& scratch = Scratch();
    if (liveCount++ == 0)
        scratch.Reserve(std::max(scratch.count, MinimumScratchCapacity));
}

void Surface::OnDestroyed()
{
    if (--liveCount == 0)
        Scratch().Resize(0, true);
}

Surface::Surface()
{
    OnCreated();
}

Surface::Surface(const Surface& other)
    : RefCounted(), vertices(other.vertices), texCoords(other.texCoords), faces(other.faces),
      texFaces(other.texFaces), edges(other.edges), parts(other.parts)
{
    OnCreated();
}

Surface::~Surface()
{
    OnDestroyed();
}

void Surface::Update(int32_t flags, const Matrix4* view)
{
    Guarded(L"Surface::Update",
            [&]
            {
                if (flags & UpdateFaceNormals)
                    ComputeFaceNormals();
                if (flags & UpdateVertexNormals)
                    ComputeVertexNormals();
                if (flags & UpdateEdges)
                    BuildEdges();
                if (flags & UpdateSilhouettes)
                    MarkSilhouettes(view ? *view : Matrix4());
            });
}

void Surface::DrawCustomPart(Renderer* renderer, int32_t part, const Matrix4& transform) {}

void Surface::ComputeFaceNormals()
{
    for (SurfaceFace& face : faces)
    {
        if (!FaceIsValid(face, vertices.count))
        {
            face.normal = UnitX;
            continue;
        }
        const Vector3& a = vertices[face.a].position;
        face.normal = Normalize(Cross(vertices[face.b].position - a, vertices[face.c].position - a));
    }
}

void Surface::ComputeVertexNormals()
{
    for (SurfaceVertex& vertex : vertices)
        vertex.normal = Vector3();
    for (const SurfaceFace& face : faces)
    {
        if (!FaceIsValid(face, vertices.count))
            continue;
        vertices[face.a].normal += face.normal;
        vertices[face.b].normal += face.normal;
        vertices[face.c].normal += face.normal;
    }
    for (SurfaceVertex& vertex : vertices)
        vertex.normal = Normalize(vertex.normal);
}

void Surface::BuildEdges()
{
    const int64_t wanted = 3 * static_cast<int64_t>(faces.count);
    if (!FitsInt32(wanted) || !edges.Resize(static_cast<int32_t>(wanted)))
    {
        edges.Resize(0);
        return;
    }
    for (int32_t f = 0; f < faces.count; ++f)
    {
        const SurfaceFace& face = faces[f];
        edges[3 * f] =
            MakeEdge(face.a, face.b, f, SurfaceFace::SilhouetteAB, SurfaceFace::EdgeAB, face.flags);
        edges[3 * f + 1] =
            MakeEdge(face.b, face.c, f, SurfaceFace::SilhouetteBC, SurfaceFace::EdgeBC, face.flags);
        edges[3 * f + 2] =
            MakeEdge(face.c, face.a, f, SurfaceFace::SilhouetteCA, SurfaceFace::EdgeCA, face.flags);
    }
    if (edges.count >= 2)
        std::sort(edges.begin(), edges.end(), EdgeBefore);
}

void Surface::MarkSilhouettes(const Matrix4& view)
{
    if (vertices.count < 3 || faces.count < 1)
        return;
    Array<Vector4>& projected = Scratch();
    if (!projected.Resize(vertices.count, false))
        return;
    TransformPoints(&vertices[0].position, projected.data, sizeof(SurfaceVertex), sizeof(Vector4),
                    vertices.count, view);

    for (SurfaceFace& face : faces)
    {
        // A face with indices outside the vertices cannot be seen.
        const bool culled = !FaceIsValid(face, vertices.count) ||
                            IsCulled(projected[face.a], projected[face.b], projected[face.c]);
        face.flags = (face.flags & SurfaceFace::DrawnEdges) | (culled ? SurfaceFace::Culled : 0);
    }

    // Runs of one vertex pair: an edge between a culled and an unculled face, or the open border of an
    // unculled face, is a silhouette; each of its entries marks its side in its face.
    for (int32_t first = 0; first < edges.count;)
    {
        int32_t end = first + 1;
        while (end < edges.count && edges[end].low == edges[first].low &&
               edges[end].high == edges[first].high)
            ++end;
        int32_t seen = 0;
        for (int32_t i = first; i < end; ++i)
        {
            const int32_t f = edges[i].face;
            const bool culled = f < 0 || f >= faces.count || (faces[f].flags & SurfaceFace::Culled);
            seen |= culled ? 2 : 1;
        }
        if (seen == 3 || (seen == 1 && end - first < 2))
        {
            for (int32_t i = first; i < end; ++i)
            {
                const int32_t f = edges[i].face;
                if (f >= 0 && f < faces.count)
                    faces[f].flags |= edges[i].bits;
            }
        }
        first = end;
    }
}

bool Surface::Add(const Surface& source, const Matrix4& transform)
{
    const bool appended = Guarded(L"Surface::Add", false,
                                  [&]
                                  {
                                      // Adding a surface to itself reads what is being appended to: take a
                                      // copy first.
                                      if (&source == this)
                                      {
                                          const Surface copy(*this);
                                          return AppendPlaced(copy, transform);
                                      }
                                      return AppendPlaced(source, transform);
                                  });
    Update(UpdateAll, nullptr);
    return appended;
}

bool Surface::AppendPlaced(const Surface& other, const Matrix4& transform)
{
    const int32_t vertexBase = vertices.count;
    const int32_t texCoordBase = texCoords.count;
    const int32_t faceBase = faces.count;
    if (!FitsInt32(int64_t{vertexBase} + other.vertices.count) ||
        !FitsInt32(int64_t{texCoordBase} + other.texCoords.count) ||
        !FitsInt32(int64_t{faceBase} + other.faces.count) ||
        !FitsInt32(int64_t{texFaces.count} + other.texFaces.count) ||
        !FitsInt32(int64_t{parts.count} + other.parts.count))
    {
        LogFailure(L"Surface::Add");
        return false;
    }
    bool ok = EnsureCapacity(vertices, vertexBase + other.vertices.count) &&
              EnsureCapacity(faces, faceBase + other.faces.count) &&
              EnsureCapacity(parts, parts.count + other.parts.count) &&
              EnsureCapacity(texCoords, texCoordBase + other.texCoords.count) &&
              EnsureCapacity(texFaces, texFaces.count + other.texFaces.count);

    for (int32_t i = 0; ok && i < other.vertices.count; ++i)
    {
        SurfaceVertex vertex = other.vertices[i];
        vertex.position = TransformPoint(vertex.position, transform).Xyz();
        ok = vertices.Append(vertex);
    }
    for (int32_t i = 0; ok && i < other.faces.count; ++i)
    {
        SurfaceFace face = other.faces[i];
        face.a += vertexBase;
        face.b += vertexBase;
        face.c += vertexBase;
        ok = faces.Append(face);
    }
    for (int32_t i = 0; ok && i < other.parts.count; ++i)
    {
        SurfacePart part = other.parts[i];
        part.firstVertex += vertexBase;
        part.firstFace += faceBase;
        ok = parts.Append(part);
    }
    for (int32_t i = 0; ok && i < other.texCoords.count; ++i)
        ok = texCoords.Append(other.texCoords[i]);
    for (int32_t i = 0; ok && i < other.texFaces.count; ++i)
    {
        SurfaceTexFace texFace = other.texFaces[i];
        texFace.a += texCoordBase;
        texFace.b += texCoordBase;
        texFace.c += texCoordBase;
        ok = texFaces.Append(texFace);
    }
    if (!ok)
        LogFailure(L"Surface::Add");
    return ok;
}

void Surface::SetFaceMarks(int32_t mark)
{
    for (SurfaceFace& face : faces)
        face.mark = mark;
}

void Surface::MarkFaces(int32_t mark, const Array<int32_t>* faceIndices, int32_t start, int32_t step)
{
    // A step below 1 would never leave the loop.
    if (!faceIndices || step < 1)
        return;
    int64_t i = start;
    if (i < 0)
        i += (-i + step - 1) / step * int64_t{step};
    for (; i < faceIndices->count; i += step)
    {
        const int32_t f = (*faceIndices)[static_cast<int32_t>(i)];
        if (f >= 0 && f < faces.count)
            faces[f].mark = mark;
    }
}
