#include "multibody/Spring.h"

#include "body/Body.h"
#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;

} // namespace

TEST(SpringTest, WorldSpringScalesItsDefaultsByTheMassOfBothBodies)
{
    Ptr<Simulation> world = MakeWorld();
    Body* a = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.0});
    Body* b = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {2.0, 0.0, 0.0});
    Spring* spring = world->AddSpring(a, b, {0.5, 0.0, 0.0}, {-0.5, 0.0, 0.0});
    ASSERT_NE(spring, nullptr);
    ASSERT_EQ(world->springs.count, 1);
    EXPECT_EQ(spring->stiffness, 50.0);
    EXPECT_EQ(spring->damping, 5.0);
    EXPECT_EQ(spring->restLength, 0.0);
    EXPECT_EQ(spring->minExtension, 0.0);
    EXPECT_EQ(spring->maxExtension, NoLimit);
    EXPECT_EQ(spring->bodyA.get(), a);
    EXPECT_EQ(spring->bodyB.get(), b);

    // Without mass the constants are taken as given; later mass changes do not rescale.
    Ptr<Spring> massless(new Spring(world.get(), nullptr, nullptr, {}, {}, 25.0, 2.5, 0.0, 0.0, NoLimit));
    EXPECT_EQ(massless->stiffness, 25.0);
    a->SetBox(10.0, 1.0, 1.0, 1.0);
    EXPECT_EQ(spring->stiffness, 50.0);

    RecordingRenderer renderer;
    world->Draw(&renderer, UnsetValue, 0);
    const std::vector<const RecordedCall*> lines = renderer.CallsOf(RendererOp::DrawLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->points[0], spring->WorldPointA());
    EXPECT_EQ(lines[0]->points[1], spring->WorldPointB());
}

TEST(SpringTest, ForceFollowsTheClampedLengthAndTheSeparationSpeed)
{
    struct Case
    {
        const char* name;
        Vector3 pointB;   ///< world anchor of the second end (m); the body's point is its centre
        Vector3 velocity; ///< of the body (m/s)
        double minExtension;
        double maxExtension;
        Vector3 expected; ///< force on the body (N)
    };
    // k = 10 N/m, c = 2 N s/m on a 1 kg body at the origin.
    const Case cases[] = {
        {"stretched", {3.0, 0.0, 0.0}, {}, 0.0, NoLimit, {30.0, 0.0, 0.0}},
        {"capped", {3.0, 0.0, 0.0}, {}, 0.0, 0.5, {5.0, 0.0, 0.0}},
        {"separating", {0.0, 2.0, 0.0}, {0.0, -1.0, 0.0}, 0.0, NoLimit, {0.0, 22.0, 0.0}},
        {"coincident", {}, {-1.0, 0.0, 0.0}, 0.0, NoLimit, {2.0, 0.0, 0.0}},
        {"max wins over min", {3.0, 0.0, 0.0}, {}, 2.0, 1.0, {10.0, 0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        Ptr<Simulation> world = MakeWorld();
        Body* body = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {});
        StartRun(*world);
        body->velocity = c.velocity;
        Ptr<Spring> spring(new Spring(world.get(), body, nullptr, {}, c.pointB, 10.0, 2.0, 0.0,
                                      c.minExtension, c.maxExtension));
        spring->ApplyForce();
        EXPECT_LT(Length(body->force - c.expected), 1e-12) << c.name;
        EXPECT_EQ(body->torque, Vector3()) << c.name;
    }
}

TEST(SpringTest, EqualAndOppositeForcesAndNothingForFixedEnds)
{
    Ptr<Simulation> world = MakeWorld();
    Body* a = AddBox(*world, {1.0, 1.0, 1.0}, 2.0, {0.0, 0.0, 0.0});
    Body* b = AddBox(*world, {1.0, 1.0, 1.0}, 3.0, {2.0, 1.0, 0.5});
    StartRun(*world);
    a->angularVelocity = {0.0, 0.0, 1.0};
    Spring spring(world.get(), a, b, {0.5, 0.5, 0.0}, {-0.5, 0.0, 0.5}, 25.0, 2.5, 0.0, 0.0, NoLimit);
    spring.AddRef();
    spring.ApplyForce();
    EXPECT_LT(Length(a->force + b->force), 1e-12);
    // The forces act along the one line through both points: no net moment about any point.
    const Vector3 momentA = Cross(spring.WorldPointA(), a->force);
    const Vector3 momentB = Cross(spring.WorldPointB(), b->force);
    EXPECT_LT(Length(momentA + momentB), 1e-12);
    EXPECT_LT(Length(a->torque - Cross(spring.WorldPointA() - a->position, a->force)), 1e-12);

    b->flags = BodyFlags::Fixed;
    a->force = Vector3();
    b->force = Vector3();
    spring.ApplyForce();
    EXPECT_GT(Length(a->force), 0.0);
    EXPECT_EQ(b->force, Vector3());
}

TEST(SpringTest, MassOnASpringOscillatesAtTheNaturalFrequency)
{
    // k = 25 N/m per kilogram of mass: ω = √(k/m) = 5 rad/s for any mass. Rest length 0 makes the
    // restoring force −k·x through the anchor, and (rest length 1, pushing allowed) also about it.
    struct Case
    {
        double restLength;
        double minExtension;
    };
    for (const Case c : {Case{0.0, 0.0}, Case{1.0, UnsetValue}})
    {
        Ptr<Simulation> world = MakeWorld(0.0005, 4.0);
        world->gravity = 0.0;
        const Vector3 anchor(0.0, 0.0, 10.0);
        Body* body = AddBox(*world, {0.2, 0.2, 0.2}, 3.0, anchor + Vector3(c.restLength + 0.3, 0.0, 0.0));
        body->flags = BodyFlags::None;
        world->springs.Append(Ptr<Spring>(new Spring(world.get(), body, nullptr, {}, anchor, 25.0, 0.0,
                                                     c.restLength, c.minExtension, NoLimit)));
        StartRun(*world);
        // Upward crossings of the rest position, interpolated between records.
        std::vector<double> crossings;
        for (int32_t k = 1; k < world->stepCount; ++k)
        {
            world->Step();
            const double x0 = body->history[k - 1].position.x - c.restLength;
            const double x1 = body->history[k].position.x - c.restLength;
            if (x0 < 0.0 && x1 >= 0.0)
                crossings.push_back(world->time - world->timeStep * x1 / (x1 - x0));
        }
        ASSERT_GE(crossings.size(), 3u);
        const double period =
            (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
        EXPECT_NEAR(2.0 * Pi / period, 5.0, 0.05) << c.restLength;
    }
}
