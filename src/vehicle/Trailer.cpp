// The coupling of a car behind its leader: placement of the initial state, the joints of every step,
// the drawbar of a turntable trailer and the coupling's lines.

#include "foundation/Log.h"
#include "multibody/JointRecord.h"
#include "renderer/Renderer.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <cmath>

namespace
{

/// Share of the trailer's mass in its drawbar.
constexpr double DrawbarMassShare = 0.05;
/// Length and height of the drawbar's box (m); its width is the trailer's.
constexpr double DrawbarThickness = 0.1;
/// Length of the glyph lines of a universal joint (m).
constexpr double JointGlyph = 0.1;

Vector3 InPose(const BodyState& pose, const Vector3& local)
{
    return pose.position + QuatToMatrix3(pose.orientation) * local;
}

/// v turned by angle (rad) about z.
Vector3 TurnedAboutZ(const Vector3& v, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

} // namespace

bool Car::DrivesDrawbar() const
{
    return type == TurntableTrailer && leader;
}

Vector3 Car::TurntablePivot() const
{
    return {FirstAxleX(), 0.0, couplingHeight - centerHeight};
}

Vector3 Car::LocalCouplingPoint(double theta) const
{
    const Vector3 c(couplingX, couplingY, couplingHeight - centerHeight);
    if (type != TurntableTrailer)
        return c;
    // couplingX is measured from the turntable's centre along the drawbar.
    return Vector3(FirstAxleX(), 0.0, 0.0) + TurnedAboutZ(c, theta);
}

Vector3 Car::LocalLeaderCouplingPoint(const Car& l) const
{
    const double rearEnd = l.FirstAxleX() + l.frontOverhang - l.size.x;
    return {rearEnd - leaderOffset, leaderY, couplingHeight - l.centerHeight};
}

double Car::TurntableAngleToward(const Vector3& target, const BodyState& pose) const
{
    const Matrix3 r = QuatToMatrix3(pose.orientation);
    const Vector3 local = TransposeMultiply(r, target - (pose.position + r * TurntablePivot()));
    // The tip lies off the drawbar's line when couplingY is not 0.
    return std::atan2(local.y, local.x) - std::atan2(couplingY, couplingX);
}

Vector3 Car::GetCouplingPoint(double t) const
{
    const double theta = type == TurntableTrailer ? GetAxleSteering(1, t) : 0.0;
    return InPose(StateAt(t), LocalCouplingPoint(theta));
}

Vector3 Car::GetLeaderCouplingPoint(double t) const
{
    if (!leader)
        return GetCouplingPoint(t);
    return InPose(leader->StateAt(t), LocalLeaderCouplingPoint(*leader));
}

void Car::SetLeader(Car* l)
{
    Guarded(L"Car::SetLeader",
            [&]
            {
                if (world)
                    world->RemoveNoContactPair({this, leader.get()});
                // A car that this one already leads would close a loop: the request uncouples.
                Car* next = l;
                if (l == this || !l || l->IsLeader(this))
                    next = nullptr;
                leader = next;
                if (next && !couplingCollides && world)
                    world->AddNoContactPair({this, next});
                UpdateTrailer(nullptr);
            });
}

bool Car::IsLeader(const Car* car) const
{
    return Guarded(L"Car::IsLeader", false,
                   [&]
                   {
                       // Up the chain; the end of the chain is the null car. A loop cannot be made by
                       // SetLeader, but a chain written by hand could hold one: the hare finds it.
                       const Car* slow = leader.get();
                       const Car* fast = slow;
                       while (slow)
                       {
                           if (slow == car)
                               return true;
                           slow = slow->leader.get();
                           for (int step = 0; step < 2 && fast; ++step)
                               fast = fast->leader.get();
                           if (fast && fast == slow)
                           {
                               const Car* c = slow;
                               do
                               {
                                   if (c == car)
                                       return true;
                                   c = c->leader.get();
                               } while (c != slow);
                               return false;
                           }
                       }
                       return car == nullptr;
                   });
}

Car* Car::GetTrailer() const
{
    return Guarded(L"Car::GetTrailer", nullptr,
                   [&]() -> Car*
                   {
                       if (!world)
                           return nullptr;
                       for (const Ptr<Body>& body : world->bodies)
                       {
                           if (!body || body->GetKind() != 2)
                               continue;
                           Car* car = dynamic_cast<Car*>(body.get());
                           if (car && car->leader.get() == this)
                               return car;
                       }
                       return nullptr;
                   });
}

void Car::UpdateTrailer(Car* origin)
{
    Guarded(L"Car::UpdateTrailer",
            [&]
            {
                // Down the chain; only the car the update started on aims its turntable. The chain is
                // no longer than the world's list of bodies.
                Car* car = this;
                const Car* from = origin;
                int32_t remaining = (world ? world->bodies.count : 0) + 1;
                while (car && remaining-- > 0)
                {
                    car->PlaceBehindLeader(from == car);
                    Car* next = car->GetTrailer();
                    from = car;
                    car = next;
                }
            });
}

void Car::PlaceBehindLeader(bool aimTurntable)
{
    if (!leader || history.count == 0)
        return;
    const double yaw = GetRotation().z;
    SetRotation({0.0, 0.0, yaw});
    // The whole initial pose becomes the live one, so that the coupling point is read where the car
    // starts, not where a previous run left it.
    orientation = history[0].orientation;
    position = history[0].position;
    UpdateDerived();

    const BodyState leaderStart = leader->StateAt(0.0);
    const Vector3 target = InPose(leaderStart, LocalLeaderCouplingPoint(*leader));
    if (type == TurntableTrailer && aimTurntable)
        SetAxleSteering(1, TurntableAngleToward(target, StateAt(UnsetValue)));
    const Vector3 own = GetCouplingPoint(UnsetValue);
    history[0].position.x += target.x - own.x;
    history[0].position.y += target.y - own.y;
    PlaceOnGround();
    StartBehindLeader(leaderStart);
}

void Car::StartBehindLeader(const BodyState& leaderStart)
{
    // Along its own axis at the leader's speed in that direction, not turning. A trailer set up at an
    // angle to its leader thus parts sideways from it at first; the coupling's joint pulls it in line.
    const Vector3 forward = QuatToMatrix3(history[0].orientation) * UnitX;
    SetVelocity(forward * Dot(forward, leaderStart.velocity));
    SetAngularVelocity({});
}

void Car::InitialStateChanged()
{
    UpdateTrailer(this);
}

void Car::AddConstraints(Array<JointRecord>& list)
{
    Guarded(L"Car::AddConstraints",
            [&]
            {
                if (!leader || !world)
                    return;
                if (world->incremental && (validUntil > world->time || leader->validUntil > world->time))
                    return;
                const Vector3 leaderPoint = LocalLeaderCouplingPoint(*leader);
                switch (type)
                {
                case ArticulatedSection:
                {
                    // The section pitches about its lateral axis and turns about the leader's vertical.
                    JointRecord joint(JointKind::TwoAxis);
                    joint.bodyA = this;
                    joint.bodyB = leader.get();
                    joint.anchorA = LocalCouplingPoint(0.0);
                    joint.anchorB = leaderPoint;
                    joint.axisA = -UnitY;
                    joint.axisB = UnitZ;
                    joint.frameA = QuatFromMatrix(FrameFromAxes(-UnitY, UnitZ));
                    joint.frameB = QuatFromMatrix(FrameFromAxes(UnitZ, -UnitY));
                    joint.SetLimits(couplingLimits[0], couplingLimits[1], couplingLimits[2],
                                    couplingLimits[3]);
                    list.Append(joint);
                    break;
                }
                case BallTrailer:
                {
                    JointRecord joint(JointKind::Ball);
                    joint.bodyA = this;
                    joint.bodyB = leader.get();
                    joint.anchorA = LocalCouplingPoint(0.0);
                    joint.anchorB = leaderPoint;
                    list.Append(joint);
                    break;
                }
                case TurntableTrailer:
                {
                    if (!(drawbar.mass.mass > 0.0))
                        break; // coupled after the run began: no drawbar until the next start
                    JointRecord hitch(JointKind::Ball);
                    hitch.bodyA = leader.get();
                    hitch.bodyB = &drawbar;
                    hitch.anchorA = leaderPoint;
                    hitch.anchorB = {couplingX, couplingY, 0.0};
                    list.Append(hitch);
                    // The drawbar turns about the trailer's vertical axis and pitches about its own
                    // lateral one. The pivot is a fixed point of the trailer, so that a drift of the
                    // drawbar is pulled back.
                    JointRecord turntable(JointKind::TwoAxis);
                    turntable.bodyA = this;
                    turntable.bodyB = &drawbar;
                    turntable.anchorA = TurntablePivot();
                    turntable.anchorB = Vector3();
                    turntable.axisA = -UnitZ;
                    turntable.axisB = UnitY;
                    turntable.frameA = QuatFromMatrix(FrameFromAxes(-UnitZ, UnitY));
                    turntable.frameB = QuatFromMatrix(FrameFromAxes(UnitY, -UnitZ));
                    turntable.SetLimits(couplingLimits[0], couplingLimits[1], couplingLimits[2],
                                        couplingLimits[3]);
                    list.Append(turntable);
                    // Not in the world's list: the island builder finds the drawbar through the joints.
                    drawbar.islandMark = 0;
                    break;
                }
                default:
                    break;
                }
            });
}

void Car::Integrate()
{
    Body::Integrate();
    if (DrivesDrawbar() && drawbar.mass.mass > 0.0)
    {
        // Only the joint forces act on the drawbar: it gets no gravity and no forces of its own.
        drawbar.Integrate();
        SteerWithDrawbar();
    }
}

void Car::SteerWithDrawbar()
{
    // The drawbar's turn about the trailer's own vertical axis.
    const Quaternion relative = Conjugate(orientation) * drawbar.orientation;
    SetAxleSteering(1, QuatToEuler(relative).z);
}

void Car::SetUpDrawbar()
{
    drawbar.SetBox(DrawbarMassShare * vehicleMass, DrawbarThickness, size.y, DrawbarThickness);
    drawbar.Reset(0.0);
    const double theta = GetAxleSteering(1, UnsetValue);
    drawbar.position = position + rotation * TurntablePivot();
    drawbar.orientation = orientation * QuatFromEuler(0.0, 0.0, theta);
    drawbar.velocity = velocity;
    drawbar.angularVelocity = Vector3();
    drawbar.force = Vector3();
    drawbar.torque = Vector3();
    drawbar.UpdateDerived();
    if (drawbar.history.count > 0)
    {
        BodyState& start = drawbar.history[0];
        start = BodyState();
        start.position = drawbar.position;
        start.orientation = drawbar.orientation;
        start.velocity = drawbar.velocity;
    }
}

void Car::DrawCoupling(Renderer* renderer, double t) const
{
    if (!renderer)
        return;
    const BodyState pose = StateAt(t);
    const Matrix3 r = QuatToMatrix3(pose.orientation);
    if (type == BallTrailer || type == TurntableTrailer)
    {
        // The drawbar's triangle from the ends of axle 1 to the tip.
        const double theta = type == TurntableTrailer ? GetAxleSteering(1, t) : 0.0;
        const Vector3 centre(FirstAxleX(), 0.0, 0.0);
        const double half = GetAxleTrack(1) * 0.5;
        const Vector3 leftEnd = InPose(pose, centre + TurnedAboutZ({0.0, half, 0.0}, theta));
        const Vector3 rightEnd = InPose(pose, centre + TurnedAboutZ({0.0, -half, 0.0}, theta));
        const Vector3 base = InPose(pose, centre + TurnedAboutZ({0.0, couplingY, 0.0}, theta));
        Vector3 tip = GetCouplingPoint(t);
        if (type == TurntableTrailer)
        {
            // couplingX from the base toward the leader's coupling point, in the plane of the axle.
            const Vector3 up = r * UnitZ;
            Vector3 toward = GetLeaderCouplingPoint(t) - base;
            toward -= up * Dot(toward, up);
            const double length = Length(toward);
            const Vector3 along = length > 0.0 ? toward / length : r * TurnedAboutZ(UnitX, theta);
            tip = base + along * couplingX;
        }
        renderer->DrawLine(tip, leftEnd);
        renderer->DrawLine(tip, rightEnd);
        renderer->DrawLine(leftEnd, rightEnd);
        if (leader)
        {
            const BodyState leaderPose = leader->StateAt(t);
            const double rearEnd = leader->FirstAxleX() + leader->frontOverhang - leader->size.x;
            const Vector3 rear =
                InPose(leaderPose, {rearEnd, leaderY, couplingHeight - leader->centerHeight});
            renderer->DrawLine(GetLeaderCouplingPoint(t), rear);
        }
    }
    else if (type == ArticulatedSection)
    {
        const Vector3 own = GetCouplingPoint(t);
        renderer->DrawLine(own, own - r * UnitX * JointGlyph);
        renderer->DrawLine(own, own - r * UnitZ * JointGlyph);
        if (leader)
        {
            const Matrix3 leaderAxes = QuatToMatrix3(leader->StateAt(t).orientation);
            const Vector3 point = GetLeaderCouplingPoint(t);
            renderer->DrawLine(point, point + leaderAxes * UnitX * JointGlyph);
            renderer->DrawLine(point, point + leaderAxes * UnitZ * JointGlyph);
        }
    }
}
