#pragma once

#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/Ptr.h"
#include "geometry/Surface.h"

#include <cstdint>
#include <limits>
#include <numbers>

class Car;
class Mesh;
class Renderer;
class Simulation;

/// One recorded state of a wheel: what drawing and replay need at one step. Twelve doubles.
struct WheelState
{
    double time = 0.0;              ///< world time of the record (s)
    double longitudinalForce = 0.0; ///< Fx along the rolling direction (N)
    double lateralForce = 0.0;      ///< Fy across the rolling direction (N)
    double normalForce = 0.0;       ///< N′ on the ground (N)
    Vector3 mountOffset;            ///< turntable offset of the mount point, car frame (m)
    double suspensionTravel = 0.0;  ///< s below the nominal contact point, negative compressed (m)
    double steeringAngle = 0.0;     ///< δ, positive to the left (rad)
    double spinAngle = 0.0;         ///< φ about the axle (rad)
    double groundFriction = 0.0;    ///< μ of the ground under the wheel, 0 without contact
    double spinRate = 0.0;          ///< ω (rad/s)
};

static_assert(sizeof(WheelState) == 12 * sizeof(double), "a wheel record is twelve packed doubles");

/// A point of a tyre mark. Marks are polylines of points at least the world's mark spacing apart,
/// each closed by an end marker.
struct TrackPoint
{
    double time = 0.0; ///< world time the point was laid (s)
    Vector3 position;  ///< contact point, world (m)
    Vector3 normal;    ///< unit ground normal, world
    bool end = true;   ///< marks the end of a polyline (a point that only closes one)
};

/// A massless wheel of a car: a suspension and a tyre acting between the car body and the ground.
///
/// Once per step the wheel casts a ray down the car's vertical axis, evaluates a progressive spring
/// with viscous damping for the normal force and a slip-angle tyre model limited by a friction circle
/// (with an optional anti-lock mode) for the ground-plane forces, pushes the car at the contact point,
/// and lays a tyre mark where the tyre skids. It has no inertia: its spin follows the ground speed and
/// the imposed brake slip and is only drawn.
///
/// The wheel is a Surface without geometry of its own, so that the renderer can call its draw hook
/// for the tyre marks. All wheels share one unit cylinder mesh for drawing, created by the first wheel
/// and released with the last.
class DampedWheel : public Surface
{
public:
    /// Suspension stiffness and damping per newton of static load are given as factor / g (g the
    /// world's gravity), so that the static deflection does not depend on the load.
    DampedWheel(Simulation* world_, Car* car_, const Vector3& position_, double nominalLength_,
                double staticLoad_, double stiffnessFactor, double dampingFactor, double travelMin_,
                double travelBump_, double travelMax_, double radius_, double tyreWidth_);
    DampedWheel(const DampedWheel&) = delete;
    DampedWheel& operator=(const DampedWheel&) = delete;
    /// Gives up the wheel's use of the shared mesh, then frees history and tracks.
    ~DampedWheel() override;

    /// Creates the shared wheel mesh if it does not exist and counts this wheel as one of its users.
    /// Logs "... DampedWheel::InitMesh failed" when the mesh cannot be built; the wheel then works but
    /// is not drawn.
    void InitMesh();

    /// Suspension and tyre forces of this step, applied to the car at the contact point, and the tyre
    /// mark. Allocates only when a mark point is appended.
    void ComputeForce();
    /// Free-hanging wheel: no forces, travel at the rest position of the unloaded spring, and the open
    /// tyre mark closed.
    void NoContact();
    /// Extends the tyre mark with contact point p (world) and ground normal n: while skidding, a point
    /// at least the world's mark spacing after the last one; when the skid ends, a closing point (with
    /// contact) and an end marker.
    void UpdateTracks(const Vector3& p, const Vector3& n, bool skidding, bool contact);

    /// Sizes the history for the world's run and reloads the state recorded one step before time t
    /// (s), or the rest state at the start of a run; tyre marks laid at t or later are dropped.
    /// Failures are swallowed.
    void Reset(double t);
    /// Writes the live state into the history record of the world's current step.
    void RecordState();
    /// State at time t (s), interpolated between the records around it; UnsetValue or an empty
    /// history gives the live state.
    WheelState GetState(double t) const;

    /// Hands the wheel, placed by the car's pose at time t (s), to the renderer as a "wheel" part.
    void Draw(Renderer* renderer, double t) const;
    /// The tyre's footprint seen from above, as four lines.
    void DrawOutline(Renderer* renderer, double t) const;
    /// Hands the tyre marks to the renderer as a "track" part; it calls DrawCustomPart back.
    void AddTrackPart(Renderer* renderer);
    /// Draws the tyre marks as quad strips tyreWidth wide, 5 cm above the ground, fading in at the
    /// start and out at the end of each mark (lines where the renderer draws no quads).
    void DrawCustomPart(Renderer* renderer, int32_t part, const Matrix4& transform) override;

    /// The shared wheel mesh (null while no wheel exists or when it could not be built) and the number
    /// of wheels using it.
    static Mesh* SharedMesh();
    static int32_t SharedMeshUsers();

    /// Capacity the tracks get at once, so that a run's first marks do not reallocate.
    static constexpr int32_t InitialTrackCapacity = 100;

    Simulation* world = nullptr; ///< time, gravity and ray queries; not owned
    Car* car = nullptr;          ///< the body the wheel pushes on; not owned (the car owns the wheel)
    Array<TrackPoint> tracks;    ///< tyre-mark polylines
    /// Marks laid after this time (s) are not drawn, so that a picture of an earlier moment of a
    /// computed run shows only the marks laid by then. Infinite: all of them.
    double marksDrawnUntil = std::numeric_limits<double>::infinity();
    /// Travel s of the last computation (m): below the nominal contact point, negative compressed;
    /// NoLimit while a computation without contact is under way.
    double suspensionTravel = 0.0;
    double normalForce = 0.0;       ///< N′ of the last computation (N)
    double longitudinalForce = 0.0; ///< Fx along the rolling direction of the last computation (N)
    double lateralForce = 0.0;      ///< Fy across the rolling direction of the last computation (N)
    double groundFriction = 0.0;    ///< μ at the last contact, 0 without contact
    double spinRate = 0.0;          ///< ω (rad/s)
    double spinAngle = 0.0;         ///< φ in [0, 2π) (rad)
    bool antiLockPhase = false;     ///< flips every computation; anti-lock acts when it is false
    Array<WheelState> history;      ///< record k is the state at step k
    Vector3 position;               ///< mount point, car frame (m)
    Vector3 mountOffset;            ///< added to position by the turntable of a trailer (m)
    double nominalLength = 0.0;     ///< mount point to nominal contact point (m)
    double staticLoad = 0.0;        ///< share of the car's weight (N)
    double stiffness = 0.0;         ///< k (N/m)
    double damping = 0.0;           ///< c (N s/m)
    double travelMin = 0.0;         ///< most compressed travel (m), negative
    double travelBump = 0.0;        ///< compression beyond which the spring rate doubles (m)
    double travelMax = 0.0;         ///< most extended travel (m)
    double steeringAngle = 0.0;     ///< δ, positive to the left (rad)
    double maxSlipAngle =
        std::numbers::pi / 18.0; ///< slip angle at which the lateral force saturates for μ = 1 (rad)
    double brakeSlip = 0.0;      ///< σ >= 0: 0 rolls freely, 1 locked
    double radius = 0.0;         ///< (m)
    double tyreWidth = 0.0;      ///< (m)
    bool antiLock = false;       ///< anti-lock braking

private:
    /// Wheel centre in the car frame at the recorded state s, one radius above the contact point.
    Vector3 CentreInCar(const WheelState& s) const;
    /// The live state as a record.
    WheelState LiveState() const;
    /// Rest travel of the unloaded spring: staticLoad / stiffness, at most travelMax.
    double FreeTravel() const;
};
