#include "vehicle/Car.h"

#include "geometry/Generators.h"
#include "multibody/JointRecord.h"
#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

constexpr double FiftyKmh = 50.0 / 3.6;   ///< (m/s)
constexpr double WalkingPace = 5.0 / 3.6; ///< (m/s)
constexpr double JointTolerance = 0.005;  ///< how far the two halves of a coupling may part (m)

void GiveBoxSurface(Car& car)
{
    const Ptr<Surface> surface = CreateBoxSurface(2.0, 1.0, 0.5, 1, 1, 1, true);
    car.SetSurface(surface.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
}

/// A truck on a large flat floor, steered and rolling at speed along x, with a trailer of the given
/// type coupled behind it.
struct Chain
{
    Ptr<Simulation> world;
    Car* tractor = nullptr;
    Car* trailer = nullptr;
};

Chain MakeChain(int32_t trailerType, double speed, double steering, double endTime)
{
    Chain chain;
    chain.world = MakeWorld(0.005, endTime);
    AddFixedFloor(*chain.world, 0.0, 400.0);
    chain.tractor = chain.world->AddCar();
    chain.tractor->SetType(Truck, Medium);
    GiveBoxSurface(*chain.tractor);
    chain.tractor->SetPosition({0.0, 0.0, chain.tractor->centerHeight});
    chain.tractor->SetVelocity({speed, 0.0, 0.0});
    chain.tractor->SetSteering(steering);
    chain.trailer = chain.world->AddCar();
    chain.trailer->SetType(trailerType, Medium);
    GiveBoxSurface(*chain.trailer);
    chain.trailer->SetLeader(chain.tractor);
    return chain;
}

Vector3 InCar(const Body& body, const Vector3& local)
{
    return body.position + body.rotation * local;
}

/// The turntable's pivot of a type 4 trailer, world (m): the middle of axle 1 at coupling height.
Vector3 TurntablePivot(const Car& trailer)
{
    return InCar(trailer, {trailer.GetAxlePosition(1), 0.0, trailer.couplingHeight - trailer.centerHeight});
}

/// How far the halves of the coupling's joints lie apart now (m). A turntable trailer has two: the
/// drawbar's tip at the leader and the drawbar's centre at the pivot.
double CouplingGap(const Car& trailer)
{
    const Vector3 leaderPoint = trailer.GetLeaderCouplingPoint(UnsetValue);
    if (trailer.type != TurntableTrailer)
        return Length(trailer.GetCouplingPoint(UnsetValue) - leaderPoint);
    const Body& drawbar = trailer.drawbar;
    const Vector3 tip = InCar(drawbar, {trailer.couplingX, trailer.couplingY, 0.0});
    return std::max(Length(tip - leaderPoint), Length(drawbar.position - TurntablePivot(trailer)));
}

/// The angle (rad) at which a type 4 trailer's drawbar points from the pivot to the leader's coupling
/// point, in the trailer's frame.
double DrawbarDirection(const Car& trailer)
{
    const Vector3 local = TransposeMultiply(trailer.rotation, trailer.GetLeaderCouplingPoint(UnsetValue) -
                                                                  TurntablePivot(trailer));
    return std::atan2(local.y, local.x);
}

/// The centre of the tractor's turn, from its velocity and yaw rate now.
Vector3 TurnCentre(const Car& tractor)
{
    const double radius = Length(tractor.velocity) / tractor.angularVelocity.z;
    return tractor.position + Normalize(Cross(UnitZ, tractor.velocity)) * radius;
}

/// Horizontal distance (m) of the car's point (x, 0, 0) from centre.
double RadiusAbout(const Vector3& centre, const Car& car, double x)
{
    const Vector3 p = InCar(car, {x, 0.0, 0.0});
    return std::hypot(p.x - centre.x, p.y - centre.y);
}

/// The trailer's path without tyre slip: every towed point moves along its link, so a point l behind a
/// point on a circle of radius r runs on the radius sqrt(r² − l²). The tractor's rear axle carries
/// it; the hitch lies e behind that axle. The trailer's point of the path is returned in x (its
/// frame): the origin, about which the loads of its axle pair balance, or for a turntable trailer
/// its rear axle behind the drawbar's pivot.
double KinematicTrailerRadius(const Chain& chain, const Vector3& centre, double* x)
{
    const Car& tractor = *chain.tractor;
    const Car& trailer = *chain.trailer;
    const double rearAxle = tractor.GetAxlePosition(1) - tractor.GetAxlePosition(2);
    const double rearRadius = RadiusAbout(centre, tractor, rearAxle);
    const double hitch =
        tractor.GetAxlePosition(1) + tractor.frontOverhang - tractor.size.x - trailer.leaderOffset;
    const double e = rearAxle - hitch;
    const double hitchRadius = std::sqrt(rearRadius * rearRadius + e * e);
    const double l = trailer.couplingX;
    const double towed = std::sqrt(hitchRadius * hitchRadius - l * l);
    if (trailer.type != TurntableTrailer)
    {
        *x = 0.0;
        return towed;
    }
    const double wheelbase = trailer.GetAxlePosition(2);
    *x = trailer.GetAxlePosition(1) - wheelbase;
    return std::sqrt(towed * towed - wheelbase * wheelbase);
}

/// How far the leader has turned ahead of its trailer (rad), positive to the left.
double Articulation(const Car& trailer)
{
    return QuatToEuler(Conjugate(trailer.orientation) * trailer.leader->orientation).z;
}

const int32_t CoupledTypes[] = {ArticulatedSection, BallTrailer, TurntableTrailer};

} // namespace

TEST(TrailerTest, CouplingHoldsInASteadyTurnAtFiftyKmh)
{
    for (int32_t type : CoupledTypes)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Chain chain = MakeChain(type, FiftyKmh, 0.06, 8.0);
        Simulation& world = *chain.world;
        StartRun(world);
        EXPECT_LT(CouplingGap(*chain.trailer), 1e-9);
        for (int32_t i = 0; i + 1 < world.stepCount; ++i)
        {
            world.Step();
            ASSERT_LT(CouplingGap(*chain.trailer), JointTolerance) << "step " << world.stepIndex;
        }
        // A turn of about 45 m at a third of g: the leader runs ahead at an angle to the left; the
        // trailer's tyres, which need a slip angle to carry it round, let it run wider than without slip.
        const Car& trailer = *chain.trailer;
        EXPECT_GT(chain.tractor->angularVelocity.z, 0.2);
        EXPECT_GT(Articulation(trailer), 0.05);
        const Vector3 centre = TurnCentre(*chain.tractor);
        double x = 0.0;
        const double kinematic = KinematicTrailerRadius(chain, centre, &x);
        EXPECT_GT(RadiusAbout(centre, trailer, x), kinematic + 0.1);
    }
}

TEST(TrailerTest, TrailerFollowsInsideTheTractorsPathAtWalkingPace)
{
    for (int32_t type : CoupledTypes)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Chain chain = MakeChain(type, WalkingPace, 0.15, 20.0);
        StartRun(*chain.world);
        StepWorld(*chain.world, chain.world->stepCount - 1);
        // Hardly any lateral force: the tyres roll without slip and the trailer cuts the corner as
        // the geometry of its links demands, some 15 to 45 cm inside the tractor's rear axle on a 19 m
        // turn (least for the section, whose hitch lies furthest behind that axle).
        const Car& tractor = *chain.tractor;
        const Vector3 centre = TurnCentre(tractor);
        double x = 0.0;
        const double kinematic = KinematicTrailerRadius(chain, centre, &x);
        const double radius = RadiusAbout(centre, *chain.trailer, x);
        EXPECT_NEAR(radius, kinematic, 0.04);
        const double rearAxle = tractor.GetAxlePosition(1) - tractor.GetAxlePosition(2);
        EXPECT_LT(radius, RadiusAbout(centre, tractor, rearAxle) - 0.1);
    }
}

TEST(TrailerTest, CouplingLimitsHoldTheArticulation)
{
    // The universal joint of a section turns about the leader's vertical axis (axis 1); that of a
    // turntable about the trailer's vertical axis (axis 0), the turntable angle.
    const struct
    {
        int32_t type;
        int32_t axis;
        double limit; ///< (rad)
    } rows[] = {{ArticulatedSection, 1, 0.05}, {TurntableTrailer, 0, 0.03}};
    for (const auto& row : rows)
    {
        for (bool limited : {false, true})
        {
            SCOPED_TRACE("type " + std::to_string(row.type) + (limited ? " limited" : " free"));
            Chain chain = MakeChain(row.type, FiftyKmh, 0.06, 6.0);
            Car& trailer = *chain.trailer;
            if (limited)
            {
                trailer.couplingLimits[2 * row.axis] = -row.limit;
                trailer.couplingLimits[2 * row.axis + 1] = row.limit;
            }
            StartRun(*chain.world);
            double largest = 0.0;
            for (int32_t i = 0; i + 1 < chain.world->stepCount; ++i)
            {
                chain.world->Step();
                const double angle = row.type == TurntableTrailer ? trailer.GetAxleSteering(1, UnsetValue)
                                                                  : Articulation(trailer);
                largest = std::max(largest, std::fabs(angle));
                ASSERT_LT(CouplingGap(trailer), JointTolerance) << "step " << chain.world->stepIndex;
            }
            if (limited)
            {
                EXPECT_LT(largest, row.limit + 0.005);
                EXPECT_GT(largest, row.limit - 0.005);
            }
            else
            {
                EXPECT_GT(largest, 2.0 * row.limit);
            }
        }
    }
}

TEST(TrailerTest, BrakedChainStopsOnItsCoupling)
{
    for (int32_t type : CoupledTypes)
    {
        for (bool trailerBrakes : {true, false})
        {
            SCOPED_TRACE("type " + std::to_string(type) +
                         (trailerBrakes ? ", all braked" : ", tractor braked"));
            Chain chain = MakeChain(type, FiftyKmh, 0.0, 6.0);
            Simulation& world = *chain.world;
            Car& tractor = *chain.tractor;
            Car& trailer = *chain.trailer;
            tractor.SetBrake(1.0);
            trailer.SetBrake(trailerBrakes ? 1.0 : 0.0);
            StartRun(world);
            const double spacing = tractor.position.x - trailer.position.x;
            while (world.stepIndex + 1 < world.stepCount &&
                   (Length(tractor.velocity) > 0.01 || Length(trailer.velocity) > 0.01))
            {
                world.Step();
                // The trailer runs into its leader only if the coupling gives way; the spacing of the
                // two centres of mass changes only as the cars pitch on their springs.
                ASSERT_LT(CouplingGap(trailer), JointTolerance) << "step " << world.stepIndex;
                ASSERT_NEAR(tractor.position.x - trailer.position.x, spacing, 0.03);
            }
            EXPECT_LT(Length(tractor.velocity), 0.01);
            EXPECT_LT(Length(trailer.velocity), 0.01);
            // Locked wheels slide at μ g; braked alone, the tractor's wheels also stop the trailer.
            const double mu = world.groundFriction;
            double share = 1.0;
            if (!trailerBrakes)
            {
                const double towed =
                    trailer.mass.mass + (type == TurntableTrailer ? trailer.drawbar.mass.mass : 0.0);
                share = tractor.mass.mass / (tractor.mass.mass + towed);
            }
            const double expected = FiftyKmh * FiftyKmh / (2.0 * mu * world.gravity * share);
            EXPECT_NEAR(tractor.position.x, expected, 0.04 * expected);
            EXPECT_NEAR(tractor.position.y, 0.0, 1e-6);
            EXPECT_NEAR(trailer.position.y, 0.0, 1e-6);
        }
    }
}

TEST(TrailerTest, TurntableAxleSteersWithItsDrawbar)
{
    Chain chain = MakeChain(TurntableTrailer, FiftyKmh, 0.06, 6.0);
    Simulation& world = *chain.world;
    Car& trailer = *chain.trailer;
    StartRun(world);
    for (int32_t i = 0; i + 1 < world.stepCount; ++i)
    {
        world.Step();
        // Axle 1 points along the drawbar, and the drawbar at the leader's coupling point.
        ASSERT_NEAR(trailer.GetAxleSteering(1, UnsetValue), DrawbarDirection(trailer), 0.002)
            << "step " << world.stepIndex;
        ASSERT_EQ(trailer.wheels[2]->steeringAngle, 0.0);
        // The turntable's joint pulls the drawbar back onto its pivot, so no drift builds up.
        ASSERT_LT(Length(trailer.drawbar.position - TurntablePivot(trailer)), 5e-4)
            << "step " << world.stepIndex;
    }
    // In the left turn the turntable is turned to the left, the mount points with it.
    const double angle = trailer.GetAxleSteering(1, UnsetValue);
    EXPECT_GT(angle, 0.03);
    const DampedWheel& left = *trailer.wheels[0];
    EXPECT_NEAR(left.mountOffset.x, -std::sin(angle) * left.position.y, 1e-12);
    // The recorded run reads the same angle back.
    EXPECT_EQ(trailer.GetAxleSteering(1, world.time), angle);
}

TEST(TrailerTest, TrailerIsPlacedBehindItsLeader)
{
    // Joints a car of each type adds behind a leader.
    const struct
    {
        int32_t type;
        std::vector<JointKind> joints;
    } rows[] = {
        {PassengerCar, {}},
        {ArticulatedSection, {JointKind::TwoAxis}},
        {BallTrailer, {JointKind::Ball}},
        {TurntableTrailer, {JointKind::Ball, JointKind::TwoAxis}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE("type " + std::to_string(row.type));
        Ptr<Simulation> world = MakeWorld(0.005, 1.0);
        AddFixedFloor(*world, 0.0, 400.0);
        Car& leader = *world->AddCar();
        GiveBoxSurface(leader);
        leader.SetPosition({3.0, -2.0, leader.centerHeight});
        leader.SetRotation({0.0, 0.0, 0.3});
        leader.SetVelocity({10.0, 2.0, 0.0});
        Car& trailer = *world->AddCar();
        trailer.SetType(row.type, Medium);
        GiveBoxSurface(trailer);
        trailer.SetPosition({-20.0, 7.0, 3.0});
        trailer.SetRotation({0.1, -0.05, 0.8});
        trailer.SetAngularVelocity({0.0, 0.0, 1.0});
        trailer.SetLeader(&leader);

        // Level, resting on the ground, its coupling point on the leader's.
        const Vector3 rotation = trailer.GetRotation();
        EXPECT_NEAR(rotation.x, 0.0, 1e-9);
        EXPECT_NEAR(rotation.y, 0.0, 1e-9);
        EXPECT_NEAR(rotation.z, 0.8, 1e-12);
        EXPECT_NEAR(trailer.GetPosition().z, trailer.centerHeight, 1e-6);
        // The placed pose is also the live one; the leader's point is read in its initial pose.
        const Vector3 gap = trailer.GetCouplingPoint(UnsetValue) - trailer.GetLeaderCouplingPoint(0.0);
        EXPECT_NEAR(std::hypot(gap.x, gap.y), 0.0, 1e-9);
        // Along its own axis at the leader's speed in that direction, not turning, whatever it had.
        const Vector3 forward(std::cos(0.8), std::sin(0.8), 0.0);
        EXPECT_NEAR(Length(trailer.GetVelocity() - forward * Dot(forward, Vector3(10.0, 2.0, 0.0))), 0.0,
                    1e-9);
        EXPECT_EQ(trailer.history[0].angularVelocity, Vector3());

        // A moved leader takes its trailer along; so does a changed coupling.
        leader.SetPosition({-4.0, 1.0, leader.centerHeight});
        leader.InitialStateChanged();
        trailer.SetCoupling(trailer.couplingX + 1.0, 0.5, trailer.couplingHeight, 0.0, 0.0);
        const Vector3 moved = trailer.GetCouplingPoint(UnsetValue) - trailer.GetLeaderCouplingPoint(0.0);
        EXPECT_NEAR(std::hypot(moved.x, moved.y), 0.0, 1e-9);

        // The joints of the first step join the two halves of the coupling where they are. Only a
        // section's joint turns with the leader: the turntable's joint is between trailer and drawbar.
        StartRun(*world);
        Array<JointRecord> list;
        trailer.AddConstraints(list);
        ASSERT_EQ(list.count, static_cast<int32_t>(row.joints.size()));
        for (int32_t i = 0; i < list.count; ++i)
        {
            const JointRecord& joint = list[i];
            EXPECT_EQ(joint.kind, row.joints[i]);
            const Vector3 a = InCar(*joint.bodyA, joint.anchorA);
            const Vector3 b = InCar(*joint.bodyB, joint.anchorB);
            EXPECT_NEAR(Length(a - b), 0.0, 1e-9) << "joint " << i;
            if (joint.kind == JointKind::TwoAxis)
            {
                double angle0 = 1.0;
                double angle1 = 1.0;
                joint.TwoAxisAngles(&angle0, &angle1);
                EXPECT_NEAR(angle0, 0.0, 1e-9);
                EXPECT_NEAR(std::fabs(angle1), row.type == ArticulatedSection ? 0.5 : 0.0, 1e-9);
            }
        }
    }
}

TEST(TrailerTest, BallTrailerTakesItsLeadersVelocityAlongItsOwnAxis)
{
    // Outside a world nothing rests the car on the ground: the coupling moves it horizontally only.
    Ptr<Car> leader = new Car(nullptr);
    leader->SetPosition({3.0, -2.0, leader->centerHeight});
    leader->SetVelocity({10.0, 2.0, 0.0});
    Ptr<Car> trailer = new Car(nullptr);
    trailer->SetType(BallTrailer, Medium);
    trailer->SetPosition({-20.0, 7.0, 3.0});
    trailer->SetRotation({0.0, 0.0, 0.6});
    trailer->SetVelocity({-5.0, 1.0, 0.5});
    trailer->SetAngularVelocity({0.2, 0.0, 1.0});
    trailer->SetLeader(leader.get());

    const Vector3 gap = trailer->GetCouplingPoint(0.0) - trailer->GetLeaderCouplingPoint(0.0);
    EXPECT_NEAR(gap.x, 0.0, 1e-9);
    EXPECT_NEAR(gap.y, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(trailer->GetPosition().z, 3.0);
    const Vector3 forward(std::cos(0.6), std::sin(0.6), 0.0);
    const double along = 10.0 * std::cos(0.6) + 2.0 * std::sin(0.6);
    EXPECT_NEAR(Length(trailer->GetVelocity() - forward * along), 0.0, 1e-12);
    EXPECT_EQ(trailer->history[0].angularVelocity, Vector3());
}

TEST(TrailerTest, AngledStartIsPulledInLineByTheCouplingAlone)
{
    // Set up 0.3 rad off its leader's heading at 50 km/h, the trailer's coupling point starts parting
    // sideways from the leader's at 4 m/s. Floating without gravity, the first step's joint impulse is
    // the only force: it stops the parting and leaves the pair's momentum as it was.
    for (int32_t type : {ArticulatedSection, BallTrailer})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Ptr<Simulation> world = MakeWorld(0.005, 1.0);
        world->gravity = 0.0;
        Car& leader = *world->AddCar();
        leader.SetType(Truck, Medium);
        GiveBoxSurface(leader);
        // Where a ground would hold it: its trailer is put there too.
        leader.PlaceOnGround();
        leader.SetVelocity({FiftyKmh, 0.0, 0.0});
        Car& trailer = *world->AddCar();
        trailer.SetType(type, Medium);
        GiveBoxSurface(trailer);
        trailer.SetRotation({0.0, 0.0, 0.3});
        trailer.SetLeader(&leader);
        StartRun(*world);
        const auto momentum = [&]
        { return leader.velocity * leader.mass.mass + trailer.velocity * trailer.mass.mass; };
        const auto parting = [&]
        {
            const Vector3 point = trailer.GetCouplingPoint(UnsetValue);
            return Length(trailer.PointVelocity(point) - leader.PointVelocity(point));
        };
        const Vector3 before = momentum();
        const double start = parting();
        EXPECT_NEAR(start, FiftyKmh * std::sin(0.3), 0.01 * start);
        StepWorld(*world, 1);
        EXPECT_LT(Length(momentum() - before), 1e-9 * Length(before));
        EXPECT_LT(parting(), 0.01 * start);
        for (int32_t i = 0; i < 20; ++i)
        {
            StepWorld(*world, 1);
            ASSERT_LT(CouplingGap(trailer), JointTolerance) << "step " << world->stepIndex;
        }
    }
}

TEST(TrailerTest, AngledTrailerSwingsInLineOnTheGround)
{
    for (int32_t type : {ArticulatedSection, BallTrailer})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Ptr<Simulation> world = MakeWorld(0.005, 2.0);
        AddFixedFloor(*world, 0.0, 400.0);
        Car& leader = *world->AddCar();
        leader.SetType(Truck, Medium);
        GiveBoxSurface(leader);
        leader.SetPosition({0.0, 0.0, leader.centerHeight});
        leader.SetVelocity({FiftyKmh, 0.0, 0.0});
        Car& trailer = *world->AddCar();
        trailer.SetType(type, Medium);
        GiveBoxSurface(trailer);
        trailer.SetRotation({0.0, 0.0, 0.1});
        trailer.SetLeader(&leader);
        StartRun(*world);
        while (world->stepIndex < world->stepCount - 1)
        {
            StepWorld(*world, 1);
            ASSERT_LT(CouplingGap(trailer), JointTolerance) << "step " << world->stepIndex;
        }
        EXPECT_LT(std::fabs(Articulation(trailer)), 0.1);
    }
}

TEST(TrailerTest, TurntableAimsAtTheLeaderWhenTheTrailerMoves)
{
    Ptr<Simulation> world = MakeWorld(0.005, 1.0);
    AddFixedFloor(*world, 0.0, 400.0);
    Car& leader = *world->AddCar();
    GiveBoxSurface(leader);
    leader.SetPosition({0.0, 0.0, leader.centerHeight});
    leader.PlaceOnGround();
    Car& trailer = *world->AddCar();
    trailer.SetType(TurntableTrailer, Medium);
    GiveBoxSurface(trailer);
    trailer.SetLeader(&leader);
    // Coupled straight behind, the turntable at 0; moved aside, it turns toward the leader.
    EXPECT_EQ(trailer.GetAxleSteering(1, UnsetValue), 0.0);
    const Vector3 start = trailer.GetPosition();
    trailer.SetPosition(start + Vector3(0.0, -1.0, 0.0));
    trailer.InitialStateChanged();
    const double angle = trailer.GetAxleSteering(1, UnsetValue);
    EXPECT_GT(angle, 0.2);
    EXPECT_NEAR(DrawbarDirection(trailer), angle, 1e-9);
    const Vector3 gap = trailer.GetCouplingPoint(UnsetValue) - trailer.GetLeaderCouplingPoint(0.0);
    EXPECT_NEAR(std::hypot(gap.x, gap.y), 0.0, 1e-9);
    // The drawbar starts in line with its turntable.
    StartRun(*world);
    EXPECT_NEAR(trailer.GetAxleSteering(1, UnsetValue), angle, 1e-9);
    EXPECT_LT(CouplingGap(trailer), 1e-9);
}

TEST(TrailerTest, SetLeaderNeverClosesALoop)
{
    Ptr<Simulation> world = MakeWorld();
    Car* a = world->AddCar();
    Car* b = world->AddCar();
    Car* c = world->AddCar();
    EXPECT_TRUE(a->IsLeader(nullptr));
    EXPECT_FALSE(a->IsLeader(b));
    b->SetLeader(a);
    c->SetLeader(b);
    EXPECT_EQ(c->leader.get(), b);
    EXPECT_TRUE(c->IsLeader(b));
    EXPECT_TRUE(c->IsLeader(a));
    EXPECT_TRUE(c->IsLeader(nullptr)); // the end of the chain
    EXPECT_FALSE(a->IsLeader(c));
    EXPECT_FALSE(c->IsLeader(c));

    // Coupling a behind c would close the chain into a ring: a is uncoupled instead.
    a->SetLeader(c);
    EXPECT_EQ(a->leader.get(), nullptr);
    a->SetLeader(b);
    EXPECT_EQ(a->leader.get(), nullptr);
    // Nor can a car tow itself; such a request uncouples it.
    c->SetLeader(c);
    EXPECT_EQ(c->leader.get(), nullptr);
    EXPECT_EQ(b->leader.get(), a);
}

TEST(TrailerTest, GetTrailerTakesTheFirstTrailerOfTheBodyList)
{
    Ptr<Simulation> world = MakeWorld();
    Car* leader = world->AddCar();
    Car* first = world->AddCar();
    Car* second = world->AddCar();
    EXPECT_EQ(leader->GetTrailer(), nullptr);
    second->SetLeader(leader);
    first->SetLeader(leader);
    EXPECT_EQ(leader->GetTrailer(), first);
    first->SetLeader(nullptr);
    EXPECT_EQ(leader->GetTrailer(), second);
    EXPECT_EQ(second->GetTrailer(), nullptr);
}

TEST(TrailerTest, ArticulatedSectionStopsCollidingWithItsLeader)
{
    for (int32_t type : CoupledTypes)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        Ptr<Simulation> world = MakeWorld();
        Car* leader = world->AddCar();
        Car* trailer = world->AddCar();
        trailer->SetType(type, Medium);
        trailer->SetLeader(leader);
        // The section reaches over its leader: the two must not touch.
        const bool apart = world->noContactPairs.Find(BodyPair{leader, trailer}) >= 0;
        EXPECT_EQ(apart, type == ArticulatedSection);
        trailer->SetLeader(nullptr);
        EXPECT_EQ(world->noContactPairs.count, 0);
    }
}

TEST(TrailerTest, RewindReproducesTheDrawbarsRecord)
{
    Chain chain = MakeChain(TurntableTrailer, FiftyKmh, 0.06, 2.0);
    Simulation& world = *chain.world;
    Car& trailer = *chain.trailer;
    StartRun(world);
    StepWorld(world, world.stepCount - 1);
    const Array<BodyState> drawbarRun = trailer.drawbar.history;
    const Array<BodyState> trailerRun = trailer.history;
    ASSERT_EQ(drawbarRun.count, world.stepCount);
    // The record holds the drawbar where it was: on the trailer's pivot at every step.
    for (int32_t k = 0; k < drawbarRun.count; ++k)
    {
        const BodyState& car = trailerRun[k];
        const Vector3 pivot = car.position + QuatToMatrix3(car.orientation) *
                                                 Vector3(trailer.GetAxlePosition(1), 0.0,
                                                         trailer.couplingHeight - trailer.centerHeight);
        ASSERT_LT(Length(drawbarRun[k].position - pivot), JointTolerance) << "step " << k;
    }

    // Into the middle of the run, and back to its start after the turntable has turned: the same run.
    for (int32_t k : {150, 0})
    {
        SCOPED_TRACE("rewind to step " + std::to_string(k));
        world.Rewind(k * world.timeStep);
        StepWorld(world, world.stepCount - 1 - world.stepIndex);
        for (int32_t i = 0; i < drawbarRun.count; ++i)
        {
            ASSERT_EQ(trailer.drawbar.history[i].position, drawbarRun[i].position) << "step " << i;
            ASSERT_EQ(trailer.drawbar.history[i].orientation, drawbarRun[i].orientation) << "step " << i;
            ASSERT_EQ(trailer.history[i].position, trailerRun[i].position) << "step " << i;
            ASSERT_EQ(trailer.history[i].orientation, trailerRun[i].orientation) << "step " << i;
        }
    }
}

TEST(TrailerTest, CouplingIsDrawnAsLines)
{
    Ptr<Simulation> world = MakeWorld();
    AddFixedFloor(*world, 0.0, 400.0);
    Car* leader = world->AddCar();
    leader->SetPosition({0.0, 0.0, leader->centerHeight});
    Car* trailer = world->AddCar();
    trailer->SetType(BallTrailer, Medium);
    GiveBoxSurface(*trailer);
    trailer->SetLeader(leader);
    StartRun(*world);

    // A ball trailer: its drawbar's triangle from the ends of axle 1 to the coupling point, and the
    // leader's coupling point joined to its rear end.
    RecordingRenderer renderer;
    trailer->Draw(&renderer, 0.0, 0);
    std::vector<const RecordedCall*> lines = renderer.CallsOf(RendererOp::DrawLine);
    ASSERT_EQ(lines.size(), 4u);
    const Vector3 tip = trailer->GetCouplingPoint(0.0);
    const double a1 = trailer->GetAxlePosition(1);
    const double half = trailer->GetAxleTrack(1) * 0.5;
    EXPECT_NEAR(Length(lines[0]->points[0] - tip), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[0]->points[1] - InCar(*trailer, {a1, half, 0.0})), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[1]->points[1] - InCar(*trailer, {a1, -half, 0.0})), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[2]->points[1] - lines[2]->points[0]), 2.0 * half, 1e-12);
    EXPECT_NEAR(Length(lines[3]->points[0] - tip), 0.0, 1e-9);

    // A turntable trailer: the triangle turns with the turntable; its tip, couplingX ahead of the
    // axle's middle, lies below the leader's coupling point. The wheels record their angle from the
    // first step on.
    trailer->SetType(TurntableTrailer, Medium);
    trailer->SetPosition(trailer->GetPosition() + Vector3(0.0, 1.0, 0.0));
    trailer->InitialStateChanged();
    StartRun(*world);
    world->Step();
    renderer.Clear();
    trailer->Draw(&renderer, world->time, 0);
    lines = renderer.CallsOf(RendererOp::DrawLine);
    ASSERT_EQ(lines.size(), 4u);
    const Vector3 drawnTip = lines[0]->points[0];
    const Vector3 hitch = trailer->GetLeaderCouplingPoint(world->time);
    EXPECT_NEAR(std::hypot(drawnTip.x - hitch.x, drawnTip.y - hitch.y), 0.0, 1e-4);
    const Vector3 axle = lines[2]->points[1] - lines[2]->points[0];
    const double turntable = trailer->GetAxleSteering(1, world->time);
    EXPECT_LT(turntable, -0.1);
    const Vector3 drawbar = trailer->rotation * Vector3(std::cos(turntable), std::sin(turntable), 0.0);
    EXPECT_NEAR(Dot(axle, drawbar), 0.0, 1e-9);

    // An articulated section: short axis glyphs on either side of its universal joint.
    trailer->SetType(ArticulatedSection, Medium);
    trailer->SetLeader(leader);
    StartRun(*world);
    renderer.Clear();
    trailer->Draw(&renderer, 0.0, 0);
    lines = renderer.CallsOf(RendererOp::DrawLine);
    ASSERT_EQ(lines.size(), 4u);
    for (const RecordedCall* line : lines)
    {
        EXPECT_NEAR(Length(line->points[1] - line->points[0]), 0.1, 1e-12);
        EXPECT_NEAR(Length(line->points[0] - trailer->GetCouplingPoint(0.0)), 0.0, 1e-9);
    }
}
