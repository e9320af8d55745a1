#pragma once

#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/RefCounted.h"
#include "geometry/MeshBase.h"

#include <cstdint>

class CollisionQuery;
class Simulation;
struct JointRecord;

/// Flag bits of a body. Scenes commonly use Fixed alone (an obstacle) or None (a crash body).
enum class BodyFlags : uint32_t
{
    None = 0,
    /// Never moves: no forces, no integration, a one-record history; an obstacle (terrain, walls).
    Fixed = 1,
    /// Meets other bodies through contact constraints. Movable bodies without Fixed or Collides are
    /// crash bodies: they meet in the world's impact pass, with one impulse per collision.
    Collides = 2,
    /// Not drawn by the world and not reset when the world rewinds.
    Hidden = 4,
};

constexpr BodyFlags operator|(BodyFlags a, BodyFlags b)
{
    return static_cast<BodyFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr BodyFlags operator&(BodyFlags a, BodyFlags b)
{
    return static_cast<BodyFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr BodyFlags operator~(BodyFlags a)
{
    return static_cast<BodyFlags>(~static_cast<uint32_t>(a));
}
constexpr BodyFlags& operator|=(BodyFlags& a, BodyFlags b)
{
    return a = a | b;
}
constexpr BodyFlags& operator&=(BodyFlags& a, BodyFlags b)
{
    return a = a & b;
}

/// Mass, inertia and centre of mass of a body, all zero until a setter runs.
struct MassProperties
{
    double mass = 0.0;                        ///< (kg)
    Matrix3 inertia = Matrix3::Zero();        ///< body-frame inertia tensor I (kg m²)
    Matrix3 inverseInertia = Matrix3::Zero(); ///< I⁻¹ (1/(kg m²)); a singular I inverts to the identity
    Vector3 centreOffset;                     ///< centre of mass in mesh coordinates (m)
};

/// One record of a body's history: its state at one step of the run. Fifteen doubles.
struct BodyState
{
    double time = 0.0;       ///< world time of the record (s)
    double pathLength = 0.0; ///< distance travelled by the centre of mass since the start of the run (m)
    Vector3 position;        ///< centre of mass, world (m)
    Quaternion orientation;  ///< body to world
    Vector3 velocity;        ///< (m/s)
    Vector3 angularVelocity; ///< world frame (rad/s)
};

static_assert(sizeof(BodyState) == 15 * sizeof(double), "a history record is fifteen packed doubles");

/// The rigid body: a mesh with mass properties, a live dynamic state, force and torque accumulators,
/// contact coefficients and the recorded state of every step of the run.
///
/// The run is computed ahead. History record k holds the state at step k and record 0 is the initial
/// state that scenes set before the run; drawing and replay interpolate the history (StateAt). The
/// world drives each movable body through AddForces, Integrate and RecordState once per step.
///
/// The virtual operations keep their declaration order (slots 1 to 8 after the destructor); Car and
/// MultiBody override some of them.
class Body : public RefCounted, public MeshBase
{
public:
    explicit Body(Simulation* world_);
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    /// Frees the history, then the mesh part.
    ~Body() override;

    /// Slot 1. Adds the body's own constraints to the step's list; a plain body has none.
    virtual void AddConstraints(Array<JointRecord>& list) {}
    /// Slot 2. 0 for a plain body (a multibody answers 1, a car 2).
    virtual int32_t GetKind() const { return 0; }
    /// Slot 3. Scenes call it after changing the initial state; a plain body has nothing to follow.
    virtual void InitialStateChanged() {}
    /// Slot 4. Sizes the history for the world's run and reloads the live state recorded one step
    /// before time t (s); the history counts as valid up to t. Failures are swallowed.
    virtual void Reset(double t);
    /// Slot 5. Writes the live state into the history record of the world's current step.
    virtual void RecordState();
    /// Slot 6. The body's own forces: the gyroscopic torque of Euler's equations.
    virtual void AddForces();
    /// Slot 7. One semi-implicit Euler step of the world's time step; clears F and τ.
    virtual void Integrate();
    /// Slot 8. Rests the initial state on whatever lies beneath the body (fixed bodies or the ground
    /// plane): roll and pitch follow the ground under the corners, the height the highest ground under
    /// the underside.
    virtual void PlaceOnGround();

    /// The mesh transform followed by the pose at time (s); the live pose for UnsetValue.
    Matrix4 GetTransform(double time) const override;

    /// Initial state (history record 0). Setters do nothing and getters return zero when the history
    /// is empty.
    void SetPosition(const Vector3& p);
    Vector3 GetPosition() const;
    /// Euler angles (roll, pitch, yaw) in rad.
    void SetRotation(const Vector3& eulerAngles);
    Vector3 GetRotation() const;
    void SetVelocity(const Vector3& v);
    Vector3 GetVelocity() const;
    void SetAngularVelocity(const Vector3& w);

    /// State at time t (s), interpolated between the two history records around it (orientation by
    /// Slerp). Times before the run give record 0, times after it the last record; UnsetValue or an
    /// empty history gives the live state.
    BodyState StateAt(double t) const;
    /// Recomputes R, Rᵀ, R⁻¹, Iw and Iw⁻¹ from the orientation and the mass properties.
    void UpdateDerived();
    /// Velocity (m/s) of the body point at world point p.
    Vector3 PointVelocity(const Vector3& p) const;
    /// Velocity (m/s) of the body point p, given in body axes relative to the centre of mass.
    Vector3 LocalPointVelocity(const Vector3& p) const;
    /// Applies impulse J (N s) at world point p to the live velocities.
    void ApplyImpulse(const Vector3& impulse, const Vector3& p);
    /// Kinetic energy (J) ½ (m |v|² + ωᵀ Iw ω) for the given velocities, with the current world inertia.
    double Energy(const Vector3& v, const Vector3& w) const;

    /// Mass-property setters: each sets the mass (kg), puts the centre of mass at the mesh origin,
    /// writes the diagonal of I (leaving its off-diagonal elements) and recomputes I⁻¹.
    /// Solid sphere of radius r (m).
    void SetSphere(double m, double r);
    /// Solid superellipsoid with half sizes a, b, c (m) and shape exponent p (2: ellipsoid; large: box).
    void SetSuperellipsoid(double m, double a, double b, double c, double p);
    /// Solid box with full edge lengths a, b, c (m).
    void SetBox(double m, double a, double b, double c);
    /// Vehicle yaw model from its length and wheelbase (m).
    void SetVehicleYaw(double m, double length, double wheelbase);
    /// Vehicle as a flat box of its length and width (m).
    void SetVehicleBox(double m, double length, double width);

    bool Is(BodyFlags flag) const { return (flags & flag) != BodyFlags::None; }

    MassProperties mass;
    Simulation* world = nullptr;         ///< the world whose time and steps the body follows; not owned
    Array<BodyState> history;            ///< record k is the state at step k; record 0 is the initial state
    RefCounted* owner = nullptr;         ///< the compound object (a multibody) the body belongs to, if any
    Vector3 position;                    ///< x: centre of mass, world (m)
    Matrix3 rotation;                    ///< R: body to world, from the orientation
    Matrix3 rotationTranspose;           ///< Rᵀ
    Matrix3 rotationInverse;             ///< R⁻¹ by general inversion, not by transposition
    Matrix3 worldInertia;                ///< Iw = R I Rᵀ (kg m²)
    Matrix3 worldInverseInertia;         ///< Iw⁻¹ = R I⁻¹ Rᵀ (1/(kg m²))
    Quaternion orientation;              ///< q: body to world
    Vector3 velocity;                    ///< v (m/s)
    Vector3 angularVelocity;             ///< ω, world frame (rad/s)
    Vector3 force;                       ///< F accumulated for the current step (N)
    Vector3 torque;                      ///< τ accumulated for the current step, world frame (N m)
    double groundFriction = 0.5;         ///< friction coefficient against the ground and fixed bodies
    double groundRestitution = 0.05;     ///< restitution against the ground and fixed bodies
    double pairFriction = UnsetValue;    ///< friction against other movable bodies; unset: the world's
    double pairRestitution = UnsetValue; ///< restitution against other movable bodies; unset: the world's
    double validUntil = 0.0;             ///< world time up to which the history is valid (s)
    BodyFlags flags = BodyFlags::Collides;
    int32_t islandMark = 0; ///< scratch of the constraint solver: visit mark, then index in island
    int32_t id = -1;        ///< given by the world: the smallest positive id not in use

private:
    double TimeStep() const;
};

/// The coefficient for the superellipsoid of exponent p: I = k m (b² + c²), ... ; 0.2 at p = 2 (the
/// ellipsoid), tending to 1/3 (the box) as p grows.
double SuperellipsoidInertiaFactor(double p);

/// S(r) = |r|² E − r rᵀ: the inertia of a unit point mass at r, used to shift inertia tensors.
Matrix3 ShiftMatrix(const Vector3& r);
/// The cross-product matrix [r]× with [r]× v = r × v, or its transpose.
Matrix3 CrossMatrix(const Vector3& r, bool transposed = false);

/// Splits total (e.g. a vehicle's weight, N) over support points at positions along one axis, sorted
/// ascending, by the lever rule about pivot: out[first ... last] receive the loads, which add up to
/// total and balance about pivot. Points at the same position share their load equally. Out-of-range
/// indices, unsorted or non-finite positions log "... DistributeFGrecurse failed" and write nothing.
void DistributeFGrecurse(const double* positions, int32_t count, double total, double pivot, double* out,
                         int32_t first, int32_t last);
/// DistributeFGrecurse over all count points; nothing for count 0 or a missing array.
void DistributeFG(const double* positions, int32_t count, double total, double pivot, double* out);

/// The query's impact point and normal for two bodies: their centres of mass decide between the
/// narrow and the cross direction, and the normal points towards bodyA. Either body may be null.
bool ImpactPointAndNormal(CollisionQuery& query, const Body* bodyA, const Body* bodyB, Vector3& point,
                          Vector3& normal, bool collect, bool extra);
