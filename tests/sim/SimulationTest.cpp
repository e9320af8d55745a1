/*
 * Builds small worlds from the shared fixtures and compares stepping, recording, body bookkeeping,
 * ray queries and drawing with results worked out by hand. Tests of motion add their bodies first,
 * call StartRun to load the initial state and size the histories, then StepWorld, and read either
 * the live body or its history, where record 0 is the start. Tests of queries and lists can work
 * on a world that was never started. Drawing goes to a recording renderer whose calls are counted
 * and measured. The worlds share static pools that exist only while a world lives, so a world that
 * outlives its test would upset the check on them.
 */
#include "sim/Simulation.h"
#include "body/Body.h"
#include "geometry/Generators.h"
#include "multibody/JointRecord.h"
#include "multibody/MultiBody.h"
#include "support/RecordingRenderer.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// The tolerance bounds each component, not the length of the difference, and a failure names the
// axis that is off. The reported position is inside this helper, not at the caller.
void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

/// A box sliding along +x at speed (m/s) without gravity, recorded for the whole run.
struct SlidingBox
{
    // Owns the box as well: the plain pointer beside it is good only as long as this reference
    // keeps the world alive.
    Ptr<Simulation> world;
    Body* box = nullptr;
};

// Steps the whole run before returning, so callers get a finished history. With 0.01 s steps and
// no gravity or contact, record k holds x = speed · k / 100; at 10 m/s the box moves 0.1 m per
// step and ends at 10 m.
SlidingBox RecordSlide(double speed)
{
    SlidingBox run;
    run.world = MakeWorld(0.01, 1.0);
    run.world->gravity = 0.0;
    // Clear of the ground plane z = 0: sunk into it the box would be pushed out and braked by friction.
    run.box = AddBox(*run.world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 5.0});
    run.box->SetVelocity({speed, 0.0, 0.0});
    StartRun(*run.world);
    // Record 0 is the initial state, so one step fewer than there are records fills the history
    // exactly: 100 steps for 101 records.
    StepWorld(*run.world, run.world->stepCount - 1);
    return run;
}

} // namespace

TEST(SimulationTest, NewWorldHasItsDefaults)
{
    // Constructed directly, because MakeWorld sets a time step and an end time of its own and
    // would hide the defaults.
    Ptr<Simulation> world = new Simulation;
    EXPECT_EQ(world->timeStep, 0.005);
    EXPECT_EQ(world->endTime, 6.0);
    EXPECT_EQ(world->gravity, 9.80665);
    EXPECT_EQ(world->groundFriction, 0.78);
    EXPECT_EQ(world->contactWindow, 0.03);
    // Capacity is only a lower bound, as an array may reserve more than it was asked for; the
    // scratch array's count below must match exactly.
    EXPECT_GE(world->contactPairs.capacity, Simulation::RecordCapacity);
    EXPECT_GE(world->interactions.capacity, Simulation::RecordCapacity);
    // An assertion that ends the test, since the next line dereferences the pointer.
    ASSERT_NE(Simulation::solverScratch, nullptr);
    EXPECT_EQ(Simulation::solverScratch->count, Simulation::SolverScratchSize);
    EXPECT_GE(Simulation::islandBodies->capacity, Simulation::IslandBodyCapacity);
}

TEST(SimulationTest, SharedPoolsLiveWhileAnyWorldLives)
{
    // The precondition of the whole test: a world still held from elsewhere would keep the pools
    // allocated and make the null checks fail for the wrong reason.
    ASSERT_EQ(Simulation::LiveCount(), 0);
    EXPECT_EQ(Simulation::solverScratch, nullptr);
    {
        Ptr<Simulation> first = new Simulation;
        Ptr<Simulation> second = new Simulation;
        first = nullptr;
        // One world has gone and the other still lives, so the pools must not go with the first
        // world released.
        EXPECT_NE(Simulation::islandConstraints, nullptr);
    }
    EXPECT_EQ(Simulation::LiveCount(), 0);
    EXPECT_EQ(Simulation::islandConstraints, nullptr);
}

TEST(SimulationTest, EmptyWorldAdvancesOneStepAtATime)
{
    Ptr<Simulation> world = MakeWorld(0.01, 1.0);
    StartRun(*world);
    StepWorld(*world, 7);
    EXPECT_EQ(world->stepIndex, 7);
    // Compared to within a few units in the last place, because 0.01 has no exact binary form and
    // seven steps of it need not give the double nearest to 0.07.
    EXPECT_DOUBLE_EQ(world->time, 0.07);
}

TEST(SimulationTest, FallingBoxFollowsTheExactDiscreteSolution)
{
    // Semi-implicit Euler under constant gravity: v_n = -g n h, z_n = z0 - g h² n (n + 1) / 2.
    Ptr<Simulation> world = MakeWorld(0.005, 1.0);
    const double z0 = 10.0;
    Body* box = AddBox(*world, {1.0, 1.0, 1.0}, 3.0, {0.0, 0.0, z0});
    StartRun(*world);
    StepWorld(*world, world->stepCount - 1);
    const double g = world->gravity;
    const double h = world->timeStep;
    for (int32_t n = 0; n < box->history.count; ++n)
    {
        const BodyState& s = box->history[n];
        // The velocity is updated before the position, which is why the sum below runs over n (n +
        // 1) and not n². At n = 200 the speed is 9.80665 m/s and the drop 9.80665 · 0.000025 ·
        // 20100 = 4.928 m, against 4.903 m for the continuous parabola. The box is then still at z
        // = 5.07, clear of the ground.
        EXPECT_NEAR(s.velocity.z, -g * n * h, 1e-12) << "step " << n;
        EXPECT_NEAR(s.position.z, z0 - g * h * h * n * (n + 1) / 2.0, 1e-12) << "step " << n;
        EXPECT_EQ(s.position.x, 0.0);
        // The fall is straight and never reverses, so the distance travelled equals the height
        // lost.
        EXPECT_NEAR(s.pathLength, z0 - s.position.z, 1e-12);
    }
}

TEST(SimulationTest, HistoryHoldsOneRecordPerStepOfTheRun)
{
    Ptr<Simulation> world = MakeWorld(0.01, 0.5);
    Body* box = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 5.0});
    Body* floor = AddFixedFloor(*world);
    StartRun(*world);
    // 0.5 s at 0.01 s makes 50 steps, and the state at time 0 adds one record.
    EXPECT_EQ(world->stepCount, 51);
    EXPECT_EQ(box->history.count, 51);
    // A fixed body has the same state at every time, so one record serves the whole run. Code that
    // indexes a history by step must allow for this.
    EXPECT_EQ(floor->history.count, 1);
    StepWorld(*world, 50);
    for (int32_t k = 0; k < box->history.count; ++k)
        EXPECT_NEAR(box->history[k].time, k * 0.01, 1e-15);
    // Stepping past the end writes nothing beyond the history.
    const BodyState last = box->history[50];
    // Index 50 is the last valid record; these three steps would write to 51, 52 and 53 if the
    // history were not guarded.
    StepWorld(*world, 3);
    EXPECT_EQ(box->history.count, 51);
    EXPECT_EQ(box->history[50].position, last.position);
}

TEST(SimulationTest, FixedBodyNeverMoves)
{
    Ptr<Simulation> world = MakeWorld();
    Body* wall = AddFixedBox(*world, {1.0, 4.0, 2.0}, {5.0, 0.0, 1.0});
    wall->SetBox(1000.0, 1.0, 4.0, 2.0);
    wall->SetVelocity({3.0, 0.0, 0.0});
    wall->SetAngularVelocity({0.0, 0.0, 1.0});
    StartRun(*world);
    const Vector3 velocity = wall->velocity; // loaded as the initial state, but never applied
    StepWorld(*world, 200);
    EXPECT_EQ(wall->position, Vector3(5.0, 0.0, 1.0));
    EXPECT_EQ(wall->orientation, Quaternion());
    // Compared with what StartRun loaded, not with the 3 m/s set above, so the test depends only
    // on the steps leaving it alone.
    EXPECT_EQ(wall->velocity, velocity);
    EXPECT_EQ(wall->force, Vector3());
    EXPECT_EQ(wall->history.count, 1);
}

TEST(SimulationTest, IncrementalModeStepsOnlyBodiesWhoseRecordEndsNow)
{
    Ptr<Simulation> world = MakeWorld(0.01, 1.0);
    Body* replayed = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 5.0});
    Body* recomputed = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {3.0, 0.0, 5.0});
    StartRun(*world);
    world->incremental = true;
    // Ten steps reach 0.1 s, well short of 0.5 s, so this body's record covers all of them and
    // gravity must not touch it.
    replayed->validUntil = 0.5;
    StepWorld(*world, 10);
    EXPECT_EQ(replayed->position.z, 5.0);
    EXPECT_EQ(replayed->validUntil, 0.5);
    EXPECT_LT(recomputed->position.z, 5.0);
    // A stepped body's record is extended to one step past the clock: after ten steps the time is
    // 0.1 s and the body is due again at 0.11 s.
    EXPECT_NEAR(recomputed->validUntil, 0.11, 1e-15);
    // Outside incremental mode validUntil does not matter.
    world->incremental = false;
    // A single step lowers the box by about 9.8 · 0.01² = 0.00098 m, enough for the strict
    // comparison.
    world->Step();
    EXPECT_LT(replayed->position.z, 5.0);
}

// Plain truncation of t / timeStep would give step 2 for 0.3 / 0.1. The index must snap up to 3
// there with fraction 0, while a true remainder such as 0.0125 / 0.005 = 2.5 stays at step 2 with
// fraction 0.5.
TEST(SimulationTest, StepIndexAtGuardsExactMultiples)
{
    struct Case
    {
        double t;
        double timeStep;
        int32_t index;
        double fraction;
    };
    const Case cases[] = {
        {0.3, 0.1, 3, 0.0},     // 0.3 / 0.1 is 2.9999999999999996 in doubles
        {0.009, 0.003, 3, 0.0}, // likewise
        {0.6, 0.2, 3, 0.0},
        {0.0125, 0.005, 2, 0.5},
        {0.0, 0.005, 0, 0.0},
        {0.0051234567891, 0.005, 1, 0.024691358}, // 1.02469135802 cut to nine decimals
        {1.0, 0.0, 0, 0.0},                       // no time step: everything is step 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.t) + " / " + std::to_string(c.timeStep));
        Ptr<Simulation> world = MakeWorld(c.timeStep);
        // No valid fraction is negative, so the start value shows that every path writes the
        // result, the one without a time step included.
        double fraction = -1.0;
        EXPECT_EQ(world->StepIndexAt(c.t, &fraction), c.index);
        EXPECT_NEAR(fraction, c.fraction, 1e-15);
    }
    EXPECT_LT(0.3 / 0.1, 3.0) << "the case the guard is for";
    Ptr<Simulation> world = MakeWorld(1e-9);
    // The quotient is 1e15, far above the largest int32_t, and converting such a double directly
    // would be undefined behaviour. The same holds for the NaN below, which maps to step 0.
    EXPECT_EQ(world->StepIndexAt(1e6), INT32_MAX) << "saturates instead of overflowing";
    EXPECT_EQ(world->StepIndexAt(NAN), 0);
}

TEST(SimulationTest, NextFreeIdReusesTheIdOfARemovedBody)
{
    Ptr<Simulation> world = MakeWorld();
    Body* first = world->AddBody();
    Body* second = world->AddBody();
    Body* third = world->AddBody();
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(second->id, 2);
    EXPECT_EQ(third->id, 3);
    // From here on the plain pointer is not used again, as the world may have held the last
    // reference to the body.
    EXPECT_TRUE(world->RemoveBody(second));
    // Asking does not reserve the id: the next AddBody still receives 2. Once 1, 2 and 3 are all
    // taken again, the next free one is 4.
    EXPECT_EQ(world->NextFreeId(), 2);
    EXPECT_EQ(world->AddBody()->id, 2);
    EXPECT_EQ(world->NextFreeId(), 4);
}

TEST(SimulationTest, RemoveBodyRemovesEveryOccurrenceAndNothingElse)
{
    Ptr<Simulation> world = MakeWorld();
    Body* kept = world->AddBody();
    // Held by a counted reference, unlike the body before it, so that its reference count can
    // still be read after the world has let go of it.
    Ptr<Body> twice = world->AddBody();
    ASSERT_TRUE(world->AddBody(twice.get()));
    // It names this world but was never added to it. Membership is decided by the list, not by the
    // body's own link.
    const Ptr<Body> foreign = new Body(world.get());
    EXPECT_FALSE(world->RemoveBody(foreign.get()));
    EXPECT_FALSE(world->RemoveBody(nullptr));
    EXPECT_FALSE(world->AddBody(nullptr));
    EXPECT_EQ(world->bodies.count, 3);
    // One reference is the local variable's and two belong to the two entries in the list.
    EXPECT_EQ(twice->refCount, 3);
    EXPECT_TRUE(world->RemoveBody(twice.get()));
    ASSERT_EQ(world->bodies.count, 1);
    EXPECT_EQ(world->bodies[0].get(), kept);
    EXPECT_EQ(twice->refCount, 1) << "each removed occurrence released its reference";
}

TEST(SimulationTest, NoContactPairsMatchInEitherOrder)
{
    Ptr<Simulation> world = MakeWorld();
    Body* a = world->AddBody();
    Body* b = world->AddBody();
    Body* c = world->AddBody();
    EXPECT_TRUE(world->AddNoContactPair({a, b}));
    EXPECT_TRUE(world->AddNoContactPair({c, a}));
    EXPECT_TRUE(world->AddNoContactPair({b, a}));
    // The pair was added as {c, a} and is sought as {a, c}: it is found as the second entry, so
    // comparison ignores the order of the two bodies.
    EXPECT_EQ(world->noContactPairs.Find(BodyPair{a, c}), 1);
    world->RemoveNoContactPair({a, b});
    // One pair left means that neither {a, b} nor its reversed repeat {b, a} remains.
    ASSERT_EQ(world->noContactPairs.count, 1);
    Array<BodyPair> list;
    list.Append({a, c});
    world->RemoveNoContactPairs(list);
    EXPECT_EQ(world->noContactPairs.count, 0);
}

TEST(SimulationTest, FixedHeightsComeFromTheFixedBodiesBoxes)
{
    Ptr<Simulation> world = MakeWorld();
    // Without any fixed body both heights fall back to 0, the level of the default ground plane.
    EXPECT_EQ(world->LowestFixedZ(), 0.0);
    EXPECT_EQ(world->HighestFixedZ(), 0.0);
    AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 50.0}); // movable: not ground
    AddFixedFloor(*world, -2.0, 100.0, 1.0);                // -3 ... -2
    AddFixedBox(*world, {1.0, 1.0, 4.0}, {10.0, 0.0, 1.0}); // -1 ... 3
    EXPECT_DOUBLE_EQ(world->LowestFixedZ(), -3.0);
    EXPECT_DOUBLE_EQ(world->HighestFixedZ(), 3.0);
}

// The distance is a multiple of the direction's length, not metres: from z = 5 along (0, 0, -2)
// the plane is met at 2.5. Kind 1 treats the direction as a whole segment and accepts only hits up
// to 1, so (0, 0, -10) hits at 0.5 while the same start with (0, 0, -2) misses. Culling drops hits
// on the underside of the plane.
TEST(SimulationTest, CastRayFallsBackToThePlane)
{
    Ptr<Simulation> world = MakeWorld();
    world->groundFriction = 0.66;
    struct Case
    {
        const char* ray;
        Vector3 origin;
        Vector3 direction;
        int32_t testKind;
        bool cull;
        bool hit;
        double distance;
    };
    const Case cases[] = {
        {"down", {1.0, 2.0, 5.0}, {0.0, 0.0, -2.0}, 0, true, true, 2.5},
        {"up from below, culled", {0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, 0, true, false, 0.0},
        {"up from below", {0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, 0, false, true, 1.0},
        {"away from the plane", {0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}, 0, false, false, 0.0},
        {"level", {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}, 0, false, false, 0.0},
        {"segment through", {0.0, 0.0, 5.0}, {3.0, 0.0, -10.0}, 1, true, true, 0.5},
        {"segment too short", {0.0, 0.0, 5.0}, {0.0, 0.0, -2.0}, 1, true, false, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ray);
        JointRecord hit;
        // A value no hit can produce, so an unwanted write on a miss is noticed.
        hit.distance = -7.0;
        EXPECT_EQ(world->CastRay(c.origin, c.direction, &hit, c.testKind, c.cull), c.hit);
        if (!c.hit)
        {
            EXPECT_EQ(hit.distance, -7.0) << "a miss leaves the record alone";
            continue;
        }
        EXPECT_DOUBLE_EQ(hit.distance, c.distance);
        EXPECT_EQ(hit.normal, UnitZ);
        EXPECT_EQ(hit.friction, 0.66);
    }
    // The plane follows the lowest fixed body: a floor whose slab ends at -1 takes the plane there,
    // and a ray beside the floor meets it.
    AddFixedFloor(*world, 0.0, 10.0, 1.0);
    JointRecord hit;
    ASSERT_TRUE(world->CastRay({20.0, 0.0, 5.0}, {0.0, 0.0, -1.0}, &hit, 0, true));
    // The ray at x = 20 passes outside the floor, which reaches only 5 m from its centre, and runs
    // from z = 5 down to the plane at -1.
    EXPECT_DOUBLE_EQ(hit.distance, 6.0);
}

TEST(SimulationTest, CastRayReportsTheNearestFixedFace)
{
    Ptr<Simulation> world = MakeWorld();
    world->groundFriction = 0.66;
    Body* floor = AddFixedFloor(*world, 0.0, 20.0, 1.0);
    // A ramp 0.2 m thick tilted by 0.3 rad about x, centred 0.9 m up: above the floor, so nearer.
    Body* ramp = world->AddBody();
    ramp->SetSurface(CreateBoxSurface(2.0, 2.0, 0.2, 1, 1, 1, true).get(), 0.5, 10);
    ramp->flags = BodyFlags::Fixed;
    ramp->SetPosition({5.0, 0.0, 0.9});
    ramp->SetRotation({0.3, 0.0, 0.0});
    ramp->Reset(0.0);
    ramp->SetPartFriction(L"DEFAULT", 0.25);

    JointRecord hit;
    ASSERT_TRUE(world->CastRay({5.0, 0.0, 10.0}, {0.0, 0.0, -1.0}, &hit, 0, true));
    // Measured vertically, the half thickness of the tilted slab is 0.1 / cos 0.3 = 0.1047 m, so
    // its top lies at z = 1.0047 and the distance is 8.9953. A hit on the floor would give 10.
    EXPECT_NEAR(hit.distance, 10.0 - (0.9 + 0.1 / std::cos(0.3)), 1e-12);
    // The slab's upper face normal is the z axis turned by 0.3 rad about x.
    ExpectNear(hit.normal, {0.0, -std::sin(0.3), std::cos(0.3)}, 1e-12);
    EXPECT_EQ(hit.friction, 0.25);

    // The floor's part gives no friction: the world's ground friction stands in.
    ASSERT_TRUE(world->CastRay({-5.0, 0.0, 10.0}, {0.0, 0.0, -20.0}, &hit, 1, true));
    // The direction is 20 m long and the floor 10 m away, hence 0.5.
    EXPECT_NEAR(hit.distance, 0.5, 1e-12);
    EXPECT_EQ(hit.normal, UnitZ);
    EXPECT_EQ(hit.friction, 0.66);
    (void)floor;
}

TEST(SimulationTest, PickBodyTakesTheNearestMovableBox)
{
    Ptr<Simulation> world = MakeWorld();
    Body* near = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.0});
    Body* far = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {5.0, 0.0, 0.0});
    AddFixedBox(*world, {1.0, 4.0, 4.0}, {-3.0, 0.0, 0.0}); // in the way, but fixed
    StartRun(*world);
    EXPECT_EQ(world->PickBody({-10.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0), near);
    EXPECT_EQ(world->PickBody({10.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, 0.0), far);
    // At y = 3 the ray clears the movable boxes, which reach 0.5, and the fixed one, which reaches
    // 2.
    EXPECT_EQ(world->PickBody({-10.0, 3.0, 0.0}, {1.0, 0.0, 0.0}, 0.0), nullptr);
    // A member of a compound object answers for its owner.
    Ptr<Body> owner = new Body(nullptr);
    // The owner is not among the world's bodies and is still returned: the box is what the ray
    // meets, and its owner is looked up afterwards.
    near->owner = owner.get();
    EXPECT_EQ(world->PickBody({-10.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0), owner.get());
    // The local owner is destroyed before the world, which was declared earlier, so the link is
    // cut while the owner still exists.
    near->owner = nullptr;
}

TEST(SimulationTest, PickStepFindsWhereAMovingBoxCrossedTheRay)
{
    // The 1 m box passes x = 4 at 0.4 s; a vertical ray there meets its box (touching counts) from
    // x = 3.5 to 4.5, at steps 35 ... 45.
    SlidingBox run = RecordSlide(10.0);
    Simulation& world = *run.world;
    world.trailInterval = 0.01; // every step is a candidate
    const Vector3 origin(4.0, 0.0, 10.0);
    const Vector3 down(0.0, 0.0, -1.0);
    int32_t kind = -1;
    // Of the steps at which the ray meets the box, the one nearest to the requested step wins: 0
    // gives the first, 35, 100 gives the last, 45, and 41 lies inside the range and is returned
    // itself.
    EXPECT_EQ(world.PickStep(origin, down, run.box, 0, &kind), 35);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(world.PickStep(origin, down, run.box, 100, &kind), 45);
    EXPECT_EQ(world.PickStep(origin, down, run.box, 41, &kind), 41);
    // The slide ends at x = 10, so a ray at x = 40 never meets the box.
    EXPECT_EQ(world.PickStep({40.0, 0.0, 10.0}, down, run.box, 0, &kind), -1);
    EXPECT_EQ(world.PickStep(origin, down, nullptr, 0, &kind), -1);

    // The hint wins when the ray meets the box there.
    world.pickHint = 38;
    EXPECT_EQ(world.PickStep(origin, down, run.box, 0, &kind), 38);
    EXPECT_EQ(kind, 2);

    Body* picked = nullptr;
    // At step 0 the box is still at x = 0 and the ray at x = 4 misses it, so this hint fails and
    // the search decides again.
    world.pickHint = 0;
    EXPECT_EQ(world.PickStep(origin, down, 100, &picked), 45);
    EXPECT_EQ(picked, run.box);
}

TEST(SimulationTest, DrawSkipsHiddenBodies)
{
    Ptr<Simulation> world = MakeWorld();
    Body* shown = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {});
    Body* hidden = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {3.0, 0.0, 0.0});
    hidden->flags = BodyFlags::Hidden;
    StartRun(*world);
    RecordingRenderer renderer;
    world->Draw(&renderer, 0.0, 0);
    const auto parts = renderer.CallsOf(RendererOp::AddPart);
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(parts.empty());
    for (const RecordedCall* call : parts)
        EXPECT_EQ(call->surface, shown->surface.get());
    world->Draw(nullptr, 0.0, 0); // nothing to draw with
}

TEST(SimulationTest, DistanceTrailsAreSpacedByTrailDistance)
{
    // 10 m/s for 1 s, walked in strides of 0.1 s (1 m): with images at least 1.5 m apart every second
    // stride gets one, and the last step before t1 closes the trail.
    SlidingBox run = RecordSlide(10.0);
    Simulation& world = *run.world;
    world.trailDistance = 1.5;
    RecordingRenderer renderer;
    world.DrawTrails(&renderer, UnsetValue, UnsetValue);
    // Each footprint ends with its vertical axis line through the body's centre.
    std::vector<double> imageX;
    const auto lines = renderer.CallsOf(RendererOp::DrawLine);
    // A footprint takes five line calls, so indices 4, 9, 14 and so on are the axis lines.
    for (size_t i = 4; i < lines.size(); i += 5)
        imageX.push_back(lines[i]->points[0].x);
    ASSERT_EQ(imageX.size(), 6u); // 0, 2, 4, 6, 8 m and 9.9 m
    EXPECT_NEAR(imageX.front(), 0.0, 1e-9);
    EXPECT_NEAR(imageX.back(), 9.9, 1e-9) << "the step before the end of the run";
    // The last gap is left out: the closing image at 9.9 m follows the one at 8 m by only 1.9 m.
    for (size_t i = 1; i + 1 < imageX.size(); ++i)
        EXPECT_NEAR(imageX[i] - imageX[i - 1], 2.0, 1e-9);
}

TEST(SimulationTest, MultibodyTrailsAreSpacedByTheLeastMoveOfItsParts)
{
    // Two free balls of one figure glide along x at 10 and 5 m/s for 1 s, walked in strides of 0.1 s:
    // the slow one's 0.5 m per stride sets the spacing, an image every third stride for 1.2 m. Each
    // image is the figure's footprint, one box per part; the parts, hidden, draw none of their own.
    Ptr<Simulation> world = MakeWorld(0.01, 1.0);
    world->gravity = 0.0;
    world->trailDistance = 1.2;
    MultiBody& figure = *world->AddMultiBody();
    const double ball[4] = {0.2, 0.2, 0.2, 2.0};
    ASSERT_NE(figure.AddBody(1.0, ball, {0.0, 0.0, 5.0}, {}), nullptr);
    ASSERT_NE(figure.AddBody(1.0, ball, {0.0, 3.0, 5.0}, {}), nullptr);
    StartRun(*world);
    // Written to the live state after StartRun, which loads the initial state and would replace a
    // value written earlier.
    figure.parts[0].body->velocity = {10.0, 0.0, 0.0};
    figure.parts[1].body->velocity = {5.0, 0.0, 0.0};
    StepWorld(*world, world->stepCount - 1);

    const struct
    {
        int32_t mode;
        // Mode 0 goes by distance: three strides of the slow ball make 1.5 m, the first total to
        // reach 1.2 m, and an image at the last step before the end closes the trail. Mode 1 goes
        // by time alone and adds no closing image.
        std::vector<double> times; ///< of the images (s)
    } rows[] = {
        {0, {0.0, 0.3, 0.6, 0.9, 0.99}},
        {1, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        world->trailMode = row.mode;
        RecordingRenderer renderer;
        world->DrawTrails(&renderer, UnsetValue, UnsetValue);
        // A body's own footprint is drawn with single line calls, so none may appear for the
        // hidden parts.
        EXPECT_EQ(renderer.Count(RendererOp::DrawLine), 0);
        const auto boxes = renderer.CallsOf(RendererOp::DrawLines);
        ASSERT_EQ(boxes.size(), 2 * row.times.size());
        for (size_t i = 0; i < row.times.size(); ++i)
        {
            for (size_t part = 0; part < 2; ++part)
            {
                Vector3 centre;
                // Averaging the points of one box gives its centre without relying on the order in
                // which its edges are drawn. Boxes come image by image, part 0 before part 1,
                // hence the index 2 · i + part.
                for (const Vector3& corner : boxes[2 * i + part]->points)
                    centre += corner / static_cast<double>(boxes[2 * i + part]->points.size());
                const double speed = part == 0 ? 10.0 : 5.0;
                EXPECT_NEAR(centre.x, speed * row.times[i], 1e-9) << "image " << i << ", part " << part;
                EXPECT_NEAR(centre.y, 3.0 * part, 1e-9);
            }
        }
    }
}
