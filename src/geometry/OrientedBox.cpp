/*
 * Places a box in a frame: the constructor splits the matrix rows into unit axes and edge scales,
 * and GetVertices swings the axis-aligned corners onto those axes.
 */
#include "geometry/OrientedBox.h"

OrientedBox::OrientedBox(const BoundingBox& box, const Matrix4& m)
    : BoundingBox(TransformPoint(box.centre, m).Xyz(), box.size)
{
    const double edge[3] = {box.size.x, box.size.y, box.size.z};
    double scaled[3];
    for (int i = 0; i < 3; ++i)
    {
        const Vector3 row{m.m[i][0], m.m[i][1], m.m[i][2]};
        axes[i] = Normalize(row);
        scaled[i] = edge[i] * Length(row);
    }
    // Replaces the unscaled size given to the base: a row of length 2 turns edge 3 into 6.
    size = {scaled[0], scaled[1], scaled[2]};
}

const Vector3* OrientedBox::GetVertices() const
{
    Vector3* corners = FillAxisAlignedCorners();
    for (int i = 0; i < VertexCount; ++i)
    {
        const Vector3 offset = corners[i] - centre;
        corners[i] = centre + axes[0] * offset.x + axes[1] * offset.y + axes[2] * offset.z;
    }
    return corners;
}
