#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"

#include <cstdint>

/// Axis-aligned box given by its centre and full edge lengths.
///
/// A box describes itself to the renderer as 8 corners, 12 edges and 12 triangles through virtual
/// operations, so that one drawing operation serves every kind of box. Corner i has the signs
/// x: - + + - - + + -, y: - - + + - - + +, z: - - - - + + + + (corners 0 to 7).
///
/// The corners are written into one buffer shared by all boxes: each GetVertices call overwrites what
/// the previous one returned. The buffer belongs to the thread that draws.
class BoundingBox
{
public:
    static constexpr int32_t VertexCount = 8;
    static constexpr int32_t EdgeIndexCount = 24;
    static constexpr int32_t TriangleIndexCount = 36;
    /// Pairs of corners: the four bottom edges, the four top edges, the four verticals.
    static constexpr int32_t EdgeIndices[EdgeIndexCount] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6,
                                                            6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    /// Two triangles per side, wound counter-clockwise seen from outside.
    static constexpr int32_t TriangleIndices[TriangleIndexCount] = {0, 2, 1, 0, 3, 2, 1, 6, 5, 1, 2, 6,
                                                                    5, 7, 4, 5, 6, 7, 4, 3, 0, 4, 7, 3,
                                                                    2, 7, 6, 2, 3, 7, 0, 5, 4, 0, 1, 5};

    /// Zero centre, zero size.
    BoundingBox() = default;
    BoundingBox(const Vector3& centre_, const Vector3& size_) : centre(centre_), size(size_) {}
    /// The axis-aligned box enclosing box (its centre and size; any axes of a derived box are not
    /// used) after the row-vector transform m: centre' = centre m, size'_j = Σ_i |m[i][j] size_i|.
    BoundingBox(const BoundingBox& box, const Matrix4& m);
    BoundingBox(const BoundingBox&) = default;
    BoundingBox& operator=(const BoundingBox&) = default;
    // The destructor is not virtual on purpose: boxes are values, never deleted through a base
    // pointer, and their first slot is GetVertexCount.

    /// centre - size/2.
    Vector3 Min() const { return centre - size * 0.5; }
    /// centre + size/2.
    Vector3 Max() const { return centre + size * 0.5; }

    virtual int32_t GetVertexCount() const;
    virtual int32_t GetEdgeIndexCount() const;
    virtual int32_t GetTriangleIndexCount() const;
    /// Fills the shared corner buffer with this box's corners (world coordinates) and returns it.
    virtual const Vector3* GetVertices() const;
    virtual const int32_t* GetEdgeIndices() const;
    virtual const int32_t* GetTriangleIndices() const;

    Vector3 centre; ///< centre of the box (m)
    Vector3 size;   ///< full edge lengths along x, y, z, never halves (m)

protected:
    /// Writes the axis-aligned corners into the shared buffer and returns it.
    Vector3* FillAxisAlignedCorners() const;

    static Vector3 cornerBuffer[VertexCount];
};
