#include "sim/ConstraintPass.h"

#include "app/BatchRun.h"
#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "body/Body.h"
#include "multibody/BoxedLCP.h"
#include "multibody/CoulombLCP.h"
#include "multibody/JointRecord.h"
#include "sim/Simulation.h"
#include "support/CoulombConditions.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;

/// A fixed body without surface that hands its joints to the world in every step, as a multibody or
/// a coupled car would. It takes part in no contact.
class JointHolder : public Body
{
public:
    explicit JointHolder(Simulation* world_) : Body(world_) { flags = BodyFlags::Fixed; }
    void AddConstraints(Array<JointRecord>& list) override
    {
        for (const JointRecord& joint : joints)
            list.Append(joint);
    }
    Array<JointRecord> joints;
};

JointHolder* AddJointHolder(Simulation& world)
{
    Ptr<JointHolder> holder = new JointHolder(&world);
    world.AddBody(holder.get());
    return holder.get();
}

/// Least-squares acceleration (m/s²) of samples s(t).
double FittedAcceleration(const std::vector<double>& t, const std::vector<double>& s)
{
    double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double rhs[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < t.size(); ++i)
    {
        double p = 1.0;
        for (int k = 0; k < 5; ++k)
        {
            sums[k] += p;
            if (k < 3)
                rhs[k] += p * s[i];
            p *= t[i];
        }
    }
    double a[3][4] = {{sums[0], sums[1], sums[2], rhs[0]},
                      {sums[1], sums[2], sums[3], rhs[1]},
                      {sums[2], sums[3], sums[4], rhs[2]}};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
        {
            const double f = a[j][i] / a[i][i];
            for (int k = i; k < 4; ++k)
                a[j][k] -= f * a[i][k];
        }
    double c[3];
    for (int i = 2; i >= 0; --i)
    {
        double v = a[i][3];
        for (int k = i + 1; k < 3; ++k)
            v -= a[i][k] * c[k];
        c[i] = v / a[i][i];
    }
    return 2.0 * c[2];
}

TEST(ConstraintPassTest, DroppedBoxSettlesAndStays)
{
    DroppedBoxScene scene = MakeDroppedBoxScene(0.6, 0.005, 10.0);
    StartRun(*scene.world);
    const Vector3 start = scene.box->position;
    double lowest = 1e9;
    double highest = -1e9;
    for (int32_t i = 1; i < scene.world->stepCount; ++i)
    {
        scene.world->Step();
        if (scene.world->time < 1.0)
            continue;
        lowest = std::min(lowest, scene.box->position.z);
        highest = std::max(highest, scene.box->position.z);
    }
    // Rest height: the underside on the floor's top at z = 0.
    EXPECT_NEAR(lowest, 0.5, 1e-3);
    EXPECT_NEAR(highest, 0.5, 1e-3);
    const Vector3 moved = scene.box->position - start;
    EXPECT_LT(std::hypot(moved.x, moved.y), 1e-3);
}

/// A box on a slope tilted about y, so that the slope's downhill direction is a tangent axis of the
/// contact basis (the friction model bounds each tangent axis on its own).
struct SlopeRun
{
    double acceleration = 0.0; ///< fitted downhill acceleration (m/s²)
    double fastest = 0.0;      ///< largest downhill speed (m/s)
    double moved = 0.0;        ///< downhill distance at the end (m)
    double lifted = 0.0;       ///< largest distance of the box from its resting place along the normal (m)
    double creep = 0.0;        ///< mean downhill speed over the last 5 s (m/s)
};

SlopeRun RunOnSlope(double friction, double slope, double duration)
{
    Ptr<Simulation> world = MakeWorld(0.005, duration);
    Body* ground = AddFixedBox(*world, {40.0, 40.0, 1.0}, {});
    ground->SetRotation({0.0, slope, 0.0});
    const Vector3 normal(std::sin(slope), 0.0, std::cos(slope));
    const Vector3 downhill(std::cos(slope), 0.0, -std::sin(slope));
    // A flat box: tall ones rock on their edges and lose part of their friction.
    const double height = 0.25;
    Body* box = AddBox(*world, {1.0, 1.0, height}, 2.0, normal * (0.5 + height * 0.5) - downhill * 10.0);
    box->SetRotation({0.0, slope, 0.0});
    box->groundFriction = friction;
    StartRun(*world);
    const Vector3 start = box->position;
    std::vector<double> times;
    std::vector<double> distances;
    SlopeRun run;
    double lateStart = 0.0;
    for (int32_t i = 1; i < world->stepCount; ++i)
    {
        world->Step();
        const double s = Dot(box->position - start, downhill);
        if (i == world->stepCount - 1 - static_cast<int32_t>(std::lround(5.0 / world->timeStep)))
            lateStart = s;
        run.fastest = std::max(run.fastest, Dot(box->velocity, downhill));
        run.lifted = std::max(run.lifted, std::fabs(Dot(box->position - start, normal)));
        if (world->time >= 0.5)
        {
            times.push_back(world->time);
            distances.push_back(s);
        }
        run.moved = s;
    }
    run.acceleration = FittedAcceleration(times, distances);
    run.creep = (run.moved - lateStart) / 5.0;
    return run;
}

TEST(ConstraintPassTest, BoxSlidesDownASlopeWithCoulombFriction)
{
    const double slope = 20.0 * Pi / 180.0;
    const double g = 9.80665;
    for (const double friction : {0.2, 0.1})
    {
        const SlopeRun run = RunOnSlope(friction, slope, 2.5);
        const double expected = g * (std::sin(slope) - friction * std::cos(slope));
        EXPECT_NEAR(run.acceleration / expected, 1.0, 0.02) << friction;
        EXPECT_LT(run.lifted, 2e-3);
    }
}

/// Above tan θ friction holds the box against gravity's pull along the slope: it stands still.
TEST(ConstraintPassTest, FrictionAboveTheSlopeHoldsTheBoxBack)
{
    const double slope = 20.0 * Pi / 180.0;
    const SlopeRun run = RunOnSlope(0.5, slope, 10.0);
    // Frictionless it would reach 34 m/s and slide 170 m.
    EXPECT_LT(std::fabs(run.creep), 1e-3);
    EXPECT_LT(run.fastest, 0.01);
    EXPECT_LT(run.lifted, 1e-3);
}

TEST(ConstraintPassTest, SlidingBoxStopsAfterTheCoulombDistance)
{
    const double g = 9.80665;
    const double speed = 5.0;
    for (const double friction : {0.2, 0.5, 0.78})
    {
        Ptr<Simulation> world = MakeWorld(0.005, 4.0);
        AddFixedFloor(*world);
        Body* box = AddBox(*world, {1.0, 1.0, 0.25}, 3.0, {0.0, 0.0, 0.125});
        box->groundFriction = friction;
        // Along a tangent axis of the contact basis of the floor's normal.
        box->SetVelocity({speed, 0.0, 0.0});
        StartRun(*world);
        StepWorld(*world, world->stepCount - 201);
        const double stopped = box->position.x;
        StepWorld(*world, 200);
        const double expected = speed * speed / (2.0 * friction * g);
        EXPECT_NEAR(box->position.x / expected, 1.0, 0.03) << friction;
        EXPECT_NEAR(box->position.x, stopped, 1e-3) << friction;
    }
}

/// Three 1 m boxes of 1 kg stacked on the floor, each shifted sideways by offset from the one below.
/// The stack stands while the centre of mass of the boxes above any box lies over it (up to 1/3 m
/// each) and falls when it does not.
TEST(ConstraintPassTest, AStackOfBoxesStandsWhileBalanced)
{
    struct Case
    {
        double offset; ///< m
        bool stands;
    };
    for (const Case c : {Case{0.0, true}, Case{0.3, true}, Case{0.4, false}})
    {
        Ptr<Simulation> world = MakeWorld(0.005, 10.0);
        AddFixedFloor(*world);
        Body* boxes[3];
        for (int32_t i = 0; i < 3; ++i)
            boxes[i] = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {c.offset * i, 0.0, 0.5 + i});
        StartRun(*world);
        double shifted = 0.0; // furthest the top box moved from its place (m)
        for (int32_t k = 1; k < world->stepCount; ++k)
        {
            world->Step();
            shifted = std::max(shifted, Length(boxes[2]->position - Vector3(2.0 * c.offset, 0.0, 2.5)));
        }
        if (c.stands)
            EXPECT_LT(shifted, 5e-3) << c.offset;
        else
            EXPECT_LT(boxes[2]->position.z, 1.5) << c.offset;
        // Never into the floor.
        for (Body* box : boxes)
            EXPECT_GT(box->position.z, 0.5 - 1e-3) << c.offset;
    }
}

TEST(ConstraintPassTest, PendulumOnABallJointKeepsItsPeriod)
{
    const double length = 1.0; // pivot to centre of mass (m)
    const double side = 0.2;
    const double mass = 1.5;
    const double start = 0.05; // rad
    Ptr<Simulation> world = MakeWorld(0.005, 12.0);
    const Vector3 pivot(0.0, 0.0, 5.0);
    Body* bob = AddBox(*world, {side, side, side}, mass,
                       pivot + Vector3(std::sin(start), 0.0, -std::cos(start)) * length);
    bob->SetRotation({0.0, -start, 0.0});
    JointHolder* holder = AddJointHolder(*world);
    StartRun(*world);
    JointRecord ball(JointKind::Ball);
    ball.bodyA = bob;
    ball.SetAnchors(pivot);
    ASSERT_TRUE(holder->joints.Append(ball));

    // Small-angle period of the compound pendulum.
    const double pivotInertia = mass * side * side / 6.0 + mass * length * length;
    const double period = 2.0 * Pi * std::sqrt(pivotInertia / (mass * world->gravity * length));
    std::vector<double> crossings;
    double previous = bob->position.x;
    double largestGap = 0.0;
    for (int32_t i = 1; i < world->stepCount; ++i)
    {
        world->Step();
        const double x = bob->position.x;
        if (previous > 0.0 && x <= 0.0)
            crossings.push_back(world->time - world->timeStep * x / (x - previous));
        previous = x;
        const Vector3 anchor = bob->position + bob->rotation * ball.anchorA;
        largestGap = std::max(largestGap, Length(anchor - pivot));
    }
    ASSERT_GE(crossings.size(), 6u);
    for (size_t k = 1; k <= 5; ++k)
        EXPECT_NEAR((crossings[k] - crossings[k - 1]) / period, 1.0, 0.01) << k;
    EXPECT_LT(largestGap, 1e-3);
}

TEST(ConstraintPassTest, HingeStopsAtItsLimit)
{
    struct Case
    {
        double lower;
        double upper;
        double held; ///< angle the hinge comes to rest at (rad)
    };
    for (const Case c : {Case{-NoLimit, 0.5, 0.5}, Case{-0.5, -0.5, -0.5}, Case{-0.4, 0.3, 0.3}})
    {
        Ptr<Simulation> world = MakeWorld(0.005, 4.0);
        // A bar along x hinged at its end about y to a point in space; gravity turns it down.
        const Vector3 hingePoint(0.0, 0.0, 5.0);
        Body* bar = AddBox(*world, {1.0, 0.2, 0.2}, 2.0, hingePoint + Vector3(0.5, 0.0, 0.0));
        JointHolder* holder = AddJointHolder(*world);
        StartRun(*world);
        JointRecord hinge(JointKind::Hinge);
        hinge.bodyA = bar;
        hinge.SetAnchors(hingePoint);
        hinge.SetAxis(UnitY);
        hinge.SetLimit(c.lower, c.upper);
        ASSERT_TRUE(holder->joints.Append(hinge));
        for (int32_t i = 1; i < world->stepCount; ++i)
        {
            world->Step();
            if (c.lower != c.upper)
            {
                EXPECT_LT(hinge.HingeJointAngle(), c.upper + 0.05);
            }
        }
        EXPECT_NEAR(hinge.HingeJointAngle(), c.held, 0.01) << c.upper;
        EXPECT_LT(Length(bar->angularVelocity), 0.01);
        const Vector3 anchor = bar->position + bar->rotation * hinge.anchorA;
        EXPECT_LT(Length(anchor - hingePoint), 2e-3);
        // The bar turns about the hinge axis only.
        EXPECT_NEAR(Dot(bar->rotation * hinge.axisA, UnitY), 1.0, 1e-4);
    }
}

TEST(ConstraintPassTest, CollidingBoxesPushEachOtherApart)
{
    Ptr<Simulation> world = MakeWorld(0.005, 1.0);
    world->gravity = 0.0;
    Body* left = AddBox(*world, {1.0, 1.0, 1.0}, 2.0, {-0.495, 0.0, 5.0});
    Body* right = AddBox(*world, {1.0, 1.0, 1.0}, 3.0, {0.495, 0.1, 5.0});
    left->SetVelocity({1.0, 0.0, 0.0});
    right->SetVelocity({-1.0, 0.0, 0.0});
    StartRun(*world);
    const Vector3 momentum = left->velocity * 2.0 + right->velocity * 3.0;
    world->Step();
    const Vector3 after = left->velocity * 2.0 + right->velocity * 3.0;
    EXPECT_NEAR(Length(after - momentum), 0.0, 1e-9);
    // Approaching at 2 m/s with restitution 0.1: they part at 0.2 m/s.
    EXPECT_NEAR(right->velocity.x - left->velocity.x, 0.2, 0.02);
    StepWorld(*world, world->stepCount - 2);
    EXPECT_GT(right->position.x - left->position.x, 1.0);
    // Logged once per step of contact, as the pair of bodies.
    ASSERT_GE(world->interactions.count, 1);
    EXPECT_EQ(world->interactions[0].a, left);
    EXPECT_EQ(world->interactions[0].b, right);
    EXPECT_EQ(world->interactions[0].time, world->timeStep);
}

/// Two overlapping boxes approaching each other, both over the ground plane.
struct PairScene
{
    PairScene()
    {
        world->gravity = 0.0;
        a = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {-0.49, 0.0, 0.499});
        b = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.49, 0.0, 0.499});
        a->SetVelocity({1.0, 0.0, -0.1});
        b->SetVelocity({-1.0, 0.0, -0.1});
    }

    /// Contacts of the step between the two boxes, and with the ground.
    void Collect(int32_t& pairContacts, int32_t& groundContacts)
    {
        StartRun(*world);
        world->stepIndex = 1;
        world->time = world->timeStep;
        ConstraintPass::Collect(*world, list);
        pairContacts = 0;
        groundContacts = 0;
        for (const JointRecord& record : list)
        {
            if (record.bodyB)
                ++pairContacts;
            else
                ++groundContacts;
        }
    }

    Ptr<Simulation> world = MakeWorld();
    Body* a = nullptr;
    Body* b = nullptr;
    Array<JointRecord> list;
};

TEST(ConstraintPassTest, PairsMeetOnlyWhenOneCollidesAndNotExcluded)
{
    struct Case
    {
        BodyFlags flagsA;
        BodyFlags flagsB;
        bool excluded;
        bool meet;
    };
    const Case cases[] = {
        {BodyFlags::Collides, BodyFlags::Collides, false, true},
        {BodyFlags::Collides, BodyFlags::None, false, true},
        {BodyFlags::None, BodyFlags::None, false, false}, // crash bodies meet in the impact pass
        {BodyFlags::Collides, BodyFlags::Collides, true, false},
    };
    for (const Case& c : cases)
    {
        PairScene scene;
        scene.a->flags = c.flagsA;
        scene.b->flags = c.flagsB;
        if (c.excluded)
            scene.world->AddNoContactPair({scene.b, scene.a});
        int32_t pairContacts = 0;
        int32_t groundContacts = 0;
        scene.Collect(pairContacts, groundContacts);
        EXPECT_EQ(pairContacts > 0, c.meet);
        EXPECT_GT(groundContacts, 0);
        EXPECT_EQ(scene.world->interactions.count, c.meet ? 1 : 0);
    }
}

TEST(ConstraintPassTest, CoefficientsCombineAsTheWorldSays)
{
    struct Case
    {
        double pairFrictionA;
        double pairFrictionB;
        double groundFrictionA;
        double pairFriction;   ///< expected between the boxes
        double groundFriction; ///< expected for a against the ground
    };
    const Case cases[] = {
        {0.3, 0.6, 0.5, 0.3, 0.5},
        {2.0, UnsetValue, 0.9, 2.0, 0.78}, // one set value may exceed the world's; the ground is capped
        {UnsetValue, UnsetValue, UnsetValue, 1.0, 0.78},
    };
    for (const Case& c : cases)
    {
        PairScene scene;
        scene.a->pairFriction = c.pairFrictionA;
        scene.b->pairFriction = c.pairFrictionB;
        scene.a->groundFriction = c.groundFrictionA;
        scene.a->groundRestitution = UnsetValue;
        scene.a->pairRestitution = 0.4;
        scene.b->pairRestitution = 0.3;
        int32_t pairContacts = 0;
        int32_t groundContacts = 0;
        scene.Collect(pairContacts, groundContacts);
        ASSERT_GT(pairContacts, 0);
        for (const JointRecord& record : scene.list)
        {
            if (record.bodyB)
            {
                EXPECT_EQ(record.friction, c.pairFriction);
                EXPECT_EQ(record.restitution, 0.3);
            }
            else if (record.bodyA.get() == scene.a)
            {
                EXPECT_EQ(record.friction, c.groundFriction);
                EXPECT_EQ(record.restitution, scene.world->restitution);
            }
        }
    }
}

TEST(ConstraintPassTest, InteractionsAreLoggedOncePerPairAndStepWithinTheRun)
{
    PairScene scene;
    int32_t pairContacts = 0;
    int32_t groundContacts = 0;
    scene.Collect(pairContacts, groundContacts);
    ConstraintPass::Collect(*scene.world, scene.list);
    EXPECT_EQ(scene.world->interactions.count, 1);
    // Beyond the end of the run nothing is logged.
    scene.world->time = scene.world->endTime + scene.world->timeStep;
    ConstraintPass::Collect(*scene.world, scene.list);
    EXPECT_EQ(scene.world->interactions.count, 1);
    // After a rewind the log holds later entries: an earlier one goes in front of them, and a pair
    // already logged from there on is not logged again.
    scene.world->time = 0.0;
    scene.world->interactions[0] = {scene.a, scene.world.get(), 1.0};
    ConstraintPass::Collect(*scene.world, scene.list);
    ASSERT_EQ(scene.world->interactions.count, 2);
    EXPECT_EQ(scene.world->interactions[0].time, 0.0);
    EXPECT_EQ(scene.world->interactions[0].b, scene.b);
    scene.world->interactions[1] = {scene.b, scene.a, 1.0};
    scene.world->interactions.EraseAt(0);
    ConstraintPass::Collect(*scene.world, scene.list);
    EXPECT_EQ(scene.world->interactions.count, 1);
}

TEST(ConstraintPassTest, EachBodyOnTheGroundIsAnIslandOfItsOwn)
{
    // Two boxes sinking into the ground far apart: two islands, each solved with its own contacts.
    Ptr<Simulation> world = MakeWorld();
    Body* a = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.499});
    Body* b = AddBox(*world, {1.0, 1.0, 1.0}, 4.0, {5.0, 0.0, 0.499});
    Body* floating = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 5.0, 3.0});
    for (Body* body : {a, b, floating})
        body->SetVelocity({0.0, 0.0, -0.5});
    StartRun(*world);
    world->stepIndex = 1;
    world->time = world->timeStep;
    Array<JointRecord> list;
    ConstraintPass::Collect(*world, list);
    ConstraintPass::SolveIslands(*world, list);
    for (const JointRecord& record : list)
        EXPECT_EQ(record.used, 1);
    // Each box alone in its island: the first body of its island.
    EXPECT_EQ(a->islandMark, 1);
    EXPECT_EQ(b->islandMark, 1);
    // Each bounces at its ground restitution times its approach of 0.5 m/s, faster than the 5 mm/s
    // its 1 mm overlap asks for.
    for (Body* body : {a, b})
    {
        const Vector3 after = body->velocity + body->force * (world->timeStep / body->mass.mass);
        EXPECT_NEAR(after.z, body->groundRestitution * 0.5, 1e-3);
    }
    EXPECT_EQ(floating->force, Vector3());
}

/// Velocity (m/s) after one step of a 1 kg box caught in a shallow frictionless wedge: two contacts
/// 0.1 m apart whose normals lean 0.02 rad off opposite directions, each 1 cm deep. Rigid rows would
/// squeeze it out at their correction speed over the lean (2.5 m/s). The wedge is a box of mass
/// wedgeMass, or immovable for 0.
Vector3 WedgedPartVelocity(double wedgeMass)
{
    Ptr<Simulation> world = MakeWorld();
    Body* part = AddBox(*world, {0.1, 0.1, 0.1}, 1.0, {0.0, 0.0, 5.0});
    Body* wedge = wedgeMass > 0.0 ? AddBox(*world, {1.0, 1.0, 1.0}, wedgeMass, {0.0, 0.0, 5.6}) : nullptr;
    const double lean = 0.02;
    JointRecord contacts[2] = {JointRecord(JointKind::Contact), JointRecord(JointKind::Contact)};
    for (int32_t side = 0; side < 2; ++side)
    {
        const double x = side == 0 ? -1.0 : 1.0;
        JointRecord& contact = contacts[side];
        contact.bodyA = part;
        contact.bodyB = wedge;
        contact.point = part->position + Vector3(0.05 * x, 0.0, 0.0);
        contact.normal = Normalize(Vector3(-x, 0.0, lean));
        contact.depth = 0.01;
        contact.restitution = 0.0;
        contact.friction = 0.0;
    }
    Body* bodies[] = {part, wedge};
    JointRecord* constraints[] = {&contacts[0], &contacts[1]};
    EXPECT_TRUE(ConstraintPass::SolveIsland(*world, bodies, wedge ? 2 : 1, constraints, 2));
    return part->velocity + part->force * (world->timeStep / part->mass.mass);
}

TEST(ConstraintPassTest, APartWedgedInAHeavyBodyMovesAsInAnImmovableOne)
{
    // A wedge a thousand or a hundred thousand times heavier than the part barely moves: the part
    // comes out of it as out of an immovable one, not squeezed out faster because the wedge is heavy.
    const Vector3 immovable = WedgedPartVelocity(0.0);
    EXPECT_GT(immovable.z, 0.0);
    for (const double mass : {1.0e3, 1.0e5})
    {
        const Vector3 v = WedgedPartVelocity(mass);
        EXPECT_NEAR(v.z, immovable.z, 0.01 * std::fabs(immovable.z)) << mass << " kg";
        EXPECT_NEAR(Length(v - immovable), 0.0, 0.01 * Length(immovable)) << mass << " kg";
    }
}

TEST(ConstraintPassTest, AFailedSolveAddsNoForce)
{
    // A massless body joined at its centre: the island's system is all zero and cannot be solved.
    Ptr<Simulation> world = MakeWorld();
    Ptr<Body> body = new Body(world.get());
    body->position = {0.0, 0.0, 5.0};
    body->UpdateDerived();
    body->force = {1.0, 2.0, 3.0};
    JointRecord ball(JointKind::Ball);
    ball.bodyA = body;
    ball.SetAnchors(body->position);
    Body* bodies[] = {body.get()};
    JointRecord* constraints[] = {&ball};
    EXPECT_FALSE(ConstraintPass::SolveIsland(*world, bodies, 1, constraints, 1));
    EXPECT_EQ(body->force, Vector3(1.0, 2.0, 3.0));
    EXPECT_EQ(body->torque, Vector3());
}

TEST(ConstraintPassTest, SteadyStateKeepsThePoolsInPlace)
{
    Ptr<Simulation> world = MakeWorld(0.005, 3.0);
    AddFixedFloor(*world);
    for (int32_t i = 0; i < 4; ++i)
        AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.3 * i, 0.5 + i});
    StartRun(*world);
    StepWorld(*world, 200);
    const double* scratch = Simulation::solverScratch->data;
    const int32_t* indices = Simulation::islandIndices->data;
    const JointRecord* constraints = Simulation::stepConstraints->data;
    const int32_t capacity = Simulation::stepConstraints->capacity;
    StepWorld(*world, 200);
    EXPECT_EQ(Simulation::solverScratch->data, scratch);
    EXPECT_EQ(Simulation::islandIndices->data, indices);
    EXPECT_EQ(Simulation::stepConstraints->data, constraints);
    EXPECT_EQ(Simulation::stepConstraints->capacity, capacity);
    // Between steps the list holds no references to bodies.
    EXPECT_EQ(Simulation::stepConstraints->count, 0);
}

/// A pile of 30 boxes of 1 kg dropped in three tilted layers onto the floor, so that they land on
/// each other and slide off.
void BuildBoxPile(Simulation& world)
{
    AddFixedFloor(world);
    for (int32_t i = 0; i < 30; ++i)
    {
        const int32_t layer = i / 10;
        const Vector3 position((i % 5) * 1.1 - 2.2 + 0.3 * layer, ((i / 5) % 2) * 1.1 - 0.55 + 0.2 * layer,
                               0.55 + layer * 1.2);
        Body* box = AddBox(world, {1.0, 1.0, 1.0}, 1.0, position);
        box->SetRotation({0.1 * std::sin(i * 1.3), 0.1 * std::cos(i * 0.7), 0.3 * i});
    }
}

/// What the sampled islands of a run showed: how many settled, and how many friction rows the linked
/// solve alone and the pass's solve leave beyond 1 % of the island's largest force over μ times the
/// final normal force.
struct IslandTally
{
    int islands = 0;
    int settled = 0;
    int bothSettled = 0; ///< settled by the reduced and the whole system's solve alike
    int fullSettled = 0; ///< settled by the whole system's solve
    long frictionRows = 0;
    long linkedOver = 0;
    int compared = 0;
    long solvedOver = 0;
};

/// Steps the world `steps` times; before every `stride`-th step each island the constraint pass is
/// about to solve is assembled and solved as it does, and the result is checked by itself.
void CheckIslandsOfRun(Simulation& world, int32_t steps, int32_t stride, IslandTally& tally)
{
    Array<JointRecord> list;
    for (int32_t k = 0; k < steps; ++k)
    {
        if (k % stride != 0)
        {
            world.Step();
            continue;
        }
        ConstraintPass::Collect(world, list);
        ConstraintPass::ForEachIsland(
            world, list,
            [&](Body* const* bodies, int32_t n, JointRecord* const* constraints, int32_t c)
            {
                ConstraintPass::IslandSystem system;
                if (!ConstraintPass::AssembleIsland(world, bodies, n, constraints, c, system))
                    return;
                CoulombProblem p{system.rows,  system.matrix,
                                 system.rhs,   system.lower,
                                 system.upper, std::vector<int>(system.links.begin(), system.links.end())};
                const int m = p.m;
                std::vector<double> x(m), w(m), scratch(CoulombLCPScratchSize(m));
                std::vector<int> ints(CoulombLCPIntScratchSize(m));
                MatrixView K(system.matrix.data(), m, m);
                CoulombSolveReport report;
                ASSERT_TRUE(SolveCoulombLCP(K, p.b.data(), p.lo.data(), p.hi.data(), p.links.data(),
                                            system.nub, x.data(), w.data(), scratch.data(), scratch.size(),
                                            ints.data(), ints.size(), &report))
                    << "time " << world.time;
                // Friction within μ N always; every condition where the passes settled.
                EXPECT_EQ(FrictionRowsOver(p, x, 1e-9), 0) << "time " << world.time;
                if (report.settled)
                {
                    EXPECT_TRUE(MeetsCoulombConditions(p, x))
                        << "time " << world.time << ", " << m << " rows";
                }

                EXPECT_FALSE(report.fellBack) << "time " << world.time;

                // The whole system pivoted (no rows eliminated): where both settle, the same forces
                // to the solver's rounding (K is positive definite: with the final bounds fixed, the
                // solution is unique).
                std::vector<double> xFull(m), wFull(m);
                CoulombSolveReport fullReport;
                ASSERT_TRUE(SolveCoulombLCP(K, p.b.data(), p.lo.data(), p.hi.data(), p.links.data(),
                                            system.nub, xFull.data(), wFull.data(), scratch.data(),
                                            scratch.size(), ints.data(), ints.size(), &fullReport,
                                            CoulombPassLimit, CoulombMethod::Full));
                tally.fullSettled += fullReport.settled ? 1 : 0;
                if (report.settled && fullReport.settled)
                {
                    const double scale =
                        *std::max_element(xFull.begin(), xFull.end(),
                                          [](double a, double b) { return std::fabs(a) < std::fabs(b); });
                    for (int i = 0; i < m; ++i)
                        ASSERT_NEAR(x[i], xFull[i], 1e-7 * std::fabs(scale))
                            << "row " << i << " of " << m << ", time " << world.time;
                    ++tally.bothSettled;
                }

                // The linked solve alone: the whole system's first pass, and the tally.
                std::vector<double> k2 = p.K, b2 = p.b, lo2 = p.lo, hi2 = p.hi, x2(m), w2(m);
                std::vector<int> links2 = p.links;
                std::vector<double> scratch2(BoxedLCPScratchSize(m));
                MatrixView K2(k2.data(), m, m);
                ASSERT_TRUE(SolveBoxedLCP(K2, x2.data(), b2.data(), w2.data(), lo2.data(), hi2.data(),
                                          links2.data(), system.nub, scratch2.data(), scratch2.size()));
                if (fullReport.passes == 1 && fullReport.settled)
                {
                    EXPECT_EQ(xFull, x2) << "time " << world.time;
                }
                ++tally.islands;
                tally.settled += report.settled ? 1 : 0;
                tally.frictionRows +=
                    std::count_if(p.links.begin(), p.links.end(), [](int l) { return l >= 0; });
                tally.linkedOver += FrictionRowsOver(p, x2, 0.01);
                tally.solvedOver += FrictionRowsOver(p, x, 0.01);
            });
        list.Resize(0, false);
        world.Step();
    }
}

/// Real islands as the constraint pass builds them: a pedestrian falling and hit by a car, a box pile
/// and test 6's world (two cars and the pedestrian, recomputed in full so that its islands are built
/// here). Every island's solution keeps each friction force within μ times its final normal force;
/// where the passes settled it meets every condition.
TEST(ConstraintPassTest, FrictionOfRealIslandsStaysWithinMuTimesTheFinalNormalForce)
{
    struct Case
    {
        std::string name;
        std::function<void(Simulation&)> build;
        int32_t steps;
        int32_t stride;
    };
    const Case cases[] = {
        {"pedestrian hit by a braking car (9.10)",
         [](Simulation& world) { BuildCrashSubScene(world, nullptr, 9, ModuleDirectory(), nullptr); }, 300,
         3},
        {"box pile", [](Simulation& world) { BuildBoxPile(world); }, 60, 3},
        {"test 6",
         [](Simulation& world)
         {
             BuildRecomputeScene(world, ModuleDirectory(), RecomputeInputs());
             world.incremental = false;
         },
         500, 5},
    };
    long linkedOver = 0;
    int compared = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Simulation> world = MakeWorld();
        c.build(*world);
        world->Rewind(0.0);
        IslandTally tally;
        CheckIslandsOfRun(*world, c.steps, c.stride, tally);
        std::printf(
            "%s: %d of %d sampled islands settled (the whole system's solve: %d, both: %d); friction "
            "rows over mu N by 1 %% of the largest force: %ld of %ld after the linked solve alone, %ld "
            "after the pass's solve\n",
            c.name.c_str(), tally.settled, tally.islands, tally.fullSettled, tally.bothSettled,
            tally.linkedOver, tally.frictionRows, tally.solvedOver);
        EXPECT_GT(tally.islands, 10);
        EXPECT_EQ(tally.solvedOver, 0);
        linkedOver += tally.linkedOver;
        compared += tally.bothSettled;
    }
    // The worlds exercise the fault: the linked solve alone leaves friction beyond μ N.
    EXPECT_GT(linkedOver, 0);
    // And the two methods were compared on real islands.
    EXPECT_GT(compared, 10);
}

/// Kinetic plus potential energy (J, heights above z = 0) of the movable bodies at record k.
double MechanicalEnergy(const Simulation& world, int32_t k)
{
    double energy = 0.0;
    for (const Ptr<Body>& body : world.bodies)
    {
        if (!body || body->Is(BodyFlags::Fixed) || k >= body->history.count || !(body->mass.mass > 0.0))
            continue;
        const BodyState& state = body->history[k];
        const Vector3 spin = TransposeMultiply(QuatToMatrix3(state.orientation), state.angularVelocity);
        energy += 0.5 * body->mass.mass * Dot(state.velocity, state.velocity) +
                  0.5 * Dot(spin, body->mass.inertia * spin) +
                  body->mass.mass * world.gravity * state.position.z;
    }
    return energy;
}

/// A braking car into a standing pedestrian, at speeds and headings where the figure was once
/// squeezed between the car's faces and thrown a hundred kilometres and more: at no step do the
/// bodies hold more energy than the car's motion and everybody's height gave them at the start.
TEST(ConstraintPassTest, ACarIntoAFigureNeverGainsEnergy)
{
    struct Case
    {
        const char* scene;
        bool setSpeed;
        double speed;
        bool setHeading;
        double heading;
    };
    const Case cases[] = {{"9.14", false, 0.0, false, 0.0}, {"9.14", true, 68.4, false, 0.0},
                          {"9.14", true, 69.3, false, 0.0}, {"9.14", true, 70.1, false, 0.0},
                          {"9.14", true, 74.8, false, 0.0}, {"9.10", false, 0.0, true, -0.0003}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.scene) + " at " + std::to_string(c.speed) + " km/h, turned " +
                     std::to_string(c.heading) + " deg");
        RunInputs inputs;
        inputs.setSpeed = c.setSpeed;
        inputs.speed = c.speed;
        inputs.setHeading = c.setHeading;
        inputs.heading = c.heading;
        BatchRun run(*FindScene(c.scene), inputs);
        std::string error;
        ASSERT_TRUE(run.Build(ModuleDirectory(), error)) << error;
        ASSERT_TRUE(run.world);
        run.Compute({});
        ASSERT_TRUE(run.dataError.empty()) << run.dataError;
        const Simulation& world = *run.world;
        const double start = MechanicalEnergy(world, 0);
        // Pushing overlaps apart may give every body at most the contacts' correction speed.
        double correction = 0.0;
        for (const Ptr<Body>& body : world.bodies)
            if (body && !body->Is(BodyFlags::Fixed))
                correction +=
                    0.5 * body->mass.mass * JointRecord::MaxCorrectionSpeed * JointRecord::MaxCorrectionSpeed;
        double most = start;
        for (int32_t k = 1; k <= run.LastStep(); ++k)
            most = std::max(most, MechanicalEnergy(world, k));
        EXPECT_LE(most, start + correction);
    }
}

} // namespace
