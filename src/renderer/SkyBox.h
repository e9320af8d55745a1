#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "geometry/MeshBase.h"
#include "geometry/SurfacePart.h"

struct ViewBox;

/// A cube of six textured faces, drawn centred on the eye behind everything else. Its look comes from
/// six shaders named by a prefix and the suffixes "_up", "_lf", "_rt", "_bk", "_fr", "_dn".
class SkyBox : public RefCounted, public MeshBase
{
public:
    static constexpr int32_t FaceCount = 6;
    static constexpr double MaxHalfSide = 100.0; ///< (m)

    /// Builds the cube surface (half-side 1, four vertices and two faces per side, texture points
    /// 0.005 inside the border) and takes it. A failure logs "... SkyBox::Create failed" and leaves
    /// the holder without a surface.
    void Create();

    /// The unit cube surface as drawn: sides up, left, right, back, front, down.
    static Ptr<Surface> BuildSurface();
    /// Half-side of the cube for a view (m): min(far / sqrt(3), 100), so that its corners stay within
    /// the far plane.
    static double HalfSide(const ViewBox& box);
    /// The cube of that half-side centred on the eye.
    static Matrix4 ModelMatrix(const Vector3& eye, double halfSide);
    /// The six parts, side i with vertices 4i.. and faces 2i.., shader prefix + suffix (cut to 99
    /// characters), white, sharing the transform.
    static void MakeParts(const wchar_t* prefix, SurfacePart parts[FaceCount]);
};
