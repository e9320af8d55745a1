/*
 * Builds the car, spring, recompute, drag and train scenes in fresh worlds and compares the result
 * with values written out by hand. A builder fills the world it is given, and the tests then look
 * at it through the returned content or through the world's own lists of bodies, springs and
 * multibodies. Several checks depend on the order in which a builder adds things, since they index
 * those lists directly. Only the car scene is also stepped; the others are checked as built or
 * after their inputs are applied again.
 */
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "foundation/Math.h"
#include "multibody/MultiBody.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

constexpr double Tolerance = 1e-9;

// The tolerance holds for each axis separately, not for the distance between the points.
void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Counts by the kind value 2 and not by a cast, so it says how many cars there are but not where
// they stand in the list.
int32_t CountCars(const Simulation& world)
{
    int32_t cars = 0;
    for (const Ptr<Body>& body : world.bodies)
        cars += body->GetKind() == 2 ? 1 : 0;
    return cars;
}

/// Plain bodies that belong to no multibody: the balls of the placement scenes.
int32_t CountLooseBodies(const Simulation& world)
{
    int32_t loose = 0;
    // Parts of a pedestrian have an owner and a ground is Fixed, so neither is taken for a ball.
    for (const Ptr<Body>& body : world.bodies)
        loose += body->GetKind() == 0 && !body->owner && !body->Is(BodyFlags::Fixed) ? 1 : 0;
    return loose;
}

} // namespace

TEST(SceneBuildersTest, TheCarSceneDropsASteeredCarOntoTheGround)
{
    const Ptr<Simulation> world = MakeWorld();
    const CarSceneContent content = BuildCarScene(*world, ModuleDirectory());
    ASSERT_NE(content.car, nullptr);
    ASSERT_NE(content.ground, nullptr);
    ASSERT_EQ(world->bodies.count, 2);
    // Compares the whole flags value, so an additional flag would fail as well as a missing one.
    EXPECT_EQ(content.ground->flags, BodyFlags::Fixed);
    EXPECT_EQ(content.car->flags, BodyFlags::Collides);
    ASSERT_NE(content.car->surface, nullptr) << "car000.kbx did not load";
    ExpectNear(content.car->size, {4.1, 1.71, 1.2});
    ExpectNear(content.car->GetPosition(), {7.0, 0.0, 1.5});
    // The car starts at x = 7 and drives toward -x at 11.11 m/s, about 40 km/h.
    ExpectNear(content.car->GetVelocity(), {-11.11, 0.0, 0.0});
    // Ackermann: both front wheels turn left, the inner (left) one more than the outer one.
    const double left = content.car->wheels[0]->steeringAngle;
    const double right = content.car->wheels[1]->steeringAngle;
    EXPECT_GT(left, right);
    EXPECT_GT(right, 0.0);

    // The car falls onto the slab (top at 0.15 m) and drives on it.
    world->Rewind(0.0);
    StepWorld(*world, 400);
    // The slab top and the tolerance are both 0.15 m, so the centre may lie between centerHeight
    // and centerHeight + 0.3. A car that sank through the slab would be below that.
    EXPECT_NEAR(content.car->position.z, 0.15 + content.car->centerHeight, 0.15);
    EXPECT_GT(content.car->position.x, -6.9) << "through the wall";
}

TEST(SceneBuildersTest, TheCarSceneGroundIsOneGroundPartOverAllShapes)
{
    const Ptr<Surface> ground = CreateCarSceneGround();
    // The shapes add up to 480 + 1520 + 24 = 2024 faces.
    ASSERT_NE(ground, nullptr);
    // Slab 4 (10 + 10 + 100) faces, two rounded boxes of 2 · 20 · 19, wall and post 12 each.
    EXPECT_EQ(ground->faces.count, 480 + 2 * 760 + 2 * 12);
    ASSERT_EQ(ground->parts.count, 1);
    const SurfacePart& part = ground->parts[0];
    EXPECT_TRUE(part.ShaderNameEquals(L"ground"));
    EXPECT_EQ(part.firstFace, 0);
    // The single part must cover every face and vertex. A shape appended without widening these
    // counts would be left outside the part.
    EXPECT_EQ(part.faceCount, ground->faces.count);
    EXPECT_EQ(part.vertexCount, ground->vertices.count);
    for (double colour : part.solidColour)
        EXPECT_EQ(colour, 1.0);

    // The post reaches 4 m up and 7.1 m to -x; the slab spans 30 m.
    Vector3 low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
    // The bounds start inside out at ±1e9, so the first vertex replaces them. A surface without
    // vertices would keep those values and fail below.
    for (const SurfaceVertex& vertex : ground->vertices)
    {
        low = {std::fmin(low.x, vertex.position.x), std::fmin(low.y, vertex.position.y),
               std::fmin(low.z, vertex.position.z)};
        high = {std::fmax(high.x, vertex.position.x), std::fmax(high.y, vertex.position.y),
                std::fmax(high.z, vertex.position.z)};
    }
    ExpectNear(low, {-15.0, -15.0, -0.5}, 1e-6);
    // The post shows in these bounds only through its height of 4 m; its reach of 7.1 m toward -x
    // lies within the slab's 15 m.
    ExpectNear(high, {15.0, 15.0, 4.0}, 1e-6);
}

TEST(SceneBuildersTest, TheSpringSceneHangsFourCrashBodiesOnSixSprings)
{
    const Ptr<Simulation> world = MakeWorld();
    const SpringSceneContent content = BuildSpringScene(*world);
    ASSERT_EQ(world->bodies.count, 4);
    struct Expected
    {
        Body* body;
        double mass;
    };
    for (const Expected& expected : {Expected{content.boxA, 600.0}, Expected{content.boxB, 600.0},
                                     Expected{content.ball1, 300.0}, Expected{content.ball2, 300.0}})
    {
        ASSERT_NE(expected.body, nullptr);
        EXPECT_EQ(expected.body->flags, BodyFlags::None);
        EXPECT_DOUBLE_EQ(expected.body->mass.mass, expected.mass);
        // The four bodies are all placed at the origin and so overlap at the start; with no flags
        // set, none of them has Collides.
        ExpectNear(expected.body->GetPosition(), {});
        ASSERT_NE(expected.body->surface, nullptr);
    }
    // Box B's inertia is that of a 4 × 1.5 × 1 box, though its surface is 0.5 high.
    EXPECT_NEAR(content.boxB->mass.inertia.m[0][0], 600.0 * (1.5 * 1.5 + 1.0) / 12.0, 1e-9);

    struct SpringCase
    {
        Body* a;
        Body* b;
        Vector3 pointA;
        Vector3 pointB;
    };
    // Listed in the order the builder adds the springs, because the loop compares them by index.
    // The points on box B use z = ±0.25, half of its 0.5 surface height, and not half of the
    // height used for its inertia.
    const SpringCase cases[] = {
        {content.boxA, nullptr, {1.0, 0.0, 0.5}, {2.0, 0.0, 3.0}},
        {content.boxA, nullptr, {-1.0, 0.0, 0.5}, {-2.0, 0.0, 3.0}},
        {content.boxA, nullptr, {0.0, 0.0, -0.5}, {0.0, -5.0, 5.0}},
        {content.boxA, content.boxB, {0.0, 0.5, 0.0}, {0.0, 0.0, 0.25}},
        {content.boxB, content.ball1, {2.0, 0.0, -0.25}, {0.0, 0.0, 0.5}},
        {content.boxB, content.ball2, {-2.0, 0.0, -0.25}, {0.0, 0.0, 0.5}},
    };
    // Must be an assertion, since the loop below reads six entries.
    ASSERT_EQ(world->springs.count, 6);
    for (int32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const Spring& spring = *world->springs[i];
        EXPECT_EQ(spring.bodyA.get(), cases[i].a);
        EXPECT_EQ(spring.bodyB.get(), cases[i].b);
        ExpectNear(spring.pointA, cases[i].pointA);
        ExpectNear(spring.pointB, cases[i].pointB);
        EXPECT_EQ(spring.restLength, SpringSceneRestLength);
    }
}

TEST(SceneBuildersTest, TheRecomputeSceneTakesItsInputs)
{
    const Ptr<Simulation> world = MakeWorld();
    RecomputeInputs inputs;
    const RecomputeSceneContent content = BuildRecomputeScene(*world, ModuleDirectory(), inputs);
    EXPECT_TRUE(world->incremental);
    EXPECT_EQ(world->contactWindow, 0.03);
    ASSERT_NE(content.carA, nullptr);
    ASSERT_NE(content.carB, nullptr);
    ASSERT_NE(content.pedestrian, nullptr);
    ASSERT_EQ(world->multiBodies.count, 1);
    EXPECT_GT(content.pedestrian->parts.count, 10) << "pedestrian.def did not load";

    EXPECT_EQ(content.carA->flags, BodyFlags::None);
    EXPECT_EQ(content.carB->flags, BodyFlags::None);
    ExpectNear(content.carA->GetPosition(), {3.0, 0.0, 1.0});
    // The speed input is in km/h and its sign gives the direction along x: -100 / 3.6 is about
    // -27.78 m/s.
    ExpectNear(content.carA->GetVelocity(), {-100.0 / 3.6, 0.0, 0.0});
    EXPECT_TRUE(content.carA->wheels[0]->antiLock);
    EXPECT_EQ(content.carA->wheels[0]->brakeSlip, 1.0);
    // Car B is turned by -90 degrees, so it is set across car A's line of travel.
    EXPECT_NEAR(content.carB->GetRotation().z, -std::numbers::pi / 2.0, 1e-12);
    EXPECT_EQ(content.carB->wheels[3]->brakeSlip, 1.0);
    ExpectNear(content.carB->GetPosition(), {-7.0, 3.0, 1.0});

    inputs.speed = 36.0;
    inputs.steering = -10.0;
    inputs.brake = 0.25;
    // The inputs can be applied again to a car that is already built. A speed of 36 gives 36 / 3.6
    // = 10 m/s toward +x, and a negative steering value gives a negative wheel angle, opposite to
    // the left turn of the car scene.
    ApplyCarAInputs(*content.carA, inputs);
    ExpectNear(content.carA->GetVelocity(), {10.0, 0.0, 0.0});
    EXPECT_EQ(content.carA->wheels[2]->brakeSlip, 0.25);
    EXPECT_LT(content.carA->wheels[0]->steeringAngle, 0.0);
}

TEST(SceneBuildersTest, RecomputeInputsTellWhichCarChanged)
{
    const RecomputeInputs base;
    struct Case
    {
        void (*change)(RecomputeInputs&);
        bool carA;
        bool carB;
    };
    // The first case changes nothing and must report neither car; the rest change one input and
    // must report exactly the car it belongs to.
    const Case cases[] = {
        {[](RecomputeInputs&) {}, false, false},
        {[](RecomputeInputs& in) { in.speed += 1.0; }, true, false},
        {[](RecomputeInputs& in) { in.steering -= 0.5; }, true, false},
        {[](RecomputeInputs& in) { in.brake = 0.5; }, true, false},
        {[](RecomputeInputs& in) { in.startA.y = 1.0; }, true, false},
        {[](RecomputeInputs& in) { in.startB.x = 0.0; }, false, true},
    };
    for (const Case& c : cases)
    {
        // A fresh copy per case keeps one change from carrying over into the next.
        RecomputeInputs changed = base;
        c.change(changed);
        EXPECT_EQ(changed.CarAChanged(base), c.carA);
        EXPECT_EQ(changed.CarBChanged(base), c.carB);
    }
}

TEST(SceneBuildersTest, TheDragSceneVariantsAddBallsAndThePedestrian)
{
    // The variant is a set of bits, so counting through the values also covers balls and
    // pedestrian together and neither of them.
    for (int32_t variant = 0; variant < VariantCount; ++variant)
    {
        SCOPED_TRACE(variant);
        const Ptr<Simulation> world = MakeWorld();
        BuildDragScene(*world, ModuleDirectory(), variant);
        EXPECT_EQ(CountCars(*world), 2);
        EXPECT_EQ(CountLooseBodies(*world), (variant & VariantBalls) ? 6 : 0);
        EXPECT_EQ(world->multiBodies.count, (variant & VariantPedestrian) ? 1 : 0);
        for (int32_t i = 0; i < 2; ++i)
        {
            // The cast is not checked at run time. It relies on the builder adding the two cars
            // before any other body.
            Car& car = static_cast<Car&>(*world->bodies[i]);
            ASSERT_NE(car.surface, nullptr);
            EXPECT_EQ(car.wheels[0]->brakeSlip, 0.6);
            // Placed on the ground plane at its nominal ride height.
            EXPECT_NEAR(car.GetPosition().z, car.centerHeight, 1e-6);
            EXPECT_NEAR(car.GetPosition().y, i == 0 ? 0.0 : -3.0, 1e-9);
        }
    }
    const Ptr<Simulation> world = MakeWorld();
    BuildDragScene(*world, ModuleDirectory(), VariantBalls);
    for (int32_t i = 0; i < 6; ++i)
    {
        // Without the pedestrian the balls directly follow the two cars, at indices 2 to 7, in a
        // row from y = 0 to y = -10.
        const Body& ball = *world->bodies[2 + i];
        ExpectNear(ball.GetPosition(), {5.0, -2.0 * i, 2.0});
        EXPECT_EQ(ball.mass.mass, 100.0);
    }
}

TEST(SceneBuildersTest, TheTrainSceneCouplesTwoTrailersBehindTheTractor)
{
    const Ptr<Simulation> world = MakeWorld();
    const TrainSceneContent content = BuildTrainScene(*world, ModuleDirectory(), 0);
    ASSERT_NE(content.ground, nullptr);
    EXPECT_EQ(content.ground->flags, BodyFlags::Fixed);
    ASSERT_NE(content.ground->surface, nullptr) << "world1.kbx did not load";
    ASSERT_NE(content.tractor, nullptr);
    ASSERT_NE(content.car005, nullptr);
    ASSERT_NE(content.trailer1, nullptr);
    ASSERT_NE(content.trailer2, nullptr);
    EXPECT_EQ(content.tractor->type, ArticulatedSection);
    EXPECT_EQ(content.tractor->centerHeight, 1.38);
    EXPECT_EQ(content.car005->suspension, Stiff);
    ExpectNear(content.car005->size, {4.78, 2.71, 3.2});
    EXPECT_EQ(content.trailer1->type, BallTrailer);
    EXPECT_EQ(content.trailer2->type, TurntableTrailer);
    EXPECT_EQ(content.tractor->leader.get(), nullptr);
    EXPECT_EQ(content.car005->leader.get(), nullptr);
    // The leader links run from the second trailer to the first and on to the tractor, where they
    // end. The other car has no leader and is not part of this chain.
    EXPECT_EQ(content.trailer1->leader.get(), content.tractor);
    EXPECT_EQ(content.trailer2->leader.get(), content.trailer1);
    for (Car* car : {content.tractor, content.car005, content.trailer1, content.trailer2})
        EXPECT_EQ(car->wheels[0]->brakeSlip, 0.6);
    // The chain stands behind the tractor, in line with it.
    EXPECT_LT(content.trailer1->GetPosition().x, content.tractor->GetPosition().x);
    // Along x only the order is checked, not the spacing. The sideways check is made on the last
    // trailer, which stands behind both couplings.
    EXPECT_LT(content.trailer2->GetPosition().x, content.trailer1->GetPosition().x);
    EXPECT_NEAR(content.trailer2->GetPosition().y, 0.0, 1e-6);
}
