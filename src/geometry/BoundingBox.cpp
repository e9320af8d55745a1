#include "geometry/BoundingBox.h"

#include <cmath>

Vector3 BoundingBox::cornerBuffer[BoundingBox::VertexCount];

BoundingBox::BoundingBox(const BoundingBox& box, const Matrix4& m)
    : centre(TransformPoint(box.centre, m).Xyz())
{
    // Each world extent is the sum of the extents that the box's edges project onto that axis.
    const double edge[3] = {box.size.x, box.size.y, box.size.z};
    double extent[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            extent[j] += std::fabs(m.m[i][j] * edge[i]);
    }
    size = {extent[0], extent[1], extent[2]};
}

int32_t BoundingBox::GetVertexCount() const
{
    return VertexCount;
}

int32_t BoundingBox::GetEdgeIndexCount() const
{
    return EdgeIndexCount;
}

int32_t BoundingBox::GetTriangleIndexCount() const
{
    return TriangleIndexCount;
}

const Vector3* BoundingBox::GetVertices() const
{
    return FillAxisAlignedCorners();
}

const int32_t* BoundingBox::GetEdgeIndices() const
{
    return EdgeIndices;
}

const int32_t* BoundingBox::GetTriangleIndices() const
{
    return TriangleIndices;
}

Vector3* BoundingBox::FillAxisAlignedCorners() const
{
    const Vector3 low = Min();
    const Vector3 high = Max();
    for (int i = 0; i < VertexCount; ++i)
    {
        // Corner numbering: x changes at 1 and 3 within each layer (- + + -), y in pairs, z by layer.
        const bool plusX = (i & 3) == 1 || (i & 3) == 2;
        const bool plusY = (i & 2) != 0;
        const bool plusZ = (i & 4) != 0;
        cornerBuffer[i] = {plusX ? high.x : low.x, plusY ? high.y : low.y, plusZ ? high.z : low.z};
    }
    return cornerBuffer;
}
