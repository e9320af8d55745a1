/*
 * Masks each corner by the planes it violates and ANDs the masks, so a box outside several planes
 * but no single one is kept.
 */
#include "renderer/ViewVolume.h"

#include "geometry/BoundingBox.h"

int32_t ViewVolume::Outcode(const Vector4& clip)
{
    int32_t code = 0;
    if (clip.z < 0.0)
        code |= BeforeNear;
    if (clip.z > clip.w)
        code |= BeyondFar;
    if (clip.x < -clip.w)
        code |= LeftOf;
    if (clip.x > clip.w)
        code |= RightOf;
    if (clip.y < -clip.w)
        code |= Below;
    if (clip.y > clip.w)
        code |= Above;
    return code;
}

bool ViewVolume::IsBoxOutside(const BoundingBox& box, const Matrix4& viewProjection)
{
    const Vector3* corners = box.GetVertices();
    const int32_t count = box.GetVertexCount();
    // Without corners the AND would stay ~0 and report the box as outside.
    if (!corners || count < 1)
        return false;
    int32_t common = ~0;
    for (int32_t i = 0; i < count && common != 0; ++i)
        common &= Outcode(TransformPoint(corners[i], viewProjection));
    return common != 0;
}
