#pragma once

#include "foundation/Vector3.h"

#include <cmath>

/// 3x3 matrix for rotations and inertia tensors, row-major, multiplying column vectors: v' = M v.
struct Matrix3
{
    double m[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

    /// The identity.
    constexpr Matrix3() = default;
    /// Rows given one after the other.
    constexpr Matrix3(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                      double m21, double m22)
        : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}}
    {
    }

    static constexpr Matrix3 Zero() { return {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; }
    static constexpr Matrix3 Diagonal(double a, double b, double c)
    {
        return {a, 0.0, 0.0, 0.0, b, 0.0, 0.0, 0.0, c};
    }

    constexpr Vector3 Row(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
    constexpr Vector3 Column(int j) const { return {m[0][j], m[1][j], m[2][j]}; }
};

/// M v: row i of M dotted with v.
constexpr Vector3 operator*(const Matrix3& a, const Vector3& v)
{
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

/// Mᵀ v without forming the transpose (world to body directions for a rotation).
constexpr Vector3 TransposeMultiply(const Matrix3& a, const Vector3& v)
{
    return {a.m[0][0] * v.x + a.m[1][0] * v.y + a.m[2][0] * v.z,
            a.m[0][1] * v.x + a.m[1][1] * v.y + a.m[2][1] * v.z,
            a.m[0][2] * v.x + a.m[1][2] * v.y + a.m[2][2] * v.z};
}

/// A B: applying the product to v applies B first.
constexpr Matrix3 operator*(const Matrix3& a, const Matrix3& b)
{
    Matrix3 p = Matrix3::Zero();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return p;
}

constexpr Matrix3 operator*(const Matrix3& a, double s)
{
    Matrix3 p = a;
    for (auto& row : p.m)
        for (double& e : row)
            e *= s;
    return p;
}
constexpr Matrix3 operator*(double s, const Matrix3& a)
{
    return a * s;
}

constexpr Matrix3 operator+(const Matrix3& a, const Matrix3& b)
{
    Matrix3 p = a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[i][j] += b.m[i][j];
    return p;
}
constexpr Matrix3 operator-(const Matrix3& a, const Matrix3& b)
{
    Matrix3 p = a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[i][j] -= b.m[i][j];
    return p;
}

constexpr Matrix3 Transpose(const Matrix3& a)
{
    return {a.m[0][0], a.m[1][0], a.m[2][0], a.m[0][1], a.m[1][1],
            a.m[2][1], a.m[0][2], a.m[1][2], a.m[2][2]};
}

/// Determinant by the rule of Sarrus.
constexpr double Determinant(const Matrix3& a)
{
    return a.m[0][0] * a.m[1][1] * a.m[2][2] + a.m[0][1] * a.m[1][2] * a.m[2][0] +
           a.m[0][2] * a.m[1][0] * a.m[2][1] - a.m[0][2] * a.m[1][1] * a.m[2][0] -
           a.m[0][0] * a.m[1][2] * a.m[2][1] - a.m[0][1] * a.m[1][0] * a.m[2][2];
}

/// Adjugate over determinant. A singular matrix writes the identity and returns false; inverse may be
/// null to test invertibility only, and it may alias a. Singular means a determinant of 0 or one that
/// is rounding noise: below 1e-14 of the product of the row lengths, its upper bound (Hadamard).
inline bool Inverse3(const Matrix3& a, Matrix3* inverse)
{
    const double det = Determinant(a);
    const double rowLengths = Length(a.Row(0)) * Length(a.Row(1)) * Length(a.Row(2));
    if (std::fabs(det) <= 1e-14 * rowLengths)
    {
        if (inverse)
            *inverse = Matrix3();
        return false;
    }
    const double k = 1.0 / det;
    const auto& e = a.m;
    const Matrix3 r((e[1][1] * e[2][2] - e[1][2] * e[2][1]) * k, (e[0][2] * e[2][1] - e[0][1] * e[2][2]) * k,
                    (e[0][1] * e[1][2] - e[0][2] * e[1][1]) * k, (e[1][2] * e[2][0] - e[1][0] * e[2][2]) * k,
                    (e[0][0] * e[2][2] - e[0][2] * e[2][0]) * k, (e[0][2] * e[1][0] - e[0][0] * e[1][2]) * k,
                    (e[1][0] * e[2][1] - e[1][1] * e[2][0]) * k, (e[0][1] * e[2][0] - e[0][0] * e[2][1]) * k,
                    (e[0][0] * e[1][1] - e[0][1] * e[1][0]) * k);
    if (inverse)
        *inverse = r;
    return true;
}
