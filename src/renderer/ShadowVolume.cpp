#include "renderer/ShadowVolume.h"

#include "geometry/Surface.h"
#include "renderer/DrawItem.h"
#include "renderer/RenderBatch.h"

#include <algorithm>
#include <limits>

namespace
{

bool RangeFits(const SurfacePart& part, const Surface& surface)
{
    return part.vertexCount > 0 && part.faceCount > 0 && part.firstVertex >= 0 && part.firstFace >= 0 &&
           static_cast<int64_t>(part.firstVertex) + part.vertexCount <= surface.vertices.count &&
           static_cast<int64_t>(part.firstFace) + part.faceCount <= surface.faces.count;
}

bool Local(int32_t index, const SurfacePart& part, int32_t& local)
{
    local = index - part.firstVertex;
    return local >= 0 && local < part.vertexCount;
}

/// A face of the part that takes part in the volume: mark 0 and turned towards the light (a face
/// whose normal is square to the light does not count).
bool FacesLight(const SurfaceFace& face, const Vector3& light)
{
    return face.mark == 0 && Dot(face.normal, light) < 0.0;
}

} // namespace

void ShadowVolume::BuildCaster(RenderBatch& batch, const DrawItem& item, double floor)
{
    const Surface* surface = item.surface;
    const SurfacePart& part = item.part;
    if (!surface || !RangeFits(part, *surface))
        return;
    const int32_t base = batch.vertexCount;
    if (static_cast<int64_t>(base) + 2 * static_cast<int64_t>(part.vertexCount) > RenderBatch::Capacity)
        return;

    // The light in object coordinates, to compare with the stored face normals.
    const Vector3 light = Normalize(TransformDirection(LightDirection, Inverse(item.model)));
    const int32_t lastFace = part.firstFace + part.faceCount;

    // Caps: the lit side at the caster, reversed, and its copy at the far end.
    bool fits = true;
    for (int32_t f = part.firstFace; f < lastFace && fits; ++f)
    {
        const SurfaceFace& face = surface->faces[f];
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
        if (!FacesLight(face, light) || !Local(face.a, part, a) || !Local(face.b, part, b) ||
            !Local(face.c, part, c))
            continue;
        fits = batch.AddTriangle(base + 2 * a, base + 2 * c, base + 2 * b) &&
               batch.AddTriangle(base + 2 * a + 1, base + 2 * b + 1, base + 2 * c + 1);
    }

    // Sides: along every edge that borders exactly one lit face of the part. The list is ordered by
    // vertex pair and an edge of the part joins two of its vertices, so only the groups whose lower
    // vertex lies in the part's range need a look.
    const Array<SurfaceEdge>& edges = surface->edges;
    const int32_t endVertex = part.firstVertex + part.vertexCount;
    const auto start = std::lower_bound(edges.begin(), edges.end(), part.firstVertex,
                                        [](const SurfaceEdge& edge, int32_t low) { return edge.low < low; });
    for (int32_t first = static_cast<int32_t>(start - edges.begin());
         first < edges.count && fits && edges[first].low < endVertex;)
    {
        int32_t end = first + 1;
        while (end < edges.count && edges[end].low == edges[first].low &&
               edges[end].high == edges[first].high)
            ++end;
        int32_t counted = 0;
        int32_t single = first;
        for (int32_t i = first; i < end; ++i)
        {
            const int32_t f = edges[i].face;
            if (f >= part.firstFace && f < lastFace && FacesLight(surface->faces[f], light))
            {
                ++counted;
                single = i;
            }
        }
        int32_t a = 0;
        int32_t b = 0;
        if (counted == 1 && Local(edges[single].low, part, a) && Local(edges[single].high, part, b))
        {
            const int32_t qa = base + 2 * a;
            const int32_t qb = base + 2 * b;
            if (edges[single].bits & SurfaceFace::Reversed)
                fits = batch.AddTriangle(qa, qb + 1, qb) && batch.AddTriangle(qa, qa + 1, qb + 1);
            else
                fits = batch.AddTriangle(qa, qb, qb + 1) && batch.AddTriangle(qa, qb + 1, qa + 1);
        }
        first = end;
    }

    // Vertices: each position and its extrusion, all far ends below the floor.
    double highest = -std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < part.vertexCount; ++i)
    {
        const Vector3 q = TransformPoint(surface->vertices[part.firstVertex + i].position, item.model).Xyz();
        highest = std::max(highest, q.z);
        batch.AddPosition(q);
        batch.AddPosition(q);
    }
    const double reach = highest - floor + FloorMargin;
    const double length = reach < Extrusion ? std::max(reach, FloorMargin) : Extrusion;
    const Vector3 offset = LightDirection * length;
    for (int32_t i = 0; i < part.vertexCount; ++i)
    {
        double* far = batch.positions[base + 2 * i + 1];
        far[0] += offset.x;
        far[1] += offset.y;
        far[2] += offset.z;
    }
    batch.workVertexCount = batch.vertexCount;
}

double ShadowVolume::LowestPoint(const DrawItem& item)
{
    const Surface* surface = item.surface;
    const SurfacePart& part = item.part;
    double lowest = 1.7e308;
    if (!surface || !RangeFits(part, *surface))
        return lowest;
    for (int32_t i = 0; i < part.vertexCount; ++i)
        lowest =
            std::min(lowest, TransformPoint(surface->vertices[part.firstVertex + i].position, item.model).z);
    return lowest;
}

void ShadowVolume::BuildReceiver(RenderBatch& batch, const DrawItem& item)
{
    const Surface* surface = item.surface;
    const SurfacePart& part = item.part;
    if (!surface || !RangeFits(part, *surface))
        return;
    const int32_t base = batch.vertexCount;
    if (static_cast<int64_t>(base) + part.vertexCount > RenderBatch::Capacity)
        return;
    for (int32_t f = part.firstFace; f < part.firstFace + part.faceCount; ++f)
    {
        const SurfaceFace& face = surface->faces[f];
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
        if (face.mark != 0 || !Local(face.a, part, a) || !Local(face.b, part, b) || !Local(face.c, part, c))
            continue;
        if (!batch.AddTriangle(base + a, base + b, base + c))
            break;
    }
    for (int32_t i = 0; i < part.vertexCount; ++i)
        batch.AddPosition(TransformPoint(surface->vertices[part.firstVertex + i].position, item.model).Xyz());
    batch.workVertexCount = batch.vertexCount;
}
