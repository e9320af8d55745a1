#include "app/Timeline.h"
#include "body/Body.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// The timeline over a recorded run of two crash bodies: what it shows is the record, bit for bit,
// and moving about it leaves the run alone.

namespace
{

bool SameBits(const BodyState& a, const BodyState& b)
{
    return std::memcmp(&a, &b, sizeof(BodyState)) == 0;
}

class TimelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene = MakeCrashScene();
        StartRun(*scene.world);
        // Past the two bodies' collision at 0.202 s, so that the record holds an impact.
        for (int32_t i = 0; i < Steps; ++i)
            scene.world->Step();
        ASSERT_GT(scene.world->impacts.count, 0);
        timeline.Attach(scene.world.get());
    }

    /// Both bodies' states at the timeline's time.
    void ShownStates(BodyState states[2]) const
    {
        states[0] = scene.a->StateAt(timeline.Time());
        states[1] = scene.b->StateAt(timeline.Time());
    }

    static constexpr int32_t Steps = 80;
    CrashScene scene;
    Timeline timeline;
};

} // namespace

TEST_F(TimelineTest, StepsBackAndForwardOverTheRecordLandingOnTheRecordsBitForBit)
{
    Simulation& world = *scene.world;
    EXPECT_TRUE(timeline.Following());
    EXPECT_EQ(timeline.Time(), world.time);
    EXPECT_EQ(timeline.StepLength(), world.timeStep);
    const BodyState liveA = scene.a->StateAt(UnsetValue);
    const BodyState liveB = scene.b->StateAt(UnsetValue);
    BodyState atEnd[2];
    ShownStates(atEnd);
    EXPECT_TRUE(SameBits(atEnd[0], scene.a->history[Steps]));
    EXPECT_TRUE(SameBits(atEnd[1], scene.b->history[Steps]));
    EXPECT_TRUE(atEnd[0].position == liveA.position && atEnd[0].velocity == liveA.velocity);

    // Back over the impact, one recorded step at a time: each is the record of that step.
    for (int32_t k = Steps - 1; k >= 30; --k)
    {
        timeline.StepBack();
        EXPECT_FALSE(timeline.Following());
        ASSERT_EQ(timeline.ShownStep(), k);
        EXPECT_EQ(timeline.Time(), k * world.timeStep);
        BodyState shown[2];
        ShownStates(shown);
        EXPECT_TRUE(SameBits(shown[0], scene.a->history[k])) << k;
        EXPECT_TRUE(SameBits(shown[1], scene.b->history[k])) << k;
    }
    BodyState before[2];
    ShownStates(before);
    timeline.StepBack();
    timeline.StepForward();
    BodyState again[2];
    ShownStates(again);
    EXPECT_TRUE(SameBits(again[0], before[0]));
    EXPECT_TRUE(SameBits(again[1], before[1]));

    // Forward to the end, which it then follows.
    while (!timeline.Following())
        timeline.StepForward();
    ShownStates(again);
    EXPECT_TRUE(SameBits(again[0], atEnd[0]));
    EXPECT_TRUE(SameBits(again[1], atEnd[1]));

    // The run itself was never moved.
    EXPECT_EQ(world.stepIndex, Steps);
    EXPECT_TRUE(SameBits(scene.a->StateAt(UnsetValue), liveA));
    EXPECT_TRUE(SameBits(scene.b->StateAt(UnsetValue), liveB));
    EXPECT_EQ(world.impacts.count, 1);
}

TEST_F(TimelineTest, ASeekGoesToTheNearestRecordedStepAndStaysWithinTheRecord)
{
    const double h = scene.world->timeStep;
    const double end = scene.world->time;
    struct Case
    {
        double t;
        int32_t step;
        bool following;
    };
    const Case cases[] = {
        {0.1, 20, false},
        {0.1 + 0.4 * h, 20, false},
        {0.1 + 0.6 * h, 21, false},
        {0.0, 0, false},
        {-3.0, 0, false},
        {-std::numeric_limits<double>::infinity(), 0, false},
        {end, Steps, true},
        {end + 100.0, Steps, true},
        {std::numeric_limits<double>::infinity(), Steps, true},
        {1e300, Steps, true},
    };
    for (const Case& c : cases)
    {
        timeline.SeekTo(c.t);
        EXPECT_EQ(timeline.ShownStep(), c.step) << c.t;
        EXPECT_EQ(timeline.Following(), c.following) << c.t;
        EXPECT_GE(timeline.Time(), timeline.Start());
        EXPECT_LE(timeline.Time(), timeline.End());
    }
    // Not a time: the shown step stays.
    timeline.SeekTo(0.2);
    timeline.SeekTo(std::nan(""));
    EXPECT_EQ(timeline.ShownStep(), 40);
    // Stepping stops at both ends.
    timeline.SeekTo(0.0);
    timeline.StepBack();
    EXPECT_EQ(timeline.ShownStep(), 0);
    timeline.SeekTo(end);
    timeline.StepForward();
    EXPECT_EQ(timeline.ShownStep(), Steps);
    EXPECT_TRUE(timeline.Following());
}

TEST_F(TimelineTest, PlayingReplaysUpToTheEndAndThenFollowsTheGrowingRecord)
{
    Simulation& world = *scene.world;
    timeline.SeekTo(0.2);
    // Paused: a tick moves nothing.
    timeline.Pause();
    EXPECT_FALSE(timeline.Replay(0.03f));
    EXPECT_EQ(timeline.ShownStep(), 40);

    // Playing: 30 ms of single-precision tick are six steps of record, the world untouched.
    timeline.Play();
    EXPECT_TRUE(timeline.Replay(0.03f));
    EXPECT_EQ(timeline.ShownStep(), 46);
    // A tenth of that needs ten ticks per six steps: the share left over is carried.
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_TRUE(timeline.Replay(0.003f));
    EXPECT_EQ(timeline.ShownStep(), 52);
    while (timeline.Replay(0.03f))
    {
    }
    EXPECT_TRUE(timeline.Following());
    EXPECT_EQ(world.stepIndex, Steps);

    // At the end the caller computes; the timeline shows each new step.
    world.Step();
    EXPECT_EQ(timeline.ShownStep(), Steps + 1);
    EXPECT_EQ(timeline.Time(), world.time);

    // Without a world there is nothing to show.
    timeline.Attach(nullptr);
    EXPECT_EQ(timeline.End(), 0.0);
    EXPECT_EQ(timeline.Time(), 0.0);
    timeline.StepBack();
    timeline.SeekTo(1.0);
    EXPECT_FALSE(timeline.Replay(0.03f));
}
