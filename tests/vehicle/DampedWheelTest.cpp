#include "vehicle/DampedWheel.h"

#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{

/// One wheel of a car over a flat fixed floor (top at z = 0), driven by setting the car's live state
/// by hand. The wheel is the car's front left one, mounted at (1.12, 0.735, 0).
struct WheelRig
{
    WheelRig()
    {
        world = MakeWorld();
        AddFixedFloor(*world);
        car = world->AddCar();
        wheel = car->wheels[0].get();
    }

    /// Live pose upright at origin height z (m) with velocity v (m/s); accumulators cleared.
    void Place(double z, const Vector3& v = {}, double x = 0.0)
    {
        car->position = {x, 0.0, z};
        car->orientation = Quaternion();
        car->velocity = v;
        car->angularVelocity = Vector3();
        car->UpdateDerived();
        car->force = Vector3();
        car->torque = Vector3();
    }

    /// Origin height at which the wheel's travel is s (m).
    double HeightForTravel(double s) const { return wheel->nominalLength + s; }

    Ptr<Simulation> world;
    Car* car = nullptr;
    DampedWheel* wheel = nullptr;
};

/// The rig's wheel over a fixed plane through the origin, turned by groundTilt, so that the tyre works
/// on inclined and banked ground. The car is placed turned by its own tilt.
struct GroundRig
{
    explicit GroundRig(const Quaternion& groundTilt)
    {
        world = MakeWorld();
        AddFixedIncline(*world, groundTilt);
        normal = QuatToMatrix3(groundTilt) * UnitZ;
        car = world->AddCar();
        wheel = car->wheels[0].get();
        wheel->damping = 0.0;
    }

    /// Live pose turned by tilt with velocity v, moved along the ground's normal to where the wheel's
    /// travel is s (m); accumulators cleared.
    void Place(const Quaternion& tilt, double s, const Vector3& v = {})
    {
        car->position = Vector3();
        car->orientation = tilt;
        car->velocity = v;
        car->angularVelocity = Vector3();
        car->UpdateDerived();
        const Vector3 contact =
            car->rotation * (wheel->position + Vector3(0.0, 0.0, -(wheel->nominalLength + s)));
        car->position = normal * -Dot(normal, contact);
        car->UpdateDerived();
        car->force = Vector3();
        car->torque = Vector3();
    }

    /// The tyre force the last computation applied, less its part along the ground's normal.
    Vector3 GroundPlaneForce() const { return car->force - normal * Dot(normal, car->force); }

    Ptr<Simulation> world;
    Car* car = nullptr;
    DampedWheel* wheel = nullptr;
    Vector3 normal; ///< of the ground
};

/// Ground rising at angle (rad) along +x (an incline) or along +y (a bank).
Quaternion Incline(double angle)
{
    return QuatFromEuler(0.0, -angle, 0.0);
}
Quaternion Bank(double angle)
{
    return QuatFromEuler(angle, 0.0, 0.0);
}

Vector3 Horizontal(const Vector3& v)
{
    return {v.x, v.y, 0.0};
}

} // namespace

TEST(DampedWheelTest, ProgressiveSpringWithItsCaps)
{
    const struct
    {
        double stiffness, travel, expectedNormal;
    } rows[] = {
        {1000.0, 0.0, 1000.0},   // at the nominal point the wheel carries its static load
        {1000.0, 0.05, 950.0},   // extended
        {1000.0, -0.05, 1050.0}, // compressed, above travelBump
        {1000.0, -0.2, 1300.0},  // beyond travelBump the rate doubles: −300, not −200
        {1000.0, 0.5, 500.0},
        {10000.0, -0.9, 6000.0}, // the spring term is capped at 5 times the static load
    };
    WheelRig rig;
    for (const auto& row : rows)
    {
        SCOPED_TRACE("k " + std::to_string(row.stiffness) + " s " + std::to_string(row.travel));
        rig.wheel->staticLoad = 1000.0;
        rig.wheel->stiffness = row.stiffness;
        rig.wheel->damping = 0.0;
        rig.wheel->longitudinalForce = 0.0;
        rig.wheel->lateralForce = 0.0;
        rig.Place(rig.HeightForTravel(row.travel));
        rig.wheel->ComputeForce();
        EXPECT_NEAR(rig.wheel->suspensionTravel, row.travel, 1e-12);
        EXPECT_NEAR(rig.wheel->normalForce, row.expectedNormal, 1e-9);
        // At rest the tyre passes no ground-plane force: only the normal force pushes, at the contact.
        EXPECT_NEAR(Length(rig.car->force - UnitZ * row.expectedNormal), 0.0, 1e-9);
        const Vector3 contact(1.12, 0.735, 0.0);
        const Vector3 arm = contact - rig.car->position;
        EXPECT_NEAR(Length(rig.car->torque - Cross(arm, UnitZ * row.expectedNormal)), 0.0, 1e-9);
    }
}

TEST(DampedWheelTest, DampingAddsToTheNormalForceUpToItsCap)
{
    WheelRig rig;
    rig.wheel->staticLoad = 1000.0;
    rig.wheel->stiffness = 1000.0;
    rig.wheel->damping = 500.0;
    rig.Place(rig.HeightForTravel(0.0), {0.0, 0.0, -0.4});
    rig.wheel->ComputeForce();
    EXPECT_NEAR(rig.wheel->normalForce, 1200.0, 1e-9);
    rig.Place(rig.HeightForTravel(0.0), {0.0, 0.0, 0.4});
    rig.wheel->ComputeForce();
    EXPECT_NEAR(rig.wheel->normalForce, 800.0, 1e-9);
    // Hitting the ground hard: the normal force stops at 20 times the static load.
    rig.Place(rig.HeightForTravel(0.0), {0.0, 0.0, -100.0});
    rig.wheel->ComputeForce();
    EXPECT_NEAR(rig.wheel->normalForce, 20000.0, 1e-9);
    // Rebounding fast: the tyre cannot pull the ground.
    rig.Place(rig.HeightForTravel(0.0), {0.0, 0.0, 100.0});
    rig.wheel->ComputeForce();
    EXPECT_EQ(rig.wheel->normalForce, 0.0);
}

TEST(DampedWheelTest, WheelWithoutGroundHangsFree)
{
    const struct
    {
        const char* what;
        double stiffness, travel;
    } rows[] = {
        {"no ground within the travel", 1000.0, 5.0},
        {"ground below the free-hanging wheel", 3000.0, 0.5}, // k s = 1500 N > the 1000 N load
    };
    WheelRig rig;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        rig.wheel->staticLoad = 1000.0;
        rig.wheel->stiffness = row.stiffness;
        rig.wheel->normalForce = 1.0;
        rig.wheel->longitudinalForce = 1.0;
        rig.wheel->lateralForce = 1.0;
        rig.wheel->groundFriction = 1.0;
        rig.Place(rig.HeightForTravel(row.travel), {3.0, 0.0, 0.0});
        rig.wheel->ComputeForce();
        EXPECT_EQ(rig.wheel->normalForce, 0.0);
        EXPECT_EQ(rig.wheel->longitudinalForce, 0.0);
        EXPECT_EQ(rig.wheel->lateralForce, 0.0);
        EXPECT_EQ(rig.wheel->groundFriction, 0.0);
        EXPECT_EQ(rig.car->force, Vector3());
        EXPECT_DOUBLE_EQ(rig.wheel->suspensionTravel, std::min(1000.0 / row.stiffness, 1.0));
    }
}

TEST(DampedWheelTest, LockedWheelSlidesAgainstItsMotion)
{
    WheelRig rig;
    rig.wheel->brakeSlip = 1.0;
    const double mu = rig.world->groundFriction;
    const double slipAngles[] = {0.0, 0.2, -0.5, 1.2};
    for (double angle : slipAngles)
    {
        SCOPED_TRACE("slip angle " + std::to_string(angle));
        rig.wheel->longitudinalForce = 0.0;
        rig.wheel->lateralForce = 0.0;
        const Vector3 velocity(10.0 * std::cos(angle), 10.0 * std::sin(angle), 0.0);
        rig.Place(rig.HeightForTravel(0.0), velocity);
        rig.wheel->ComputeForce();
        const double n = rig.wheel->normalForce;
        EXPECT_NEAR(n, rig.wheel->staticLoad, 1e-9);
        EXPECT_EQ(rig.wheel->spinRate, 0.0);
        EXPECT_NEAR(std::fabs(rig.wheel->longitudinalForce), mu * n * std::cos(angle), 1e-9);
        EXPECT_NEAR(std::fabs(rig.wheel->lateralForce), mu * n * std::sin(std::fabs(angle)), 1e-9);
        // Sliding friction: μN exactly against the velocity.
        const Vector3 friction = Horizontal(rig.car->force);
        EXPECT_NEAR(Length(friction), mu * n, 1e-9);
        EXPECT_NEAR(Length(friction / (mu * n) + velocity / 10.0), 0.0, 1e-12);
        EXPECT_EQ(rig.wheel->groundFriction, mu);
    }
}

TEST(DampedWheelTest, BrakeSlipGivesItsShareOfTheNormalForce)
{
    const struct
    {
        double speed, expectedSign;
    } rows[] = {{10.0, -1.0}, {-10.0, 1.0}};
    WheelRig rig;
    rig.wheel->brakeSlip = 0.3;
    for (const auto& row : rows)
    {
        SCOPED_TRACE("speed " + std::to_string(row.speed));
        rig.Place(rig.HeightForTravel(0.0), {row.speed, 0.0, 0.0});
        rig.wheel->ComputeForce();
        EXPECT_NEAR(rig.wheel->longitudinalForce, row.expectedSign * 0.3 * rig.wheel->normalForce, 1e-9);
        EXPECT_EQ(rig.wheel->lateralForce, 0.0);
        // The wheel spins at the 70 % of the rolling rate the slip leaves.
        EXPECT_NEAR(rig.wheel->spinRate, 0.7 * row.speed / rig.wheel->radius, 1e-12);
    }
}

TEST(DampedWheelTest, LateralForceGrowsWithTheSlipAngleUpToTheFrictionLimit)
{
    WheelRig rig;
    const double mu = rig.world->groundFriction;
    const double saturation = mu * rig.wheel->maxSlipAngle;
    const double slipAngles[] = {0.02, 0.05, 0.5 * saturation, 1.5 * saturation};
    for (double angle : slipAngles)
    {
        SCOPED_TRACE("slip angle " + std::to_string(angle));
        rig.Place(rig.HeightForTravel(0.0), {20.0 * std::cos(angle), 20.0 * std::sin(angle), 0.0});
        rig.wheel->ComputeForce();
        const double n = rig.wheel->normalForce;
        const double expected = std::min(angle / saturation, 1.0) * mu * n;
        EXPECT_NEAR(rig.wheel->lateralForce, -expected, 1e-9);
        EXPECT_EQ(rig.wheel->longitudinalForce, 0.0);
    }
}

TEST(DampedWheelTest, AntiLockGivesTheLateralForcePriorityEverySecondComputation)
{
    const double angle = 0.3; // beyond the saturation slip angle of μ = 0.78
    for (int antiLock = 0; antiLock < 2; ++antiLock)
    {
        SCOPED_TRACE(antiLock ? "anti-lock" : "locked");
        WheelRig rig;
        rig.wheel->brakeSlip = 1.0;
        rig.wheel->antiLock = antiLock == 1;
        const double mu = rig.world->groundFriction;
        for (int i = 0; i < 4; ++i)
        {
            rig.Place(rig.HeightForTravel(0.0), {10.0 * std::cos(angle), 10.0 * std::sin(angle), 0.0});
            rig.wheel->ComputeForce();
            const double limit = mu * rig.wheel->normalForce;
            const bool priority = antiLock == 1 && !rig.wheel->antiLockPhase;
            EXPECT_EQ(rig.wheel->antiLockPhase, i % 2 == 0);
            if (priority)
            {
                // A tenth of the friction still brakes; the rest of the circle goes to the side.
                EXPECT_NEAR(rig.wheel->longitudinalForce, -0.1 * limit, 1e-9);
                EXPECT_NEAR(rig.wheel->lateralForce, -std::sqrt(0.99) * limit, 1e-9);
            }
            else
            {
                EXPECT_NEAR(rig.wheel->longitudinalForce, -limit * std::cos(angle), 1e-9);
                EXPECT_NEAR(rig.wheel->lateralForce, -limit * std::sin(angle), 1e-9);
            }
        }
    }
}

TEST(DampedWheelTest, SkidLaysMarkPointsAtTheMarkSpacing)
{
    WheelRig rig;
    DampedWheel& wheel = *rig.wheel;
    wheel.brakeSlip = 1.0;
    // Skid 1 m in steps of 1 cm.
    for (int i = 0; i <= 100; ++i)
    {
        rig.Place(rig.HeightForTravel(0.0), {10.0, 0.0, 0.0}, i * 0.01);
        wheel.ComputeForce();
    }
    // About six points: from the start on, one as soon as the wheel is 0.2 m past the last.
    ASSERT_GE(wheel.tracks.count, 5);
    ASSERT_LE(wheel.tracks.count, 6);
    EXPECT_NEAR(wheel.tracks[0].position.x, 1.12, 1e-12);
    for (int32_t i = 0; i < wheel.tracks.count; ++i)
    {
        const TrackPoint& point = wheel.tracks[i];
        EXPECT_FALSE(point.end);
        EXPECT_NEAR(point.position.y, 0.735, 1e-12);
        EXPECT_EQ(point.normal, UnitZ);
        if (i == 0)
            continue;
        const double gap = point.position.x - wheel.tracks[i - 1].position.x;
        EXPECT_GE(gap, rig.world->markSpacing) << "point " << i;
        EXPECT_LE(gap, rig.world->markSpacing + 0.01 + 1e-12) << "point " << i;
    }
    // The skid ends: one closing point and one end marker, both at the last contact point.
    const int32_t skidPoints = wheel.tracks.count;
    wheel.brakeSlip = 0.0;
    rig.Place(rig.HeightForTravel(0.0), {10.0, 0.0, 0.0}, 1.005);
    wheel.ComputeForce();
    ASSERT_EQ(wheel.tracks.count, skidPoints + 2);
    const TrackPoint& closing = wheel.tracks[skidPoints];
    const TrackPoint& end = wheel.tracks[skidPoints + 1];
    EXPECT_FALSE(closing.end);
    EXPECT_TRUE(end.end);
    EXPECT_NEAR(closing.position.x, 1.12 + 1.005, 1e-12);
    EXPECT_EQ(end.position, closing.position);
    // Rolling on adds nothing.
    wheel.ComputeForce();
    EXPECT_EQ(wheel.tracks.count, skidPoints + 2);

    // A skid that loses contact is closed by an end marker alone, at the origin.
    wheel.brakeSlip = 1.0;
    rig.Place(rig.HeightForTravel(0.0), {10.0, 0.0, 0.0}, 3.0);
    wheel.ComputeForce();
    ASSERT_EQ(wheel.tracks.count, skidPoints + 3);
    rig.Place(10.0, {10.0, 0.0, 0.0}, 3.0);
    wheel.ComputeForce();
    ASSERT_EQ(wheel.tracks.count, skidPoints + 4);
    EXPECT_TRUE(wheel.tracks[skidPoints + 3].end);
    EXPECT_EQ(wheel.tracks[skidPoints + 3].position, Vector3());
    wheel.ComputeForce();
    EXPECT_EQ(wheel.tracks.count, skidPoints + 4);
}

TEST(DampedWheelTest, HistoryInterpolatesAndEndsAtTheLastRecord)
{
    Ptr<Simulation> world = MakeWorld(0.01, 0.1);
    AddFixedFloor(*world);
    Car* car = world->AddCar();
    car->SetPosition({0.0, 0.0, car->centerHeight + 0.05});
    car->SetVelocity({8.0, 0.0, 0.0});
    car->SetSteering(0.2);
    StartRun(*world);
    DampedWheel& wheel = *car->wheels[0];
    ASSERT_EQ(wheel.history.count, 11);
    StepWorld(*world, 10);

    // Every record holds the state after its step; the first step also stands for the start.
    for (int32_t k = 1; k < wheel.history.count; ++k)
        EXPECT_NEAR(wheel.history[k].time, k * 0.01, 1e-15);
    EXPECT_EQ(wheel.history[0].normalForce, wheel.history[1].normalForce);

    const WheelState& a = wheel.history[4];
    const WheelState& b = wheel.history[5];
    const WheelState mid = wheel.GetState(0.045);
    EXPECT_NEAR(mid.suspensionTravel, 0.5 * (a.suspensionTravel + b.suspensionTravel), 1e-12);
    EXPECT_NEAR(mid.normalForce, 0.5 * (a.normalForce + b.normalForce), 1e-6);
    EXPECT_NEAR(mid.spinAngle, 0.5 * (a.spinAngle + b.spinAngle), 1e-12);
    EXPECT_NEAR(mid.steeringAngle, wheel.steeringAngle, 1e-15);

    const WheelState last = wheel.GetState(5.0);
    const WheelState& recorded = wheel.history[10];
    EXPECT_EQ(last.time, recorded.time);
    EXPECT_EQ(last.normalForce, recorded.normalForce);
    EXPECT_EQ(last.suspensionTravel, recorded.suspensionTravel);
    EXPECT_EQ(last.spinAngle, recorded.spinAngle);
    EXPECT_EQ(wheel.GetState(-1.0).normalForce, wheel.history[0].normalForce);
    EXPECT_EQ(wheel.GetState(UnsetValue).normalForce, wheel.normalForce);
    EXPECT_EQ(wheel.GetState(UnsetValue).time, 0.0);

    // The spin follows the ground speed: ω = v / r while rolling freely.
    EXPECT_NEAR(wheel.spinRate, (car->rotationInverse * car->velocity).x / wheel.radius,
                0.05 * wheel.spinRate);
    EXPECT_GE(wheel.spinAngle, 0.0);
    EXPECT_LT(wheel.spinAngle, 2.0 * std::numbers::pi);
}

TEST(DampedWheelTest, ResetInsideTheRunReloadsTheRecordAndCutsTheMarks)
{
    Ptr<Simulation> world = MakeWorld(0.005, 1.0);
    AddFixedFloor(*world);
    Car* car = world->AddCar();
    car->SetPosition({0.0, 0.0, car->centerHeight});
    car->SetVelocity({15.0, 0.0, 0.0});
    car->SetBrake(1.0);
    StartRun(*world);
    StepWorld(*world, 100);
    DampedWheel& wheel = *car->wheels[2];
    const int32_t marks = wheel.tracks.count;
    ASSERT_GT(marks, 3);

    const double t = 0.25; // step 50
    wheel.Reset(t);
    const WheelState& record = wheel.history[49];
    EXPECT_EQ(wheel.normalForce, record.normalForce);
    EXPECT_EQ(wheel.longitudinalForce, record.longitudinalForce);
    EXPECT_EQ(wheel.suspensionTravel, record.suspensionTravel);
    EXPECT_EQ(wheel.spinAngle, record.spinAngle);
    EXPECT_FALSE(wheel.antiLockPhase); // after 49 steps and the start
    ASSERT_GT(wheel.tracks.count, 0);
    EXPECT_LT(wheel.tracks.count, marks);
    for (const TrackPoint& point : wheel.tracks)
        EXPECT_LT(point.time, t);

    // At the start of a run everything goes.
    wheel.Reset(0.0);
    EXPECT_EQ(wheel.tracks.count, 0);
    EXPECT_EQ(wheel.normalForce, 0.0);
    EXPECT_EQ(wheel.spinAngle, 0.0);
    EXPECT_DOUBLE_EQ(wheel.suspensionTravel, wheel.staticLoad / wheel.stiffness);
}

TEST(DampedWheelTest, TyreMarksAreFadedQuadStrips)
{
    WheelRig rig;
    // Just below 0.2 m, so that points fall on every 20th centimetre step whatever the rounding.
    rig.world->markSpacing = 0.195;
    DampedWheel& wheel = *rig.wheel;
    wheel.brakeSlip = 1.0;
    for (int i = 0; i <= 60; ++i)
    {
        rig.Place(rig.HeightForTravel(0.0), {10.0, 0.0, 0.0}, i * 0.01);
        wheel.ComputeForce();
    }
    wheel.brakeSlip = 0.0;
    rig.Place(rig.HeightForTravel(0.0), {10.0, 0.0, 0.0}, 0.7);
    wheel.ComputeForce();
    // Points at 0, 0.2, 0.4, 0.6 of the skid, the closing point at 0.7 and the end marker.
    ASSERT_EQ(wheel.tracks.count, 6);

    RecordingRenderer renderer;
    rig.car->DrawExtras(&renderer);
    const std::vector<const RecordedCall*> parts = renderer.CallsOf(RendererOp::AddPart);
    ASSERT_EQ(parts.size(), rig.car->wheels.count * 1u);
    EXPECT_EQ(parts[0]->surface, &wheel);
    EXPECT_EQ(parts[0]->part.GetShaderName(), L"track");
    EXPECT_EQ(parts[0]->part.customDraw, 0);
    EXPECT_EQ(parts[0]->part.sharesTransform, 1);
    EXPECT_EQ(parts[0]->part.faceCount, 0);
    renderer.FlushParts();

    const std::vector<const RecordedCall*> quads = renderer.CallsOf(RendererOp::DrawQuad);
    ASSERT_EQ(quads.size(), 4u);
    const double halfWidth = wheel.tyreWidth * 0.5;
    const double expectedAlpha[4][2] = {{0.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}};
    for (size_t q = 0; q < quads.size(); ++q)
    {
        SCOPED_TRACE("quad " + std::to_string(q));
        const RecordedCall& quad = *quads[q];
        ASSERT_EQ(quad.points.size(), 4u);
        ASSERT_EQ(quad.colours.size(), 16u);
        for (const Vector3& corner : quad.points)
        {
            EXPECT_NEAR(corner.z, 0.05, 1e-12);
            EXPECT_NEAR(std::fabs(corner.y - 0.735), halfWidth, 1e-12);
        }
        // The strip is continuous: each quad starts at the end edge of the one before.
        if (q > 0)
        {
            EXPECT_EQ(quad.points[0], quads[q - 1]->points[2]);
            EXPECT_EQ(quad.points[1], quads[q - 1]->points[3]);
        }
        EXPECT_EQ(quad.colours[3], expectedAlpha[q][0]);
        EXPECT_EQ(quad.colours[7], expectedAlpha[q][0]);
        EXPECT_EQ(quad.colours[11], expectedAlpha[q][1]);
        EXPECT_EQ(quad.colours[15], expectedAlpha[q][1]);
        EXPECT_EQ(quad.normals[0], UnitZ);
    }
    EXPECT_NEAR(quads[3]->points[2].x, 1.12 + 0.7, 1e-12);
}

TEST(DampedWheelTest, OnASlopeTheTyreHoldsAndItsForceStandsUpright)
{
    // At rest on ground inclined by θ, the normal force is corrected by the previous ground-plane
    // forces: N′ = (N − f.z Fx − l.z Fy) / n.z, N/cos θ from none. A tyre that holds passes the
    // friction N′ tan θ that balances gravity along the ground; fed its own forces, it settles where
    // N′ = N cos θ and the friction is N sin θ, so that the whole tyre force is N straight up. A wheel
    // rolling freely down the slope passes no friction: only the normal force, N/cos θ, pushes.
    const double pi = std::numbers::pi;
    const double degree = pi / 180.0;
    const struct
    {
        const char* what;
        double angle;
        bool bank;
        double heading; ///< of the car about the ground's normal (rad)
        double brake;
        bool holds;
    } rows[] = {
        {"incline, facing uphill, locked", 10.0 * degree, false, 0.0, 1.0, true},
        {"incline, facing downhill, braked", 20.0 * degree, false, pi, 0.6, true},
        {"incline, rolling freely", 20.0 * degree, false, 0.0, 0.0, false},
        {"bank, locked", 10.0 * degree, true, 0.0, 1.0, true},
        {"bank, rolling: the tyre holds sideways", 20.0 * degree, true, 0.0, 0.0, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const Quaternion ground = row.bank ? Bank(row.angle) : Incline(row.angle);
        GroundRig rig(ground);
        DampedWheel& wheel = *rig.wheel;
        wheel.brakeSlip = row.brake;
        const Quaternion tilt = ground * QuatFromEuler(0.0, 0.0, row.heading);
        const double load = wheel.staticLoad;
        const double c = std::cos(row.angle);
        const double t = std::tan(row.angle);

        rig.Place(tilt, 0.0);
        wheel.ComputeForce();
        EXPECT_NEAR(wheel.suspensionTravel, 0.0, 1e-12);
        EXPECT_NEAR(wheel.normalForce, load / c, 1e-9 * load);
        const double hold = row.holds ? wheel.normalForce * t : 0.0;
        EXPECT_NEAR(Length(rig.GroundPlaneForce()), hold, 1e-9 * load);
        // Along the tyre's own axes: the hold goes into Fx on an incline, into Fy on a bank.
        EXPECT_NEAR(std::fabs(row.bank ? wheel.lateralForce : wheel.longitudinalForce), hold, 1e-9 * load);
        EXPECT_NEAR(std::fabs(row.bank ? wheel.longitudinalForce : wheel.lateralForce), 0.0, 1e-9 * load);
        if (row.holds)
        {
            // The friction points uphill.
            EXPECT_GT(rig.GroundPlaneForce().z, 0.0);
        }

        for (int i = 0; i < 40; ++i)
        {
            rig.Place(tilt, 0.0);
            wheel.ComputeForce();
        }
        if (row.holds)
        {
            EXPECT_NEAR(wheel.normalForce, load * c, 1e-9 * load);
            EXPECT_NEAR(Length(rig.GroundPlaneForce()), load * std::sin(row.angle), 1e-9 * load);
            EXPECT_NEAR(Length(rig.car->force - UnitZ * load), 0.0, 1e-9 * load);
        }
        else
        {
            EXPECT_NEAR(Length(rig.car->force - rig.normal * (load / c)), 0.0, 1e-9 * load);
        }
    }
}

TEST(DampedWheelTest, StoppingLimitOnASlopeIncludesThePullOfGravity)
{
    // A locked wheel creeping straight down ground inclined by θ at speed v: the usable friction
    // s N′ |d| / (n.z g h) stops, within one step, the share s of its velocity and the whole pull of
    // gravity, d being v + h g sin θ / s; at most µ N′, and at most the locked brake's N′. The share is
    // µ (the world's 0.78), but at most the whole velocity: with grip above 1 a larger share would push
    // the wheel back past standstill. On level ground it is the share of the velocity alone.
    const double degree = std::numbers::pi / 180.0;
    const struct
    {
        double angle;
        bool bank;
        double speed;
        double mu; ///< 0: the world's
    } rows[] = {{0.0, false, 0.0, 0.0},
                {0.0, false, 0.02, 0.0},
                {10.0 * degree, false, 0.0, 0.0},
                {10.0 * degree, false, 0.01, 0.0},
                {10.0 * degree, false, 0.03, 0.0},
                {10.0 * degree, false, 1.0, 0.0},
                {20.0 * degree, true, 0.0, 0.0},
                {20.0 * degree, true, 0.01, 0.0},
                {20.0 * degree, true, 1.0, 0.0},
                {0.0, false, 0.02, 3.0},
                {0.0, false, 0.02, 1.5},
                {10.0 * degree, false, 0.01, 3.0},
                {20.0 * degree, true, 0.0, 2.5},
                {10.0 * degree, false, 1.0, 3.0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.bank ? "bank " : "incline ") + std::to_string(row.angle / degree) +
                     " speed " + std::to_string(row.speed) + " friction " + std::to_string(row.mu));
        const Quaternion ground = row.bank ? Bank(row.angle) : Incline(row.angle);
        GroundRig rig(ground);
        if (row.mu > 0.0)
            rig.world->groundFriction = row.mu;
        DampedWheel& wheel = *rig.wheel;
        wheel.brakeSlip = 1.0;
        const Vector3 downhill = row.bank ? Vector3(0.0, -std::cos(row.angle), -std::sin(row.angle))
                                          : Vector3(-std::cos(row.angle), 0.0, -std::sin(row.angle));
        rig.Place(ground, 0.0, downhill * row.speed);
        wheel.ComputeForce();
        const double n = wheel.normalForce;
        EXPECT_NEAR(n, wheel.staticLoad / std::cos(row.angle), 1e-9 * n);
        const double mu = rig.world->groundFriction;
        const double share = std::min(mu, 1.0);
        const double g = rig.world->gravity;
        const double h = rig.world->timeStep;
        const double stop =
            n * (share * row.speed + h * g * std::sin(row.angle)) / (g * h * std::cos(row.angle));
        const double expected = std::min(share * n, stop);
        const Vector3 friction = rig.GroundPlaneForce();
        EXPECT_NEAR(Length(friction), expected, 1e-9 * n);
        if (expected > 0.0)
        {
            EXPECT_NEAR(Dot(Normalize(friction), downhill), -1.0, 1e-9) << "against the creep";
        }
    }
}

TEST(DampedWheelTest, TyreAxesKeepTheLengthOfAxleCrossNormal)
{
    // A level car over a bank of angle φ: the axle is not parallel to the ground, and the rolling and
    // lateral axes f = a × n and l = n × f are cos φ long. A locked wheel sliding straight down the
    // bank passes Fy = µ N′ along l, so the force on the ground is µ N′ cos φ; with the car turned
    // along the bank it is µ N′. At rest the tyre measures and pushes along the same axes and holds
    // the pull N′ tan φ in both.
    const double angle = 20.0 * std::numbers::pi / 180.0;
    const Vector3 downhill(0.0, -std::cos(angle), -std::sin(angle));
    const struct
    {
        const char* what;
        bool level;
        double speed;
    } rows[] = {{"level car sliding", true, 10.0},
                {"car along the bank sliding", false, 10.0},
                {"level car at rest", true, 0.0},
                {"car along the bank at rest", false, 0.0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        GroundRig rig(Bank(angle));
        DampedWheel& wheel = *rig.wheel;
        wheel.brakeSlip = 1.0;
        rig.Place(row.level ? Quaternion() : Bank(angle), 0.0, downhill * row.speed);
        wheel.ComputeForce();
        const double n = wheel.normalForce;
        const double mu = rig.world->groundFriction;
        const double axisLength = row.level ? std::cos(angle) : 1.0;
        if (row.level)
        {
            // N′ = N / n.z, and the spring carries the vertical load along the car's own axis.
            EXPECT_NEAR(n, wheel.staticLoad / std::cos(angle), 1e-9 * n);
        }
        const double expected = row.speed > 0.0 ? mu * n * axisLength : n * std::tan(angle);
        EXPECT_NEAR(Length(rig.GroundPlaneForce()), expected, 1e-9 * n);
        EXPECT_NEAR(Dot(Normalize(rig.GroundPlaneForce()), downhill), -1.0, 1e-9);
        if (row.speed > 0.0)
        {
            EXPECT_NEAR(wheel.lateralForce, mu * n, 1e-9 * n) << "the tyre's own force is the whole µ N′";
        }
    }
}

TEST(DampedWheelTest, NearlyVerticalGroundGivesNoContact)
{
    // Ground at 90° − ε, the car turned with it so that the wheel meets it at travel 0: below
    // |n.z| = 1e-6 the wheel hangs free; just above, N′ = N / n.z runs into its cap of 20 static loads.
    const double right = std::numbers::pi / 2.0;
    const struct
    {
        double epsilon;
        bool contact;
    } rows[] = {{1e-7, false}, {1e-4, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE("epsilon " + std::to_string(row.epsilon));
        const Quaternion ground = Incline(right - row.epsilon);
        GroundRig rig(ground);
        DampedWheel& wheel = *rig.wheel;
        wheel.brakeSlip = 1.0;
        wheel.lateralForce = 1.0;
        wheel.longitudinalForce = 1.0;
        rig.Place(ground, 0.0);
        wheel.ComputeForce();
        ASSERT_NEAR(rig.normal.z, std::sin(row.epsilon), 1e-12);
        if (row.contact)
        {
            EXPECT_NEAR(wheel.suspensionTravel, 0.0, 1e-9);
            EXPECT_NEAR(wheel.normalForce, 20.0 * wheel.staticLoad, 1e-9 * wheel.staticLoad);
            EXPECT_GT(Length(rig.car->force), 0.0);
        }
        else
        {
            EXPECT_EQ(wheel.normalForce, 0.0);
            EXPECT_EQ(wheel.longitudinalForce, 0.0);
            EXPECT_EQ(wheel.lateralForce, 0.0);
            EXPECT_EQ(wheel.groundFriction, 0.0);
            EXPECT_EQ(rig.car->force, Vector3());
            EXPECT_DOUBLE_EQ(wheel.suspensionTravel,
                             std::min(wheel.staticLoad / wheel.stiffness, wheel.travelMax));
        }
    }
}
