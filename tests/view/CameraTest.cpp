/*
 * Drives a Camera through its public calls and compares the resulting pose, matrices and rays with
 * hand-computed numbers, or with the engine's own LookAt and Perspective. Small helpers turn a
 * camera into plain values: matrices are copied out, world points go forward to window pixels, and
 * pixels go back as rays to the ground plane z = 0. The interaction tests build on that round
 * trip: they note the ground point under a pixel, move the camera, then look the point up again.
 * Tests share no state, but a test that uses pixels needs SetViewport first, because pixel
 * positions depend on the box set there.
 */
#include "view/Camera.h"

#include "foundation/Math.h"
#include "geometry/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// π/3 rad, that is 60°. The initial-values test compares it exactly with the camera's own default,
// so both must be the same double.
constexpr double Fov = 1.0471975511965976;
constexpr double Tolerance = 1e-9;
// 0.45π = 1.4137 rad = 81°, which leaves 0.157 rad to the vertical.
const double MaxElevation = 0.45 * std::acos(-1.0);

/// The viewport the scenes set on every resize.
ViewBox WindowBox(double width, double height)
{
    // near + depth = 0.001 + 9999.999, so the far plane lies at 10000. The projection and viewport
    // tests rely on that sum.
    ViewBox box;
    box.x = 0.0;
    box.y = 0.0;
    box.near = 0.001;
    box.width = width;
    box.height = height;
    box.depth = 9999.999;
    return box;
}

// Sets only the viewport and field of view; the pose stays the default one, eye (5, -5, 5) looking
// at the origin.
Camera WindowCamera(double width = 800.0, double height = 600.0)
{
    Camera camera;
    camera.SetViewport(WindowBox(width, height), Fov);
    return camera;
}

Matrix4 ViewOf(const Camera& camera)
{
    Matrix4 m;
    camera.GetViewMatrix(&m.m[0][0]);
    return m;
}

Matrix4 ProjectionOf(const Camera& camera)
{
    Matrix4 m;
    camera.GetProjectionMatrix(&m.m[0][0]);
    return m;
}

Matrix4 ViewportOf(const Camera& camera)
{
    Matrix4 m;
    camera.GetViewportMatrix(&m.m[0][0]);
    return m;
}

/// Window pixel of a world point: view, projection, division by w, viewport.
Vector3 Project(const Camera& camera, const Vector3& point)
{
    // Points are row vectors here, so the matrix applied first stands on the left: view, then
    // projection. Swapping the factors gives a different transform.
    const Vector4 clip = TransformPoint(point, ViewOf(camera) * ProjectionOf(camera));
    const Vector3 normalised = clip.Xyz() / clip.w;
    return TransformPoint(normalised, ViewportOf(camera)).Xyz();
}

Vector3 Ray(const Camera& camera, double x, double y)
{
    Vector3 ray;
    camera.ScreenToRay(&ray, x, y);
    return ray;
}

/// Where the ray through a pixel meets z = 0 (the camera's eye above the ground, ray pointing down).
Vector3 GroundUnder(const Camera& camera, double x, double y)
{
    const Vector3 ray = Ray(camera, x, y);
    // Solves eye.z + t * ray.z = 0 for t. With eye.z = 5 and ray.z = -0.5, t is 10. A level ray
    // would divide by zero, and a rising one would give a point behind the eye.
    return camera.eye + (-camera.eye.z / ray.z) * ray;
}

// Angle of the eye above the target's horizontal plane, negative when the eye is below it. The
// default pose gives asin(5 / 8.66) = 0.6155 rad, about 35.3°. Since asin ends at ±π/2, a camera
// tilted over the pole would read as a smaller angle again.
double Elevation(const Camera& camera)
{
    return std::asin(Normalize(camera.eye - camera.target).z);
}

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.Data()[i], expected.Data()[i], tolerance) << "element " << i;
}

// Byte distance measured on a live object, since the standard guarantees offsetof only for
// standard-layout types and a class with a virtual table is not one.
size_t OffsetOf(const Camera& camera, const void* field)
{
    return static_cast<size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&camera));
}

TEST(CameraTest, InitialValuesAndFieldLayout)
{
    const Camera camera;
    const double initialBox[6] = {0.0, 0.0, 0.1, 1.0, 1.0, 999.9};
    // Comparing raw bytes checks the order and packing of the six doubles as well as their values.
    EXPECT_EQ(std::memcmp(&camera.box, initialBox, sizeof initialBox), 0);
    EXPECT_EQ(camera.eye, (Vector3{5.0, -5.0, 5.0}));
    EXPECT_EQ(camera.target, (Vector3{0.0, 0.0, 0.0}));
    EXPECT_EQ(camera.up, UnitZ);
    EXPECT_EQ(camera.fov, Fov);

    // The renderer library reads these in place, right after the virtual table pointer.
    const size_t d = sizeof(double);
    // With 8-byte pointers and doubles the expected offsets are 8, 56, 80, 104 and 128. Inserting
    // or reordering a field ahead of fov fails here.
    EXPECT_EQ(OffsetOf(camera, &camera.box), sizeof(void*));
    EXPECT_EQ(OffsetOf(camera, &camera.eye), sizeof(void*) + 6 * d);
    EXPECT_EQ(OffsetOf(camera, &camera.target), sizeof(void*) + 9 * d);
    EXPECT_EQ(OffsetOf(camera, &camera.up), sizeof(void*) + 12 * d);
    EXPECT_EQ(OffsetOf(camera, &camera.fov), sizeof(void*) + 15 * d);
}

TEST(CameraTest, SetLookAtTakesVectorsAsGivenAndResetRestores)
{
    Camera camera;
    // The up vector is neither of unit length nor perpendicular to the view direction, so the
    // exact comparisons fail if SetLookAt normalises or straightens it.
    camera.SetLookAt({1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {0.0, 0.5, 2.0});
    EXPECT_EQ(camera.eye, (Vector3{1.0, 2.0, 3.0}));
    EXPECT_EQ(camera.target, (Vector3{4.0, 5.0, 6.0}));
    EXPECT_EQ(camera.up, (Vector3{0.0, 0.5, 2.0}));
    camera.Reset();
    EXPECT_EQ(camera.eye, (Vector3{5.0, -5.0, 5.0}));
    EXPECT_EQ(camera.target, (Vector3{0.0, 0.0, 0.0}));
    EXPECT_EQ(camera.up, UnitZ);
}

TEST(CameraTest, ViewMatrixPutsTargetAtEyeDistance)
{
    const Camera camera;
    const Vector4 target = TransformPoint(camera.target, ViewOf(camera));
    // The camera looks along its negative z axis, so the target lies at minus the eye distance:
    // -√75. The looser tolerance covers the literal's six decimals.
    EXPECT_NEAR(target.z, -8.660254, 1e-6);
    EXPECT_NEAR(target.x, 0.0, Tolerance);
    EXPECT_NEAR(target.y, 0.0, Tolerance);
    ExpectNear(TransformPoint(camera.eye, ViewOf(camera)).Xyz(), {0.0, 0.0, 0.0});
}

TEST(CameraTest, MatricesAgreeWithFoundation)
{
    struct Pose
    {
        Vector3 eye, target, up;
        double width, height;
    };
    // The second pose has a tilted, non-unit up vector. The third looks almost straight down; its
    // 0.1 offset in y keeps the view direction from being parallel to up, where the cross product
    // of the two would vanish.
    const std::vector<Pose> poses = {
        {{5.0, -5.0, 5.0}, {0.0, 0.0, 0.0}, UnitZ, 800.0, 600.0},
        {{-3.0, 7.5, 1.2}, {2.0, 1.0, 0.5}, {0.1, 0.0, 3.0}, 1280.0, 1024.0},
        {{0.0, 0.0, 40.0}, {0.0, 0.1, 0.0}, UnitZ, 300.0, 900.0},
    };
    for (const Pose& pose : poses)
    {
        Camera camera = WindowCamera(pose.width, pose.height);
        camera.SetLookAt(pose.eye, pose.target, pose.up);
        ExpectMatrixNear(ViewOf(camera), LookAt(pose.eye, pose.target, pose.up), 1e-12);
        ExpectMatrixNear(ProjectionOf(camera),
                         Perspective(Fov, pose.width / pose.height, 0.001, 0.001 + 9999.999), 1e-9);
    }
}

TEST(CameraTest, ProjectionMapsNearAndFarToDepthZeroAndOne)
{
    const Camera camera = WindowCamera();
    for (const auto& [eyeDepth, depth] : {std::pair{0.001, 0.0}, std::pair{10000.0, 1.0}})
    {
        // Visible points have negative z in eye space, hence the minus sign. Depth runs from 0 to
        // 1, not from -1 to 1.
        const Vector4 clip = TransformPoint({0.0, 0.0, -eyeDepth}, ProjectionOf(camera));
        EXPECT_NEAR(clip.z / clip.w, depth, 1e-9);
    }
}

TEST(CameraTest, ViewportBelowOnePixelIsOnePixel)
{
    Camera camera;
    // An empty box would make the aspect ratio 0 / 0. With both sides raised to one pixel the
    // aspect is exactly 1, and a ray can still be computed.
    camera.SetViewport(WindowBox(0.0, 0.0), 0.5);
    EXPECT_EQ(camera.box.width, 1.0);
    EXPECT_EQ(camera.box.height, 1.0);
    EXPECT_EQ(camera.fov, 0.5);
    const Matrix4 projection = ProjectionOf(camera);
    EXPECT_EQ(projection.m[0][0], projection.m[1][1]); // aspect 1
    EXPECT_TRUE(std::isfinite(Ray(camera, 0.0, 0.0).x));
}

TEST(CameraTest, ViewportMatrixMapsCornersToPixels)
{
    Camera camera;
    ViewBox box = WindowBox(640.0, 480.0);
    box.x = 10.0;
    box.y = 20.0;
    camera.SetViewport(box, Fov);
    const Matrix4 viewport = ViewportOf(camera);
    // Normalised y points up, pixel rows down.
    ExpectNear(TransformPoint({-1.0, 1.0, 0.0}, viewport).Xyz(), {10.0, 20.0, 0.001});
    // The far corner is the box origin plus its size: 10 + 640 = 650 and 20 + 480 = 500. Depth 1
    // maps to near + depth.
    ExpectNear(TransformPoint({1.0, -1.0, 1.0}, viewport).Xyz(), {650.0, 500.0, 0.001 + 9999.999}, 1e-6);
}

TEST(CameraTest, RayThroughCentreIsViewDirectionAndRoundTrips)
{
    Camera camera = WindowCamera();
    camera.SetLookAt({-3.0, 7.5, 4.0}, {2.0, 1.0, 0.5}, UnitZ);
    ExpectNear(Ray(camera, 400.0, 300.0), Normalize(camera.target - camera.eye));
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{799.0, 13.0}, std::pair{120.5, 590.0}})
    {
        const Vector3 ray = Ray(camera, x, y);
        EXPECT_NEAR(Length(ray), 1.0, Tolerance);
        // The distance of 25 is arbitrary: every point ahead of the eye on one ray projects to the
        // same pixel.
        const Vector3 pixel = Project(camera, camera.eye + 25.0 * ray);
        EXPECT_NEAR(pixel.x, x, 1e-6);
        EXPECT_NEAR(pixel.y, y, 1e-6);
    }
}

TEST(CameraTest, ZoomKeepsDirectionAndNeverComesCloserThanOneMetre)
{
    const double start = Length(Camera().eye - Camera().target);
    // The start distance is 8.66. The last two steps would end beyond the target and 0.5 m in
    // front of it; both must stop at 1 m. On this line of sight the eye is then still 0.577 m up,
    // so the ground limit of the next test does not interfere.
    for (const auto& [delta, distance] : {std::pair{2.0, start + 2.0}, std::pair{-1.0, start - 1.0},
                                          std::pair{-100.0, 1.0}, std::pair{-start + 0.5, 1.0}})
    {
        Camera camera = WindowCamera();
        camera.Zoom(400.0, 300.0, delta, false);
        EXPECT_NEAR(Length(camera.eye - camera.target), distance, Tolerance) << delta;
        // An eye carried through the target would have the right distance but the opposite
        // direction.
        ExpectNear(Normalize(camera.eye - camera.target), Normalize(Vector3{5.0, -5.0, 5.0}));
        EXPECT_EQ(camera.target, (Vector3{0.0, 0.0, 0.0}));
    }
}

TEST(CameraTest, WheelNotchesNeverTakeTheEyeBelowHalfAMetreOverTheGround)
{
    // A low eye looking at a target on the ground, one looking up at a raised target, and one that is
    // under the floor already: notch after notch in and out, the eye stays up (or is not lowered).
    struct Case
    {
        Vector3 eye;
        Vector3 target;
        double delta;
    };
    // In the third case the eye sinks 0.447 m per metre zoomed out: from 1.0 to 0.553 after one
    // notch, and a second full notch would take it to 0.106.
    for (const Case& c :
         {Case{{3.62, 6.15, 1.2}, {0.0, 0.0, 0.0}, -1.0}, Case{{10.0, 0.0, 0.6}, {0.0, 0.0, 0.0}, -1.0},
          Case{{4.0, 0.0, 1.0}, {0.0, 0.0, 3.0}, 1.0}, Case{{4.0, 0.0, 0.2}, {0.0, 0.0, 1.0}, 1.0}})
    {
        Camera camera = WindowCamera();
        camera.SetLookAt(c.eye, c.target, UnitZ);
        const Vector3 direction = Normalize(c.eye - c.target);
        for (int notch = 0; notch < 30; ++notch)
        {
            // Taken afresh before every notch: an eye already under 0.5 m may stay where it is or
            // rise, but not sink further.
            const double lowest = std::min(0.5, camera.eye.z);
            camera.Zoom(400.0, 300.0, c.delta, false);
            EXPECT_GE(camera.eye.z, lowest - 1e-12) << c.eye.x << " notch " << notch;
            EXPECT_GE(Length(camera.eye - camera.target), 1.0 - 1e-12);
            // The eye has to stay on its line through the target, so lifting it straight up to
            // meet the height limit would fail here.
            ExpectNear(Normalize(camera.eye - camera.target), direction, 1e-9);
        }
    }
    // Zooming in from high up still comes to the 1 m the eye may come to.
    Camera camera = WindowCamera();
    camera.Zoom(400.0, 300.0, -100.0, false);
    EXPECT_NEAR(Length(camera.eye - camera.target), 1.0, Tolerance);
}

TEST(CameraTest, ZoomAroundCursorKeepsGroundPointUnderIt)
{
    Camera camera = WindowCamera();
    const Vector3 before = GroundUnder(camera, 200.0, 450.0);
    camera.Zoom(200.0, 450.0, -3.0, true);
    EXPECT_NEAR(Length(camera.eye - camera.target), Length(Vector3{5.0, -5.0, 5.0}) - 3.0, Tolerance);
    ExpectNear(GroundUnder(camera, 200.0, 450.0), before, 1e-6);
    // Holding an off-centre ground point in place requires the target to shift as well as the eye.
    EXPECT_NE(camera.target, (Vector3{0.0, 0.0, 0.0}));
}

TEST(CameraTest, HorizontalDragTurnsClockwiseSeenFromAbove)
{
    Camera camera = WindowCamera(1000.0, 1000.0);
    const Vector3 offset = camera.eye - camera.target;
    // A drag across the whole window is 10 rad, so 20 of 1000 pixels give 0.2 rad.
    camera.Rotate(0.0, 0.0, 20.0, 0.0, false); // 0.2 rad
    const Vector3 turned = camera.eye - camera.target;
    EXPECT_NEAR(std::atan2(turned.y, turned.x) - std::atan2(offset.y, offset.x), -0.2, Tolerance);
    EXPECT_NEAR(turned.z, offset.z, Tolerance);
    EXPECT_NEAR(Length(turned), Length(offset), Tolerance);
}

TEST(CameraTest, TiltStopsAfterCrossingEightyOneDegrees)
{
    const double step = 0.1; // rad per drag
    for (const double direction : {1.0, -1.0})
    {
        Camera camera = WindowCamera(1000.0, 1000.0);
        const double distance = Length(camera.eye - camera.target);
        // Inverts the drag scale: 0.1 rad * 1000 pixels / 10 = 10 pixels per step. The step must
        // stay below the 0.157 rad between the stop and the vertical, or the last one could cross
        // the pole.
        const double dy = direction * step * 1000.0 / 10.0;
        double previous = Elevation(camera);
        for (int i = 0; i < 40; ++i)
        {
            camera.Rotate(0.0, 0.0, 0.0, dy, false);
            const double elevation = Elevation(camera);
            // The limit is tested on the elevation before the drag, so one step may overshoot.
            // Upwards, 0.6155 reaches 1.4155 after 8 steps and stays there; downwards it takes 21
            // steps to reach -1.4845. Forty drags cover both.
            if (std::abs(previous) > MaxElevation)
                EXPECT_NEAR(elevation, previous, Tolerance); // refused once past the stop
            else
                EXPECT_NEAR(elevation, previous + direction * step, Tolerance);
            previous = elevation;
        }
        // Dragging down raises the eye; it stops within one step past 81°.
        EXPECT_GT(direction * previous, MaxElevation);
        EXPECT_LT(direction * previous, MaxElevation + step);
        EXPECT_NEAR(Length(camera.eye - camera.target), distance, 1e-9);
        // Past the stop only further tilting is refused; a drag back takes effect at once.
        camera.Rotate(0.0, 0.0, 0.0, -dy, false);
        EXPECT_NEAR(Elevation(camera), previous - direction * step, Tolerance);
    }
}

TEST(CameraTest, PanMovesGroundWithCursor)
{
    Camera camera = WindowCamera();
    const Vector3 grabbed = GroundUnder(camera, 300.0, 400.0);
    const double height = camera.eye.z;
    camera.Pan(300.0, 400.0, 50.0, -30.0);
    // The drag ends at pixel (300 + 50, 400 - 30), where the grabbed ground point must now appear.
    ExpectNear(GroundUnder(camera, 350.0, 370.0), grabbed, 1e-6);
    EXPECT_EQ(camera.eye.z, height);
    EXPECT_EQ(camera.target.z, 0.0);
}

TEST(CameraTest, PanAboveHorizonLeavesCameraUnchanged)
{
    Camera camera = WindowCamera();
    camera.SetLookAt({0.0, 0.0, 2.0}, {10.0, 0.0, 2.0}, UnitZ); // looking level: upper half is sky
    // The horizon is at row 300. The first drag starts in the sky at row 100, the second ends
    // there, so a single end without a ground point is enough to cancel the pan.
    for (const auto& [y, dy] : {std::pair{100.0, 300.0}, std::pair{400.0, -300.0}})
    {
        camera.Pan(400.0, y, 20.0, dy);
        EXPECT_EQ(camera.eye, (Vector3{0.0, 0.0, 2.0}));
        EXPECT_EQ(camera.target, (Vector3{10.0, 0.0, 2.0}));
    }
}

TEST(CameraTest, FollowMovesTargetOverBodyKeepingItsHeight)
{
    Mesh body;
    // The body's height of 7 must not reach the target, which stays at z = 0.
    body.transform = Translation({3.0, 4.0, 7.0});
    // From the default eye (5, -5, 5) the new target (3, 4, 0) lies along this offset.
    const Vector3 towardsEye = Normalize(Vector3{2.0, -9.0, 5.0});
    struct FollowCase
    {
        bool keepEye;
        double maxDistance;
        Vector3 eye;
    };
    // With keepEye false the eye shifts by the target's own move, (3, 4, 0). In the last case
    // towardsEye is (2, -9, 5) / 10.488, which puts the eye at about (3.38, 2.28, 5).
    const std::vector<FollowCase> cases = {
        {true, NoLimit, {5.0, -5.0, 5.0}},
        {false, NoLimit, {8.0, -1.0, 5.0}},
        // Pulled in horizontally only: the eye stays 5 m above the target, farther than 2 m.
        {true, 2.0, {3.0 + 2.0 * towardsEye.x, 4.0 + 2.0 * towardsEye.y, 5.0}},
    };
    for (const FollowCase& c : cases)
    {
        Camera camera;
        camera.Follow(&body, c.keepEye, c.maxDistance);
        ExpectNear(camera.target, {3.0, 4.0, 0.0});
        ExpectNear(camera.eye, c.eye);
    }
    Camera pulled;
    pulled.Follow(&body, true, 2.0);
    // The kept height alone exceeds the limit: the distance ends near 5.3 m, so maxDistance is no
    // upper bound on it.
    EXPECT_GT(Length(pulled.eye - pulled.target), 2.0);

    Camera camera;
    // Without a body the call changes nothing, whatever the other arguments say.
    camera.Follow(nullptr, false, 1.0);
    EXPECT_EQ(camera.eye, (Vector3{5.0, -5.0, 5.0}));
    EXPECT_EQ(camera.target, (Vector3{0.0, 0.0, 0.0}));
}
} // namespace
