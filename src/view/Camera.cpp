#include "view/Camera.h"

#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

static_assert(sizeof(ViewBox) == 6 * sizeof(double), "the renderer reads the box as six doubles");
static_assert(sizeof(Vector3) == 3 * sizeof(double), "the renderer reads eye, target and up as doubles");
static_assert(sizeof(Camera) == sizeof(void*) + 16 * sizeof(double),
              "the renderer reads the fields in place");

namespace
{
/// Elevation at which tilting stops: 0.45 pi (81°).
constexpr double MaxElevation = 1.413716694115407;
/// Lowest eye height a zoom brings the eye down to (m above the ground z = 0).
constexpr double MinZoomHeight = 0.5;

/// Turns v about the vertical axis by angle (rad), counter-clockwise seen from
/// above.
Vector3 TurnAboutZ(const Vector3& v, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

/// Turns v about the y axis by angle (rad).
Vector3 TurnAboutY(const Vector3& v, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c * v.x + s * v.z, v.y, -s * v.x + c * v.z};
}
} // namespace

Camera::Camera()
{
    Reset();
}

void Camera::SetViewport(const ViewBox& newBox, double newFov)
{
    box = newBox;
    // A minimised window reports 0 x 0; one pixel keeps the aspect and the ray
    // maths finite.
    box.width = std::max(box.width, 1.0);
    box.height = std::max(box.height, 1.0);
    fov = newFov;
}

void Camera::Follow(const MeshBase* body, bool keepEye, double maxDistance)
{
    if (body == nullptr)
        return;
    try
    {
        const Vector3 position = TransformPoint(Vector3{}, body->GetTransform(UnsetValue)).Xyz();
        const Vector3 newTarget{position.x, position.y, target.z};
        Vector3 newEye = eye;
        if (!keepEye)
            newEye += newTarget - target;
        SetLookAt(newEye, newTarget, up);
        const Vector3 offset = eye - target;
        if (Length(offset) > maxDistance)
        {
            // Only x and y move, so an eye well above the target may stay farther
            // than maxDistance.
            const Vector3 direction = Normalize(offset);
            eye.x = target.x + maxDistance * direction.x;
            eye.y = target.y + maxDistance * direction.y;
        }
    }
    catch (...)
    {
        LogFailure(L"Camera::Follow");
    }
}

void Camera::SetLookAt(const Vector3& newEye, const Vector3& newTarget, const Vector3& newUp)
{
    eye = newEye;
    target = newTarget;
    up = newUp;
}

void Camera::Reset()
{
    eye = {5.0, -5.0, 5.0};
    target = {0.0, 0.0, 0.0};
    up = {0.0, 0.0, 1.0};
}

double* Camera::GetViewMatrix(double* out) const
{
    const Vector3 z = Normalize(eye - target);
    const Vector3 x = Normalize(Cross(up, z));
    const Vector3 y = Cross(z, x);
    const double view[16] = {x.x, y.x, z.x, 0.0, x.y,          y.y,          z.y,          0.0,
                             x.z, y.z, z.z, 0.0, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0};
    std::copy(view, view + 16, out);
    return out;
}

double* Camera::GetProjectionMatrix(double* out) const
{
    const double f = 1.0 / std::tan(fov / 2.0);
    const double aspect = box.width / box.height;
    const double n = box.near;
    const double far = box.near + box.depth;
    std::fill(out, out + 16, 0.0);
    out[0] = f / aspect;
    out[5] = f;
    out[10] = -far / (far - n);
    out[11] = -1.0;
    out[14] = -far * n / (far - n);
    return out;
}

double* Camera::GetViewportMatrix(double* out) const
{
    std::fill(out, out + 16, 0.0);
    out[0] = box.width / 2.0;
    out[5] = -box.height / 2.0;
    out[10] = box.depth;
    out[12] = box.x + box.width / 2.0;
    out[13] = box.y + box.height / 2.0;
    out[14] = box.near;
    out[15] = 1.0;
    return out;
}

Vector3* Camera::ScreenToRay(Vector3* out, double x, double y) const
{
    const double nx = 2.0 * (x - box.x) / box.width - 1.0;
    const double ny = 2.0 * (y - box.y) / box.height - 1.0;
    const double aspect = box.width / box.height;
    const Vector3 forward = Normalize(target - eye);
    const Vector3 right = Normalize(Cross(forward, Normalize(up)));
    const Vector3 down = Cross(forward, right);
    *out = Normalize(forward + std::tan(fov / 2.0) * (aspect * nx * right + ny * down));
    return out;
}

bool Camera::GroundPoint(double x, double y, Vector3& point) const
{
    Vector3 ray;
    ScreenToRay(&ray, x, y);
    if (ray.z == 0.0)
        return false;
    double distance = -eye.z / ray.z;
    if (!(distance >= 0.0))
        return false; // the plane lies behind the eye: cursor above the horizon
    // Near the horizon the point runs off to infinity; a bounded one keeps the
    // drag usable.
    distance = std::min(distance, 0.1 * box.depth);
    point = eye + distance * ray;
    return true;
}

void Camera::Shift(const Vector3& from, const Vector3& to)
{
    const double dx = from.x - to.x;
    const double dy = from.y - to.y;
    eye.x += dx;
    eye.y += dy;
    target.x += dx;
    target.y += dy;
}

void Camera::Pan(double x, double y, double dx, double dy)
{
    Vector3 from;
    Vector3 to;
    if (GroundPoint(x, y, from) && GroundPoint(x + dx, y + dy, to))
        Shift(from, to);
}

void Camera::Rotate(double x, double y, double dx, double dy, bool alternate)
{
    const double turn = 10.0 * dx / box.width;  // about the vertical (rad)
    const double tilt = 10.0 * dy / box.height; // towards the zenith (rad)

    // Horizontal: dragging right turns the eye clockwise seen from above.
    Vector3 offset = TurnAboutZ(eye - target, -turn);
    eye = target + offset;

    // Vertical: tilt in the vertical plane through the target; a drag may cross
    // 81° by one step, the next one in the same direction is refused.
    const double elevation = std::asin(std::clamp(Normalize(offset).z, -1.0, 1.0));
    if (-tilt >= 0.0 ? elevation < -MaxElevation : elevation > MaxElevation)
        return;
    const double heading = std::atan2(offset.y, offset.x);
    offset = TurnAboutZ(TurnAboutY(TurnAboutZ(offset, -heading), -tilt), heading);
    eye = target + offset;
}

void Camera::Zoom(double x, double y, double delta, bool aroundCursor)
{
    Vector3 before;
    const bool hasBefore = aroundCursor && GroundPoint(x, y, before);
    const Vector3 offset = eye - target;
    const Vector3 direction = Normalize(offset);
    double distance = std::max(Length(offset) + delta, 1.0);
    // The eye's height is linear in the distance: keep it at or above the floor, and never lower an
    // eye that is below the floor already.
    const double floor = std::min(MinZoomHeight, eye.z);
    if (direction.z > 0.0)
        distance = std::max(distance, (floor - target.z) / direction.z);
    else if (direction.z < 0.0)
        distance = std::min(distance, (target.z - floor) / -direction.z);
    if (!(distance >= 1.0 || distance >= Length(offset)) || !std::isfinite(distance))
        distance = Length(offset);
    eye = target + distance * direction;
    Vector3 after;
    if (hasBefore && GroundPoint(x, y, after))
        Shift(before, after);
}
