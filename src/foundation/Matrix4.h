#pragma once

#include "foundation/Matrix3.h"
#include "foundation/Quaternion.h"
#include "foundation/Vector3.h"
#include "foundation/Vector4.h"

#include <cstddef>
#include <type_traits>

/// 4x4 matrix for placements, views and projections, row-major, multiplying row vectors: p' = p M,
/// translation in row 3. Sixteen doubles row after row: the column-major image OpenGL loads directly.
struct Matrix4
{
    double m[4][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};

    /// The identity.
    constexpr Matrix4() = default;

    /// All entries 0 except m[3][3] = 1: the start for matrices filled entry by entry.
    static constexpr Matrix4 Zero()
    {
        Matrix4 r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = 0.0;
        return r;
    }

    /// The 16 doubles in memory order, for the renderer.
    const double* Data() const { return &m[0][0]; }
};

static_assert(sizeof(Matrix4) == 16 * sizeof(double), "Matrix4 must be 16 packed doubles");
static_assert(std::is_standard_layout_v<Matrix4> && std::is_trivially_copyable_v<Matrix4>,
              "Matrix4 is handed to OpenGL as raw memory");

/// Identity with row 3 = (t, 1).
constexpr Matrix4 Translation(const Vector3& t)
{
    Matrix4 r;
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

/// diag(s.x, s.y, s.z, 1).
constexpr Matrix4 Scaling(const Vector3& s)
{
    Matrix4 r;
    r.m[0][0] = s.x;
    r.m[1][1] = s.y;
    r.m[2][2] = s.z;
    return r;
}

/// Right-handed turns by angle a (rad) for row vectors: RotationZ(π/2) takes (1, 0, 0) to (0, 1, 0).
Matrix4 RotationX(double a);
Matrix4 RotationY(double a);
Matrix4 RotationZ(double a);

/// P[i][j] = Σk A[i][k] B[k][j]; for row vectors p (A B) applies A first, then B.
Matrix4 operator*(const Matrix4& a, const Matrix4& b);

/// Upper-left 3x3 = r as laid out, column 3 of rows 0-2 = 0, row 3 = (t, 1).
/// Note: as a row-vector transform this turns points by rᵀ; use PoseMatrix for a body pose.
Matrix4 Matrix4FromRotation(const Matrix3& r, const Vector3& t = {});
/// Matrix4FromRotation(QuatToMatrix3(q), t).
Matrix4 Matrix4FromQuat(const Quaternion& q, const Vector3& t = {});
/// Row-vector placement of a pose: p M = R(q) p + t (upper-left R(q)ᵀ, row 3 = (t, 1)).
Matrix4 PoseMatrix(const Quaternion& q, const Vector3& t);

/// Full 4x4 determinant by cofactor expansion in extended precision.
double Determinant(const Matrix4& a);
/// Adjugate over determinant; a zero determinant gives the identity.
Matrix4 Inverse(const Matrix4& a);
Matrix4 Transpose(const Matrix4& a);

/// View matrix: columns 0-2 hold the camera axes x, y, z (z from target to eye), row 3 = -axes·eye.
Matrix4 LookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
/// Projection for a right-handed view looking down -Z, depth mapped to [0, 1]; fovy in rad.
Matrix4 Perspective(double fovy, double aspect, double zNear, double zFar);
/// Identity whose columns 0-2 become the orthonormal frame (f̂, û, f̂ x û) with û from u made
/// orthogonal to f; zero f keeps the identity, u parallel to f replaces column 0 only.
Matrix4 FrameFromAxes(const Vector3& f, const Vector3& u);

/// (p, 1) M with all four components kept.
constexpr Vector4 TransformPoint(const Vector3& p, const Matrix4& a)
{
    const auto& e = a.m;
    return {p.x * e[0][0] + p.y * e[1][0] + p.z * e[2][0] + e[3][0],
            p.x * e[0][1] + p.y * e[1][1] + p.z * e[2][1] + e[3][1],
            p.x * e[0][2] + p.y * e[1][2] + p.z * e[2][2] + e[3][2],
            p.x * e[0][3] + p.y * e[1][3] + p.z * e[2][3] + e[3][3]};
}

/// d.x row0 + d.y row1 + d.z row2: no translation.
constexpr Vector3 TransformDirection(const Vector3& d, const Matrix4& a)
{
    const auto& e = a.m;
    return {d.x * e[0][0] + d.y * e[1][0] + d.z * e[2][0], d.x * e[0][1] + d.y * e[1][1] + d.z * e[2][1],
            d.x * e[0][2] + d.y * e[1][2] + d.z * e[2][2]};
}

/// TransformPoint for count points: three doubles read at each source step, a Vector4 written at each
/// destination step (strides in bytes; records need not be aligned). Source and destination must not
/// overlap. count <= 0 does nothing.
void TransformPoints(const void* source, void* destination, std::size_t sourceStride,
                     std::size_t destinationStride, int count, const Matrix4& a);
