#pragma once

#include "foundation/Vector3.h"

/// Homogeneous point: the result of transforming a point by a Matrix4, w not divided out.
struct Vector4
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    constexpr Vector4() = default;
    constexpr Vector4(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vector4(const Vector3& v, double w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    /// The first three components, without dividing by w.
    constexpr Vector3 Xyz() const { return {x, y, z}; }
};

constexpr bool operator==(const Vector4& a, const Vector4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
