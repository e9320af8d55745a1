/*
 * Tests scenarios that are filled in directly as structs, without JSON. A test sets up a Scenario,
 * may validate it with CheckScenario, and passes it to BuildScenario, which fills a Simulation and
 * returns the created objects in the order of the scenario's lists. The checks then read
 * velocities, positions and links from those objects, so the Simulation has to outlive their use.
 */
#include "app/Scenario.h"
#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr double Pi = 3.14159265358979323846;

std::string DataRoot()
{
    return ToUtf8(ModuleDirectory());
}

// Gives a vehicle just a name and a mesh, and leaves the rest at the defaults; a test sets what it
// is about.
ScenarioVehicle Vehicle(const char* name)
{
    ScenarioVehicle vehicle;
    vehicle.name = name;
    vehicle.mesh = "data/mesh/car009.kbx";
    return vehicle;
}

// The comparison is exact on purpose of the test's name: multiplying by 180 / Pi and back can
// change the last bit of a double, which a tolerance would hide.
TEST(ScenarioTest, DegreesKeepARadianAngleBitForBit)
{
    // Angles the crash table knows in radians: the scenario's degrees give them back exactly.
    for (double radians : {0.0369, -0.020931, 0.015682, -0.000522, 0.009177, -0.000005, 0.016926, 0.002743,
                           -1.6, 0.08909979135259635, 0.2617993877991494, -9.611345, 0.03490658503988659})
        EXPECT_EQ(ScenarioRadians(ScenarioDegrees(radians)), radians) << radians;
    EXPECT_EQ(ScenarioRadians(180.0), Pi);
}

TEST(ScenarioTest, SpeedsTurnIntoTheInitialVelocities)
{
    Scenario scenario;
    ScenarioVehicle along = Vehicle("along");
    // 36 km/h is 10 m/s. The direction has length 2 and must be normalised, otherwise the velocity
    // would come out as 20.
    along.speed = 36.0;
    along.direction = Vector3{0.0, 2.0, 0.0}; // any length
    along.placeOnGround = false;
    ScenarioVehicle heading = Vehicle("heading");
    heading.position = {0.0, 10.0, 0.0};
    // At a yaw of 90 degrees the vehicle faces along y, and without a direction its speed follows
    // the heading: 72 km/h gives 20 m/s in y.
    heading.yaw = 90.0;
    heading.speed = 72.0;
    heading.placeOnGround = false;
    ScenarioVehicle given = Vehicle("given");
    given.position = {0.0, 20.0, 0.0};
    // A velocity is in m/s and is taken as it stands, unlike a speed in km/h.
    given.velocity = Vector3{1.0, -2.0, 0.5};
    given.placeOnGround = false;
    scenario.vehicles = {along, heading, given};
    std::string error;
    ASSERT_TRUE(CheckScenario(scenario, error)) << error;

    Simulation world;
    const ScenarioContent content = BuildScenario(world, nullptr, scenario, DataRoot());
    ASSERT_EQ(content.cars.size(), 3u);
    const Vector3 a = content.cars[0]->GetVelocity();
    EXPECT_EQ(a.x, 0.0);
    EXPECT_DOUBLE_EQ(a.y, 10.0);
    const Vector3 b = content.cars[1]->GetVelocity();
    // The cosine of a rounded Pi / 2 is not exactly zero, so x gets a small tolerance here, while
    // the first car's x is exact.
    EXPECT_NEAR(b.x, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(b.y, 20.0);
    EXPECT_EQ(content.cars[2]->GetVelocity().y, -2.0);
    EXPECT_NEAR(content.cars[1]->GetRotation().z, Pi / 2.0, 1e-15);
}

// A box in free flight without gravity moves on a straight line at its initial velocity.
TEST(ScenarioTest, AFreeBodyKeepsItsVelocityWithoutGravity)
{
    Scenario scenario;
    scenario.world.gravity = 0.0;
    scenario.endTime = 1.0;
    ScenarioBody box;
    box.name = "box";
    box.box = Vector3{1.0, 2.0, 0.5};
    box.mass = 200.0;
    box.position = Vector3{0.0, 0.0, 5.0};
    box.velocity = Vector3{3.0, -1.0, 0.5};
    box.placeOnGround = false;
    box.crashBody = true;
    scenario.bodies = {box};

    Simulation world;
    const ScenarioContent content = BuildScenario(world, nullptr, scenario, DataRoot());
    ASSERT_EQ(content.bodies.size(), 1u);
    EXPECT_DOUBLE_EQ(content.bodies[0]->mass.mass, 200.0);
    world.Rewind(0.0);
    // Stops at the last step index, stepCount - 1, which is the end time of 1 s. The expected
    // position is start plus velocity times 1 s: (3, -1, 5 + 0.5).
    while (world.stepIndex < world.stepCount - 1)
        world.Step();
    const Vector3 p = content.bodies[0]->position;
    EXPECT_NEAR(world.time, 1.0, 1e-12);
    EXPECT_NEAR(p.x, 3.0, 1e-9);
    EXPECT_NEAR(p.y, -1.0, 1e-9);
    EXPECT_NEAR(p.z, 5.5, 1e-9);
}

TEST(ScenarioTest, LeadersFollowNamesAndLoopsAreRefused)
{
    Scenario scenario;
    scenario.vehicles = {Vehicle("a"), Vehicle("b"), Vehicle("c")};
    scenario.vehicles[0].type = BallTrailer;
    // A leader may stand later in the list than the vehicle that names it: a follows b and b
    // follows c.
    scenario.vehicles[0].leader = "b";
    scenario.vehicles[1].type = BallTrailer;
    scenario.vehicles[1].leader = "c";
    std::string error;
    ASSERT_TRUE(CheckScenario(scenario, error)) << error;
    Simulation world;
    const ScenarioContent content = BuildScenario(world, nullptr, scenario, DataRoot());
    EXPECT_EQ(content.cars[0]->leader.get(), content.cars[1]);
    EXPECT_EQ(content.cars[1]->leader.get(), content.cars[2]);

    // Closes the ring a, b, c, a. The error is reported at the first vehicle of the list, although
    // the change was made to the third.
    scenario.vehicles[2].leader = "a";
    EXPECT_FALSE(CheckScenario(scenario, error));
    EXPECT_EQ(error, "vehicles[0].leader: the leaders of \"a\" form a loop");
}

TEST(ScenarioTest, TheCameraFollowsThePedestriansFirstPart)
{
    // The index counts from 0, so this is crash 9.10.
    Scenario scenario = CrashScenario(9);
    ASSERT_EQ(scenario.follow, "pedestrian");
    Simulation world;
    const ScenarioContent content = BuildScenario(world, nullptr, scenario, DataRoot());
    ASSERT_EQ(content.pedestrians.size(), 1u);
    ASSERT_GT(content.pedestrians[0]->parts.count, 0);
    ASSERT_LT(content.followIndex, world.bodies.count);
    // Compares the addresses, so the index must lead to the very body of the first part and not to
    // a similar one.
    EXPECT_EQ(world.bodies[content.followIndex].get(), content.pedestrians[0]->parts[0].body.get());
    EXPECT_EQ(content.followIndex, 2);
}

TEST(ScenarioTest, ValuesTheEngineCannotTakeAreRefused)
{
    struct Case
    {
        // A lambda without captures converts to this plain function pointer, so the table needs no
        // std::function.
        void (*change)(Scenario&);
        const char* error;
    };
    // NaN compares false with every number, so a check for mass <= 0 would let it through; the
    // value has to fail a test for being above 0. Gravity is given as a positive strength, which
    // is why -9.81 is refused.
    const Case cases[] = {
        {[](Scenario& s) { s.vehicles[0].mass = 0.0; }, "vehicles[0].mass: expected a number above 0 (kg)"},
        {[](Scenario& s) { s.vehicles[0].mass = std::nan(""); },
         "vehicles[0].mass: expected a number above 0 (kg)"},
        {[](Scenario& s) { s.vehicles[0].yaw = INFINITY; }, "vehicles[0].yaw: expected a finite number"},
        {[](Scenario& s) { s.world.gravity = -9.81; },
         "world.gravity: expected a gravity of 0 ... 1000 m/s²"},
        {[](Scenario& s) { s.endTime = 0.0; }, "endTime: expected a number above 0 (s)"},
        {[](Scenario& s) { s.vehicles.clear(); },
         "vehicles: expected at least one vehicle, body or pedestrian"},
    };
    for (const Case& c : cases)
    {
        Scenario scenario;
        scenario.vehicles = {Vehicle("a")};
        c.change(scenario);
        std::string error;
        EXPECT_FALSE(CheckScenario(scenario, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
