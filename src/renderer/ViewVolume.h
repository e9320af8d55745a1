#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Vector4.h"

#include <cstdint>

class BoundingBox;

/// Tests against the view volume in clip coordinates (x, y, z, w), where the visible points satisfy
/// -w <= x <= w, -w <= y <= w and 0 <= z <= w.
class ViewVolume
{
public:
    enum Outcode : int32_t
    {
        BeforeNear = 1,
        BeyondFar = 2,
        LeftOf = 4,
        RightOf = 8,
        Below = 16,
        Above = 32,
    };

    /// The planes the clip point lies beyond, as Outcode bits.
    static int32_t Outcode(const Vector4& clip);
    /// True when every corner of the box lies beyond one and the same plane; viewProjection takes
    /// world points to clip coordinates (row vectors).
    static bool IsBoxOutside(const BoundingBox& box, const Matrix4& viewProjection);
};
