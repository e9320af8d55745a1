#pragma once

#include "foundation/Matrix3.h"
#include "foundation/Vector3.h"

#include <cmath>

struct Matrix4;

/// Rotation quaternion, vector part first and scalar part last; unit length for orientations.
struct Quaternion
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;

    /// The identity rotation (0, 0, 0, 1).
    constexpr Quaternion() = default;
    constexpr Quaternion(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}

    constexpr void Set(double x_, double y_, double z_, double w_)
    {
        x = x_;
        y = y_;
        z = z_;
        w = w_;
    }

    /// this = this ⊗ q.
    constexpr Quaternion& operator*=(const Quaternion& q);
};

/// Hamilton product a ⊗ b: rotating by it applies b first, then a.
constexpr Quaternion operator*(const Quaternion& a, const Quaternion& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

constexpr Quaternion& Quaternion::operator*=(const Quaternion& q)
{
    *this = *this * q;
    return *this;
}

/// *result = a ⊗ b; result may alias a or b.
constexpr void MultiplyInto(Quaternion* result, const Quaternion& a, const Quaternion& b)
{
    *result = a * b;
}

/// Component-wise sum and scaling, for integration and interpolation (not rotations by themselves).
constexpr Quaternion operator+(const Quaternion& a, const Quaternion& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
constexpr Quaternion operator-(const Quaternion& a, const Quaternion& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
constexpr Quaternion operator*(const Quaternion& a, double s)
{
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}
constexpr Quaternion operator*(double s, const Quaternion& a)
{
    return a * s;
}
constexpr bool operator==(const Quaternion& a, const Quaternion& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

/// The inverse rotation of a unit quaternion.
constexpr Quaternion Conjugate(const Quaternion& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}

/// Four-component dot product.
constexpr double Dot4(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

/// q / |q|; the zero quaternion gives the identity.
inline Quaternion Normalize(const Quaternion& q)
{
    const double length = std::sqrt(Dot4(q, q));
    if (length == 0.0)
        return Quaternion();
    return q * (1.0 / length);
}

/// Rotation matrix R(q) for column vectors.
Matrix3 QuatToMatrix3(const Quaternion& q);
/// Quaternion of the rotation in the upper-left 3x3 of m, laid out as R(q) (as Matrix4FromQuat writes it).
Quaternion QuatFromMatrix(const Matrix4& m);
/// qz(yaw) ⊗ qy(pitch) ⊗ qx(roll), normalized; angles in rad.
Quaternion QuatFromEuler(double roll, double pitch, double yaw);
/// (roll, pitch, yaw) in rad with R(q) = Rz(yaw) Ry(pitch) Rx(roll); at |pitch| = π/2 roll is 0.
Vector3 QuatToEuler(const Quaternion& q);
/// Spherical interpolation from a (t = 0) to b (t = 1). No sign flip for a negative dot product
/// (the longer arc may be taken) and no renormalisation; nearly equal inputs return a.
Quaternion Slerp(const Quaternion& a, const Quaternion& b, double t);
