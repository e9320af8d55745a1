#pragma once

#include "foundation/Vector3.h"

#include <cstdint>

/// All vertices and indices of what is drawn between two flushes, in fixed arrays so that a frame
/// allocates nothing. Positions, normals, texture points and colours are doubles, laid out for GL's
/// vertex arrays (strides 24, 24, 16 and 32 bytes).
///
/// The arrays are left uninitialised; only entries below the counters are meaningful.
struct RenderBatch
{
    static constexpr int32_t Capacity = 150000;   ///< vertices, and indices of each kind
    static constexpr double Unassigned = 1.7e308; ///< u of a texture point not yet given one (v is 0)

    int32_t lineIndexCount = 0;     ///< two per line
    int32_t triangleIndexCount = 0; ///< three per triangle
    int32_t vertexCount = 0;
    int32_t workVertexCount = 0; ///< end of the vertices of the part being batched, seam copies included

    int32_t lineIndices[Capacity];
    int32_t triangleIndices[Capacity];
    double positions[Capacity][3];     ///< world coordinates (m)
    double normals[Capacity][3];       ///< unit normals, world frame
    double texturePoints[Capacity][2]; ///< (u, v)
    double colours[Capacity][4];       ///< RGBA
    /// For a vertex, the next copy of it made for another texture point (-1: none), so that a texture
    /// seam copies each vertex once per texture point.
    int32_t seamCopies[Capacity];

    void Reset() { lineIndexCount = triangleIndexCount = vertexCount = workVertexCount = 0; }
    bool HasRoom(int64_t vertices, int64_t triangleIndices_, int64_t lineIndices_) const
    {
        return vertexCount + vertices <= Capacity && triangleIndexCount + triangleIndices_ <= Capacity &&
               lineIndexCount + lineIndices_ <= Capacity;
    }

    /// Writes vertex i (below Capacity) without counting it.
    void SetVertex(int32_t i, const Vector3& position, const Vector3& normal, double u, double v,
                   const double colour[4]);
    /// Appends a vertex; -1 when it does not fit.
    int32_t AddVertex(const Vector3& position, const Vector3& normal, double u, double v,
                      const double colour[4]);
    /// Appends a position only (shadow volumes, receivers); -1 when it does not fit.
    int32_t AddPosition(const Vector3& position);
    /// False when the indices do not fit.
    bool AddTriangle(int32_t a, int32_t b, int32_t c);
    bool AddLine(int32_t a, int32_t b);

    Vector3 Position(int32_t i) const { return {positions[i][0], positions[i][1], positions[i][2]}; }
};
