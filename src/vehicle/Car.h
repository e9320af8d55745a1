#pragma once

#include "body/Body.h"
#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "vehicle/DampedWheel.h"

#include <cstdint>

struct JointRecord;

/// Parameter sets of the vehicles. Any other value selects the passenger car's set.
enum VehicleType : int32_t
{
    PassengerCar = 0,
    Truck = 1,
    /// Rear section of an articulated vehicle, hung on its leader by a universal joint.
    ArticulatedSection = 2,
    /// Trailer on a ball coupling.
    BallTrailer = 3,
    /// Trailer whose first axle turns with its drawbar.
    TurntableTrailer = 4,
    HeavyTruck = 5,
    /// Single-track vehicle: the two wheels of an axle nearly coincide.
    Motorcycle = 6,
};

/// Suspension stiffness and damping per newton of static load. Any other value acts as Medium.
enum SuspensionSetting : int32_t
{
    /// Stiffness and damping are left as they are.
    KeepSuspension = 0,
    Stiff = 1,
    Medium = 2,
    Soft = 3,
};

/// A rigid body rolling on damped wheels. It has no engine: scenes give it an initial velocity, steer
/// it and brake it.
///
/// The car frame has its origin at the reference point, which is also the centre of mass: x forward,
/// y to the left, z up; at the nominal ride height the origin lies centerHeight above the ground.
/// Wheel 2k is the left and wheel 2k + 1 the right wheel of axle k + 1; axle 1 is the front axle.
/// Every setter that changes mass, size or axles ends in UpdateMass, so that inertia, static wheel
/// loads, suspension and mesh placement always match the parameters.
///
/// Cars are created by the world (Simulation::AddCar) and driven through the Body operations.
class Car : public Body
{
public:
    static constexpr int32_t MaxAxles = 30;
    static constexpr double MinLength = 1e-6; ///< floor of lengths and of the mass (m, kg)

    explicit Car(Simulation* world_);
    Car(const Car&) = delete;
    Car& operator=(const Car&) = delete;
    /// Releases the leader, then the wheels, then the body part. The drawbar is a member and dies with
    /// the car.
    ~Car() override;

    /// Body slot 1: the coupling joints to the leader. An articulated section hangs on a universal
    /// joint, a ball trailer on a ball joint, a turntable trailer's drawbar on a ball joint to the
    /// leader and a universal joint to the trailer. Other types add none.
    void AddConstraints(Array<JointRecord>& list) override;
    /// Body slot 2: 2 for a car.
    int32_t GetKind() const override { return 2; }
    /// Body slot 3: re-places the cars coupled behind this one (UpdateTrailer(this)).
    void InitialStateChanged() override;
    /// Body slot 4: resets the wheels; at the start of a run the wheels compute their forces once, so
    /// that contact state, normal forces and first mark points are set up, and the forces so applied
    /// are discarded. A coupled turntable trailer aims its turntable at the leader and sets up its
    /// drawbar at the start, and reloads the drawbar's record inside a recorded run.
    void Reset(double t) override;
    /// Body slot 5: the wheels' states, then the body's, then a coupled drawbar's.
    void RecordState() override;
    /// Body slot 6: every wheel's suspension and tyre force, then the body's own forces.
    void AddForces() override;
    /// Body slot 7: the body's step; a coupled turntable trailer then moves its drawbar and steers its
    /// first axle by the drawbar's angle.
    void Integrate() override;
    /// Body slot 8: rests the body's underside on the ground, then raises the initial position by the
    /// ground clearance along the car's up axis, so that the underside ends up that high.
    void PlaceOnGround() override;

    /// MeshBase slots 0 and 1: the surface, then placed by UpdateMeshTransform.
    void SetSurface(const wchar_t* fileName, double minSize_, int32_t leafSize_,
                    const Matrix4* transform_ = nullptr) override;
    void SetSurface(Surface* surface_, double minSize_, int32_t leafSize_,
                    const Matrix4* transform_ = nullptr) override;
    /// MeshBase slot 6: the body's mesh, then every wheel, then the coupling as lines.
    void Draw(Renderer* renderer, double time, int32_t option) override;
    /// MeshBase slot 8: the mesh's footprint, a triangle at the front axle in the plane of the
    /// underside, a unit line from the centre of mass along the direction of travel (the heading at
    /// rest), and the wheels' outlines.
    void DrawFootprint(Renderer* renderer, double time) override;
    /// MeshBase slot 12: the tyre marks of every wheel.
    void DrawExtras(Renderer* renderer) override;

    /// Takes the parameter set of type with the given suspension setting and rebuilds two axles.
    void SetType(int32_t type_, int32_t suspension_);
    /// Vehicle mass (kg), at least MinLength.
    void SetMass(double m);
    /// Height of the origin above the ground at nominal ride height (m), at least MinLength.
    void SetCenterHeight(double h);
    /// Distance from the first axle forward to the front end (m).
    void SetFrontOverhang(double d);
    /// Outer dimensions (length, width, height) (m), each at least MinLength.
    void SetSize(const Vector3& s);
    /// Height of the body's underside above the ground (m), at least MinLength.
    void SetGroundClearance(double c);
    /// Coupling geometry (m): this car's coupling point x, its distance behind the leader's rear end,
    /// its height above the ground, this car's coupling point y and the leader's coupling point y.
    void SetCoupling(double couplingX_, double leaderOffset_, double couplingHeight_, double couplingY_,
                     double leaderY_);

    /// Number of axles, clamped to 0 ... MaxAxles. Removes axles from the rear or appends axles behind
    /// the last one at the type's spacing. Logs "... Car::SetAxleCount failed".
    void SetAxleCount(int32_t n);
    int32_t AxleCount() const { return wheels.count / 2; }
    /// Axle k (1-based): for k = 1 the x of the axle (m), for k >= 2 its distance behind axle k - 1 (at
    /// least MinLength). The axles behind move with it. Out of range moves nothing.
    void SetAxlePosition(int32_t k, double value);
    /// As set by SetAxlePosition; 0 out of range.
    double GetAxlePosition(int32_t k) const;
    /// Puts the wheels of axle k at y = ±|width| / 2 (m).
    void SetAxleTrack(int32_t k, double width);
    double GetAxleTrack(int32_t k) const;
    /// Wheel radius and tyre width of both wheels of axle k (m), each at least MinLength.
    void SetWheelSize(int32_t k, double radius, double tyreWidth);

    /// Steering by the Ackermann condition (rad, positive left): every wheel ahead of the origin points
    /// at a turning centre on the line midway between the rear axles, as a virtual wheel on the centre
    /// line turned by angle would. A turntable trailer turns its first axle instead. Wheels behind the
    /// origin keep their angle. Logs "... Car::SetSteering failed".
    void SetSteering(double angle);
    /// Both wheels of axle k to angle (rad); on a turntable trailer's first axle the wheels' mount
    /// points turn with the turntable about the axle's centre.
    void SetAxleSteering(int32_t k, double angle);
    /// Mean steering angle of axle k at time t (s; UnsetValue reads the live angles); 0 out of range.
    /// Logs "... Car::GetAxleSteering failed".
    double GetAxleSteering(int32_t k, double t) const;
    /// Brake slip of every wheel: 0 rolls freely, 1 locks; negative values give 0.
    void SetBrake(double slip);
    void SetAntiLock(bool on);

    /// Couples this car behind l (null uncouples). A request that would close a loop (l is this car, or
    /// this car already leads l) uncouples instead. Without couplingCollides the pair stops colliding.
    /// Then UpdateTrailer(null). Logs "... Car::SetLeader failed".
    void SetLeader(Car* l);
    /// Whether car is this car's leader, or its leader's leader, and so on; a null car counts as the
    /// end of the chain, so it is always reached. Logs "... Car::IsLeader failed".
    bool IsLeader(const Car* car) const;
    /// The first car of the world's body list whose leader is this car; null if none.
    /// Logs "... Car::GetTrailer failed".
    Car* GetTrailer() const;
    /// With a leader: levels the initial orientation, aims the turntable at the leader's coupling point
    /// (type 4, when origin is this car), moves the initial position horizontally so that the coupling
    /// points meet, rests the car on the ground and gives it the leader's initial velocity along its own
    /// axis and no turn. Then the same for the car coupled behind, down the chain. Works on initial
    /// states only.
    /// Logs "... Car::UpdateTrailer failed".
    void UpdateTrailer(Car* origin);
    /// This car's coupling point, world (m), in its pose at time t (s; UnsetValue: the live pose).
    Vector3 GetCouplingPoint(double t) const;
    /// The leader's coupling point, world (m), leaderOffset behind the leader's rear end, in the
    /// leader's pose at time t; without a leader this car's own coupling point.
    Vector3 GetLeaderCouplingPoint(double t) const;

    /// Mass properties from the vehicle's mass and dimensions, then UpdateWheels.
    /// Logs "... Car::UpdateMass failed".
    void UpdateMass();
    /// Static wheel loads by the lever rule about the origin, suspension rates per load, nominal
    /// lengths and anti-lock flags; then UpdateMeshTransform. Logs "... Car::UpdateWheels failed".
    void UpdateWheels();
    /// Scales and places the mesh so that its bounding box becomes the car's body: its front left top
    /// frontOverhang ahead of axle 1, its underside groundClearance above the ground at nominal ride
    /// height. Logs "... Car::UpdateMeshTransform failed".
    void UpdateMeshTransform();

    Array<Ptr<DampedWheel>> wheels; ///< two per axle, front axle first; one reference each
    int32_t type = PassengerCar;    ///< VehicleType
    int32_t suspension = Medium;    ///< SuspensionSetting
    double vehicleMass = 1323.95;   ///< (kg)
    double centerHeight = 0.54;     ///< origin above the ground at nominal ride height (m)
    double groundClearance = 0.26;  ///< underside above the ground (m)
    double frontOverhang = 0.83;    ///< first axle to the front end (m)
    Vector3 size{4.38, 1.71, 1.4};  ///< length, width, height (m)
    Ptr<Car> leader;                ///< the car that tows this one
    /// The drawbar of a turntable trailer. A member, not in the world's list: the car holds one
    /// reference of its own that it never gives back, so releasing references never deletes it.
    Body drawbar;
    double couplingX = 0.0;      ///< x of this car's coupling point, car frame (m)
    double leaderOffset = 0.0;   ///< coupling point behind the leader's rear end (m)
    double couplingHeight = 0.0; ///< coupling above the ground (m)
    double couplingY = 0.0;      ///< y of this car's coupling point, car frame (m)
    double leaderY = 0.0;        ///< y of the coupling point in the leader's frame (m)
    /// Lower and upper angle limits of the coupling joint's two axes (rad).
    double couplingLimits[4] = {UnsetValue, NoLimit, UnsetValue, NoLimit};
    bool couplingCollides = true; ///< a coupled car and its leader still collide

private:
    /// x of the left wheel of axle k (1-based); the caller checks the range.
    double AxleX(int32_t k) const;
    /// x of axle 1, 0 without wheels.
    double FirstAxleX() const;

    /// A turntable trailer with a leader: the one kind of car that drives its drawbar.
    bool DrivesDrawbar() const;
    /// The coupling point in this car's frame (m), the turntable turned by theta (rad).
    Vector3 LocalCouplingPoint(double theta) const;
    /// The leader's coupling point in the leader's frame (m), from this car's coupling parameters.
    Vector3 LocalLeaderCouplingPoint(const Car& l) const;
    /// The turntable's pivot in this car's frame (m): the middle of axle 1 at coupling height.
    Vector3 TurntablePivot() const;
    /// The turntable angle (rad) that puts the drawbar's tip in line with target (world), the car in
    /// the pose given.
    double TurntableAngleToward(const Vector3& target, const BodyState& pose) const;
    /// Step 1 of UpdateTrailer for this car alone.
    void PlaceBehindLeader(bool aimTurntable);
    /// Initial velocity and turn of this car, just placed behind its leader whose initial state is
    /// given: the leader's velocity along this car's forward axis, and no turn.
    void StartBehindLeader(const BodyState& leaderStart);
    /// The drawbar at the start of a run: at the pivot, turned by the turntable angle, moving with the
    /// car.
    void SetUpDrawbar();
    /// Axle 1 to the drawbar's angle about the car's vertical axis.
    void SteerWithDrawbar();
    /// The coupling's lines at time t (s).
    void DrawCoupling(Renderer* renderer, double t) const;
};
