#include "foundation/Matrix4.h"

#include <cmath>
#include <cstring>

Matrix4 RotationX(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    Matrix4 r;
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

Matrix4 RotationY(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    Matrix4 r;
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

Matrix4 RotationZ(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    Matrix4 r;
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b)
{
    Matrix4 p;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            p.m[i][j] =
                a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return p;
}

Matrix4 Matrix4FromRotation(const Matrix3& r, const Vector3& t)
{
    Matrix4 p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[i][j] = r.m[i][j];
    p.m[3][0] = t.x;
    p.m[3][1] = t.y;
    p.m[3][2] = t.z;
    return p;
}

Matrix4 Matrix4FromQuat(const Quaternion& q, const Vector3& t)
{
    return Matrix4FromRotation(QuatToMatrix3(q), t);
}

Matrix4 PoseMatrix(const Quaternion& q, const Vector3& t)
{
    return Matrix4FromRotation(Transpose(QuatToMatrix3(q)), t);
}

namespace
{
using Wide = long double;

/// |det| over the product of the row lengths below which a matrix counts as singular.
constexpr Wide SingularRatio = 1e-14L;

/// Determinant of the 3x3 minor left after removing row skipRow and column skipColumn.
Wide Minor(const Matrix4& a, int skipRow, int skipColumn)
{
    Wide e[3][3];
    for (int i = 0, r = 0; i < 4; ++i)
    {
        if (i == skipRow)
            continue;
        for (int j = 0, c = 0; j < 4; ++j)
        {
            if (j == skipColumn)
                continue;
            e[r][c++] = a.m[i][j];
        }
        ++r;
    }
    return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
           e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

Wide Cofactor(const Matrix4& a, int row, int column)
{
    const Wide minor = Minor(a, row, column);
    return ((row + column) & 1) ? -minor : minor;
}

Wide WideDeterminant(const Matrix4& a)
{
    Wide det = 0.0L;
    for (int j = 0; j < 4; ++j)
        det += a.m[0][j] * Cofactor(a, 0, j);
    return det;
}
} // namespace

double Determinant(const Matrix4& a)
{
    return static_cast<double>(WideDeterminant(a));
}

Matrix4 Inverse(const Matrix4& a)
{
    // Singular means singular to working precision: two equal rows leave a determinant of rounding
    // noise (around 1e-19) whose reciprocal would fill the result with 1e18s. |det| never exceeds the
    // product of the row lengths (Hadamard), so the ratio measures how far the rows are from dependent.
    const Wide det = WideDeterminant(a);
    Wide rowLengths = 1.0L;
    for (const auto& row : a.m)
        rowLengths *= std::sqrt(Wide(row[0]) * row[0] + Wide(row[1]) * row[1] + Wide(row[2]) * row[2] +
                                Wide(row[3]) * row[3]);
    if (std::fabs(det) <= SingularRatio * rowLengths)
        return Matrix4();
    const Wide k = 1.0L / det;
    Matrix4 r;
    // The adjugate is the transposed cofactor matrix.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[j][i] = static_cast<double>(Cofactor(a, i, j) * k);
    return r;
}

Matrix4 Transpose(const Matrix4& a)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[j][i];
    return r;
}

Matrix4 LookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    const Vector3 z = Normalize(eye - target);
    const Vector3 x = Normalize(Cross(up, z));
    const Vector3 y = Cross(z, x);
    Matrix4 r;
    const Vector3 axes[3] = {x, y, z};
    for (int j = 0; j < 3; ++j)
    {
        r.m[0][j] = axes[j].x;
        r.m[1][j] = axes[j].y;
        r.m[2][j] = axes[j].z;
        r.m[3][j] = -Dot(axes[j], eye);
    }
    return r;
}

Matrix4 Perspective(double fovy, double aspect, double zNear, double zFar)
{
    const double f = 1.0 / std::tan(0.5 * fovy);
    const double k = zFar / (zFar - zNear);
    Matrix4 r = Matrix4::Zero();
    r.m[0][0] = f / aspect;
    r.m[1][1] = f;
    r.m[2][2] = -k;
    r.m[2][3] = -1.0;
    r.m[3][2] = -k * zNear;
    r.m[3][3] = 0.0;
    return r;
}

namespace
{
/// Squared ratio |u - (u·f̂) f̂| / |u| below which u counts as parallel to f.
constexpr double ParallelRatio2 = 1e-24;
} // namespace

Matrix4 FrameFromAxes(const Vector3& f, const Vector3& u)
{
    Matrix4 r;
    const double lengthF2 = Dot(f, f);
    if (!(lengthF2 > 0.0))
        return r;
    const Vector3 first = f / std::sqrt(lengthF2);
    r.m[0][0] = first.x;
    r.m[1][0] = first.y;
    r.m[2][0] = first.z;
    // u along f leaves only rounding noise in rest, whose direction is arbitrary: treat it as parallel
    // (below 1e-12 of |u|, far above the noise of about 1e-16 |u|).
    const Vector3 rest = u - first * Dot(u, first);
    const double lengthU2 = Dot(rest, rest);
    if (!(lengthU2 > ParallelRatio2 * Dot(u, u)))
        return r;
    const Vector3 second = rest / std::sqrt(lengthU2);
    const Vector3 third = Cross(first, second);
    r.m[0][1] = second.x;
    r.m[1][1] = second.y;
    r.m[2][1] = second.z;
    r.m[0][2] = third.x;
    r.m[1][2] = third.y;
    r.m[2][2] = third.z;
    return r;
}

namespace
{
// Records may be packed at any byte offset, so they are read and written through memcpy.
inline Vector3 LoadPoint(const unsigned char* p)
{
    double v[3];
    std::memcpy(v, p, sizeof v);
    return {v[0], v[1], v[2]};
}

inline void StorePoint(unsigned char* p, const Vector4& v)
{
    const double out[4] = {v.x, v.y, v.z, v.w};
    std::memcpy(p, out, sizeof out);
}
} // namespace

void TransformPoints(const void* source, void* destination, std::size_t sourceStride,
                     std::size_t destinationStride, int count, const Matrix4& a)
{
    if (count <= 0 || !source || !destination)
        return;
    const auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(destination);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Vector3 p0 = LoadPoint(in);
        const Vector3 p1 = LoadPoint(in + sourceStride);
        const Vector3 p2 = LoadPoint(in + 2 * sourceStride);
        const Vector3 p3 = LoadPoint(in + 3 * sourceStride);
        StorePoint(out, TransformPoint(p0, a));
        StorePoint(out + destinationStride, TransformPoint(p1, a));
        StorePoint(out + 2 * destinationStride, TransformPoint(p2, a));
        StorePoint(out + 3 * destinationStride, TransformPoint(p3, a));
        in += 4 * sourceStride;
        out += 4 * destinationStride;
    }
    for (; i < count; ++i)
    {
        StorePoint(out, TransformPoint(LoadPoint(in), a));
        in += sourceStride;
        out += destinationStride;
    }
}
