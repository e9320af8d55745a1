#include "app/RecomputeScene.h"
#include "app/Shell.h"
#include "platform/Event.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Test 6 without a window: the runner computes the run, the keys move the shown moment over it.

namespace
{

int32_t Press(RecomputeScene& scene, Key key)
{
    return scene.HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(key), 0);
}

void WaitForRun(Simulation& world)
{
    const auto start = std::chrono::steady_clock::now();
    while (world.runner.doneEvent && !world.runner.doneEvent->IsSet() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(RecomputeSceneTest, TheTimelineStartsAtTheStartAndStepsAndPlaysTheComputedRun)
{
    LoadRenderer(nullptr);
    RecomputeScene scene;
    scene.Init(nullptr);
    ASSERT_NE(scene.World(), nullptr);
    Simulation& world = *scene.World();
    WaitForRun(world);
    const double h = world.timeStep;
    Timeline& timeline = scene.GetTimeline();
    EXPECT_TRUE(timeline.Paused());
    EXPECT_EQ(scene.ShownTime(), 0.0);

    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Press(scene, Key::Period), 1);
    EXPECT_EQ(scene.ShownTime(), 3 * h);
    EXPECT_EQ(Press(scene, Key::Comma), 1);
    EXPECT_EQ(scene.ShownTime(), 2 * h);
    // A hovered step is shown in its place.
    scene.hoveredStep = 100;
    EXPECT_EQ(scene.ShownTime(), 100 * h);
    scene.hoveredStep = -1;

    // Playing replays the record: six steps a tick, the run left as computed.
    const int32_t computed = world.stepIndex;
    EXPECT_EQ(Press(scene, Key::Space), 1);
    EXPECT_FALSE(timeline.Paused());
    scene.Tick(nullptr);
    EXPECT_EQ(scene.ShownTime(), 8 * h);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "karambo - test 6: time %.2f s, speed %.2f", 8 * h,
                  Length(scene.content.carA->history[8].velocity) * 3.6);
    EXPECT_EQ(scene.TickTitle(), expected);
    EXPECT_EQ(world.stepIndex, computed);

    // Played to the end, the next play starts from the start.
    timeline.SeekTo(world.endTime);
    EXPECT_TRUE(timeline.Following());
    EXPECT_EQ(Press(scene, Key::Pause), 1);
    EXPECT_EQ(Press(scene, Key::Pause), 1);
    EXPECT_EQ(scene.ShownTime(), 0.0);
    scene.Shutdown(nullptr);
    EXPECT_EQ(timeline.World(), nullptr);
}
