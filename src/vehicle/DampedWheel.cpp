#include "vehicle/DampedWheel.h"

#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/Mesh.h"
#include "geometry/OrientedBox.h"
#include "renderer/Renderer.h"
#include "sim/HistorySpan.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

namespace
{

constexpr double TwoPi = 2.0 * std::numbers::pi;
/// Gravity used for the suspension rates when a world has none of its own (m/s²).
constexpr double StandardGravity = 9.80665;
/// Tyre marks are drawn this far above the ground, so that they do not flicker into it (m).
constexpr double MarkLift = 0.05;

/// The wheel mesh shared by all wheels: a cylinder of unit radius and length about its z axis, with
/// one reference held while any wheel uses it. Neither it nor its lock is destroyed at exit, so that a
/// wheel released during static destruction still finds both.
std::mutex& SharedLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
Mesh* sharedMesh = nullptr;
int32_t sharedUsers = 0;

/// r = fmod(a, 2π) moved into [−π, π].
double WrapPi(double a)
{
    const double r = std::fmod(a, TwoPi);
    if (r > std::numbers::pi)
        return r - TwoPi;
    if (r < -std::numbers::pi)
        return r + TwoPi;
    return r;
}

/// Suspension rate factors are given per g, so that the static deflection is the same for any mass.
double RateGravity(const Simulation* world)
{
    return world && world->gravity > 0.0 ? world->gravity : StandardGravity;
}

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

double Mix(double a, double b, double f)
{
    return a + (b - a) * f;
}

/// Half the strip width across a mark segment along `along` on ground of normal n; where the two are
/// parallel (a closing point on the last one) the side of the previous edge is kept.
Vector3 StripSide(const Vector3& along, const Vector3& n, double halfWidth, const Vector3& previousSide)
{
    const Vector3 across = Cross(along, n);
    const double length = Length(across);
    if (!(length > 0.0))
        return previousSide;
    return across * (halfWidth / length);
}

} // namespace

DampedWheel::DampedWheel(Simulation* world_, Car* car_, const Vector3& position_, double nominalLength_,
                         double staticLoad_, double stiffnessFactor, double dampingFactor, double travelMin_,
                         double travelBump_, double travelMax_, double radius_, double tyreWidth_)
    : world(world_), car(car_), position(position_), nominalLength(nominalLength_), staticLoad(staticLoad_),
      stiffness(stiffnessFactor / RateGravity(world_) * staticLoad_),
      damping(dampingFactor / RateGravity(world_) * staticLoad_), travelMin(travelMin_),
      travelBump(travelBump_), travelMax(travelMax_), radius(radius_), tyreWidth(tyreWidth_)
{
    history.Resize(1);
    InitMesh();
}

DampedWheel::~DampedWheel()
{
    {
        const std::lock_guard<std::mutex> guard(SharedLock());
        if (--sharedUsers <= 0)
        {
            sharedUsers = 0;
            if (sharedMesh)
                sharedMesh->Release();
            sharedMesh = nullptr;
        }
    }
    history.Resize(0, true);
    tracks.Resize(0, true);
}

void DampedWheel::InitMesh()
{
    {
        const std::lock_guard<std::mutex> guard(SharedLock());
        if (!sharedMesh)
        {
            Guarded(L"DampedWheel::InitMesh",
                    [&]
                    {
                        Ptr<Surface> cylinder = CreateConeSurface(1.0, 1.0, 1.0, 16, 1, true, true, true);
                        if (!cylinder)
                            throw std::bad_alloc();
                        Ptr<Mesh> mesh = new Mesh();
                        mesh->SetSurface(cylinder.get(), 0.0, 10);
                        mesh->AddRef();
                        sharedMesh = mesh.get();
                    });
        }
        ++sharedUsers;
    }
    tracks.Reserve(std::max(InitialTrackCapacity, tracks.count));
}

Mesh* DampedWheel::SharedMesh()
{
    const std::lock_guard<std::mutex> guard(SharedLock());
    return sharedMesh;
}

int32_t DampedWheel::SharedMeshUsers()
{
    const std::lock_guard<std::mutex> guard(SharedLock());
    return sharedUsers;
}

double DampedWheel::FreeTravel() const
{
    return stiffness > 0.0 ? std::min(staticLoad / stiffness, travelMax) : 0.0;
}

void DampedWheel::ComputeForce()
{
    if (!car || !world)
        return;
    const double h = world->timeStep;
    const double g = world->gravity;

    // 1. Travel unknown until the ground is found; anti-lock phase and spin advance every computation.
    suspensionTravel = NoLimit;
    antiLockPhase = !antiLockPhase;
    spinAngle = std::fmod(spinAngle + h * spinRate, TwoPi);

    // 2. Mount point and the car's down axis.
    const Matrix3& rotation = car->rotation;
    const Vector3 mount = car->position + rotation * (position + mountOffset);
    const Vector3 down = rotation * Vector3(0.0, 0.0, -1.0);

    // 3. Ground along the suspension range, from most compressed to most extended.
    const double range = travelMax - travelMin;
    const Vector3 origin = mount + down * (nominalLength + travelMin);
    JointRecord hit;
    if (!world->CastRay(origin, down * range, &hit, 1, true))
    {
        NoContact();
        return;
    }

    // 4. Travel below the nominal contact point.
    const double travel = travelMin + hit.distance * range;
    suspensionTravel = travel;
    if (travel < travelMin || travel > travelMax)
    {
        NoContact();
        return;
    }

    // 5. Progressive spring: the rate doubles beyond travelBump; the two branches meet there.
    double spring = travel >= travelBump ? stiffness * travel : stiffness * (2.0 * travel - travelBump);
    spring = std::clamp(spring, -5.0 * staticLoad, 5.0 * staticLoad);
    if (spring > staticLoad)
    {
        // The ground lies below the free-hanging wheel.
        NoContact();
        return;
    }

    // 6. Contact point and the car's velocity there, in car axes.
    const Vector3 contact = mount + down * (travel + nominalLength);
    const Vector3 groundVelocity = car->PointVelocity(contact);
    const Vector3 local = car->rotationInverse * groundVelocity;

    // 7. Suspension force: preloaded so that it carries the static load at travel 0, damped.
    const double maxLoad = 20.0 * staticLoad;
    const double suspensionForce = std::clamp((staticLoad - spring) - damping * local.z, 0.0, maxLoad);

    // 8. The wheel spins with the ground, slowed by the brake slip.
    if (radius > 0.0)
        spinRate = local.x * std::max(1.0 - brakeSlip, 0.0) / radius;

    // 9. Tyre axes on the ground: f rolling, l lateral (not normalised: |a × n|).
    const Vector3 normal = hit.normal;
    const Vector3 axle = rotation * Vector3(-std::sin(steeringAngle), std::cos(steeringAngle), 0.0);
    const Vector3 rolling = Cross(axle, normal);
    const Vector3 lateral = Cross(normal, rolling);
    if (std::fabs(Dot(normal, UnitZ)) < 1e-6)
    {
        NoContact();
        return;
    }

    // 10. Normal force on the ground such that the vertical part of the whole tyre force (with the
    //     previous ground-plane forces) equals the suspension force on a slope.
    const double groundNormal =
        std::clamp((suspensionForce - rolling.z * longitudinalForce - lateral.z * lateralForce) / normal.z,
                   0.0, maxLoad);

    // 11. The ground velocity the tyre works against, and from it the slip angle α and β, the acute
    //     angle between wheel plane and direction of travel. Left to itself the wheel would also gain
    //     the pull of gravity along the ground within the step, so the velocity is taken that far
    //     ahead: divided by the share of the velocity that the cap of step 13 takes off per step, and
    //     by |f|², because the tyre measures speeds along f and l and pushes along them. The cap then
    //     holds the whole pull: a braked car stands on a slope its tyres can hold instead of creeping
    //     down at h g sin(slope) / µ. On level ground the pull is zero.
    const double mu = hit.friction;
    // The share is µ, but never more than the whole velocity: with µ above 1 a larger share would push
    // the wheel back past standstill, by more than it was moving once µ exceeds 2.
    const double stopShare = std::min(mu, 1.0);
    const double axisSquared = Dot(rolling, rolling);
    Vector3 tyreVelocity = groundVelocity;
    if (mu > 0.0 && axisSquared > 0.0)
    {
        const Vector3 weight(0.0, 0.0, -g);
        tyreVelocity += (weight - normal * Dot(weight, normal)) * (h / (stopShare * axisSquared));
    }
    const Vector3 tyreLocal = car->rotationInverse * tyreVelocity;
    const double slip = WrapPi(std::atan2(tyreLocal.y, tyreLocal.x) - steeringAngle);
    double beta = std::fabs(std::fmod(slip, TwoPi));
    if (beta > std::numbers::pi / 2.0)
        beta = std::numbers::pi - beta;

    // 12. Ground-plane speeds, and the directions that oppose rolling and sliding.
    const double speedRolling = Dot(rolling, tyreVelocity);
    const double speedLateral = Dot(lateral, tyreVelocity);
    const double signLong = std::fabs(slip) <= std::numbers::pi / 2.0 ? -1.0 : 1.0;
    const double signLat = slip < 0.0 ? 1.0 : -1.0;

    // 13. Usable friction: no more than the share of step 11 (µ, at most 1) times the force that stops
    //     the sliding of the wheel's share of the mass, N′ / (n.z g), within one step, so that the tyre
    //     does not push a resting car about, and no more than µ N′. With the velocity of step 11 that
    //     includes the force that holds against gravity.
    const double stopDenominator = normal.z * g * h;
    double maxFriction = mu * groundNormal;
    if (stopDenominator > 0.0)
    {
        const double stop = groundNormal *
                            std::sqrt(speedRolling * speedRolling + speedLateral * speedLateral) /
                            stopDenominator;
        maxFriction = std::min(maxFriction, stopShare * stop);
    }

    // 14. Raw tyre forces: brake slip against rolling; lateral force linear in β up to μ·maxSlipAngle.
    double fx = brakeSlip * signLong * groundNormal;
    double lateralRatio = beta / (mu * maxSlipAngle);
    if (!(lateralRatio < 1.0))
        lateralRatio = 1.0;
    double fy = lateralRatio * mu * signLat * groundNormal;

    // 15. Friction circle. Anti-lock gives the lateral force priority every second computation, keeping
    //     a tenth of the friction for braking.
    const double maxSquared = maxFriction * maxFriction;
    if (fx * fx + fy * fy > maxSquared)
    {
        if (antiLock && !antiLockPhase)
        {
            fx = signLong * std::sqrt(std::max(maxSquared - fy * fy, 0.0));
            if (std::fabs(fx) < 0.1 * maxFriction)
            {
                fx = 0.1 * maxFriction * signLong;
                fy = signLat * std::sqrt(std::max(maxSquared - fx * fx, 0.0));
            }
        }
        else
        {
            fy = signLat * std::sqrt(std::max(maxSquared - fx * fx, 0.0));
        }
    }

    // 16. Sliding: the friction force opposes the direction of travel.
    if (std::fabs(fx) > maxFriction * std::cos(beta))
    {
        fx = maxFriction * std::cos(beta) * signLong;
        fy = maxFriction * std::sin(beta) * signLat;
    }

    // 17. The whole tyre force, at the contact point.
    const Vector3 tyreForce = normal * groundNormal + rolling * fx + lateral * fy;
    car->force += tyreForce;
    car->torque += Cross(contact - car->position, tyreForce);
    longitudinalForce = fx;
    lateralForce = fy;
    groundFriction = mu;
    normalForce = groundNormal;

    // 18. Tyre mark where the tyre force reaches the skid share of the friction. A tyre that passes no
    //     force (no friction, or no load) leaves none.
    const double planeForce = std::sqrt(fx * fx + fy * fy);
    const bool skidding = planeForce > 0.0 && planeForce >= mu * world->skidRatio * groundNormal;
    UpdateTracks(contact, normal, skidding, true);
}

void DampedWheel::NoContact()
{
    suspensionTravel = FreeTravel();
    normalForce = 0.0;
    longitudinalForce = 0.0;
    lateralForce = 0.0;
    groundFriction = 0.0;
    UpdateTracks(Vector3(), Vector3(), false, false);
}

void DampedWheel::UpdateTracks(const Vector3& p, const Vector3& n, bool skidding, bool contact)
{
    const double now = world ? world->time : 0.0;
    const bool open = tracks.count > 0 && !tracks[tracks.count - 1].end;
    if (skidding)
    {
        const double spacing = world ? world->markSpacing : 0.0;
        if (open && Length(tracks[tracks.count - 1].position - p) < spacing)
            return;
        tracks.Append(TrackPoint{now, p, n, false});
        return;
    }
    if (!open)
        return;
    if (contact)
        tracks.Append(TrackPoint{now, p, n, false});
    tracks.Append(TrackPoint{now, p, n, true});
}

void DampedWheel::Reset(double t)
{
    try
    {
        const int32_t records = world ? std::max(world->stepCount, 1) : 1;
        if (!history.Resize(records, false))
            return;
        const int32_t k = world ? world->StepIndexAt(t) : 0;
        if (k - 1 < 1)
        {
            suspensionTravel = FreeTravel();
            antiLockPhase = false;
            normalForce = 0.0;
            longitudinalForce = 0.0;
            lateralForce = 0.0;
            groundFriction = 0.0;
            spinRate = 0.0;
            spinAngle = 0.0;
            tracks.Resize(0, false);
            return;
        }
        const WheelState& s = history[std::min(k - 1, history.count - 1)];
        suspensionTravel = s.suspensionTravel;
        normalForce = s.normalForce;
        longitudinalForce = s.longitudinalForce;
        lateralForce = s.lateralForce;
        groundFriction = s.groundFriction;
        spinRate = s.spinRate;
        spinAngle = s.spinAngle;
        // The phase after k - 1 computations of the run plus the one of the start.
        antiLockPhase = (k - 1) % 2 == 0;
        int32_t kept = 0;
        while (kept < tracks.count && tracks[kept].time < t)
            ++kept;
        tracks.Resize(kept, false);
    }
    catch (...)
    {
        // A failed reset leaves the wheel as it was; the world goes on.
    }
}

WheelState DampedWheel::LiveState() const
{
    WheelState s;
    s.time = 0.0;
    s.longitudinalForce = longitudinalForce;
    s.lateralForce = lateralForce;
    s.normalForce = normalForce;
    s.mountOffset = mountOffset;
    s.suspensionTravel = suspensionTravel;
    s.steeringAngle = steeringAngle;
    s.spinAngle = spinAngle;
    s.groundFriction = groundFriction;
    s.spinRate = spinRate;
    return s;
}

void DampedWheel::RecordState()
{
    if (!world)
        return;
    const int32_t k = world->stepIndex;
    if (k < 1 || k >= history.count)
        return;
    WheelState s = LiveState();
    s.time = world->time;
    history[k] = s;
    // The first step also stands for the start, whose state the start-of-run computation set up.
    if (k == 1)
        history[0] = s;
}

WheelState DampedWheel::GetState(double t) const
{
    if (history.count == 0 || t <= UnsetValue)
        return LiveState();
    const auto [k, fraction] = HistorySpanAt(world, t, history.count);
    if (fraction <= 0.0)
        return history[k];
    // The next record itself, not a + (b − a)·1, which need not round back to b.
    if (fraction >= 1.0)
        return history[k + 1];
    const WheelState& a = history[k];
    const WheelState& b = history[k + 1];
    WheelState s;
    s.time = Mix(a.time, b.time, fraction);
    s.longitudinalForce = Mix(a.longitudinalForce, b.longitudinalForce, fraction);
    s.lateralForce = Mix(a.lateralForce, b.lateralForce, fraction);
    s.normalForce = Mix(a.normalForce, b.normalForce, fraction);
    s.mountOffset = Lerp(a.mountOffset, b.mountOffset, fraction);
    s.suspensionTravel = Mix(a.suspensionTravel, b.suspensionTravel, fraction);
    s.steeringAngle = Mix(a.steeringAngle, b.steeringAngle, fraction);
    s.spinAngle = Mix(a.spinAngle, b.spinAngle, fraction);
    s.groundFriction = Mix(a.groundFriction, b.groundFriction, fraction);
    s.spinRate = Mix(a.spinRate, b.spinRate, fraction);
    return s;
}

Vector3 DampedWheel::CentreInCar(const WheelState& s) const
{
    return position + s.mountOffset + Vector3(0.0, 0.0, radius - s.suspensionTravel - nominalLength);
}

void DampedWheel::Draw(Renderer* renderer, double t) const
{
    Mesh* mesh = SharedMesh();
    if (!renderer || !car || !mesh || !mesh->surface)
        return;
    const WheelState s = GetState(t);
    const BodyState pose = car->StateAt(t);
    // The cylinder's axis becomes the axle; the wheel spins about it, steers about the car's z axis
    // and sits one radius above the contact point.
    const Matrix4 placement = mesh->transform * RotationX(std::numbers::pi / 2.0) *
                              Scaling({radius, tyreWidth, radius}) * RotationY(s.spinAngle) *
                              RotationZ(s.steeringAngle) * Translation(CentreInCar(s)) *
                              PoseMatrix(pose.orientation, pose.position);
    const OrientedBox bounds(BoundingBox(Vector3(), {2.0, 2.0, 1.0}), placement);
    if (renderer->IsBoxOutside(&bounds))
        return;
    const double white[4] = {1.0, 1.0, 1.0, 1.0};
    Surface& cylinder = *mesh->surface;
    const SurfacePart part(0, 0, cylinder.vertices.count, cylinder.faces.count, L"wheel", 0, 0, white, white);
    renderer->AddPart(&cylinder, placement, part);
}

void DampedWheel::DrawOutline(Renderer* renderer, double t) const
{
    if (!renderer || !car)
        return;
    const WheelState s = GetState(t);
    const BodyState pose = car->StateAt(t);
    const Matrix4 placement = RotationZ(s.steeringAngle) * Translation(CentreInCar(s)) *
                              PoseMatrix(pose.orientation, pose.position);
    const double halfWidth = tyreWidth * 0.5;
    const Vector3 corners[4] = {
        PlacePoint({-radius, -halfWidth, 0.0}, placement), PlacePoint({radius, -halfWidth, 0.0}, placement),
        PlacePoint({radius, halfWidth, 0.0}, placement), PlacePoint({-radius, halfWidth, 0.0}, placement)};
    for (int i = 0; i < 4; ++i)
        renderer->DrawLine(corners[i], corners[(i + 1) % 4]);
}

void DampedWheel::AddTrackPart(Renderer* renderer)
{
    if (!renderer)
        return;
    const double white[4] = {1.0, 1.0, 1.0, 1.0};
    SurfacePart part(0, 0, 0, 0, L"track", 1, 0, white, white);
    part.customDraw = 0;
    renderer->AddPart(this, Matrix4(), part);
}

void DampedWheel::DrawCustomPart(Renderer* renderer, int32_t part, const Matrix4& transform)
{
    if (!renderer || tracks.count == 0)
        return;
    const bool quads = renderer->SupportsQuads();
    const double halfWidth = tyreWidth * 0.5;
    const TrackPoint* previous = nullptr; // A: none at the start of a polyline
    bool stripStarted = false;
    Vector3 startMinus;
    Vector3 startPlus;
    Vector3 side = UnitY * halfWidth;
    double startAlpha = 0.0;
    for (int32_t i = 0; i < tracks.count; ++i)
    {
        const TrackPoint& point = tracks[i];
        if (point.time > marksDrawnUntil)
            break; // points are laid in time order
        if (point.end)
        {
            previous = nullptr;
            continue;
        }
        if (!previous)
        {
            previous = &point;
            stripStarted = false;
            continue;
        }
        const Vector3 from = previous->position + previous->normal * MarkLift;
        const Vector3 to = point.position + point.normal * MarkLift;
        if (!quads)
        {
            renderer->DrawLine(from, to);
            previous = &point;
            continue;
        }
        const Vector3 along = point.position - previous->position;
        if (!stripStarted)
        {
            side = StripSide(along, previous->normal, halfWidth, side);
            startMinus = from - side;
            startPlus = from + side;
            startAlpha = 0.0;
        }
        side = StripSide(along, point.normal, halfWidth, side);
        const Vector3 endMinus = to - side;
        const Vector3 endPlus = to + side;
        // A mark whose end is laid after marksDrawnUntil was still open then: it does not fade out.
        const bool closes =
            i + 1 < tracks.count && tracks[i + 1].end && tracks[i + 1].time <= marksDrawnUntil;
        const double endAlpha = closes ? 0.0 : 1.0;

        const Vector3 corners[4] = {startMinus, startPlus, endMinus, endPlus};
        const Vector3 normals[4] = {previous->normal, previous->normal, point.normal, point.normal};
        const double texturePoints[4][2] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}};
        const double colours[4][4] = {{1.0, 1.0, 1.0, startAlpha},
                                      {1.0, 1.0, 1.0, startAlpha},
                                      {1.0, 1.0, 1.0, endAlpha},
                                      {1.0, 1.0, 1.0, endAlpha}};
        renderer->DrawQuad(corners, normals, texturePoints, colours);

        startMinus = endMinus;
        startPlus = endPlus;
        startAlpha = endAlpha;
        stripStarted = true;
        previous = &point;
    }
}
