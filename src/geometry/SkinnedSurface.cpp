/*
 * Poses a mesh by linear blend skinning: callers first store a matrix for each bone, then one pass
 * rebuilds the vertex positions from the rest pose and refreshes the normals. Both steps run
 * inside Guarded and meet only in boneMatrices, so new matrices have no effect on the vertices
 * until Skin runs.
 */
#include "geometry/SkinnedSurface.h"

#include "foundation/Log.h"

SkinnedSurface::SkinnedSurface(const SkinnedSurface& other)
    : Surface(other), skin(other.skin), boneMatrices(other.boneMatrices), boneIds(other.boneIds)
{
}

bool SkinnedSurface::SetBoneMatrix(int32_t id, const Matrix4& matrix)
{
    return Guarded(L"SkinnedSurface::SetBoneMatrix", false,
                   [&]
                   {
                       const int32_t slot = boneIds.Find(id);
                       if (slot < 0 || slot >= boneMatrices.count)
                           return false;
                       boneMatrices[slot] = matrix;
                       return true;
                   });
}

void SkinnedSurface::Skin()
{
    Guarded(L"SkinnedSurface::Skin",
            [&]
            {
                if (skin.count != vertices.count || boneMatrices.count == 0)
                    return;
                const int32_t lastSlot = boneMatrices.count - 1;
                for (int32_t i = 0; i < vertices.count; ++i)
                {
                    const SkinVertex& bound = skin[i];
                    // The fourth weight is the remainder, so the weights sum to 1: 0.5, 0.3 and 0
                    // leave 0.2 for s[3].
                    const double weights[4] = {bound.w0, bound.w1, bound.w2,
                                               1.0 - bound.w0 - bound.w1 - bound.w2};
                    Matrix4 blend = Matrix4::Zero();
                    blend.m[3][3] = 0.0;
                    for (int k = 0; k < 4; ++k)
                    {
                        const int32_t slot = bound.s[k] < lastSlot ? bound.s[k] : lastSlot;
                        const Matrix4& bone = boneMatrices[slot];
                        for (int row = 0; row < 4; ++row)
                        {
                            for (int column = 0; column < 4; ++column)
                                blend.m[row][column] += weights[k] * bone.m[row][column];
                        }
                    }
                    // Starting from the rest position, not the current one, keeps repeated calls
                    // from piling up transforms.
                    vertices[i].position = TransformPoint(bound.rest, blend).Xyz();
                }
                // Edges are left alone because skinning changes no face index.
                Update(UpdateFaceNormals | UpdateVertexNormals);
            });
}
