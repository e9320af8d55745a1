#include "foundation/Quaternion.h"

#include "foundation/Matrix4.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below this cos(pitch) the roll read from m21/c, m22/c is rounding noise: a pitch of exactly π/2
// still leaves c near 1.5e-8. Within 1e-7 rad of the pole roll and yaw are one turn.
constexpr double GimbalCosine = 1e-7;
} // namespace

Matrix3 QuatToMatrix3(const Quaternion& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (x * z + w * y),
            2.0 * (x * y + w * z),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
            2.0 * (x * z - w * y),       2.0 * (y * z + w * x),       1.0 - 2.0 * (x * x + y * y)};
}

Quaternion QuatFromMatrix(const Matrix4& a)
{
    const auto& m = a.m;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quaternion q;
    if (trace >= 0.0)
    {
        const double s = std::sqrt(trace + 1.0);
        const double k = 0.5 / s;
        q.Set((m[2][1] - m[1][2]) * k, (m[0][2] - m[2][0]) * k, (m[1][0] - m[0][1]) * k, 0.5 * s);
    }
    // Pivot on the largest diagonal element; a tie goes to the later axis. The tie must not fall
    // through to an axis whose element is smaller (a half turn about (1, 1, 0) would give s = 0).
    else if (m[0][0] > m[1][1] && m[0][0] > m[2][2])
    {
        const double s = std::sqrt(m[0][0] - m[1][1] - m[2][2] + 1.0);
        const double k = 0.5 / s;
        q.Set(0.5 * s, (m[1][0] + m[0][1]) * k, (m[2][0] + m[0][2]) * k, (m[2][1] - m[1][2]) * k);
    }
    else if (m[1][1] >= m[0][0] && m[1][1] > m[2][2])
    {
        const double s = std::sqrt(m[1][1] - m[0][0] - m[2][2] + 1.0);
        const double k = 0.5 / s;
        q.Set((m[1][0] + m[0][1]) * k, 0.5 * s, (m[2][1] + m[1][2]) * k, (m[0][2] - m[2][0]) * k);
    }
    else
    {
        const double s = std::sqrt(m[2][2] - m[1][1] - m[0][0] + 1.0);
        const double k = 0.5 / s;
        q.Set((m[2][0] + m[0][2]) * k, (m[2][1] + m[1][2]) * k, 0.5 * s, (m[1][0] - m[0][1]) * k);
    }
    return q;
}

Quaternion QuatFromEuler(double roll, double pitch, double yaw)
{
    const double ca = std::cos(0.5 * roll), sa = std::sin(0.5 * roll);
    const double cb = std::cos(0.5 * pitch), sb = std::sin(0.5 * pitch);
    const double cc = std::cos(0.5 * yaw), sc = std::sin(0.5 * yaw);
    return Normalize(Quaternion(sa * cb * cc - ca * sb * sc, ca * sb * cc + sa * cb * sc,
                                ca * cb * sc - sa * sb * cc, ca * cb * cc + sa * sb * sc));
}

Vector3 QuatToEuler(const Quaternion& q)
{
    const Matrix3 r = QuatToMatrix3(q);
    const double s = std::min(r.m[2][0] * r.m[2][0], 1.0);
    const double c = std::sqrt(1.0 - s);
    const double pitch = std::atan2(-r.m[2][0], c);
    if (c < GimbalCosine)
    {
        // Roll and yaw turn about the same axis here; the whole turn goes into yaw.
        const double yaw = std::atan2(2.0 * (q.w * q.z - q.x * q.y), 1.0 - 2.0 * (q.x * q.x + q.z * q.z));
        return {0.0, pitch, yaw};
    }
    return {std::atan2(r.m[2][1] / c, r.m[2][2] / c), pitch, std::atan2(r.m[1][0] / c, r.m[0][0] / c)};
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, double t)
{
    const double d = std::clamp(Dot4(a, b), -1.0, 1.0);
    const double theta = std::acos(d);
    const double sinTheta = std::sin(theta);
    if (sinTheta < 1e-6)
        return a;
    return (std::sin((1.0 - t) * theta) * a + std::sin(t * theta) * b) * (1.0 / sinTheta);
}
