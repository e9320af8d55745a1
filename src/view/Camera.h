#pragma once

#include "foundation/Vector3.h"

class MeshBase;

/// Viewport in window pixels and the depth range of the view. Six doubles in this order: the renderer
/// reads them directly.
struct ViewBox
{
    double x = 0.0;       ///< left edge of the viewport (pixels)
    double y = 0.0;       ///< top edge of the viewport (pixels)
    double near = 0.1;    ///< distance of the near clipping plane (m)
    double width = 1.0;   ///< viewport width (pixels)
    double height = 1.0;  ///< viewport height (pixels)
    double depth = 999.9; ///< far minus near (m)
};

/// Perspective camera: eye, target and up in world coordinates (z up), a viewport and a vertical field
/// of view. Matrices are 16 doubles in OpenGL's column-major order (element 4c + r is row r, column c;
/// the memory image of a Matrix4). The renderer library reads the fields in this order and calls the
/// virtual operations in this order, so neither may change.
class Camera
{
public:
    Camera();
    virtual ~Camera() = default;

    /// Copies box and fov; a width or height of 1 pixel or less is stored as 1.
    virtual void SetViewport(const ViewBox& box, double fov);
    /// Moves the target over the body's live position, keeping its height; keepEye false moves the eye
    /// along. The eye is then pulled in horizontally to within maxDistance (m). A null body does nothing.
    virtual void Follow(const MeshBase* body, bool keepEye, double maxDistance);
    /// Takes the three vectors as given (up need be neither unit nor orthogonal).
    virtual void SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    /// Eye (5, -5, 5), target at the origin, z up.
    virtual void Reset();
    /// World to eye coordinates (look-at).
    virtual double* GetViewMatrix(double* out) const;
    /// Eye coordinates to clip space; eye depths near ... near + depth map to normalised depth 0 ... 1.
    virtual double* GetProjectionMatrix(double* out) const;
    /// Normalised coordinates to window pixels, y downwards.
    virtual double* GetViewportMatrix(double* out) const;
    /// Unit direction from the eye through the window point (x, y) (pixels).
    virtual Vector3* ScreenToRay(Vector3* out, double x, double y) const;
    /// Shifts eye and target over the ground so that the ground point under (x, y) follows the cursor
    /// to (x + dx, y + dy) (pixels).
    virtual void Pan(double x, double y, double dx, double dy);
    /// Orbits the eye about the target: dx turns it about the vertical, dy tilts it, stopping at 81°
    /// elevation. The last flag is for other kinds of camera; a perspective one ignores it.
    virtual void Rotate(double x, double y, double dx, double dy, bool alternate);
    /// Moves the eye along its line to the target by delta (m), never closer than 1 m and never down
    /// below 0.5 m over the ground z = 0 (an eye already lower is not lowered); aroundCursor keeps
    /// the ground point under (x, y) in place.
    virtual void Zoom(double x, double y, double delta, bool aroundCursor);

    ViewBox box;                     ///< viewport (pixels) and depth range (m)
    Vector3 eye{5.0, -5.0, 5.0};     ///< eye point (m)
    Vector3 target{0.0, 0.0, 0.0};   ///< point looked at (m)
    Vector3 up{0.0, 0.0, 1.0};       ///< up direction, any length
    double fov = 1.0471975511965976; ///< vertical field of view (rad), 60°

private:
    /// Where the ray through the window point meets the ground z = 0, at most 0.1 depth from the eye.
    bool GroundPoint(double x, double y, Vector3& point) const;
    /// Moves eye and target horizontally by the difference of two ground points.
    void Shift(const Vector3& from, const Vector3& to);
};
