#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "geometry/MeshBase.h"
#include "geometry/SurfacePart.h"

/// The ground quad, 200 m on a side at height 0, drawn under the eye: it follows the eye horizontally,
/// so that it always reaches the horizon. A textured grid needs a shader that generates texture
/// coordinates ("*tcgen"), since the quad has none.
class Grid : public RefCounted, public MeshBase
{
public:
    static constexpr double HalfSide = 100.0; ///< (m)

    /// Builds the quad surface and takes it. A failure logs "... Grid::Create failed" and leaves the
    /// holder without a surface.
    void Create();

    static Ptr<Surface> BuildSurface();
    /// Translation by the eye's x and y: the quad stays at height 0.
    static Matrix4 ModelMatrix(const Vector3& eye);
    /// The one part over the quad with that shader name, white, sharing the transform.
    static SurfacePart MakePart(const wchar_t* shaderName);
};
