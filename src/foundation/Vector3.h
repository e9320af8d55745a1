#pragma once

#include <cmath>

/// Point or direction in double precision (m, m/s, N, ... as the caller's quantity says).
struct Vector3
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vector3() = default;
    constexpr Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3& operator+=(const Vector3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    constexpr Vector3& operator-=(const Vector3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    constexpr Vector3& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr Vector3& operator/=(double s)
    {
        const double inverse = 1.0 / s;
        return *this *= inverse;
    }
};

inline constexpr Vector3 UnitX{1.0, 0.0, 0.0};
inline constexpr Vector3 UnitY{0.0, 1.0, 0.0};
inline constexpr Vector3 UnitZ{0.0, 0.0, 1.0};

constexpr Vector3 operator+(const Vector3& a, const Vector3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vector3 operator-(const Vector3& a, const Vector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vector3 operator-(const Vector3& a)
{
    return {-a.x, -a.y, -a.z};
}
constexpr Vector3 operator*(const Vector3& a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
constexpr Vector3 operator*(double s, const Vector3& a)
{
    return {a.x * s, a.y * s, a.z * s};
}
/// One division, then three multiplications: the same rounding everywhere a vector is scaled down.
constexpr Vector3 operator/(const Vector3& a, double s)
{
    const double inverse = 1.0 / s;
    return a * inverse;
}
/// Exact comparison, for recorded states that must repeat bit for bit.
constexpr bool operator==(const Vector3& a, const Vector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

constexpr double Dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

constexpr Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

/// Whether every component is a finite number.
inline bool IsFinite(const Vector3& a)
{
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

inline double Length(const Vector3& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

/// Unit vector along a; the zero vector gives UnitX so that callers never see NaN.
inline Vector3 Normalize(const Vector3& a)
{
    const double length = Length(a);
    if (length == 0.0)
        return UnitX;
    return a / length;
}

/// (b - a) t + a: a at t = 0, b at t = 1.
constexpr Vector3 Lerp(const Vector3& a, const Vector3& b, double t)
{
    return (b - a) * t + a;
}

/// Two unit vectors u, v orthogonal to the unit vector n with u x v = n. Either output may be null.
/// The axis dropped is the one n is closest to, so that the square root never sees a small number.
inline void PerpendicularBasis(const Vector3& n, Vector3* u, Vector3* v)
{
    Vector3 first;
    Vector3 second;
    if (std::fabs(n.z) <= 0.7071067811865476)
    {
        const double a = n.x * n.x + n.y * n.y;
        if (a <= 0.0)
        {
            first = UnitX;
            second = n.z >= 0.0 ? UnitY : -UnitY;
        }
        else
        {
            const double k = 1.0 / std::sqrt(a);
            first = {-k * n.y, k * n.x, 0.0};
            second = {-k * n.x * n.z, -k * n.y * n.z, k * a};
        }
    }
    else
    {
        const double a = n.y * n.y + n.z * n.z;
        const double k = 1.0 / std::sqrt(a);
        first = {0.0, -k * n.z, k * n.y};
        second = {k * a, -k * n.x * n.y, -k * n.x * n.z};
    }
    if (u)
        *u = first;
    if (v)
        *v = second;
}
