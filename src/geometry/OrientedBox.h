#pragma once

#include "geometry/BoundingBox.h"

/// A box carried by a frame: corner i is centre + Σ (±size_i/2) axes[i] with the signs of the corner
/// numbering of BoundingBox.
class OrientedBox : public BoundingBox
{
public:
    /// Zero centre and size, axes along x, y, z.
    OrientedBox() = default;
    OrientedBox(const Vector3& centre_, const Vector3& size_, const Vector3& axisX, const Vector3& axisY,
                const Vector3& axisZ)
        : BoundingBox(centre_, size_), axes{axisX, axisY, axisZ}
    {
    }
    /// box (centre and size) placed by the row-vector transform m: axes[i] = row i of m's 3x3 part,
    /// normalised; size_i = box size_i times the length of that row; centre = box centre m.
    OrientedBox(const BoundingBox& box, const Matrix4& m);
    OrientedBox(const OrientedBox&) = default;
    OrientedBox& operator=(const OrientedBox&) = default;

    /// The shared corner buffer with this box's corners along its axes.
    const Vector3* GetVertices() const override;

    Vector3 axes[3] = {UnitX, UnitY, UnitZ}; ///< unit axis vectors x, y, z of the box (world frame)
};
