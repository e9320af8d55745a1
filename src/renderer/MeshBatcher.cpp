/*
 * Turns one part of a surface into world-space vertices, triangles and lines appended to the
 * batch. Run checks the part's ranges, settles which lines are wanted and picks one of two paths:
 * RunGenerated computes texture points from positions and normals, while RunPlain takes them from
 * the surface and splits vertices at seams. Both start at the batch's vertexCount and move it on
 * only at their end, and both pass over faces whose mark differs from the one asked for. What
 * exceeds the batch's capacity is left out; nothing is flushed here.
 */
#include "renderer/MeshBatcher.h"

#include "geometry/Surface.h"
#include "renderer/DrawItem.h"
#include "renderer/RenderBatch.h"

#include <algorithm>

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};

struct PartRange
{
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
    int32_t firstFace = 0;
    int32_t faceCount = 0;
};

bool RangeFits(const SurfacePart& part, const Surface& surface)
{
    // The sums are made in 64 bits, so that a large first index plus a count cannot wrap round and
    // pass the test.
    return part.vertexCount > 0 && part.faceCount > 0 && part.firstVertex >= 0 && part.firstFace >= 0 &&
           static_cast<int64_t>(part.firstVertex) + part.vertexCount <= surface.vertices.count &&
           static_cast<int64_t>(part.firstFace) + part.faceCount <= surface.faces.count;
}

/// Corner indices of a face relative to the part's first vertex; false when one lies outside the part.
bool LocalCorners(const SurfaceFace& face, const SurfacePart& part, int32_t corners[3])
{
    const int32_t indices[3] = {face.a, face.b, face.c};
    for (int k = 0; k < 3; ++k)
    {
        // Face indices count from the surface's first vertex. In a part with firstVertex 10 and
        // vertexCount 4, index 12 becomes 2, while 14 becomes 4 and is refused.
        corners[k] = indices[k] - part.firstVertex;
        if (corners[k] < 0 || corners[k] >= part.vertexCount)
            return false;
    }
    return true;
}

/// The lines of one face: all three sides with allEdges, else the sides whose polygon-edge or
/// silhouette bits are set (when contours are on). Faces culled by the silhouette pass draw none.
void AddFaceLines(RenderBatch& batch, const SurfaceFace& face, const int32_t vertices[3], bool allEdges,
                  bool contours)
{
    if (face.flags & SurfaceFace::Culled)
        return;
    // Entry k holds the bits of the side from corner k to corner (k + 1) % 3, the same pairing as
    // in the loop below.
    constexpr int32_t sideBits[3] = {SurfaceFace::EdgeAB | SurfaceFace::SilhouetteAB,
                                     SurfaceFace::EdgeBC | SurfaceFace::SilhouetteBC,
                                     SurfaceFace::EdgeCA | SurfaceFace::SilhouetteCA};
    for (int side = 0; side < 3; ++side)
    {
        if (allEdges || (contours && (face.flags & sideBits[side])))
            batch.AddLine(vertices[side], vertices[(side + 1) % 3]);
    }
}

/// The batch vertex for corner vertex k with texture point (u, v): the vertex itself when it has that
/// point or none yet, else its copy with that point, made when there is none. -1 when a copy does not fit.
int32_t VertexWithTexturePoint(RenderBatch& batch, int32_t k, double u, double v)
{
    // The first face to use a vertex claims it, so a copy is needed only where a later face wants
    // another texture point.
    if (batch.texturePoints[k][0] == RenderBatch::Unassigned)
    {
        batch.texturePoints[k][0] = u;
        batch.texturePoints[k][1] = v;
        return k;
    }
    int32_t last = k;
    // The vertex and its copies form a chain ended by -1, and last keeps its tail for appending.
    // If k has (0, 0) and a face wants (1, 0), a copy is linked behind k; the next face wanting
    // (1, 0) finds that copy.
    for (int32_t i = k; i != -1; i = batch.seamCopies[i])
    {
        if (batch.texturePoints[i][0] == u && batch.texturePoints[i][1] == v)
            return i;
        last = i;
    }
    if (batch.workVertexCount >= RenderBatch::Capacity)
        return -1;
    const int32_t copy = batch.workVertexCount++;
    const Vector3 position = batch.Position(k);
    const Vector3 normal{batch.normals[k][0], batch.normals[k][1], batch.normals[k][2]};
    batch.SetVertex(copy, position, normal, u, v, batch.colours[k]);
    batch.seamCopies[last] = copy;
    return copy;
}

void RunPlain(RenderBatch& batch, const DrawItem& item, int32_t mark, bool drawLines, bool allEdges,
              const BatchOptions& options)
{
    const SurfacePart& part = item.part;
    const Surface& surface = *item.surface;
    // Counts all faces of the part, whatever their mark, and gives up before any vertex is
    // written.
    if (3 * static_cast<int64_t>(part.faceCount) > RenderBatch::Capacity)
        return;
    const double* fill = options.fillColour ? options.fillColour : White;

    // 1. The part's vertices, once, in world coordinates.
    const int32_t base = batch.vertexCount;
    int32_t added = 0;
    // If the batch fills up, added ends below vertexCount, and the face loop must not use the
    // vertices that were not stored.
    for (int32_t i = 0; i < part.vertexCount && base + added < RenderBatch::Capacity; ++i, ++added)
    {
        const SurfaceVertex& vertex = surface.vertices[part.firstVertex + i];
        const Vector3 position = TransformPoint(vertex.position, item.model).Xyz();
        const Vector3 normal = Normalize(TransformDirection(vertex.normal, item.model));
        batch.SetVertex(base + added, position, normal, RenderBatch::Unassigned, 0.0, fill);
    }
    // Seam copies are placed from here on, behind the part's own vertices, so base + local index
    // still finds the original vertex.
    batch.workVertexCount = base + added;

    // 2. Faces with their texture points, splitting vertices along texture seams.
    const int64_t textured =
        std::min<int64_t>(part.faceCount, static_cast<int64_t>(surface.texFaces.count) - part.firstFace);
    // With firstFace 4, 6 faces and 7 texture faces, textured is 3: only the first three faces
    // have texture indices. A value of zero or less leaves the whole part without them.
    for (int32_t f = 0; f < part.faceCount; ++f)
    {
        const SurfaceFace& face = surface.faces[part.firstFace + f];
        if (face.mark != mark)
            continue;
        int32_t local[3];
        if (!LocalCorners(face, part, local))
            continue;
        int32_t corners[3];
        for (int k = 0; k < 3; ++k)
            corners[k] = base + local[k];
        // This corner was not stored for lack of room, so the rest of the part is dropped.
        if (corners[0] >= base + added || corners[1] >= base + added || corners[2] >= base + added)
            break;

        int32_t drawn[3] = {corners[0], corners[1], corners[2]};
        // Room for the indices is tested before the corners are resolved, so that no seam copy is
        // made for a triangle that cannot be added.
        bool fits = batch.triangleIndexCount + 3 <= RenderBatch::Capacity;
        const SurfaceTexFace* texFace = f < textured ? &surface.texFaces[part.firstFace + f] : nullptr;
        const int32_t texIndices[3] = {texFace ? texFace->a : 0, texFace ? texFace->b : 0,
                                       texFace ? texFace->c : 0};
        const bool texValid = texFace && texIndices[0] >= 0 && texIndices[0] < surface.texCoords.count &&
                              texIndices[1] >= 0 && texIndices[1] < surface.texCoords.count &&
                              texIndices[2] >= 0 && texIndices[2] < surface.texCoords.count;
        for (int k = 0; k < 3 && fits; ++k)
        {
            if (texValid)
            {
                const SurfaceTexCoord& wanted = surface.texCoords[texIndices[k]];
                drawn[k] = VertexWithTexturePoint(batch, corners[k], wanted.u, wanted.v);
                fits = drawn[k] != -1;
            }
            else if (batch.texturePoints[corners[k]][0] == RenderBatch::Unassigned)
            {
                // A face without usable texture indices replaces the Unassigned marker by (0, 0),
                // but leaves a point that an earlier face has set.
                batch.texturePoints[corners[k]][0] = 0.0;
                batch.texturePoints[corners[k]][1] = 0.0;
            }
        }
        if (!fits)
            break;
        batch.AddTriangle(drawn[0], drawn[1], drawn[2]);
        // Lines join the part's own vertices, never the seam copies.
        if (drawLines)
            AddFaceLines(batch, face, corners, allEdges, options.contours);
    }
    // The copies made for seams become part of the batch here, so the next part starts behind
    // them.
    batch.vertexCount = batch.workVertexCount;
}

// The texture point follows from the vertex and the shader alone, so no seams arise and each part
// vertex gives exactly one batch vertex. The vertices therefore fit as a whole or the part is
// skipped.
void RunGenerated(RenderBatch& batch, const DrawItem& item, int32_t mark, bool drawLines, bool allEdges,
                  const BatchOptions& options)
{
    const SurfacePart& part = item.part;
    const Surface& surface = *item.surface;
    const Shader& shader = *item.shader;
    const int32_t base = batch.vertexCount;
    if (static_cast<int64_t>(base) + part.vertexCount > RenderBatch::Capacity)
        return;
    const double* fill = options.fillColour ? options.fillColour : White;

    for (int32_t f = 0; f < part.faceCount; ++f)
    {
        const SurfaceFace& face = surface.faces[part.firstFace + f];
        if (face.mark != mark)
            continue;
        int32_t local[3];
        if (!LocalCorners(face, part, local))
            continue;
        const int32_t corners[3] = {base + local[0], base + local[1], base + local[2]};
        // A full index list ends only the faces: the vertices are still written below, since the
        // triangles already added refer to them.
        if (!batch.AddTriangle(corners[0], corners[1], corners[2]))
            break;
        if (drawLines)
            AddFaceLines(batch, face, corners, allEdges, options.contours);
    }

    const double* params = shader.tcgenParams;
    for (int32_t i = 0; i < part.vertexCount; ++i)
    {
        const SurfaceVertex& vertex = surface.vertices[part.firstVertex + i];
        const Vector3 position = TransformPoint(vertex.position, item.model).Xyz();
        const Vector3 normal = Normalize(TransformDirection(vertex.normal, item.model));
        double u = 0.0;
        double v = 0.0;
        if (shader.tcgen == Shader::TexGenEnvironment)
        {
            const Vector3 view = Normalize(position - options.eye);
            // Normal (0, 0, 1) seen along (0.6, 0, -0.8) gives u = 0.6 and v = 0, so the image
            // shifts as the eye moves.
            u = normal.x + view.x;
            v = normal.y + view.y;
        }
        else
        {
            // Plane mapping: one texture repeat per scale metres, in object or world coordinates.
            const Vector3& p = shader.tcgen == Shader::TexGenPlaneLocal ? vertex.position : position;
            // The first two parameters are the scales, the next two the offsets: x = 3 with scale
            // 2 and offset 0.25 gives 1.75. A zero scale gives 0 instead of a division by zero.
            u = params[0] != 0.0 ? p.x / params[0] + params[2] : 0.0;
            v = params[1] != 0.0 ? p.y / params[1] + params[3] : 0.0;
        }
        batch.SetVertex(base + i, position, normal, u, v, fill);
    }
    batch.vertexCount = base + part.vertexCount;
    batch.workVertexCount = batch.vertexCount;
}

} // namespace

void MeshBatcher::Run(RenderBatch& batch, const DrawItem& item, int32_t mark, const BatchOptions& options)
{
    if (!item.surface || !RangeFits(item.part, *item.surface))
        return;
    const Shader* shader = item.shader.get();
    // Drawing all sides needs both the option and the shader's consent; a part without a shader
    // follows the option alone. A shader without contours still gets lines when all sides are
    // drawn.
    const bool allEdges = options.edges && (!shader || shader->edges);
    const bool drawLines = !shader || shader->contours || allEdges;
    if (shader && shader->tcgen != Shader::TexGenNone)
        RunGenerated(batch, item, mark, drawLines, allEdges, options);
    else
        RunPlain(batch, item, mark, drawLines, allEdges, options);
}
