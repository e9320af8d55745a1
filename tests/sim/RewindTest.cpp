/*
 * Runs worlds, takes them back or changes a body, and compares the outcome with the earlier
 * records or with a world computed from scratch. In incremental mode RunToEnd with a time and a
 * body steps that body again from there, while the others replay their history until an impact, a
 * contact or a spring draws them in. CountingBox tells the two apart by counting real steps.
 * Replayed records must match exactly, whereas results from two separate worlds are compared
 * within small tolerances.
 */
#include "body/Body.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

/// A box that counts the steps in which the world moved it.
class CountingBox : public Body
{
public:
    using Body::Body;
    void AddForces() override
    {
        // A replayed box does not get this call, so the count rises only in steps that really
        // compute the box. The base call must stay, or the box would move under other forces than
        // a plain Body.
        ++steps;
        Body::AddForces();
    }
    // Set back to 0 between two runs, so that it counts the recomputation alone.
    int32_t steps = 0;
};

// A copy is needed because the next run writes over the history in place.
std::vector<BodyState> Records(const Body& body)
{
    return std::vector<BodyState>(body.history.begin(), body.history.end());
}

bool SameBits(const BodyState& a, const BodyState& b)
{
    // Exact comparison without a tolerance, since a replayed record must be the old one and not
    // merely close to it.
    return a.time == b.time && a.pathLength == b.pathLength && a.position == b.position &&
           a.orientation == b.orientation && a.velocity == b.velocity &&
           a.angularVelocity == b.angularVelocity;
}

/// Index of the first record where the two runs differ in any bit; the count if none.
int32_t FirstDifference(const std::vector<BodyState>& a, const Body& b)
{
    // Runs of different length are compared over the shorter one, so a result equal to
    // history.count means no difference in the records of b.
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(a.size()), b.history.count);
    for (int32_t k = 0; k < n; ++k)
    {
        if (!SameBits(a[k], b.history[k]))
            return k;
    }
    return n;
}

// A failed ASSERT leaves this helper at the first bad record, which keeps a long run from
// reporting hundreds of them; the calling test itself goes on.
void ExpectSameRun(const Body& actual, const Body& expected, double tolerance, const char* name)
{
    ASSERT_EQ(actual.history.count, expected.history.count) << name;
    for (int32_t k = 0; k < actual.history.count; ++k)
    {
        const BodyState& a = actual.history[k];
        const BodyState& e = expected.history[k];
        ASSERT_LT(Length(a.position - e.position), tolerance) << name << " record " << k;
        ASSERT_LT(Length(a.velocity - e.velocity), tolerance) << name << " record " << k;
        ASSERT_LT(Length(a.angularVelocity - e.angularVelocity), tolerance) << name << " record " << k;
    }
}

void ExpectSameImpacts(const Simulation& actual, const Simulation& expected)
{
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(actual.impacts.count, expected.impacts.count);
    for (int32_t i = 0; i < actual.impacts.count; ++i)
    {
        const ImpactRecord& a = actual.impacts[i];
        const ImpactRecord& e = expected.impacts[i];
        // The two worlds have bodies of their own, so the ids are compared and not the pointers.
        EXPECT_EQ(a.a->id, e.a->id) << i;
        EXPECT_EQ(a.b->id, e.b->id) << i;
        EXPECT_NEAR(a.time, e.time, 1e-12) << i;
        EXPECT_NEAR(a.contactStart, e.contactStart, 1e-12) << i;
        // Relative to the expected impulse, but never tighter than 1e-9 in absolute terms, so that
        // tiny impulses do not fail on rounding.
        EXPECT_LT(Length(a.impulse - e.impulse), 1e-9 * std::max(1.0, Length(e.impulse))) << i;
    }
}

/// Three crash boxes in a row along x, without gravity: A runs into B at rest, B then into C. Equal
/// masses and an elastic impact pass the motion on whole, so no body is met twice.
struct Chain
{
    Ptr<Simulation> world;
    // Plain pointers that the chain does not own; they are for use while its world exists.
    CountingBox* box[3] = {};
};

Chain MakeChain(double speedA, double massC)
{
    Chain chain;
    chain.world = MakeWorld(0.005, 1.5);
    Simulation& world = *chain.world;
    world.gravity = 0.0;
    world.restitution = 1.0;
    world.incremental = true;
    const double masses[3] = {1000.0, 1000.0, massC};
    // Facing sides are crossed, 0.6 by 1.0 against 1.0 by 0.6, so their edges do not coincide.
    const Vector3 sizes[3] = {{1.0, 0.6, 1.0}, {1.0, 1.0, 0.6}, {1.0, 0.6, 1.0}};
    for (int32_t i = 0; i < 3; ++i)
    {
        chain.box[i] = static_cast<CountingBox*>(
            AddBox(world, new CountingBox(&world), sizes[i], masses[i], {3.03 * i, 0.0, 10.0}));
        // The impact pass skips boxes flagged Collides or Fixed, so without this the chain would
        // record no impacts.
        chain.box[i]->flags = BodyFlags::None;
    }
    chain.box[0]->SetVelocity({speedA, 0.0, 0.0});
    return chain;
}

} // namespace

TEST(RewindTest, RewindStopsAtTheCurrentTimeAndRewindToZeroClearsTheRecords)
{
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    Simulation& world = *scene.world;
    StartRun(world);
    StepWorld(world, 100);
    ASSERT_EQ(world.impacts.count, 1);
    // A time beyond the 0.5 s reached so far is cut back to it. The index becomes 99 and not 100
    // because a step writes the record after the current one.
    world.Rewind(5.0);
    EXPECT_EQ(world.stepIndex, 99) << "the next step computes the current step again";
    EXPECT_EQ(world.impacts.count, 1);
    // Entries put in by hand, so that the empty lists expected below are the work of the rewind
    // and not of a run that had left them empty anyway.
    world.contactPairs.Append({scene.a, scene.b, 0.4});
    world.interactions.Append({scene.a, scene.b, 0.3});
    world.Rewind(0.0);
    EXPECT_EQ(world.stepIndex, 0);
    EXPECT_EQ(world.time, 0.0);
    EXPECT_EQ(world.impacts.count, 0);
    EXPECT_EQ(world.contactPairs.count, 0);
    EXPECT_EQ(world.interactions.count, 0);
    EXPECT_EQ(scene.a->position, Vector3(-1.5, 0.0, 10.0));
}

TEST(RewindTest, RewindIntoAContactWindowFindsTheImpactAgain)
{
    CrashScene scene = MakeCrashScene(0.005, 1.0);
    Simulation& world = *scene.world;
    StartRun(world);
    StepWorld(world, world.stepCount - 1);
    ASSERT_EQ(world.impacts.count, 1);
    // Copied by value, because the rewind removes the record from the list.
    const ImpactRecord first = world.impacts[0];
    const std::vector<BodyState> a = Records(*scene.a);
    const std::vector<BodyState> b = Records(*scene.b);

    // Halfway between first touch and impulse: the impact has not happened yet at this time, but
    // its contact has begun. The pair must come back with its old start, or the window would be
    // counted anew and the impulse would come late.
    world.Rewind(0.5 * (first.contactStart + first.time));
    EXPECT_EQ(world.impacts.count, 0);
    ASSERT_EQ(world.contactPairs.count, 1);
    EXPECT_EQ(world.contactPairs[0].since, first.contactStart);
    while (world.stepIndex + 1 < world.stepCount)
        world.Step();

    ASSERT_EQ(world.impacts.count, 1);
    // Exact equality is fair here, as the same steps are taken again from the same state.
    EXPECT_EQ(world.impacts[0].time, first.time);
    EXPECT_EQ(world.impacts[0].impulse, first.impulse);
    EXPECT_EQ(FirstDifference(a, *scene.a), scene.a->history.count);
    EXPECT_EQ(FirstDifference(b, *scene.b), scene.b->history.count);
}

TEST(RewindTest, InvalidateSpreadsThroughImpactsAndInteractions)
{
    CrashScene scene = MakeCrashScene(0.005, 3.0);
    Simulation& world = *scene.world;
    // Placed 50 m aside so that it touches nothing; the interaction appended below is its only
    // link to the crash.
    Body* far = AddBox(world, {1.0, 1.0, 1.0}, 100.0, {0.0, 50.0, 10.0});
    far->flags = BodyFlags::None;
    EXPECT_FALSE(world.Invalidate(scene.a, 0.0)) << "outside incremental mode";
    world.incremental = true;
    RunToEnd(world);
    ASSERT_EQ(world.impacts.count, 1);
    const double impactTime = world.impacts[0].time;
    // Later than the impact, so the change can travel on from b to this box.
    world.interactions.Append({scene.b, far, 2.0});

    EXPECT_FALSE(world.Invalidate(nullptr, 0.0));
    // The change spreads in order of time: a is invalid from 0, the impact passes that on to b
    // from impactTime, and the interaction passes it from b to the far box from 2.0.
    EXPECT_TRUE(world.Invalidate(scene.a, 0.0));
    EXPECT_EQ(scene.a->validUntil, 0.0);
    EXPECT_EQ(scene.b->validUntil, impactTime);
    EXPECT_EQ(far->validUntil, 2.0);
    EXPECT_EQ(world.impacts.count, 0);
    EXPECT_EQ(world.interactions.count, 0);
    EXPECT_EQ(world.contactPairs.count, 0) << "the contact began after 0 and is found again";
    // Invalidating a body from where its validity already ends changes nothing, which the return
    // value reports.
    EXPECT_FALSE(world.Invalidate(scene.b, impactTime)) << "its record no longer reaches beyond";
}

struct ChainCase
{
    const char* name;
    double speedA;
    double massC;
    int32_t changed; ///< index of the changed box
};

class ChainRecomputation : public ::testing::TestWithParam<ChainCase>
{
};

// Runs the chain once, changes one box, recomputes, and compares with a second chain that had the
// change from the start. The step counts then show how far the recomputation reached.
TEST_P(ChainRecomputation, RecomputesWhatTheChangeReachesAndMatchesAFullRun)
{
    const ChainCase& change = GetParam();
    Chain chain = MakeChain(10.0, 1000.0);
    Simulation& world = *chain.world;
    RunToEnd(world);
    ASSERT_EQ(world.impacts.count, 2);
    std::vector<BodyState> before[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        before[i] = Records(*chain.box[i]);
        chain.box[i]->steps = 0;
    }

    // Both values are set in both cases, but one of them is the old value again. RunToEnd is told
    // which box changed, and the recomputation starts from that box.
    chain.box[0]->SetVelocity({change.speedA, 0.0, 0.0});
    chain.box[2]->SetBox(change.massC, 1.0, 0.6, 1.0);
    RunToEnd(world, 0.0, chain.box[change.changed]);

    Chain scratch = MakeChain(change.speedA, change.massC);
    RunToEnd(*scratch.world);
    ASSERT_EQ(scratch.world->impacts.count, 2);
    ExpectSameImpacts(world, *scratch.world);

    const int32_t steps = world.stepCount - 1;
    for (int32_t i = 0; i < 3; ++i)
    {
        const CountingBox& box = *chain.box[i];
        ExpectSameRun(box, *scratch.box[i], 1e-9, change.name);
        // Records before the recomputation are the old ones, bit for bit (the changed box's first
        // record is the change itself).
        const int32_t firstRecomputed = world.stepCount - box.steps;
        if (i != change.changed)
        {
            EXPECT_GE(FirstDifference(before[i], box), firstRecomputed) << i;
        }
    }
    // Each box is recomputed from its first contact with a recomputed box on (or from the change).
    const ImpactRecord& hitB = scratch.world->impacts[0];
    const ImpactRecord& hitC = scratch.world->impacts[1];
    const double h = world.timeStep;
    const auto startOf = [&](int32_t i) { return (world.stepCount - chain.box[i]->steps) * h; };
    if (change.changed == 0)
    {
        EXPECT_EQ(chain.box[0]->steps, steps);
        // Two steps of slack, because a contact starts between steps while a recomputation starts
        // at a whole one.
        EXPECT_NEAR(startOf(1), hitB.contactStart, 2.0 * h);
        EXPECT_NEAR(startOf(2), hitC.contactStart, 2.0 * h);
    }
    else
    {
        // A stands still after handing its motion to B. Against a C of 800 kg, B keeps (1000 -
        // 800) / 1800 of its 10 m/s, about 1.1 m/s forwards, so it does not come back to A.
        EXPECT_EQ(chain.box[0]->steps, 0) << "A is never reached";
        EXPECT_EQ(FirstDifference(before[0], *chain.box[0]), chain.box[0]->history.count);
        EXPECT_NEAR(startOf(1), hitC.contactStart, 2.0 * h);
        EXPECT_EQ(chain.box[2]->steps, steps);
    }
}

INSTANTIATE_TEST_SUITE_P(RewindTest, ChainRecomputation,
                         ::testing::Values(ChainCase{"faster A", 12.0, 1000.0, 0},
                                           ChainCase{"lighter C", 10.0, 800.0, 2}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             // Test names may not contain spaces, so the name field, which has
                             // one, cannot be used here.
                             return info.param.changed == 0 ? std::string("ChangeA") : std::string("ChangeC");
                         });

struct PushCase
{
    const char* name;
    bool inContactWindow; ///< change while the first collision's contact is in progress
    double push;          ///< (N) along +x, towards b
    double duration;      ///< of the push (s)
    int32_t impacts;      ///< in the changed run
};

class MidRunChange : public ::testing::TestWithParam<PushCase>
{
};

TEST_P(MidRunChange, RecomputationFromTheChangeMatchesAFullRun)
{
    const PushCase& change = GetParam();
    // A run without the push supplies the contact times. They hold for the changed scene too,
    // which is the same up to the moment of change.
    CrashScene probe = MakeCrashScene();
    StartRun(*probe.world);
    StepWorld(*probe.world, probe.world->stepCount - 1);
    ASSERT_EQ(probe.world->impacts.count, 1);
    const double changeTime =
        change.inContactWindow ? 0.5 * (probe.world->impacts[0].contactStart + probe.world->impacts[0].time)
                               : 3.0;

    CrashScene scene = MakeCrashScene();
    Simulation& world = *scene.world;
    world.incremental = true;
    // The times of the push are set before the first run and its strength after it, so that the
    // strength is the only thing changed between the runs.
    scene.a->pushStart = changeTime;
    scene.a->pushEnd = changeTime + change.duration;
    RunToEnd(world);
    const std::vector<BodyState> a = Records(*scene.a);
    const std::vector<BodyState> b = Records(*scene.b);

    scene.a->push = {change.push, 0.0, 0.0};
    // Starts at changeTime and not at 0, since the push has no effect on the records before it.
    RunToEnd(world, changeTime, scene.a);

    CrashScene scratch = MakeCrashScene();
    scratch.a->pushStart = changeTime;
    scratch.a->pushEnd = changeTime + change.duration;
    scratch.a->push = {change.push, 0.0, 0.0};
    RunToEnd(*scratch.world);

    ExpectSameImpacts(world, *scratch.world);
    // A fixed count per case, as two runs that both missed an impact would still agree with each
    // other.
    EXPECT_EQ(scratch.world->impacts.count, change.impacts);
    ExpectSameRun(*scene.a, *scratch.a, 1e-9, "a");
    ExpectSameRun(*scene.b, *scratch.b, 1e-9, "b");
    const int32_t changeStep = world.StepIndexAt(changeTime);
    EXPECT_GE(FirstDifference(a, *scene.a), changeStep);
    // Guards against an empty pass: if the push had no effect, the comparisons above would hold
    // without any recomputation.
    EXPECT_LT(FirstDifference(a, *scene.a), scene.a->history.count) << "the push changed the run";
    // Only a lower bound, because b feels the push through a contact and so may change later than
    // a.
    EXPECT_GE(FirstDifference(b, *scene.b), changeStep);
}

// The first push gives 4000 N for 1 s, so a catches up with b for a second impact. The other gives
// 2.0e5 N for 0.01 s, or 2000 N s, while the bodies still touch, and leaves the count at one.
INSTANTIATE_TEST_SUITE_P(RewindTest, MidRunChange,
                         ::testing::Values(PushCase{"AtThreeSeconds", false, 4000.0, 1.0, 2},
                                           PushCase{"InContactWindow", true, 2.0e5, 0.01, 1}),
                         [](const ::testing::TestParamInfo<PushCase>& info)
                         { return std::string(info.param.name); });

TEST(RewindTest, SpringPullsItsReplayedEndIntoTheRecomputation)
{
    Ptr<Simulation> world = MakeWorld(0.005, 1.0);
    world->gravity = 0.0;
    world->incremental = true;
    CountingBox* a = static_cast<CountingBox*>(
        AddBox(*world, new CountingBox(world.get()), {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 10.0}));
    CountingBox* b = static_cast<CountingBox*>(
        AddBox(*world, new CountingBox(world.get()), {1.0, 1.0, 1.0}, 1.0, {3.0, 0.0, 10.0}));
    // The spring joins the two boxes for the whole run, so b cannot be replayed while a is being
    // computed, although they never touch.
    ASSERT_NE(world->AddSpring(a, b, {}, {}), nullptr);
    RunToEnd(*world);
    const std::vector<BodyState> before = Records(*b);
    a->steps = 0;
    b->steps = 0;
    RunToEnd(*world, 0.5, a);
    EXPECT_EQ(a->steps, b->steps);
    // The record at the start index is computed again as well: with 201 records and index 100 that
    // makes 101 steps.
    EXPECT_EQ(b->steps, world->stepCount - world->StepIndexAt(0.5));
    EXPECT_EQ(FirstDifference(before, *b), b->history.count) << "nothing changed: the same run again";
}

TEST(RewindTest, RecomputationAfterARunOutsideIncrementalModeStartsAfresh)
{
    // The first run recorded no validity: nothing can be replayed, so the change recomputes all.
    Chain chain = MakeChain(10.0, 1000.0);
    Simulation& world = *chain.world;
    // MakeChain switches incremental mode on, so it has to be switched off before the first run.
    world.incremental = false;
    RunToEnd(world);
    world.incremental = true;
    chain.box[0]->SetVelocity({12.0, 0.0, 0.0});
    // Asks for a recomputation from A alone; B and C have to be computed again too, and the
    // comparison with the scratch chain below shows it.
    RunToEnd(world, 0.0, chain.box[0]);

    Chain scratch = MakeChain(12.0, 1000.0);
    RunToEnd(*scratch.world);
    ExpectSameImpacts(world, *scratch.world);
    for (int32_t i = 0; i < 3; ++i)
        ExpectSameRun(*chain.box[i], *scratch.box[i], 1e-9, "after a plain run");
}
