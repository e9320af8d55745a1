/*
 * Checks the simulated road vehicle from its parameters up to its motion, drawing and lifetime.
 * The first tests set values on a car and read back its wheels, masses and body box without
 * stepping the world. The driving tests build a scene, apply speed, steering or brake, call
 * StartRun and then step, comparing the result with closed formulas such as v² / (2 µ g). Initial
 * values are set before StartRun, because the reset there copies them into the run. A run of T
 * seconds at 5 ms has T / 0.005 + 1 steps, of which step 0 is the start, so stepCount - 1 calls of
 * Step reach the end.
 */
#include "vehicle/Car.h"

#include "geometry/Generators.h"
#include "geometry/Mesh.h"
#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr double Pi = std::numbers::pi;

/// Total weight and its moment about the car frame's origin (along x) over the wheels.
struct LoadBalance
{
    double total = 0.0;  ///< (N)
    double moment = 0.0; ///< Σ load · x (N m)
};

// Adds up the weight the wheels are laid out to carry and its lever about the origin. The centre
// of mass lies at the origin, so a correct layout gives a moment of zero: on the passenger car the
// front share 1.42 / 2.54 acts at 1.12 m and the rear share 1.12 / 2.54 at -1.42 m, and the two
// products cancel.
LoadBalance StaticLoads(const Car& car)
{
    LoadBalance balance;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
    {
        balance.total += wheel->staticLoad;
        balance.moment += wheel->staticLoad * wheel->position.x;
    }
    return balance;
}

/// Gives the car a box surface of its size, so that it has a mesh to place and a tree.
void GiveBoxSurface(Car& car)
{
    // The box is 2 × 1 × 0.5 m, deliberately unlike any vehicle size in these tests, so a body box
    // of the right dimensions can only come from the fit in car.transform.
    const Ptr<Surface> surface = CreateBoxSurface(2.0, 1.0, 0.5, 1, 1, 1, true);
    car.SetSurface(surface.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
}

/// World-aligned box of the car's mesh at its initial pose.
BoundingBox MeshBoxAtStart(const Car& car)
{
    // Two steps are chained: car.transform fits the mesh to the body in the car's frame, then the
    // pose of history[0] places that in the world. Entry 0 holds the initial pose, so this also
    // works before a run has been started.
    return BoundingBox(car.GetBoundingBox(),
                       car.transform * PoseMatrix(car.history[0].orientation, car.history[0].position));
}

/// A world with a flat fixed floor (top at z = 0) and one car standing at its nominal ride height.
struct CarOnFloor
{
    Ptr<Simulation> world;
    Car* car = nullptr;
};

// The ride height is read from the car as added, with its default type. A caller that changes the
// type afterwards has to set the position again, since centerHeight may differ (0.54 m for type 0,
// 0.678 m for type 1).
CarOnFloor MakeCarOnFloor(double endTime, double heightAboveRide = 0.0)
{
    CarOnFloor scene;
    scene.world = MakeWorld(0.005, endTime);
    // A floor 400 m wide leaves 200 m ahead of the car, far more than the longest drive here
    // needs; a locked stop from 70 km/h takes about 25 m.
    AddFixedFloor(*scene.world, 0.0, 400.0);
    scene.car = scene.world->AddCar();
    scene.car->SetPosition({0.0, 0.0, scene.car->centerHeight + heightAboveRide});
    return scene;
}

// Reads the forces left by the latest computed step, so it is meaningful once the run has started.
double SumOfNormalForces(const Car& car)
{
    double sum = 0.0;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
        sum += wheel->normalForce;
    return sum;
}

/// Steps until the car's speed drops below stopSpeed (m/s) or the run ends; returns the steps taken.
int32_t StepUntilStopped(Simulation& world, const Car& car, double stopSpeed)
{
    int32_t steps = 0;
    // The last valid index is stepCount - 1, hence the + 1. The loop can therefore end with the
    // car still moving, and a caller that needs a standstill has to check the speed itself. A car
    // that is already slower than stopSpeed takes no step.
    while (world.stepIndex + 1 < world.stepCount && Length(car.velocity) >= stopSpeed)
    {
        world.Step();
        ++steps;
    }
    return steps;
}

/// Ground rising at slope (rad) along +x, and a car standing on it at its nominal ride height, turned by
/// heading (rad) about the ground's normal (0 faces uphill, π/2 across with its left side uphill).
struct CarOnSlope
{
    Ptr<Simulation> world;
    Car* car = nullptr;
    Vector3 normal;   ///< of the ground
    Vector3 downhill; ///< unit, along the ground
};

// The incline's top face passes through the origin, so the whole scene follows from the one tilt.
// For a slope of 30° the normal is (-0.5, 0, 0.866) and downhill is (-0.866, 0, -0.5); their dot
// product is 0.
CarOnSlope MakeCarOnSlope(double slope, double heading, double endTime)
{
    CarOnSlope scene;
    scene.world = MakeWorld(0.005, endTime);
    // A negative turn about y lifts the +x side, which makes +x the uphill direction.
    const Quaternion tilt = QuatFromEuler(0.0, -slope, 0.0);
    AddFixedIncline(*scene.world, tilt);
    scene.normal = {-std::sin(slope), 0.0, std::cos(slope)};
    scene.downhill = {-std::cos(slope), 0.0, -std::sin(slope)};
    scene.car = scene.world->AddCar();
    // The heading is the right-hand factor, so it turns the car about its own z axis before the
    // tilt lays it on the slope. In the opposite order the car would turn about the world's
    // vertical and its wheels would leave the plane.
    scene.car->SetRotation(QuatToEuler(tilt * QuatFromEuler(0.0, 0.0, heading)));
    // The height is measured along the normal and not along z, so the wheels start at their
    // nominal suspension length on any slope.
    scene.car->SetPosition(scene.normal * scene.car->centerHeight);
    return scene;
}

} // namespace

// Pins down the defaults of a car nobody has configured: type 0, two axles, medium suspension, and
// the loads, spring rates and inertia derived from them.
TEST(CarTest, NewCarStandsOnTwoAxlesOfThePassengerCar)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->GetKind(), 2);
    EXPECT_EQ(car->id, 1);
    EXPECT_EQ(world->bodies.count, 1);
    ASSERT_EQ(car->wheels.count, 4);

    const double g = world->gravity;
    const double m = 1323.95;
    // Lever rule: an axle carries the share given by the other axle's distance from the centre of
    // mass. With g = 9.81 the weight is about 12988 N, so each front wheel takes about 3630 N and
    // each rear wheel about 2863 N.
    const double frontLoad = m * g * (1.42 / 2.54) / 2.0;
    const double rearLoad = m * g * (1.12 / 2.54) / 2.0;
    // Wheels are stored axle by axle from the front, the one at +y first, so axle n owns the
    // indices 2(n - 1) and 2(n - 1) + 1. Other tests rely on this order. The y values are half the
    // track, 1.47 / 2.
    const struct
    {
        double x, y, load;
    } expected[4] = {{1.12, 0.735, frontLoad},
                     {1.12, -0.735, frontLoad},
                     {-1.42, 0.735, rearLoad},
                     {-1.42, -0.735, rearLoad}};
    for (int32_t i = 0; i < 4; ++i)
    {
        const DampedWheel& wheel = *car->wheels[i];
        SCOPED_TRACE("wheel " + std::to_string(i));
        EXPECT_NEAR(wheel.position.x, expected[i].x, 1e-12);
        EXPECT_NEAR(wheel.position.y, expected[i].y, 1e-12);
        EXPECT_EQ(wheel.position.z, 0.0);
        EXPECT_EQ(wheel.radius, 0.31);
        EXPECT_EQ(wheel.tyreWidth, 0.17);
        EXPECT_DOUBLE_EQ(wheel.maxSlipAngle, Pi / 18.0);
        EXPECT_EQ(wheel.nominalLength, 0.54);
        EXPECT_NEAR(wheel.staticLoad, expected[i].load, 1e-9);
        // Load / g is the mass a wheel carries, so 65.4 and 7.3575 are rates per kilogram carried.
        // The static deflection is then g / 65.4, about 0.15 m, for a light and a heavy wheel
        // alike.
        EXPECT_NEAR(wheel.stiffness, 65.4 / g * expected[i].load, 1e-8);
        EXPECT_NEAR(wheel.damping, 7.3575 / g * expected[i].load, 1e-9);
        EXPECT_EQ(wheel.car, car);
    }
    // The loads carry the weight and balance about the centre of mass.
    const LoadBalance balance = StaticLoads(*car);
    EXPECT_NEAR(balance.total, m * g, 1e-8);
    EXPECT_NEAR(balance.moment, 0.0, 1e-8);

    // Yaw model of the passenger car: Izz = 0.1269 m L W.
    const double izz = 0.1269 * m * 4.38 * 2.54;
    EXPECT_NEAR(car->mass.mass, m, 1e-12);
    EXPECT_NEAR(car->mass.inertia.m[2][2], izz, 1e-9);
    EXPECT_NEAR(car->mass.inertia.m[1][1], izz, 1e-9);
    EXPECT_NEAR(car->mass.inertia.m[0][0], 0.3 * izz, 1e-9);
    EXPECT_EQ(car->mass.centreOffset, Vector3());
}

// Walks through the parameter sets by type number. Each car is first filled with values that
// belong to no set, so a field that SetType forgets shows up instead of passing by its default.
TEST(CarTest, TypesTakeTheirParameterSets)
{
    // 45° in radians; the coupling limits of types 2 and 4 are multiples of it, such as ±45° and
    // ±135°.
    const double q = Pi / 4.0;
    const struct
    {
        int32_t type;
        double mass, centerHeight, clearance, overhang;
        Vector3 size;
        double couplingX, leaderOffset, couplingHeight;
        double limits[4];
        bool collides;
        // axle1 is the x of the first axle in the car's frame. distance2 and distance3 are
        // measured backwards from the axle ahead, the way GetAxlePosition reports axles after the
        // first.
        double axle1, distance2, distance3, track, radius, tyreWidth;
    } rows[] = {
        {0,
         1323.95,
         0.54,
         0.26,
         0.83,
         {4.38, 1.71, 1.4},
         0,
         0,
         0,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         1.12,
         2.54,
         1.31,
         1.47,
         0.31,
         0.17},
        {1,
         4619.88,
         0.678,
         0.44,
         1.14,
         {6.24, 2.5, 2.3},
         0,
         0,
         0,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         1.46,
         2.93,
         1.31,
         2.1,
         0.375,
         0.22},
        {2,
         2708.62,
         0.678,
         0.95,
         3.63,
         {7.96, 2.5, 3.77},
         4.0,
         1.0,
         0.8,
         {-q, q, -3 * q, 3 * q},
         false,
         0.97,
         1.31,
         1.31,
         2.1,
         0.375,
         0.22},
        {3,
         1270,
         0.54,
         0.66,
         2.0,
         {5.0, 1.72, 1.35},
         4.0,
         0,
         0.5,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         0.5,
         1.0,
         1.0,
         1.48,
         0.375,
         0.22},
        {4,
         1270,
         0.678,
         0.95,
         1.0,
         {5.0, 2.5, 1.75},
         2.5,
         0,
         0.8,
         {-3 * q, 3 * q, -q, q},
         true,
         1.5,
         3.0,
         1.31,
         2.1,
         0.375,
         0.22},
        {5,
         6668.9,
         0.678,
         0.44,
         2.23,
         {7.68, 2.5, 3.21},
         0,
         0,
         0,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         1.76,
         2.93,
         1.31,
         2.1,
         0.375,
         0.22},
        {6,
         209.63,
         0.381,
         0.2,
         0.31,
         {2.17, 0.8, 1.18},
         0,
         0,
         0,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         0.84,
         1.42,
         1.31,
         0.01,
         0.35,
         0.17},
        // Any other type takes the passenger car's set.
        {9,
         1323.95,
         0.54,
         0.26,
         0.83,
         {4.38, 1.71, 1.4},
         0,
         0,
         0,
         {UnsetValue, NoLimit, UnsetValue, NoLimit},
         true,
         1.12,
         2.54,
         1.31,
         1.47,
         0.31,
         0.17},
    };
    // One world serves the whole table. Nothing is stepped here, so the cars standing on top of
    // each other do not matter.
    Ptr<Simulation> world = MakeWorld();
    for (const auto& row : rows)
    {
        SCOPED_TRACE("type " + std::to_string(row.type));
        Car* car = world->AddCar();
        car->SetCoupling(9.0, 9.0, 9.0, 9.0, 9.0); // SetType resets every coupling value
        // Five axles have to shrink back to the two that each type starts with; AxleCount is
        // checked further down.
        car->SetAxleCount(5);
        car->SetType(row.type, Medium);
        EXPECT_EQ(car->type, row.type);
        EXPECT_EQ(car->suspension, Medium);
        // Plain parameters are compared exactly, because they are stored as given. The axle
        // distances below get a tolerance, since they come from sums and differences of positions.
        EXPECT_EQ(car->vehicleMass, row.mass);
        EXPECT_EQ(car->mass.mass, row.mass);
        EXPECT_EQ(car->centerHeight, row.centerHeight);
        EXPECT_EQ(car->groundClearance, row.clearance);
        EXPECT_EQ(car->frontOverhang, row.overhang);
        EXPECT_EQ(car->size, row.size);
        EXPECT_EQ(car->couplingX, row.couplingX);
        EXPECT_EQ(car->leaderOffset, row.leaderOffset);
        EXPECT_EQ(car->couplingHeight, row.couplingHeight);
        EXPECT_EQ(car->couplingY, 0.0);
        EXPECT_EQ(car->leaderY, 0.0);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(car->couplingLimits[i], row.limits[i]) << "limit " << i;
        EXPECT_EQ(car->couplingCollides, row.collides);
        ASSERT_EQ(car->AxleCount(), 2);
        EXPECT_NEAR(car->GetAxlePosition(1), row.axle1, 1e-12);
        EXPECT_NEAR(car->GetAxlePosition(2), row.distance2, 1e-12);
        EXPECT_NEAR(car->GetAxleTrack(1), row.track, 1e-12);
        EXPECT_NEAR(car->GetAxleTrack(2), row.track, 1e-12);
        for (const Ptr<DampedWheel>& wheel : car->wheels)
        {
            EXPECT_EQ(wheel->radius, row.radius);
            EXPECT_EQ(wheel->tyreWidth, row.tyreWidth);
            // The suspension's nominal length equals the height of the centre, which puts the
            // wheel contacts on the ground when the car stands at its ride height.
            EXPECT_EQ(wheel->nominalLength, row.centerHeight);
        }
        // Added axles follow at the type's third distance: type 0 then has its axles at 1.12,
        // -1.42, -2.73 and -4.04 m.
        car->SetAxleCount(4);
        EXPECT_NEAR(car->GetAxlePosition(3), row.distance3, 1e-12);
        EXPECT_NEAR(car->GetAxlePosition(4), row.distance3, 1e-12);
        // Whatever the layout, the static loads carry the weight and balance about the centre of mass.
        const LoadBalance balance = StaticLoads(*car);
        // The tolerance grows with the mass, since rounding does too. Type 2 is a demanding case:
        // its four axles lie at 0.97, -0.34, -1.65 and -2.96 m, one ahead of the centre and three
        // behind.
        EXPECT_NEAR(balance.total, row.mass * world->gravity, 1e-8 * row.mass);
        EXPECT_NEAR(balance.moment, 0.0, 1e-8 * row.mass);
    }
}

// Shows which of the two inertia models applies. The passenger car's own formula needs a
// wheelbase; other types, and a passenger car with fewer than two axles, use a solid box of the
// car's size. For the truck this gives about 4812 kg m² in roll and 17397 in yaw.
TEST(CarTest, InertiaModelFollowsTypeAndAxles)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetType(Truck, Medium);
    const double m = 4619.88;
    const double length = 6.24;
    const double width = 2.5;
    // Box model: Ixx = m B² / 6, Iyy = Izz = m (L² + B²) / 12.
    EXPECT_NEAR(car->mass.inertia.m[0][0], m * width * width / 6.0, 1e-9);
    EXPECT_NEAR(car->mass.inertia.m[2][2], m * (length * length + width * width) / 12.0, 1e-9);

    // A passenger car without axles has no wheelbase and falls back to the box model as well.
    car->SetType(PassengerCar, Medium);
    // The count is changed after SetType, because SetType would bring back two axles.
    car->SetAxleCount(0);
    EXPECT_EQ(car->wheels.count, 0);
    EXPECT_NEAR(car->mass.inertia.m[2][2], 1323.95 * (4.38 * 4.38 + 1.71 * 1.71) / 12.0, 1e-9);
    car->SetAxleCount(1);
    EXPECT_NEAR(car->mass.inertia.m[0][0], 1323.95 * 1.71 * 1.71 / 6.0, 1e-9);
    // A single axle carries the whole weight.
    EXPECT_NEAR(StaticLoads(*car).total, 1323.95 * world->gravity, 1e-8);
}

// The settings differ in how far the springs sink under the static load: with g = 9.81 it is 0.1 m
// for stiff, 0.15 m for medium and 0.2 m for soft. The unknown setting 7 has to behave as medium.
TEST(CarTest, SuspensionSettingsGiveTheirStaticDeflection)
{
    const struct
    {
        int32_t setting;
        double stiffnessFactor, dampingFactor;
    } rows[] = {{Stiff, 98.1, 9.81}, {Medium, 65.4, 7.3575}, {Soft, 49.05, 4.905}, {7, 65.4, 7.3575}};
    Ptr<Simulation> world = MakeWorld();
    const double g = world->gravity;
    for (const auto& row : rows)
    {
        SCOPED_TRACE("setting " + std::to_string(row.setting));
        Car* car = world->AddCar();
        car->SetType(BallTrailer, row.setting);
        // Changing the mass after the type makes the car recompute loads and rates together. Had
        // the rates stayed at those for 1270 kg, the ratios below would be off by 777 / 1270.
        car->SetMass(777.0);
        for (const Ptr<DampedWheel>& wheel : car->wheels)
        {
            // The deflection under the static load does not depend on the load.
            EXPECT_NEAR(wheel->staticLoad / wheel->stiffness, g / row.stiffnessFactor, 1e-12);
            EXPECT_NEAR(wheel->damping / wheel->staticLoad, row.dampingFactor / g, 1e-12);
        }
    }

    // Setting 0 leaves the rates alone while the loads follow the mass.
    Car* car = world->AddCar();
    car->SetType(PassengerCar, KeepSuspension);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
    {
        // Arbitrary values that no setting produces, so any recomputation by SetMass would be
        // noticed.
        wheel->stiffness = 12345.0;
        wheel->damping = 678.0;
    }
    car->SetMass(2000.0);
    // The load does follow the new mass: at 2000 kg a front wheel carries about 5484 N.
    EXPECT_NEAR(car->wheels[0]->staticLoad, 2000.0 * g * (1.42 / 2.54) / 2.0, 1e-9);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
    {
        EXPECT_EQ(wheel->stiffness, 12345.0);
        EXPECT_EQ(wheel->damping, 678.0);
    }
}

// Runs each setter with a value at or beyond its limit and reads the stored result. Lengths and
// masses stop at 1e-6, which keeps later divisions finite, while the front overhang may be
// negative and the axle count stays within 0 to 30.
TEST(CarTest, SettersClampToTheirFloors)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    // Each row pairs a setter call with the value to read back. The lambdas capture nothing and so
    // convert to plain function pointers; counts are multiplied by 1.0 to fit the common double
    // result.
    const struct
    {
        const char* what;
        void (*set)(Car&);
        double (*get)(const Car&);
        // The comparison is exact, as a clamp returns the limit itself. NaN compares false with
        // everything, so the clamp has to be written such that a failed comparison ends at 1e-6
        // and not at NaN.
        double expected;
    } rows[] = {
        {"mass 0", [](Car& c) { c.SetMass(0.0); }, [](const Car& c) { return c.vehicleMass; }, 1e-6},
        {"mass NaN", [](Car& c) { c.SetMass(std::nan("")); }, [](const Car& c) { return c.vehicleMass; },
         1e-6},
        {"mass", [](Car& c) { c.SetMass(900.0); }, [](const Car& c) { return c.mass.mass; }, 900.0},
        {"centre height", [](Car& c) { c.SetCenterHeight(-1.0); },
         [](const Car& c) { return c.centerHeight; }, 1e-6},
        {"clearance", [](Car& c) { c.SetGroundClearance(0.0); },
         [](const Car& c) { return c.groundClearance; }, 1e-6},
        {"overhang", [](Car& c) { c.SetFrontOverhang(-2.0); }, [](const Car& c) { return c.frontOverhang; },
         -2.0},
        {"size x",
         [](Car& c) {
             // One bad component must not affect its neighbours: x is raised to 1e-6 while y and z
             // keep 2 and 3, which the next two rows check with the same input.
             c.SetSize({-1.0, 2.0, 3.0});
         },
         [](const Car& c) { return c.size.x; }, 1e-6},
        {"size y",
         [](Car& c) {
             c.SetSize({-1.0, 2.0, 3.0});
         },
         [](const Car& c) { return c.size.y; }, 2.0},
        {"size z",
         [](Car& c) {
             c.SetSize({-1.0, 2.0, 3.0});
         },
         [](const Car& c) { return c.size.z; }, 3.0},
        {"wheel radius", [](Car& c) { c.SetWheelSize(2, -1.0, 0.0); },
         [](const Car& c) { return c.wheels[3]->radius; }, 1e-6},
        {"tyre width", [](Car& c) { c.SetWheelSize(2, -1.0, 0.0); },
         [](const Car& c) { return c.wheels[2]->tyreWidth; }, 1e-6},
        {"no axles", [](Car& c) { c.SetAxleCount(-3); }, [](const Car& c) { return 1.0 * c.wheels.count; },
         0.0},
        {"thirty axles", [](Car& c) { c.SetAxleCount(40); },
         [](const Car& c) { return 1.0 * c.wheels.count; }, 60.0},
    };
    for (const auto& row : rows)
    {
        // Resetting the type makes the rows independent. Without it the row that removes the axles
        // would leave no wheels for whatever follows it.
        car->SetType(PassengerCar, Medium);
        row.set(*car);
        EXPECT_EQ(row.get(*car), row.expected) << row.what;
    }
    // The centre height is also every wheel's nominal suspension length.
    car->SetType(PassengerCar, Medium);
    car->SetCenterHeight(0.7);
    for (const Ptr<DampedWheel>& wheel : car->wheels)
        EXPECT_EQ(wheel->nominalLength, 0.7);
}

// Follows the axles through a series of edits that build on each other, so the order of the blocks
// matters. Moving an axle shifts those behind it by the same amount and leaves those ahead alone.
TEST(CarTest, AxlePositionsMoveTheAxlesBehindThem)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    car->SetAxleCount(3);
    EXPECT_NEAR(car->GetAxlePosition(3), 1.31, 1e-12);
    // wheels[4] is the +y wheel of the third axle, at -2.73 m.
    EXPECT_NEAR(car->wheels[4]->position.x, -1.42 - 1.31, 1e-12);

    // The first axle moves from 1.12 to 2.0 and takes the others along: the second lands at -0.54
    // and the third at -1.85, with the distances between them unchanged.
    car->SetAxlePosition(1, 2.0);
    EXPECT_EQ(car->GetAxlePosition(1), 2.0);
    EXPECT_NEAR(car->wheels[1]->position.x, 2.0, 1e-12);
    EXPECT_NEAR(car->GetAxlePosition(2), 2.54, 1e-12);
    EXPECT_NEAR(car->wheels[5]->position.x, 2.0 - 2.54 - 1.31, 1e-12);

    // The second axle goes to 2.0 - 3.0 = -1.0 and the third to -2.31, while the first stays where
    // it is.
    car->SetAxlePosition(2, 3.0);
    EXPECT_NEAR(car->GetAxlePosition(2), 3.0, 1e-12);
    EXPECT_NEAR(car->GetAxlePosition(1), 2.0, 1e-12);
    EXPECT_NEAR(car->GetAxlePosition(3), 1.31, 1e-12);
    // A distance is at least 1e-6, so axles never swap.
    car->SetAxlePosition(3, -4.0);
    EXPECT_NEAR(car->GetAxlePosition(3), 1e-6, 1e-12);

    // The loads follow: the lever rule about the origin still balances.
    const LoadBalance balance = StaticLoads(*car);
    EXPECT_NEAR(balance.total, car->vehicleMass * world->gravity, 1e-8);
    EXPECT_NEAR(balance.moment, 0.0, 1e-8);

    // Out of range nothing moves and the getters answer 0.
    const double before = car->wheels[0]->position.x;
    car->SetAxlePosition(0, 5.0);
    car->SetAxlePosition(4, 5.0);
    EXPECT_EQ(car->wheels[0]->position.x, before);
    EXPECT_EQ(car->GetAxlePosition(0), 0.0);
    EXPECT_EQ(car->GetAxlePosition(4), 0.0);
    EXPECT_EQ(car->GetAxleTrack(4), 0.0);

    // Only the magnitude of the track is used. A sign carried through would swap the sides and
    // break the rule that the even wheel index lies at +y.
    car->SetAxleTrack(1, -1.6);
    EXPECT_EQ(car->wheels[0]->position.y, 0.8);
    EXPECT_EQ(car->wheels[1]->position.y, -0.8);
    EXPECT_NEAR(car->GetAxleTrack(1), 1.6, 1e-15);

    // A new type discards the edited positions: this set has its first axle at 0.5 m and the
    // second 1 m behind it.
    car->SetType(BallTrailer, Medium);
    EXPECT_NEAR(car->wheels[0]->position.x, 0.5, 1e-12);
    EXPECT_NEAR(car->wheels[2]->position.x, -0.5, 1e-12);
}

// Checks how the mesh's box is fitted to the body in the car's frame, whose origin lies
// centerHeight above the ground. The surface is set before the dimensions, so each setter has to
// renew the fit.
TEST(CarTest, MeshBoxBecomesTheCarBody)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    GiveBoxSurface(*car);
    car->SetSize({4.0, 1.8, 1.5});
    car->SetFrontOverhang(0.9);
    car->SetGroundClearance(0.3);
    // Only car->transform is applied, without a pose, so the result stays in the car's frame.
    const BoundingBox body(car->GetBoundingBox(), car->transform);
    const double a1 = 1.12;
    const Vector3 low = body.Min();
    const Vector3 high = body.Max();
    // The front is the first axle plus the overhang, 1.12 + 0.9 = 2.02, and the length of 4 m runs
    // back from there to -1.98.
    EXPECT_NEAR(high.x, a1 + 0.9, 1e-12);
    EXPECT_NEAR(low.x, a1 + 0.9 - 4.0, 1e-12);
    EXPECT_NEAR(high.y, 0.9, 1e-12);
    EXPECT_NEAR(low.y, -0.9, 1e-12);
    // The height in size counts from the ground and includes the clearance: the body reaches from
    // -0.24 to 0.96, so it is 1.2 m tall and not 1.5.
    EXPECT_NEAR(high.z, 1.5 - 0.54, 1e-12);
    EXPECT_NEAR(low.z, 0.3 - 0.54, 1e-12);

    // Without wheels the first axle counts as x = 0.
    car->SetAxleCount(0);
    const BoundingBox bare(car->GetBoundingBox(), car->transform);
    EXPECT_NEAR(bare.Max().x, 0.9, 1e-12);
}

// PlaceOnGround changes the height and keeps x and the heading. The floor lies at 0.25 instead of
// 0, so a placement that ignored the ground's height would fail.
TEST(CarTest, PlaceOnGroundLeavesTheUndersideAtTheGroundClearance)
{
    const double yaws[] = {0.0, 0.7, -2.0};
    for (double yaw : yaws)
    {
        SCOPED_TRACE("yaw " + std::to_string(yaw));
        Ptr<Simulation> world = MakeWorld();
        AddFixedFloor(*world, 0.25);
        Car* car = world->AddCar();
        GiveBoxSurface(*car);
        car->SetPosition({1.0, -2.0, 3.0});
        car->SetRotation({0.0, 0.0, yaw});
        car->PlaceOnGround();
        // The car is only yawed, so its underside stays level and the lowest z of the box is the
        // underside itself: 0.25 + 0.26 = 0.51. The origin stands at 0.25 + 0.54 = 0.79.
        const BoundingBox placed = MeshBoxAtStart(*car);
        EXPECT_NEAR(placed.Min().z, 0.25 + car->groundClearance, 1e-9);
        // The origin stands at the nominal ride height, so every wheel sits at zero travel.
        EXPECT_NEAR(car->GetPosition().z, 0.25 + car->centerHeight, 1e-9);
        EXPECT_NEAR(car->GetPosition().x, 1.0, 1e-12);
        EXPECT_NEAR(car->GetRotation().z, yaw, 1e-12);
    }
}

// Resetting at time 0 already evaluates the wheels once, so that their contact and load are known
// before the first step. That pass must leave the body's motion and its force sums untouched.
TEST(CarTest, ResetAtTheStartSetsUpWheelContactsWithoutMovingTheCar)
{
    CarOnFloor scene = MakeCarOnFloor(1.0);
    scene.car->SetVelocity({5.0, 0.0, 0.0});
    StartRun(*scene.world);
    const Car& car = *scene.car;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
    {
        EXPECT_NEAR(wheel->suspensionTravel, 0.0, 1e-9);
        // Zero travel does not mean zero force: at the nominal length the suspension carries
        // exactly the static load.
        EXPECT_NEAR(wheel->normalForce, wheel->staticLoad, 1e-6);
        EXPECT_EQ(wheel->history.count, scene.world->stepCount);
    }
    // The forces of that pass are discarded.
    EXPECT_EQ(car.force, Vector3());
    EXPECT_EQ(car.torque, Vector3());
    EXPECT_EQ(car.velocity, Vector3(5.0, 0.0, 0.0));
}

// Drops cars of three types slightly crooked and checks that springs and dampers bring them to the
// equilibrium the static loads predict.
TEST(CarTest, CarSetDownSettlesOnItsStaticLoads)
{
    const int32_t types[] = {PassengerCar, Truck, HeavyTruck};
    for (int32_t type : types)
    {
        SCOPED_TRACE("type " + std::to_string(type));
        CarOnFloor scene = MakeCarOnFloor(4.0);
        Car& car = *scene.car;
        car.SetType(type, Medium);
        // Set down 5 cm above its ride height and tilted: heave, pitch and roll ring down to rest.
        car.SetPosition({0.0, 0.0, car.centerHeight + 0.05});
        car.SetRotation({0.03, -0.02, 0.4});
        StartRun(*scene.world);
        // Of the 800 steps of 4 s, 600 are for settling and the last 200, one second, test that
        // nothing drifts any more.
        StepWorld(*scene.world, scene.world->stepCount - 201);
        const Vector3 settled = car.position;
        StepWorld(*scene.world, 200);
        // At rest it stays put, level, on the static loads.
        EXPECT_LT(Length(car.position - settled), 1e-4);
        const Vector3 tilt = QuatToEuler(car.orientation);
        EXPECT_NEAR(tilt.x, 0.0, 1e-4);
        EXPECT_NEAR(tilt.y, 0.0, 1e-4);
        // The springs level pitch and roll, but nothing restores a heading. The car just has to
        // keep its 0.4 rad, hence the wider tolerance.
        EXPECT_NEAR(tilt.z, 0.4, 1e-3);
        const double weight = car.mass.mass * scene.world->gravity;
        EXPECT_NEAR(SumOfNormalForces(car), weight, 0.005 * weight);
        for (const Ptr<DampedWheel>& wheel : car.wheels)
        {
            EXPECT_NEAR(wheel->normalForce, wheel->staticLoad, 0.01 * wheel->staticLoad);
            EXPECT_NEAR(wheel->suspensionTravel, 0.0, 1e-3);
            // Exactly zero: without a brake the wheels roll freely and produce no force along
            // their path, not even a rounding residue.
            EXPECT_EQ(wheel->longitudinalForce, 0.0);
            EXPECT_NEAR(wheel->lateralForce, 0.0, 1e-3 * wheel->staticLoad);
        }
        EXPECT_NEAR(car.position.z, car.centerHeight, 1e-4);
        EXPECT_LT(Length(car.velocity), 1e-3);
        EXPECT_LT(Length(car.angularVelocity), 1e-3);
    }
}

TEST(CarTest, LockedWheelsStopWithinTheSlidingDistance)
{
    CarOnFloor scene = MakeCarOnFloor(6.0);
    Car& car = *scene.car;
    // 70 km/h in m/s, about 19.4.
    const double speed = 70.0 / 3.6;
    car.SetVelocity({speed, 0.0, 0.0});
    car.SetBrake(1.0);
    StartRun(*scene.world);
    StepUntilStopped(*scene.world, car, 0.01);
    const double mu = scene.world->groundFriction;
    // Friction work equals the kinetic energy, µ m g s = m v² / 2, so the mass drops out. With µ =
    // 0.78 and g = 9.81 the distance is about 24.7 m, covered in about 2.5 s of the 6 s available.
    const double expected = speed * speed / (2.0 * mu * scene.world->gravity);
    // Needed because the stepping also ends when the run does, which would leave the car moving.
    EXPECT_LT(Length(car.velocity), 0.01);
    EXPECT_NEAR(car.position.x, expected, 0.03 * expected);
    EXPECT_NEAR(car.position.y, 0.0, 1e-6);

    // Every wheel left a mark along its path, from the start to where the car stopped.
    for (const Ptr<DampedWheel>& wheel : car.wheels)
    {
        ASSERT_GT(wheel->tracks.count, 0);
        const TrackPoint& first = wheel->tracks[0];
        EXPECT_FALSE(first.end);
        EXPECT_NEAR(first.position.x, wheel->position.x, 0.01);
        double furthest = first.position.x;
        for (const TrackPoint& point : wheel->tracks)
        {
            // A point flagged as end closes a mark, so it is left out of the path checks.
            if (point.end)
                continue;
            EXPECT_NEAR(point.position.y, wheel->position.y, 1e-6);
            EXPECT_NEAR(point.position.z, 0.0, 1e-9);
            furthest = std::max(furthest, point.position.x);
        }
        EXPECT_GT(furthest, wheel->position.x + expected - 0.5);
        // While skidding, a point is laid once the wheel is the mark spacing past the last one, so
        // consecutive points lie between the spacing and the spacing plus one step's travel apart.
        const double spacing = scene.world->markSpacing;
        // The starting speed gives the longest travel per step, about 0.097 m, since the car only
        // slows down.
        const double stepTravel = speed * scene.world->timeStep;
        const Array<TrackPoint>& marks = wheel->tracks;
        // The loop stops at the first mark's end and leaves out the last gap before it, which need
        // not follow the spacing rule when the skid ends.
        for (int32_t i = 1; i + 1 < marks.count && !marks[i + 1].end; ++i)
        {
            const double gap = Length(marks[i].position - marks[i - 1].position);
            EXPECT_GE(gap, spacing) << "point " << i;
            EXPECT_LE(gap, spacing + stepTravel) << "point " << i;
        }
        // A stopped wheel has to close its mark, otherwise the next skid would be joined to this
        // one.
        EXPECT_TRUE(marks[marks.count - 1].end);
    }
}

// Below the friction limit the brake value acts directly as the friction coefficient, so 0.3 gives
// 0.3 g, about 2.9 m/s². Speed is sampled after 1 s and 2 s, when the car still does more than 13
// m/s, so the stop does not distort the mean.
TEST(CarTest, BrakeSlipDeceleratesInProportion)
{
    CarOnFloor scene = MakeCarOnFloor(3.0);
    Car& car = *scene.car;
    car.SetVelocity({70.0 / 3.6, 0.0, 0.0});
    car.SetBrake(0.3);
    StartRun(*scene.world);
    // After the dive has settled the deceleration is 0.3 g.
    StepWorld(*scene.world, 200);
    const double v1 = car.velocity.x;
    StepWorld(*scene.world, 200);
    const double v2 = car.velocity.x;
    const double deceleration = (v1 - v2) / (200 * scene.world->timeStep);
    EXPECT_NEAR(deceleration, 0.3 * scene.world->gravity, 0.01 * 0.3 * scene.world->gravity);
    // Below the friction limit the tyres roll: no skid marks.
    for (const Ptr<DampedWheel>& wheel : car.wheels)
        EXPECT_EQ(wheel->tracks.count, 0);
}

// A standing car must be held by friction without creeping. That is the hard case for a friction
// force that depends on slip velocity, which vanishes at rest.
TEST(CarTest, BrakedCarHoldsOnASlopeItsTyresCanHold)
{
    // tan(slope) ≤ µ (0.78): facing up, down, across or askew the slope, locked or partly braked
    // beyond tan(slope), the car stands still once it has settled on its springs (it pitches or rolls
    // a little, which moves its centre a few millimetres in the first second).
    const struct
    {
        double slope, heading, brake; ///< (°, °, slip)
    } rows[] = {{10.0, 0.0, 1.0},   {10.0, 180.0, 1.0}, {10.0, 90.0, 1.0}, {20.0, 0.0, 1.0},
                {20.0, 180.0, 0.6}, {20.0, -90.0, 1.0}, {20.0, 30.0, 1.0}, {30.0, 0.0, 1.0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE("slope " + std::to_string(row.slope) + " heading " + std::to_string(row.heading));
        CarOnSlope scene = MakeCarOnSlope(row.slope * Pi / 180.0, row.heading * Pi / 180.0, 12.0);
        Car& car = *scene.car;
        car.SetBrake(row.brake);
        StartRun(*scene.world);
        // The springs start at the full static load, but a slope asks for only its cosine share,
        // so the car first rises and tips a little. These 400 steps, 2 s, let that die out.
        StepWorld(*scene.world, 400);
        const Vector3 settled = car.position;
        // The remaining 2000 steps make up the 10 s in which the car may move less than 1 mm.
        StepWorld(*scene.world, scene.world->stepCount - 401);
        EXPECT_NEAR(scene.world->time, 12.0, 1e-9);
        EXPECT_LT(Length(car.position - settled), 1e-3) << "in 10 s";
        EXPECT_LT(Length(car.velocity), 1e-5);
        // The normal forces carry the weight's part across the ground, the friction the part along it.
        double normalForces = 0.0;
        for (const Ptr<DampedWheel>& wheel : car.wheels)
            normalForces += wheel->normalForce;
        const double weight = car.mass.mass * scene.world->gravity;
        // At 30° the wheels together carry 0.866 of the weight.
        EXPECT_NEAR(normalForces, weight * std::cos(row.slope * Pi / 180.0), 1e-3 * weight);
    }
}

TEST(CarTest, CarOnASlopeRollsOrSlidesWhereItsTyresCannotHold)
{
    // Free rolling the car runs down at g sin(slope); braked with slip σ below what holds it, at
    // g (sin − σ cos); locked where tan(slope) > µ it slides at g (sin − µ cos).
    const struct
    {
        double slope, heading, brake; ///< (°, °, slip)
    } rows[] = {{10.0, 0.0, 0.0}, {20.0, 0.0, 0.3}, {40.0, 180.0, 1.0}, {40.0, 0.0, 1.0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE("slope " + std::to_string(row.slope) + " brake " + std::to_string(row.brake));
        const double slope = row.slope * Pi / 180.0;
        CarOnSlope scene = MakeCarOnSlope(slope, row.heading * Pi / 180.0, 4.0);
        Car& car = *scene.car;
        car.SetBrake(row.brake);
        StartRun(*scene.world);
        StepWorld(*scene.world, 200);
        // Speed is projected on the downhill direction, so the same sign holds whether the car
        // faces up or down the slope.
        const double v1 = Dot(car.velocity, scene.downhill);
        StepWorld(*scene.world, 400);
        const double v2 = Dot(car.velocity, scene.downhill);
        const double acceleration = (v2 - v1) / (400 * scene.world->timeStep);
        // The brake cannot use more than the ground gives. At 20° with 0.3 the car gains (0.342 -
        // 0.282) g, about 0.59 m/s²; locked at 40° it is µ that counts, leaving (0.643 - 0.598) g,
        // about 0.44 m/s².
        const double share = std::min(row.brake, scene.world->groundFriction);
        const double expected = scene.world->gravity * (std::sin(slope) - share * std::cos(slope));
        EXPECT_NEAR(acceleration, expected, 0.02 * expected);
        for (const Ptr<DampedWheel>& wheel : car.wheels)
            EXPECT_GT(wheel->normalForce, 0.0) << "every wheel stays on the ground";
    }
}

// Steers by 30° to each side at 40 km/h without braking, and checks both the turn and the force
// behind it.
TEST(CarTest, SteeredCarTurnsWithinTheFrictionLimit)
{
    const double steering[] = {Pi / 6.0, -Pi / 6.0};
    for (double angle : steering)
    {
        SCOPED_TRACE("steering " + std::to_string(angle));
        CarOnFloor scene = MakeCarOnFloor(3.0);
        Car& car = *scene.car;
        const double speed = 40.0 / 3.6;
        car.SetVelocity({speed, 0.0, 0.0});
        car.SetSteering(angle);
        StartRun(*scene.world);
        // Mirrors the checks, so one set of limits covers both directions: positive steering turns
        // towards +y with a positive yaw rate.
        const double side = angle > 0.0 ? 1.0 : -1.0;
        const double mu = scene.world->groundFriction;
        for (int32_t i = 0; i < 300; ++i)
        {
            const Vector3 before = car.velocity;
            scene.world->Step();
            // Only the tyres push the car sideways, and they cannot give more than friction allows.
            const Vector3 change = car.velocity - before;
            // The velocity change of one step over its duration, taken in the ground plane so that
            // heave on the springs does not count. The 5 % margin allows for moments in which the
            // wheel loads exceed the weight.
            const double acceleration = std::hypot(change.x, change.y) / scene.world->timeStep;
            ASSERT_LT(acceleration, 1.05 * mu * scene.world->gravity) << "step " << i;
        }
        EXPECT_GT(side * car.angularVelocity.z, 0.2);
        EXPECT_GT(side * QuatToEuler(car.orientation).z, 0.5);
        EXPECT_GT(side * car.position.y, 1.0);
    }
}

// Runs the same full braking with 30° of steering twice, index 0 without and index 1 with the
// anti-lock, and compares the headings at standstill.
TEST(CarTest, AntiLockKeepsTheCarTurningWhileBraking)
{
    double headingChange[2] = {};
    for (int antiLock = 0; antiLock < 2; ++antiLock)
    {
        CarOnFloor scene = MakeCarOnFloor(4.0);
        Car& car = *scene.car;
        car.SetVelocity({40.0 / 3.6, 0.0, 0.0});
        car.SetSteering(Pi / 6.0);
        car.SetBrake(1.0);
        car.SetAntiLock(antiLock == 1);
        StartRun(*scene.world);
        StepUntilStopped(*scene.world, car, 0.05);
        headingChange[antiLock] = QuatToEuler(car.orientation).z;
    }
    // Locked wheels slide: their friction opposes the motion and the car keeps its heading.
    EXPECT_LT(std::fabs(headingChange[0]), 0.02);
    EXPECT_GT(headingChange[1], 0.2);
}

// Going back into a computed run and repeating the rest has to give identical numbers. This holds
// only if Reset restores every quantity a step depends on, including the wheels' own state and the
// marks laid so far.
TEST(CarTest, RewindInsideTheRunRecomputesItBitForBit)
{
    CarOnFloor scene = MakeCarOnFloor(2.0);
    Simulation& world = *scene.world;
    Car& car = *scene.car;
    car.SetVelocity({50.0 / 3.6, 0.0, 0.0});
    car.SetSteering(0.2);
    car.SetBrake(1.0);
    car.SetAntiLock(true);
    StartRun(world);
    StepWorld(world, world.stepCount - 1);
    // Kept aside for the comparison, as the second computation writes into the car's own arrays.
    const Array<BodyState> firstRun = car.history;
    std::vector<Array<WheelState>> firstStates;
    std::vector<Array<TrackPoint>> firstMarks;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
    {
        firstStates.push_back(wheel->history);
        firstMarks.push_back(wheel->tracks);
    }

    // Back to step 150 as a rewind does: reset at its time, then compute that step again.
    const int32_t k = 150;
    // Index and time both point at step 150, 0.75 s, before the reset, so that the car and its
    // wheels return to that moment.
    world.stepIndex = k;
    world.time = k * world.timeStep;
    car.Reset(world.time);
    // One step back, so that the next Step computes step 150 anew. From 149 the remaining 401 -
    // 150 = 251 steps end at index 400, the last one of the 2 s run.
    world.stepIndex = k - 1;
    world.time = world.stepIndex * world.timeStep;
    StepWorld(world, world.stepCount - k);

    ASSERT_EQ(car.history.count, firstRun.count);
    for (int32_t i = 0; i < firstRun.count; ++i)
    {
        // Compared without tolerance, as even a tiny difference would mean that some state was not
        // restored.
        ASSERT_EQ(car.history[i].position, firstRun[i].position) << "step " << i;
        ASSERT_EQ(car.history[i].orientation, firstRun[i].orientation) << "step " << i;
        ASSERT_EQ(car.history[i].velocity, firstRun[i].velocity) << "step " << i;
    }
    for (size_t w = 0; w < firstMarks.size(); ++w)
    {
        const DampedWheel& wheel = *car.wheels[static_cast<int32_t>(w)];
        for (int32_t i = 0; i < firstStates[w].count; ++i)
        {
            ASSERT_EQ(wheel.history[i].normalForce, firstStates[w][i].normalForce) << "wheel " << w;
            ASSERT_EQ(wheel.history[i].lateralForce, firstStates[w][i].lateralForce) << "wheel " << w;
        }
        // Marks laid after step 150 have to be removed by the reset; left in place they would
        // appear twice and the count would differ.
        ASSERT_EQ(wheel.tracks.count, firstMarks[w].count) << "wheel " << w;
        for (int32_t i = 0; i < firstMarks[w].count; ++i)
        {
            ASSERT_EQ(wheel.tracks[i].position, firstMarks[w][i].position) << "wheel " << w << " point " << i;
            ASSERT_EQ(wheel.tracks[i].end, firstMarks[w][i].end) << "wheel " << w << " point " << i;
        }
    }
}

// Checks what the car passes to the renderer: its body first, then the wheels in index order, each
// with a matrix that turns the shared cylinder into that wheel.
TEST(CarTest, DrawHandsOverBodyAndWheels)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    GiveBoxSurface(*car);
    car->SetPosition({3.0, 1.0, car->centerHeight});
    car->SetRotation({0.0, 0.0, 0.5});
    StartRun(*world);
    RecordingRenderer renderer;
    car->Draw(&renderer, 0.0, 0);
    const std::vector<const RecordedCall*> parts = renderer.CallsOf(RendererOp::AddPart);
    ASSERT_EQ(parts.size(), 1u + 4u);
    EXPECT_EQ(parts[0]->surface, car->surface.get());
    for (int32_t i = 0; i < 4; ++i)
    {
        const RecordedCall& call = *parts[1 + i];
        EXPECT_EQ(call.part.GetShaderName(), L"wheel");
        EXPECT_EQ(call.part.sharesTransform, 0);
        EXPECT_EQ(call.part.customDraw, -1);
        ASSERT_NE(DampedWheel::SharedMesh(), nullptr);
        EXPECT_EQ(call.surface, DampedWheel::SharedMesh()->surface.get());
        EXPECT_EQ(call.part.faceCount, call.surface->faces.count);
        // The cylinder's centre lands one radius above the wheel's contact point.
        const DampedWheel& wheel = *car->wheels[i];
        // The cylinder is centred on its own origin, so the image of the zero vector is the
        // wheel's centre. Seen from the attachment it lies at 0.31 - 0.54 = -0.23 m.
        const Vector3 centre = TransformPoint(Vector3(), call.matrix).Xyz();
        const Vector3 expected =
            car->position +
            car->rotation * (wheel.position + Vector3(0, 0, wheel.radius - wheel.nominalLength));
        EXPECT_NEAR(Length(centre - expected), 0.0, 1e-9);
        // Its axis becomes the axle: along the car's y axis, tyreWidth long.
        const Vector3 axis = TransformDirection(UnitZ, call.matrix);
        EXPECT_NEAR(Length(Cross(axis, car->rotation * UnitY)), 0.0, 1e-9);
        EXPECT_NEAR(Length(axis), wheel.tyreWidth, 1e-12);
    }

    // Outside the view nothing is handed over.
    renderer.Clear();
    renderer.boxOutside = true;
    car->Draw(&renderer, 0.0, 0);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 0);
}

TEST(CarTest, FootprintShowsTheFrontAxleAndTheWheelOutlines)
{
    Ptr<Simulation> world = MakeWorld();
    Car* car = world->AddCar();
    GiveBoxSurface(*car);
    car->SetPosition({0.0, 0.0, car->centerHeight});
    // Moving sideways while facing +x separates the direction of travel from the heading in the
    // lines below.
    car->SetVelocity({0.0, 2.0, 0.0});
    StartRun(*world);
    RecordingRenderer renderer;
    car->DrawFootprint(&renderer, 0.0);
    const std::vector<const RecordedCall*> lines = renderer.CallsOf(RendererOp::DrawLine);
    // The mesh's outline (4) and axis (1), the triangle (3), the line of travel (1), 4 per wheel.
    ASSERT_EQ(lines.size(), 5u + 3u + 1u + 16u);
    // The lines are drawn at the height of the underside: the origin stands at centerHeight on
    // ground z = 0.
    const double z = car->groundClearance;
    // Indices 5 to 7 are the triangle: its base of 0.4 m lies on the front axle at x = 1.12 and
    // its tip 0.3 m ahead.
    EXPECT_NEAR(Length(lines[5]->points[0] - Vector3(1.12, 0.2, z)), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[5]->points[1] - Vector3(1.42, 0.0, z)), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[6]->points[1] - Vector3(1.12, -0.2, z)), 0.0, 1e-12);
    EXPECT_NEAR(Length(lines[8]->points[1] - lines[8]->points[0] - UnitY), 0.0, 1e-12);
    // The first wheel's outline: its footprint, 2 radius long and tyreWidth wide.
    const DampedWheel& wheel = *car->wheels[0];
    EXPECT_NEAR(Length(lines[9]->points[1] - lines[9]->points[0]), 2.0 * wheel.radius, 1e-12);
    EXPECT_NEAR(Length(lines[10]->points[1] - lines[10]->points[0]), wheel.tyreWidth, 1e-12);
}

// The wheels of all cars share one mesh, which is counted by its users, created with the first
// wheel and released with the last.
TEST(CarTest, SharedWheelMeshLivesWithTheWheels)
{
    // The count is global to the process, so this also fails if an earlier test left a wheel
    // alive.
    ASSERT_EQ(DampedWheel::SharedMeshUsers(), 0);
    {
        Ptr<Simulation> world = MakeWorld();
        world->AddCar();
        Car* second = world->AddCar();
        EXPECT_EQ(DampedWheel::SharedMeshUsers(), 8);
        ASSERT_NE(DampedWheel::SharedMesh(), nullptr);
        EXPECT_EQ(DampedWheel::SharedMesh()->surface->faces.count, 16 * 2 + 16 * 2);
        // The second car drops from four wheels to two, leaving 4 + 2 users.
        second->SetAxleCount(1);
        EXPECT_EQ(DampedWheel::SharedMeshUsers(), 6);
    }
    EXPECT_EQ(DampedWheel::SharedMeshUsers(), 0);
    EXPECT_EQ(DampedWheel::SharedMesh(), nullptr);
}

// A wheel is reference-counted and can survive its car, so the car has to clear the wheel's back
// pointer when it goes; otherwise ComputeForce would reach into freed memory.
TEST(CarTest, WheelOutlivingItsCarNoLongerPushes)
{
    Ptr<DampedWheel> kept;
    {
        Ptr<Simulation> world = MakeWorld();
        Car* car = world->AddCar();
        kept = car->wheels[0];
        // Releases the world and the car with it, while kept still holds the wheel.
        world = nullptr;
    }
    EXPECT_EQ(kept->car, nullptr);
    kept->ComputeForce(); // nothing to push on: nothing happens
    EXPECT_EQ(kept->normalForce, 0.0);
}
