#include "vehicle/Car.h"

#include "foundation/Log.h"
#include "geometry/OrientedBox.h"
#include "renderer/Renderer.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

namespace
{

constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double QuarterPi = std::numbers::pi / 4.0;
/// Gravity used for the suspension rates when a world has none of its own (m/s²).
constexpr double StandardGravity = 9.80665;

/// Values a new wheel is built with before the car sets its own (lengths in m, loads in N).
constexpr double NewWheelLoad = 1.0;
constexpr double NewWheelStiffnessFactor = 65.4;
constexpr double NewWheelDampingFactor = 7.3575;
constexpr double TravelMin = -1.0;
constexpr double TravelBump = -0.1;
constexpr double TravelMax = 1.0;
constexpr double NewWheelRadius = 0.31;
constexpr double NewWheelTyreWidth = 0.17;
/// Slack of the time stamp that tells a written drawbar record from an empty one (s).
constexpr double RecordTimeSlack = 1e-9;

/// One parameter set of a vehicle type (lengths in m, mass in kg, angles in rad).
struct TypeParameters
{
    double mass;
    double centerHeight;
    double groundClearance;
    double frontOverhang;
    Vector3 size; ///< length, width, height
    double couplingX;
    double leaderOffset;
    double couplingHeight;
    double couplingLimits[4]; ///< lower and upper limit of each of the coupling's two axes
    double firstAxleX;        ///< ahead of the origin
    double secondAxleDistance;
    double furtherAxleDistance; ///< between consecutive axles from the third on
    double track;
    double wheelRadius;
    double tyreWidth;
};

constexpr double Unlimited[4] = {UnsetValue, NoLimit, UnsetValue, NoLimit};

constexpr TypeParameters TypeTable[] = {
    {1323.95,
     0.54,
     0.26,
     0.83,
     {4.38, 1.71, 1.4},
     0.0,
     0.0,
     0.0,
     {Unlimited[0], Unlimited[1], Unlimited[2], Unlimited[3]},
     1.12,
     2.54,
     1.31,
     1.47,
     0.31,
     0.17},
    {4619.88,
     0.678,
     0.44,
     1.14,
     {6.24, 2.5, 2.3},
     0.0,
     0.0,
     0.0,
     {Unlimited[0], Unlimited[1], Unlimited[2], Unlimited[3]},
     1.46,
     2.93,
     1.31,
     2.1,
     0.375,
     0.22},
    {2708.62,
     0.678,
     0.95,
     3.63,
     {7.96, 2.5, 3.77},
     4.0,
     1.0,
     0.8,
     {-QuarterPi, QuarterPi, -3.0 * QuarterPi, 3.0 * QuarterPi},
     0.97,
     1.31,
     1.31,
     2.1,
     0.375,
     0.22},
    {1270.0,
     0.54,
     0.66,
     2.0,
     {5.0, 1.72, 1.35},
     4.0,
     0.0,
     0.5,
     {Unlimited[0], Unlimited[1], Unlimited[2], Unlimited[3]},
     0.5,
     1.0,
     1.0,
     1.48,
     0.375,
     0.22},
    {1270.0,
     0.678,
     0.95,
     1.0,
     {5.0, 2.5, 1.75},
     2.5,
     0.0,
     0.8,
     {-3.0 * QuarterPi, 3.0 * QuarterPi, -QuarterPi, QuarterPi},
     1.5,
     3.0,
     1.31,
     2.1,
     0.375,
     0.22},
    {6668.9,
     0.678,
     0.44,
     2.23,
     {7.68, 2.5, 3.21},
     0.0,
     0.0,
     0.0,
     {Unlimited[0], Unlimited[1], Unlimited[2], Unlimited[3]},
     1.76,
     2.93,
     1.31,
     2.1,
     0.375,
     0.22},
    {209.63,
     0.381,
     0.2,
     0.31,
     {2.17, 0.8, 1.18},
     0.0,
     0.0,
     0.0,
     {Unlimited[0], Unlimited[1], Unlimited[2], Unlimited[3]},
     0.84,
     1.42,
     1.31,
     0.01,
     0.35,
     0.17},
};

const TypeParameters& ParametersOf(int32_t type)
{
    return type >= Truck && type <= Motorcycle ? TypeTable[type] : TypeTable[PassengerCar];
}

/// Stiffness and damping factors of a suspension setting: per newton of static load, times g.
struct SuspensionRates
{
    double stiffness; ///< (N/m per N) · g
    double damping;   ///< (N s/m per N) · g
};

SuspensionRates RatesOf(int32_t suspension)
{
    switch (suspension)
    {
    case Stiff:
        return {98.1, 9.81};
    case Soft:
        return {49.05, 4.905};
    default:
        return {65.4, 7.3575};
    }
}

/// value, or floor when value is not above it (also for a value that is not a number).
double AtLeast(double value, double floor)
{
    return value > floor ? value : floor;
}

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

} // namespace

Car::Car(Simulation* world_) : Body(world_), drawbar(world_)
{
    // Never given back: the drawbar dies with the car, not with its last counted reference.
    drawbar.AddRef();
    UpdateMass();
    SetAxleCount(2);
    UpdateTrailer(nullptr);
}

Car::~Car()
{
    leader = nullptr;
    // A wheel still referenced elsewhere (a frame's part list) must not push on a car that is gone.
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->car = nullptr;
    wheels.Resize(0, true);
}

double Car::AxleX(int32_t k) const
{
    return wheels[2 * k - 2]->position.x;
}

double Car::FirstAxleX() const
{
    return wheels.count > 0 ? wheels[0]->position.x : 0.0;
}

void Car::Reset(double t)
{
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->Reset(t);
    const int32_t k = world ? world->StepIndexAt(t) : 0;
    const bool turntable = DrivesDrawbar();
    if (k - 1 > 0)
    {
        // Into a recorded run: the wheels reloaded their records, the body and the drawbar reload
        // theirs.
        if (turntable)
            drawbar.Reset(t);
        Body::Reset(t);
        if (turntable)
        {
            const int32_t last = k - 1;
            const bool recorded =
                last < drawbar.history.count &&
                std::fabs(drawbar.history[last].time - last * world->timeStep) <= RecordTimeSlack;
            // A drawbar coupled after the recorded part began has no record there: it starts anew.
            if (!recorded)
                SetUpDrawbar();
            // The wheels do not keep their steering: axle 1 turns as the drawbar left it.
            SteerWithDrawbar();
        }
        return;
    }
    // Start of a run: one force pass sets up the wheels' contact state, normal forces and first mark
    // points; the second reset discards the forces it applied.
    Body::Reset(t);
    if (turntable)
    {
        // The axle may still stand as the last run left it: it starts pointing at the leader.
        const BodyState leaderStart = leader->StateAt(0.0);
        const Vector3 target =
            leaderStart.position + QuatToMatrix3(leaderStart.orientation) * LocalLeaderCouplingPoint(*leader);
        SetAxleSteering(1, TurntableAngleToward(target, StateAt(UnsetValue)));
    }
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->ComputeForce();
    Body::Reset(t);
    if (turntable)
        SetUpDrawbar();
}

void Car::RecordState()
{
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->RecordState();
    Body::RecordState();
    // Recorded with the car, so that a rewind into the run finds the drawbar where it was.
    if (DrivesDrawbar())
        drawbar.RecordState();
}

void Car::AddForces()
{
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->ComputeForce();
    Body::AddForces();
}

void Car::PlaceOnGround()
{
    Body::PlaceOnGround();
    if (!world || history.count == 0)
        return;
    // The body's operation rests the underside on the ground; the car stands groundClearance higher.
    BodyState& start = history[0];
    start.position += QuatToMatrix3(start.orientation) * Vector3(0.0, 0.0, groundClearance);
    position = start.position;
}

void Car::SetSurface(const wchar_t* fileName, double minSize_, int32_t leafSize_, const Matrix4* transform_)
{
    MeshBase::SetSurface(fileName, minSize_, leafSize_, transform_);
    UpdateMeshTransform();
}

void Car::SetSurface(Surface* surface_, double minSize_, int32_t leafSize_, const Matrix4* transform_)
{
    MeshBase::SetSurface(surface_, minSize_, leafSize_, transform_);
    UpdateMeshTransform();
}

void Car::Draw(Renderer* renderer, double time, int32_t option)
{
    MeshBase::Draw(renderer, time, option);
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->Draw(renderer, time);
    DrawCoupling(renderer, time);
}

void Car::DrawFootprint(Renderer* renderer, double time)
{
    MeshBase::DrawFootprint(renderer, time);
    if (!renderer)
        return;
    bool visible = true;
    if (tree)
    {
        const OrientedBox bounds(tree->box, GetTransform(time));
        visible = !renderer->IsBoxOutside(&bounds);
    }
    if (visible)
    {
        const BodyState pose = StateAt(time);
        const Matrix4 placement = PoseMatrix(pose.orientation, pose.position);
        // A triangle pointing forward at the first axle, in the plane of the underside.
        const double z = groundClearance - centerHeight;
        const double a1 = FirstAxleX();
        const Vector3 corners[3] = {PlacePoint({a1, 0.2, z}, placement),
                                    PlacePoint({a1 + 0.3, 0.0, z}, placement),
                                    PlacePoint({a1, -0.2, z}, placement)};
        for (int i = 0; i < 3; ++i)
            renderer->DrawLine(corners[i], corners[(i + 1) % 3]);
        // The direction of travel, so that side slip shows against the triangle's heading.
        const double speed = Length(pose.velocity);
        const Vector3 travel =
            speed > 0.0 ? pose.velocity / speed : QuatToMatrix3(pose.orientation) * Vector3(UnitX);
        renderer->DrawLine(pose.position, pose.position + travel);
    }
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->DrawOutline(renderer, time);
}

void Car::DrawExtras(Renderer* renderer)
{
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->AddTrackPart(renderer);
}

void Car::SetType(int32_t type_, int32_t suspension_)
{
    type = type_;
    suspension = suspension_;
    const TypeParameters& p = ParametersOf(type);
    centerHeight = p.centerHeight;
    groundClearance = p.groundClearance;
    frontOverhang = p.frontOverhang;
    size = p.size;
    couplingX = p.couplingX;
    leaderOffset = p.leaderOffset;
    couplingHeight = p.couplingHeight;
    couplingY = 0.0;
    leaderY = 0.0;
    couplingCollides = type != ArticulatedSection;
    std::copy(std::begin(p.couplingLimits), std::end(p.couplingLimits), couplingLimits);
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->car = nullptr;
    wheels.Resize(0, true);
    vehicleMass = AtLeast(p.mass, MinLength);
    UpdateMass();
    SetAxleCount(2);
    UpdateTrailer(nullptr);
}

void Car::SetMass(double m)
{
    vehicleMass = AtLeast(m, MinLength);
    UpdateMass();
}

void Car::SetCenterHeight(double h)
{
    centerHeight = AtLeast(h, MinLength);
    UpdateMass();
}

void Car::SetFrontOverhang(double d)
{
    frontOverhang = d;
    UpdateMass();
}

void Car::SetSize(const Vector3& s)
{
    size = {AtLeast(s.x, MinLength), AtLeast(s.y, MinLength), AtLeast(s.z, MinLength)};
    UpdateMass();
}

void Car::SetGroundClearance(double c)
{
    groundClearance = AtLeast(c, MinLength);
    UpdateMeshTransform();
}

void Car::SetCoupling(double couplingX_, double leaderOffset_, double couplingHeight_, double couplingY_,
                      double leaderY_)
{
    couplingX = couplingX_;
    leaderOffset = leaderOffset_;
    couplingHeight = couplingHeight_;
    couplingY = couplingY_;
    leaderY = leaderY_;
    UpdateTrailer(nullptr);
}

void Car::SetAxleCount(int32_t n)
{
    Guarded(L"Car::SetAxleCount",
            [&]
            {
                const int32_t target = 2 * std::clamp(n, 0, MaxAxles);
                while (wheels.count > target)
                {
                    // The last wheels go first.
                    wheels[wheels.count - 1]->car = nullptr;
                    wheels.Resize(wheels.count - 1, true);
                }
                const TypeParameters& p = ParametersOf(type);
                while (wheels.count < target)
                {
                    const int32_t i = wheels.count;
                    const double side = i % 2 == 0 ? 1.0 : -1.0;
                    double x = p.firstAxleX;
                    if (i >= 2)
                    {
                        // Behind the previous axle, whose right wheel is 2 (k - 2) + 1.
                        const int32_t k = i / 2 + 1;
                        const double distance = k == 2 ? p.secondAxleDistance : p.furtherAxleDistance;
                        x = wheels[2 * (k - 2) + 1]->position.x - distance;
                    }
                    const Vector3 mount(x, p.track * side * 0.5, 0.0);
                    Ptr<DampedWheel> wheel =
                        new DampedWheel(world, this, mount, centerHeight, NewWheelLoad,
                                        NewWheelStiffnessFactor, NewWheelDampingFactor, TravelMin, TravelBump,
                                        TravelMax, NewWheelRadius, NewWheelTyreWidth);
                    wheel->radius = p.wheelRadius;
                    wheel->tyreWidth = p.tyreWidth;
                    wheel->maxSlipAngle = std::numbers::pi / 18.0;
                    if (!wheels.Append(wheel))
                    {
                        wheel->car = nullptr;
                        throw std::bad_alloc();
                    }
                }
            });
    UpdateMass();
}

void Car::SetAxlePosition(int32_t k, double value)
{
    if (k >= 1 && k <= AxleCount() && std::isfinite(value))
    {
        const double delta =
            k == 1 ? value - AxleX(1) : (AxleX(k - 1) - AxleX(k)) - AtLeast(value, MinLength);
        for (int32_t i = 2 * k - 2; i < wheels.count; ++i)
            wheels[i]->position.x += delta;
    }
    UpdateMass();
}

double Car::GetAxlePosition(int32_t k) const
{
    if (k < 1 || k > AxleCount())
        return 0.0;
    return k == 1 ? AxleX(1) : AxleX(k - 1) - AxleX(k);
}

void Car::SetAxleTrack(int32_t k, double width)
{
    if (k < 1 || k > AxleCount())
        return;
    wheels[2 * k - 2]->position.y = 0.5 * std::fabs(width);
    wheels[2 * k - 1]->position.y = -0.5 * std::fabs(width);
}

double Car::GetAxleTrack(int32_t k) const
{
    if (k < 1 || k > AxleCount())
        return 0.0;
    return std::fabs(wheels[2 * k - 2]->position.y - wheels[2 * k - 1]->position.y);
}

void Car::SetWheelSize(int32_t k, double radius, double tyreWidth)
{
    if (k < 1 || k > AxleCount())
        return;
    for (int32_t i = 2 * k - 2; i <= 2 * k - 1; ++i)
    {
        wheels[i]->radius = AtLeast(radius, MinLength);
        wheels[i]->tyreWidth = AtLeast(tyreWidth, MinLength);
    }
}

void Car::SetSteering(double angle)
{
    Guarded(L"Car::SetSteering",
            [&]
            {
                if (type == TurntableTrailer)
                {
                    SetAxleSteering(1, angle);
                    return;
                }
                const double a = std::fmod(angle, TwoPi);
                // Rear reference: midway between the foremost and the rearmost wheel behind the origin.
                bool anyRear = false;
                double lowest = 0.0;
                double highest = 0.0;
                for (const Ptr<DampedWheel>& wheel : wheels)
                {
                    const double x = wheel->position.x;
                    if (!(x <= 0.0))
                        continue;
                    lowest = anyRear ? std::min(lowest, x) : x;
                    highest = anyRear ? std::max(highest, x) : x;
                    anyRear = true;
                }
                if (!anyRear)
                    return;
                const double rear = (lowest + highest) * 0.5;
                const double tangent = std::tan(a);
                for (const Ptr<DampedWheel>& wheel : wheels)
                {
                    const double x = wheel->position.x;
                    if (!(x > 0.0))
                        continue;
                    if (tangent == 0.0)
                    {
                        wheel->steeringAngle = a;
                        continue;
                    }
                    // Lateral distance of this wheel from the turning centre on the line x = rear.
                    const double radius = (x - rear) / tangent - wheel->position.y;
                    wheel->steeringAngle = radius == 0.0 ? a : std::atan((x - rear) / radius);
                }
            });
}

void Car::SetAxleSteering(int32_t k, double angle)
{
    const double a = std::fmod(angle, TwoPi);
    if (k < 1 || k > AxleCount())
        return;
    for (int32_t i = 2 * k - 2; i <= 2 * k - 1; ++i)
    {
        DampedWheel& wheel = *wheels[i];
        wheel.steeringAngle = a;
        if (type == TurntableTrailer && k == 1)
        {
            // The turntable turns about the axle's centre (x, 0).
            const double y = wheel.position.y;
            wheel.mountOffset = {-std::sin(a) * y, (std::cos(a) - 1.0) * y, 0.0};
        }
    }
}

double Car::GetAxleSteering(int32_t k, double t) const
{
    return Guarded(L"Car::GetAxleSteering", 0.0,
                   [&]
                   {
                       if (k < 1 || k > AxleCount())
                           return 0.0;
                       const double left = wheels[2 * k - 2]->GetState(t).steeringAngle;
                       const double right = wheels[2 * k - 1]->GetState(t).steeringAngle;
                       return (left + right) * 0.5;
                   });
}

void Car::SetBrake(double slip)
{
    const double brakeSlip = slip > 0.0 ? slip : 0.0;
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->brakeSlip = brakeSlip;
}

void Car::SetAntiLock(bool on)
{
    for (const Ptr<DampedWheel>& wheel : wheels)
        wheel->antiLock = on;
}

void Car::UpdateMass()
{
    Guarded(L"Car::UpdateMass",
            [&]
            {
                if ((type == PassengerCar || type == Motorcycle) && AxleCount() >= 2)
                {
                    const double wheelbase = wheels[0]->position.x - wheels[wheels.count - 1]->position.x;
                    SetVehicleYaw(vehicleMass, size.x, wheelbase);
                }
                else
                {
                    SetVehicleBox(vehicleMass, size.x, size.y);
                }
                UpdateWheels();
            });
}

void Car::UpdateWheels()
{
    Guarded(L"Car::UpdateWheels",
            [&]
            {
                if (wheels.count >= 2)
                {
                    const double g = world ? world->gravity : StandardGravity;
                    const double rateGravity = g > 0.0 ? g : StandardGravity;
                    const int32_t axles = AxleCount();
                    // The lever rule splits the weight over positions in ascending order; axles run
                    // from the front, so they are sorted first and the loads mapped back.
                    std::vector<int32_t> order(axles);
                    for (int32_t k = 0; k < axles; ++k)
                        order[k] = k;
                    std::stable_sort(order.begin(), order.end(),
                                     [&](int32_t a, int32_t b) { return AxleX(a + 1) < AxleX(b + 1); });
                    std::vector<double> sorted(axles);
                    for (int32_t j = 0; j < axles; ++j)
                        sorted[j] = AxleX(order[j] + 1);
                    std::vector<double> sortedLoads(axles, 0.0);
                    DistributeFG(sorted.data(), axles, g * vehicleMass, 0.0, sortedLoads.data());
                    std::vector<double> loads(axles, 0.0);
                    for (int32_t j = 0; j < axles; ++j)
                        loads[order[j]] = sortedLoads[j];

                    const SuspensionRates rates = RatesOf(suspension);
                    const bool antiLock = wheels[0]->antiLock;
                    for (int32_t i = 0; i < wheels.count; ++i)
                    {
                        DampedWheel& wheel = *wheels[i];
                        wheel.staticLoad = i / 2 < axles ? loads[i / 2] * 0.5 : 0.0;
                        wheel.nominalLength = centerHeight;
                        wheel.mountOffset = Vector3();
                        wheel.antiLock = antiLock;
                        if (suspension != KeepSuspension)
                        {
                            wheel.stiffness = rates.stiffness / rateGravity * wheel.staticLoad;
                            wheel.damping = rates.damping / rateGravity * wheel.staticLoad;
                        }
                    }
                }
                UpdateMeshTransform();
            });
}

void Car::UpdateMeshTransform()
{
    Guarded(
        L"Car::UpdateMeshTransform",
        [&]
        {
            if (!tree)
                return;
            const Vector3 centre = tree->box.centre;
            const Vector3 extent = {AtLeast(tree->box.size.x, MinLength),
                                    AtLeast(tree->box.size.y, MinLength),
                                    AtLeast(tree->box.size.z, MinLength)};
            const Vector3 factors = {size.x / extent.x, size.y / extent.y,
                                     AtLeast(size.z - groundClearance, MinLength) / extent.z};
            // The box's maximum corner goes to the front left top of the body.
            const Vector3 frontLeftTop = {FirstAxleX() + frontOverhang, size.y * 0.5, size.z - centerHeight};
            transform = Translation(-(centre + extent * 0.5)) * Scaling(factors) * Translation(frontLeftTop);
        });
}
