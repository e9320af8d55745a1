/*
 * Fills the batch's fixed arrays with vertices and indices. The appending calls test for room
 * first and leave the counters unchanged when it is lacking; a vertex is returned as the index
 * that triangles and lines refer to. Indices are stored unchecked, so triangles may be added
 * before their vertices, as the shadow volumes do.
 */
#include "renderer/RenderBatch.h"

void RenderBatch::SetVertex(int32_t i, const Vector3& position, const Vector3& normal, double u, double v,
                            const double colour[4])
{
    positions[i][0] = position.x;
    positions[i][1] = position.y;
    positions[i][2] = position.z;
    normals[i][0] = normal.x;
    normals[i][1] = normal.y;
    normals[i][2] = normal.z;
    texturePoints[i][0] = u;
    texturePoints[i][1] = v;
    for (int k = 0; k < 4; ++k)
        colours[i][k] = colour[k];
    // Reset clears only the counters, so this slot may still hold a link from an earlier use; -1
    // ends the chain here.
    seamCopies[i] = -1;
}

int32_t RenderBatch::AddVertex(const Vector3& position, const Vector3& normal, double u, double v,
                               const double colour[4])
{
    if (vertexCount >= Capacity)
        return -1;
    SetVertex(vertexCount, position, normal, u, v, colour);
    return vertexCount++;
}

int32_t RenderBatch::AddPosition(const Vector3& position)
{
    if (vertexCount >= Capacity)
        return -1;
    positions[vertexCount][0] = position.x;
    positions[vertexCount][1] = position.y;
    positions[vertexCount][2] = position.z;
    return vertexCount++;
}

bool RenderBatch::AddTriangle(int32_t a, int32_t b, int32_t c)
{
    // Indices go in by threes or not at all: at 149997 the sum is exactly 150000, so the 50000th
    // triangle still fits.
    if (triangleIndexCount + 3 > Capacity)
        return false;
    triangleIndices[triangleIndexCount++] = a;
    triangleIndices[triangleIndexCount++] = b;
    triangleIndices[triangleIndexCount++] = c;
    return true;
}

bool RenderBatch::AddLine(int32_t a, int32_t b)
{
    if (lineIndexCount + 2 > Capacity)
        return false;
    lineIndices[lineIndexCount++] = a;
    lineIndices[lineIndexCount++] = b;
    return true;
}
