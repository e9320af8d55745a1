#include "body/Body.h"
#include "sim/Simulation.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

double RelativeError(double actual, double expected)
{
    // The floor keeps an expected value of 0 from dividing by zero: 0 against 0 gives 0, and an
    // actual value of ordinary size gives a huge error.
    return std::fabs(actual - expected) / std::max(std::fabs(expected), 1e-300);
}

// The velocities come from the record, so both sides of the impulse can be had after the step; the
// masses are read from the live bodies and must not be altered in between.
Vector3 Momentum(const ImpactRecord& record, bool after)
{
    const double ma = record.a->mass.mass;
    const double mb = record.b->mass.mass;
    return after ? record.aVelocityAfter * ma + record.bVelocityAfter * mb
                 : record.aVelocityBefore * ma + record.bVelocityBefore * mb;
}

/// Steps until the first impact is recorded; the step count it took, or -1.
int32_t StepToFirstImpact(Simulation& world)
{
    // Counted from a freshly started run, whose record 0 is the start, n is also the index of the
    // history record that the impact step wrote.
    for (int32_t n = 1; n < world.stepCount; ++n)
    {
        world.Step();
        if (world.impacts.count > 0)
            return n;
    }
    return -1;
}

/// Kinetic energy the record's impulse removed from both bodies, translation and rotation (J).
double EnergyLost(const ImpactRecord& record)
{
    const Body& a = *record.a;
    const Body& b = *record.b;
    return (a.Energy(record.aVelocityBefore, record.aSpinBefore) -
            a.Energy(record.aVelocityAfter, record.aSpinAfter)) +
           (b.Energy(record.bVelocityBefore, record.bSpinBefore) -
            b.Energy(record.bVelocityAfter, record.bSpinAfter));
}

/// ½ m EES² of each body of the record (J).
double EquivalentEnergyA(const ImpactRecord& record)
{
    return 0.5 * record.a->mass.mass * record.eesA * record.eesA;
}
double EquivalentEnergyB(const ImpactRecord& record)
{
    return 0.5 * record.b->mass.mass * record.eesB * record.eesB;
}

} // namespace

TEST(ImpactPassTest, HeadOnCrashGivesOneImpulseAfterTheContactWindow)
{
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    Simulation& world = *scene.world;
    StartRun(world);
    const int32_t n = StepToFirstImpact(world);
    ASSERT_GT(n, 0);
    ASSERT_EQ(world.impacts.count, 1);
    const ImpactRecord& record = world.impacts[0];
    EXPECT_EQ(record.a.get(), scene.a);
    EXPECT_EQ(record.b.get(), scene.b);

    // The fronts meet at 0.202 s; the bodies run into each other for the window before the impulse.
    EXPECT_NEAR(record.contactStart, 0.202, 0.01 * world.timeStep);
    // The window runs out between two steps and the impulse waits for the next one, so the delay
    // is at least the window but less than one step more. The 1e-12 absorbs rounding.
    EXPECT_GE(record.time - record.contactStart, world.contactWindow - 1e-12);
    EXPECT_LT(record.time - record.contactStart, world.contactWindow + world.timeStep);
    EXPECT_TRUE(world.contactPairs.count == 0) << "the pair leaves contactPairs with its impact";
    const BodyState& lastBefore = scene.a->history[n - 1];
    EXPECT_EQ(lastBefore.velocity, Vector3(5.0, 0.0, 0.0)) << "no push before the window has passed";

    // Momentum through the impulse, and the record against the live bodies.
    const Vector3 p0 = Momentum(record, false);
    const Vector3 p1 = Momentum(record, true);
    // The bodies run head-on, so their momenta work against each other and p0 is a poor scale for
    // the error. A fixed 5000 is used instead, the momentum of 1000 kg at 5 m/s.
    EXPECT_LT(Length(p1 - p0), 1e-9 * Length(Vector3(5000.0, 0.0, 0.0)));
    EXPECT_EQ(record.aVelocityBefore, Vector3(5.0, 0.0, 0.0));
    EXPECT_EQ(record.bVelocityBefore, Vector3(-5.0, 0.0, 0.0));
    EXPECT_EQ(record.aVelocityAfter, scene.a->history[n].velocity);
    EXPECT_EQ(record.bVelocityAfter, scene.b->history[n].velocity);

    // A central hit: the closing speed along the normal is reversed and scaled by the restitution.
    const Vector3 normal = Normalize(record.normal);
    EXPECT_LT(normal.x, -0.999) << "from b towards a, which comes from the left";
    // Negative while the bodies approach, because the normal points towards a: (10, 0, 0) along
    // (-1, 0, 0) gives -10. After the hit it must be 10 times the restitution, now positive.
    const double closingBefore = Dot(record.aVelocityBefore - record.bVelocityBefore, normal);
    const double closingAfter = Dot(record.aVelocityAfter - record.bVelocityAfter, normal);
    EXPECT_LT(RelativeError(closingAfter, -world.restitution * closingBefore), 1e-9);
    EXPECT_EQ(record.closingVelocity, Vector3(10.0, 0.0, 0.0));
    EXPECT_EQ(record.restitution, world.restitution);
    EXPECT_EQ(record.friction, world.pairFriction);
    // The applied impulse may fall short of stickImpulse but not exceed it. Squared lengths need
    // no root, and the factor leaves room for rounding where both are equal.
    EXPECT_LE(Dot(record.impulse, record.impulse),
              Dot(record.stickImpulse, record.stickImpulse) * (1 + 1e-12));

    // Crush: the overlap is shared between both bodies, and the speeds carry the energy lost.
    EXPECT_GT(record.crushDepthA, 0.0);
    EXPECT_GT(record.crushDepthB, 0.0);
    // Front of a minus front of b, each half a metre from its centre, taken from the positions
    // after the impact step; positive while the boxes overlap.
    const double overlap = (scene.a->position.x + 0.5) - (scene.b->position.x - 0.5);
    EXPECT_NEAR(record.crushDepthA + record.crushDepthB, overlap, 0.1);
    const double ma = scene.a->mass.mass;
    const double mb = scene.b->mass.mass;
    const double lost = 0.5 * ma *
                            (Dot(record.aVelocityBefore, record.aVelocityBefore) -
                             Dot(record.aVelocityAfter, record.aVelocityAfter)) +
                        0.5 * mb *
                            (Dot(record.bVelocityBefore, record.bVelocityBefore) -
                             Dot(record.bVelocityAfter, record.bVelocityAfter));
    // The loss in a central hit is half the reduced mass times (1 - e * e) times the closing speed
    // squared, here 10 * 10 = 100. Two bodies of 1000 kg have a reduced mass of 500 kg, so e = 0.5
    // would lose 18750 J.
    const double reduced = ma * mb / (ma + mb);
    const double e = world.restitution;
    EXPECT_LT(RelativeError(lost, 0.5 * reduced * (1.0 - e * e) * 100.0), 1e-9);
    // Each ees value is the speed at which that body alone would carry its share of the loss as
    // kinetic energy, so the two energies add up to the whole.
    const double equivalent = 0.5 * ma * record.eesA * record.eesA + 0.5 * mb * record.eesB * record.eesB;
    EXPECT_LT(RelativeError(equivalent, lost), 1e-9);
    // The ratio of the two energies equals the ratio of the crush depths, multiplied out crosswise
    // so that nothing is divided by a depth.
    EXPECT_LT(RelativeError(ma * record.eesA * record.eesA * record.crushDepthB,
                            mb * record.eesB * record.eesB * record.crushDepthA),
              1e-9)
        << "shares in proportion to the crush depths";

    // No second impact: the bodies part.
    StepWorld(world, world.stepCount - 1 - n);
    EXPECT_EQ(world.impacts.count, 1);
    // The body a is on the left, so a smaller x velocity than that of b means the gap keeps
    // growing.
    EXPECT_LT(scene.a->velocity.x, scene.b->velocity.x);
}

TEST(ImpactPassTest, EnergyEquivalentSpeedsCarryTheWholeLossInProportionToTheCrush)
{
    // A body whose face is hit by a smaller face is not crushed at the contact point (every crossing
    // lies on its face, which stands at an exact coordinate): the other takes the whole loss.
    struct Box
    {
        Vector3 size;
        double mass;
        Vector3 position, velocity;
    };
    const Vector3 smallBox(1.0, 0.6, 0.6);
    const Vector3 cube(1.0, 1.0, 1.0);
    const struct
    {
        const char* what;
        Box a, b;
        bool crushedA, crushedB;
    } rows[] = {
        {"a 1 x 0.6 x 0.6 m box into a 1 m cube's face",
         {smallBox, 800.0, {-1.5, 0.0, 10.0}, {10.0, 0.0, 0.0}},
         {cube, 800.0, {1.0, 0.0, 10.0}, {}},
         true,
         false},
        {"the same box into a cube that is a",
         {cube, 2000.0, {-1.0, 0.0, 10.0}, {}},
         {smallBox, 500.0, {1.5, 0.0, 10.0}, {-10.0, 0.0, 0.0}},
         false,
         true},
        {"crossed cross sections",
         {{1.0, 0.6, 1.0}, 1000.0, {-1.5, 0.0, 10.0}, {5.0, 0.0, 0.0}},
         {{1.0, 1.0, 0.6}, 1500.0, {1.52, 0.0, 10.0}, {-5.0, 0.0, 0.0}},
         true,
         true},
        {"off centre, with a turn",
         {smallBox, 800.0, {-1.5, 0.0, 10.0}, {10.0, 0.0, 0.0}},
         {cube, 1200.0, {1.0, 0.15, 10.1}, {}},
         true,
         false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Ptr<Simulation> world = MakeWorld(0.005, 1.0);
        world->gravity = 0.0;
        Body* bodies[2] = {};
        const Box* boxes[2] = {&row.a, &row.b};
        for (int i = 0; i < 2; ++i)
        {
            bodies[i] = AddBox(*world, boxes[i]->size, boxes[i]->mass, boxes[i]->position);
            ASSERT_TRUE(bodies[i]);
            bodies[i]->flags = BodyFlags::None;
            bodies[i]->SetVelocity(boxes[i]->velocity);
        }
        StartRun(*world);
        ASSERT_GT(StepToFirstImpact(*world), 0);
        const ImpactRecord& record = world->impacts[0];
        ASSERT_EQ(record.a.get(), bodies[0]);

        if (row.crushedA)
        {
            EXPECT_GT(record.crushDepthA, 0.0);
        }
        else
        {
            EXPECT_EQ(record.crushDepthA, 0.0);
        }
        if (row.crushedB)
        {
            EXPECT_GT(record.crushDepthB, 0.0);
        }
        else
        {
            EXPECT_EQ(record.crushDepthB, 0.0);
        }
        // The energies are evaluated after the step, with the inertia of the turned bodies: a body
        // that spins after the impulse has turned by one step since.
        const bool turns = Length(record.aSpinAfter) + Length(record.bSpinAfter) > 0.0;
        const double tolerance = turns ? 1e-6 : 1e-12;
        const double lost = EnergyLost(record);
        ASSERT_GT(lost, 0.0);
        EXPECT_LT(RelativeError(EquivalentEnergyA(record) + EquivalentEnergyB(record), lost), tolerance);
        const double depths = record.crushDepthA + record.crushDepthB;
        EXPECT_LT(std::fabs(EquivalentEnergyA(record) - lost * record.crushDepthA / depths),
                  tolerance * lost);
        if (!row.crushedA)
        {
            EXPECT_EQ(record.eesA, 0.0);
        }
        if (!row.crushedB)
        {
            EXPECT_EQ(record.eesB, 0.0);
        }
        if (!turns)
        {
            // A central hit loses ½ µ (1 − e²) of the squared closing speed: 19.8 kJ for 800 kg on
            // 800 kg at 10 m/s.
            const double reduced = row.a.mass * row.b.mass / (row.a.mass + row.b.mass);
            const double closing = Length(row.a.velocity - row.b.velocity);
            const double e = world->restitution;
            EXPECT_LT(RelativeError(lost, 0.5 * reduced * (1.0 - e * e) * closing * closing), 1e-9);
        }
    }
}

TEST(ImpactPassTest, WithoutAnyCrushTheLossIsSharedEqually)
{
    // An impulse at a point whose line along the normal meets neither mesh: both crush depths stay 0.
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    Simulation& world = *scene.world;
    StartRun(world);
    ImpactRecord record;
    record.a = scene.a;
    record.b = scene.b;
    record.point = {0.0, 0.8, 10.0};
    record.normal = {-1.0, 0.0, 0.0};
    record.impulse = {-1000.0, 0.0, 0.0};
    world.ApplyImpact(record, true);
    EXPECT_EQ(record.crushDepthA, 0.0);
    EXPECT_EQ(record.crushDepthB, 0.0);
    EXPECT_TRUE(record.applied);
    const double lost = EnergyLost(record);
    ASSERT_GT(lost, 0.0);
    EXPECT_LT(RelativeError(EquivalentEnergyA(record), 0.5 * lost), 1e-12);
    EXPECT_LT(RelativeError(EquivalentEnergyB(record), 0.5 * lost), 1e-12);
}

TEST(ImpactPassTest, ContactWindowDecidesWhenTheImpulseComes)
{
    // Window 0: the impulse comes in the first step of face contact, while the overlap is at most
    // one step of closing.
    for (const double window : {0.0, 0.03, 0.1})
    {
        CrashScene scene = MakeCrashScene(0.005, 1.0);
        Simulation& world = *scene.world;
        world.contactWindow = window;
        StartRun(world);
        ASSERT_GT(StepToFirstImpact(world), 0) << window;
        const ImpactRecord& record = world.impacts[0];
        // Measured in the record before the impact step, which the impulse has not touched yet. At
        // a closing speed of 10 m/s a window of 0.03 s allows up to 10 * (0.03 + 0.005) = 0.35 m.
        const double overlap = (scene.a->history[world.stepIndex - 1].position.x + 0.5) -
                               (scene.b->history[world.stepIndex - 1].position.x - 0.5);
        EXPECT_GT(overlap, 0.0) << window;
        EXPECT_LT(overlap, 10.0 * (window + world.timeStep) + 1e-9) << window;
        if (window == 0.0)
        {
            // Without a window both times are one and the same value, so they are compared
            // exactly.
            EXPECT_EQ(record.contactStart, record.time);
        }
        else
        {
            EXPECT_GE(record.time - record.contactStart, window - 1e-12) << window;
        }
    }
}

TEST(ImpactPassTest, PartingBeforeTheWindowEndsDropsThePairWithoutImpact)
{
    // The fronts touch, then the bodies turn back (pushed apart by a strong force) before the
    // window has passed.
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    Simulation& world = *scene.world;
    // Long enough for the bodies to part first. For a mass of 1000 kg the push gives 200 m/s2:
    // from an overlap of 0.08 m at 0.21 s the closing ends at 0.26 s with 0.33 m, and the fronts
    // part near 0.317 s, before 0.402 s.
    world.contactWindow = 0.2;
    scene.a->push = {-2.0e5, 0.0, 0.0};
    scene.a->pushStart = 0.21;
    StartRun(world);
    bool sawContact = false;
    for (int32_t k = 1; k < world.stepCount; ++k)
    {
        // Stepped singly because the pair is gone again at the end; without sawContact the test
        // would also pass if the fronts had never met.
        world.Step();
        sawContact = sawContact || world.contactPairs.count > 0;
    }
    EXPECT_TRUE(sawContact);
    EXPECT_EQ(world.contactPairs.count, 0);
    EXPECT_EQ(world.impacts.count, 0);
}

TEST(ImpactPassTest, BodiesThatCollideOrAreFixedTakeNoPart)
{
    for (const BodyFlags flags : {BodyFlags::Collides, BodyFlags::Fixed})
    {
        CrashScene scene = MakeCrashScene(0.005, 0.5);
        // Replaces the flags of b alone: one body that takes no part is enough to rule out the
        // pair, though the run lasts well past the meeting at 0.202 s.
        scene.b->flags = flags;
        StartRun(*scene.world);
        StepWorld(*scene.world, scene.world->stepCount - 1);
        EXPECT_EQ(scene.world->impacts.count, 0);
        EXPECT_EQ(scene.world->contactPairs.count, 0);
    }
}

TEST(ImpactPassTest, ImpactAfterTheEndTimeIsAppliedButNotRecorded)
{
    CrashScene scene = MakeCrashScene(0.005, 0.1);
    Simulation& world = *scene.world;
    StartRun(world);
    // Steps on to 0.3 s, past both the end time of 0.1 s and the meeting of the fronts at 0.202 s.
    for (int32_t k = 0; k < 60; ++k)
        world.Step();
    EXPECT_EQ(world.impacts.count, 0);
    EXPECT_LT(scene.a->velocity.x, 5.0) << "the impulse still acts on the bodies";
}

TEST(ImpactPassTest, DrawImpactsDrawsTheSelectedGlyphsOfEachImpact)
{
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    StartRun(*scene.world);
    ASSERT_GT(StepToFirstImpact(*scene.world), 0);
    const ImpactRecord& record = scene.world->impacts[0];
    RecordingRenderer renderer;
    // The mask 8 selects the impulse arrow alone, hence one matrix and one surface below; 31 sets
    // all five low bits.
    scene.world->DrawImpacts(&renderer, 8);
    // The impulse arrow of the marker: from the point, along J, |J| / |stick impulse| of the size long.
    const std::vector<const RecordedCall*> models = renderer.CallsOf(RendererOp::SetModelMatrix);
    ASSERT_EQ(renderer.Calls().size(), 2u);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(renderer.Count(RendererOp::DrawSurface), 1);
    const Matrix4& model = models[0]->matrix;
    EXPECT_NEAR(Length(TransformPoint({0.0, 0.0, 0.0}, model).Xyz() - record.point), 0.0, 1e-12);
    // The glyph is modelled along z with its tip at 1, so the mapped tip minus the point gives
    // both direction and drawn length.
    const Vector3 arrow = TransformPoint({0.0, 0.0, 1.0}, model).Xyz() - record.point;
    const double share = Length(record.impulse) / Length(record.stickImpulse);
    EXPECT_NEAR(Length(arrow), share * scene.world->impactArrowScale, 1e-12);
    EXPECT_NEAR(Dot(Normalize(arrow), Normalize(record.impulse)), 1.0, 1e-12);
    renderer.Clear();
    scene.world->DrawImpacts(&renderer, 31);
    EXPECT_EQ(renderer.Count(RendererOp::DrawSurface), 6) << "plane, two cones, cube and two arrows";
    // Nothing is expected of the result: the call just has to return when there is no renderer.
    scene.world->DrawImpacts(nullptr, 31);
}
