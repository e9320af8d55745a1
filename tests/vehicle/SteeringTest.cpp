/*
 * Checks how a requested steering angle turns into the angles of single wheels, and how brake and
 * anti-lock settings spread over a car. Each test builds its own world, adds a car, calls its
 * setters and compares the wheels' stored values with geometry worked out in the test. Most tests
 * need no simulation step, since the setters write to the wheels at once; the test of the recorded
 * run must start and step the world first. Wheels come in pairs per axle, left before right, while
 * axles count from 1.
 */
#include "vehicle/Car.h"

#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace
{

constexpr double Pi = std::numbers::pi;

/// Lateral position (m, car frame) at which the wheel's axle line meets the line x = rear: the
/// turning centre the wheel points at.
double TurningCentreY(const DampedWheel& wheel, double rear)
{
    // The axle line is perpendicular to the wheel's heading, so going back by x - rear shifts it
    // sideways by that length over tan(angle). The angle must not be zero: a straight wheel has no
    // finite turning centre.
    return wheel.position.y + (wheel.position.x - rear) / std::tan(wheel.steeringAngle);
}

} // namespace

TEST(SteeringTest, AckermannAnglesOfTheDefaultCar)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetSteering(0.1);
    const double wheelbase = 2.54;
    const double halfTrack = 1.47 / 2.0;
    // The request of 0.1 belongs to a wheel on the centre line, which turns about a point 2.54 /
    // tan(0.1) = 25.32 m to the left. The left wheel is 0.735 m nearer, giving atan(2.54 / 24.58)
    // = 0.1030; the right one is as much further away, giving 0.0972.
    const double inner = std::atan(wheelbase / (wheelbase / std::tan(0.1) - halfTrack));
    const double outer = std::atan(wheelbase / (wheelbase / std::tan(0.1) + halfTrack));
    EXPECT_NEAR(car->wheels[0]->steeringAngle, inner, 1e-14);
    EXPECT_NEAR(car->wheels[1]->steeringAngle, outer, 1e-14);
    EXPECT_NEAR(inner, 0.1030, 5e-5);
    EXPECT_NEAR(outer, 0.0972, 5e-5);
    EXPECT_EQ(car->wheels[2]->steeringAngle, 0.0);
    EXPECT_EQ(car->wheels[3]->steeringAngle, 0.0);
    // The axle's angle is the mean of its two wheels, about 0.1001 here, and so not quite the
    // requested 0.1.
    EXPECT_NEAR(car->GetAxleSteering(1, UnsetValue), 0.5 * (inner + outer), 1e-15);
    // Axle numbers 0 and 3 do not exist on this two-axle car and read as 0.
    EXPECT_EQ(car->GetAxleSteering(0, UnsetValue), 0.0);
    EXPECT_EQ(car->GetAxleSteering(3, UnsetValue), 0.0);
}

TEST(SteeringTest, FrontWheelsPointAtOneTurningCentre)
{
    const double angles[] = {0.1, 0.4, -0.25, 1.0, 2.0 * Pi + 0.3};
    Ptr<Simulation> world = MakeWorld();
    for (double angle : angles)
    {
        SCOPED_TRACE("angle " + std::to_string(angle));
        Car* car = world->AddCar();
        car->SetAxleCount(3); // the rear reference lies midway between the two rear axles
        car->SetAxleTrack(1, 1.6);
        car->SetSteering(angle);
        const double rear = 0.5 * (car->wheels[2]->position.x + car->wheels[4]->position.x);
        // Reduces 2π + 0.3 to 0.3 and leaves -0.25 negative, so the sign of a still tells left
        // from right below.
        const double a = std::fmod(angle, 2.0 * Pi);
        const double centre = (car->GetAxlePosition(1) - rear) / std::tan(a);
        EXPECT_NEAR(TurningCentreY(*car->wheels[0], rear), centre, 1e-9);
        EXPECT_NEAR(TurningCentreY(*car->wheels[1], rear), centre, 1e-9);
        // The inner wheel of the turn turns further.
        const double left = car->wheels[0]->steeringAngle;
        const double right = car->wheels[1]->steeringAngle;
        const double inner = a > 0.0 ? left : right;
        const double outer = a > 0.0 ? right : left;
        EXPECT_GT(std::fabs(inner), std::fabs(outer));
        // The comparison of magnitudes above ignores direction; a positive product shows that the
        // wheel turns the way that was asked.
        EXPECT_GT(inner * a, 0.0);
        EXPECT_GT(outer * a, 0.0);
        for (int32_t i = 2; i < car->wheels.count; ++i)
            EXPECT_EQ(car->wheels[i]->steeringAngle, 0.0);
    }
}

TEST(SteeringTest, StraightAheadAndFullTurnsGiveTheSameAngles)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetSteering(0.1);
    const double left = car->wheels[0]->steeringAngle;
    // Going through zero clears the earlier angles, so the last check cannot pass on a value left
    // over from the first call.
    car->SetSteering(0.0);
    EXPECT_EQ(car->wheels[0]->steeringAngle, 0.0);
    EXPECT_EQ(car->wheels[1]->steeringAngle, 0.0);
    car->SetSteering(2.0 * Pi + 0.1);
    EXPECT_NEAR(car->wheels[0]->steeringAngle, left, 1e-14);
}

TEST(SteeringTest, CarWithAllWheelsAheadOfItsOriginIsNotSteered)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    // Axle 1 is placed from the car's origin, axle 2 by its distance behind axle 1, hence 5 - 1 =
    // 4. With no wheel behind the origin, the request for 0.3 leaves the wheels at exactly 0.
    car->SetAxlePosition(1, 5.0);
    car->SetAxlePosition(2, 1.0); // axle 2 at x = 4
    car->SetSteering(0.3);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
        EXPECT_EQ(wheel->steeringAngle, 0.0);
}

TEST(SteeringTest, TurntableTurnsTheWholeFirstAxleAboutItsCentre)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetType(TurntableTrailer, Medium);
    car->SetSteering(0.2);
    const double axleX = car->GetAxlePosition(1);
    for (int32_t i = 0; i < 2; ++i)
    {
        const DampedWheel& wheel = *car->wheels[i];
        // Both wheels take the full angle, with no split into inner and outer, because the axle
        // turns as one piece.
        EXPECT_EQ(wheel.steeringAngle, 0.2);
        // The mount point moves on the circle of radius |y| about the axle centre, turned by 0.2.
        const Vector3 mount = wheel.position + wheel.mountOffset;
        const Vector3 fromCentre = mount - Vector3(axleX, 0.0, 0.0);
        EXPECT_NEAR(Length(fromCentre), std::fabs(wheel.position.y), 1e-12);
        // A left wheel at y = 1 moves to (-sin 0.2, cos 0.2) from the axle centre, and atan2 of
        // (0.199, 0.980) gives 0.2. The factor ±1 mirrors the right wheel onto the same case.
        const double turned = std::atan2(-fromCentre.x * (wheel.position.y > 0 ? 1 : -1),
                                         fromCentre.y * (wheel.position.y > 0 ? 1 : -1));
        EXPECT_NEAR(turned, 0.2, 1e-12);
    }
    for (int32_t i = 2; i < 4; ++i)
    {
        EXPECT_EQ(car->wheels[i]->steeringAngle, 0.0);
        EXPECT_EQ(car->wheels[i]->mountOffset, Vector3());
    }
    EXPECT_NEAR(car->GetAxleSteering(1, UnsetValue), 0.2, 1e-15);
}

TEST(SteeringTest, AxleSteeringOfOtherCarsMovesNoMountPoint)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetAxleSteering(2, -2.0 * Pi - 0.1); // the remainder keeps the sign of the angle
    EXPECT_NEAR(car->wheels[2]->steeringAngle, -0.1, 1e-14);
    // Steering an axle directly gives both wheels the same angle, unlike SetSteering on this type
    // of car.
    EXPECT_NEAR(car->wheels[3]->steeringAngle, -0.1, 1e-14);
    EXPECT_EQ(car->wheels[2]->mountOffset, Vector3());
    EXPECT_EQ(car->wheels[0]->steeringAngle, 0.0);
    car->SetAxleSteering(3, 1.0); // out of range
    car->SetAxleSteering(0, 1.0);
    EXPECT_EQ(car->wheels[0]->steeringAngle, 0.0);
}

TEST(SteeringTest, AxleSteeringIsReadFromTheRecordedRun)
{
    Ptr<Simulation> world = MakeWorld(0.01, 0.1);
    Car* car = world->AddCar();
    car->SetPosition({0.0, 0.0, car->centerHeight});
    StartRun(*world);
    // Set after the start and between steps, an angle is recorded only by the steps that follow:
    // 0.1 at 0.01 to 0.03 s, then 0.3 from 0.04 s on.
    car->SetAxleSteering(1, 0.1);
    StepWorld(*world, 3);
    car->SetAxleSteering(1, 0.3);
    StepWorld(*world, 3);
    EXPECT_NEAR(car->GetAxleSteering(1, 0.02), 0.1, 1e-15);
    EXPECT_NEAR(car->GetAxleSteering(1, 0.05), 0.3, 1e-15);
    // Halfway between the records at 0.03 s and 0.04 s, linear interpolation gives (0.1 + 0.3) / 2
    // = 0.2.
    EXPECT_NEAR(car->GetAxleSteering(1, 0.035), 0.2, 1e-9);
    EXPECT_EQ(car->GetAxleSteering(1, UnsetValue), 0.3);
}

TEST(SteeringTest, BrakeAndAntiLockReachEveryWheel)
{
    const struct
    {
        // Negative slip is stored as 0, while values above 1 are kept unchanged.
        double slip, stored;
    } rows[] = {{-1.0, 0.0}, {0.0, 0.0}, {0.4, 0.4}, {1.5, 1.5}};
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetAxleCount(3);
    for (const auto& row : rows)
    {
        car->SetBrake(row.slip);
        for (const Ptr<DampedWheel>& wheel : car->wheels)
            EXPECT_EQ(wheel->brakeSlip, row.stored) << "slip " << row.slip;
    }
    car->SetAntiLock(true);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
        EXPECT_TRUE(wheel->antiLock);
    // The car's updates copy the first wheel's flag to all.
    car->wheels[3]->antiLock = false;
    // Any mass would do: the call is here to trigger an update, which restores wheel 3 from wheel
    // 0, whose flag is still set.
    car->SetMass(1500.0);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
        EXPECT_TRUE(wheel->antiLock);
}
