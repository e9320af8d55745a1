/*
 * Checks the panels without a window: a pile-up is computed to its end, display settings are
 * applied to its world, and the draw calls are counted by a recording renderer. Settings take two
 * steps, SetDisplay on the shared Panels instance and then ApplyDisplay on the world, and drawing
 * before the second step would still use the old ones. As the instance outlives each test, those
 * that switch off trails or tyre marks or open the help put the display back at their end.
 */
#include "app/Panels.h"
#include "app/CollisionEvents.h"
#include "app/Interface.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "sim/Simulation.h"
#include "support/AllocationCounter.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace
{

/// Crash 9.18, the pile-up whose markers crowd the picture, computed to its end.
struct PileUp
{
    // When the scene is missing or cannot be built, ready stays false and no step is taken; the
    // tests assert it before using the world.
    PileUp()
    {
        const SceneEntry* entry = FindScene("9.18");
        ready = entry && BuildScene(*entry, world, nullptr, ModuleDirectory(), built);
        world.Rewind(0.0);
        // Stops on the last valid index: with a stepCount of 100 the world ends at stepIndex 99.
        while (ready && world.stepIndex + 1 < world.stepCount)
            world.Step();
    }
    Simulation world;
    BuiltScene built;
    bool ready = false;
};

/// Draw calls the impact markers make with the panels' display settings.
int MarkerCalls(PileUp& scene, MarkerMode mode)
{
    // Trails and tyre marks stay on; only the marker mode varies between calls, so the counts can
    // be compared.
    Panels::Instance().SetDisplay(mode, true, true);
    Panels::Instance().ApplyDisplay(scene.world);
    RecordingRenderer renderer;
    scene.world.DrawImpacts(&renderer, 28);
    return static_cast<int>(renderer.Calls().size());
}

} // namespace

TEST(PanelsTest, OneMarkerPerEventIsTheStrongestImpactOfEachEventWithImpacts)
{
    PileUp scene;
    ASSERT_TRUE(scene.ready);
    Simulation& world = scene.world;
    const std::vector<CollisionEvent> events =
        FindCollisionEvents(world, RunObjects(world, {}), world.stepIndex);
    const auto withImpacts =
        std::count_if(events.begin(), events.end(), [](const CollisionEvent& e) { return e.impacts > 0; });
    // With just one impact per event, both marker modes would mark the same impacts and the test
    // would prove nothing.
    ASSERT_GT(world.impacts.count, withImpacts) << "the scene should have events of several impacts";

    Panels::Instance().SetDisplay(MarkerMode::OnePerEvent, true, true);
    Panels::Instance().ApplyDisplay(world);
    EXPECT_FALSE(world.markEveryImpact);
    ASSERT_EQ(world.markedImpacts.count, withImpacts);
    int32_t marked = 0;
    for (const CollisionEvent& event : events)
    {
        if (event.impacts == 0)
            continue;
        // markedImpacts holds indices into world.impacts in the order of the events, and events
        // without impacts have no entry. That is why marked advances only here and not with each
        // event.
        const ImpactRecord& chosen = world.impacts[world.markedImpacts[marked++]];
        // The chosen impact may lie up to one time step before the event's start; the 1e-9 at the
        // end only absorbs rounding.
        EXPECT_GE(chosen.time, event.start - world.timeStep);
        EXPECT_LE(chosen.time, event.end + 1e-9);
        // No impact of the event's two objects in its time is stronger.
        for (const ImpactRecord& other : world.impacts)
        {
            // The two objects of an impact can be recorded in either order, so both orders count
            // as the same pair.
            const bool samePair =
                (other.a == chosen.a && other.b == chosen.b) || (other.a == chosen.b && other.b == chosen.a);
            if (samePair && other.time >= event.start && other.time <= event.end)
            {
                EXPECT_LE(Length(other.impulse), Length(chosen.impulse) + 1e-9);
            }
        }
    }

    const int all = MarkerCalls(scene, MarkerMode::All);
    const int one = MarkerCalls(scene, MarkerMode::OnePerEvent);
    EXPECT_GT(one, 0);
    EXPECT_LT(one, all);
    EXPECT_EQ(MarkerCalls(scene, MarkerMode::None), 0);
}

TEST(PanelsTest, TrailsAndTyreMarksOffDrawNothing)
{
    PileUp scene;
    ASSERT_TRUE(scene.ready);
    // Returns the draw calls of the trails and of the extras as a pair. The recorder is cleared in
    // between, so the second number does not include the first.
    const auto draws = [&](bool trails, bool tyreMarks)
    {
        Panels::Instance().SetDisplay(MarkerMode::All, trails, tyreMarks);
        Panels::Instance().ApplyDisplay(scene.world);
        RecordingRenderer renderer;
        scene.world.DrawTrails(&renderer, UnsetValue, UnsetValue);
        const int trailCalls = static_cast<int>(renderer.Calls().size());
        renderer.Clear();
        scene.world.DrawExtras(&renderer);
        return std::make_pair(trailCalls, static_cast<int>(renderer.Calls().size()));
    };
    // With both on there must be something to draw, or the zeros below would hold for any setting.
    const auto on = draws(true, true);
    EXPECT_GT(on.first, 0);
    EXPECT_GT(on.second, 0) << "the pile-up's cars brake and leave marks";
    EXPECT_EQ(draws(false, true).first, 0);
    EXPECT_EQ(draws(true, false).second, 0);
    Panels::Instance().SetDisplay(MarkerMode::All, true, true);
}

TEST(PanelsTest, APanelFrameAllocatesNothingOnceWarm)
{
    PileUp scene;
    ASSERT_TRUE(scene.ready);
    Interface& layer = Interface::Instance();
    Panels& panels = Panels::Instance();
    panels.SetDisplay(MarkerMode::OnePerEvent, true, true);
    // The H key toggles the help, so it is pressed only if the help is hidden; the measured frames
    // must include that panel.
    if (!panels.HelpShown())
        panels.HandleKey(Key::H);
    SceneStatus status;
    std::snprintf(status.label, sizeof(status.label), "karambo - test 9.18");
    status.hasWorld = true;
    status.time = scene.world.time;
    // A raw pointer into the world's bodies, so scene has to outlive status.
    status.followed = scene.world.bodies[scene.built.followIndex].get();
    status.paused = true;
    const auto frame = [&]
    {
        panels.ApplyDisplay(scene.world);
        // A failed ASSERT in a lambda leaves only the lambda: the rest of this frame is skipped,
        // but the test goes on.
        ASSERT_TRUE(layer.BeginFrame(1280, 720));
        panels.Build(nullptr, status);
        layer.EndFrame(nullptr);
    };
    // The first frames may allocate while buffers grow to their working size, so counting starts
    // after 60 of them.
    for (int i = 0; i < 60; ++i)
        frame();
    EXPECT_GT(layer.LastOverlay().listCount, 3) << "status, help, scene and display panels";
    const int64_t library = Interface::LibraryAllocations();
    const int64_t all = AllocationCount();
    for (int i = 0; i < 200; ++i)
    {
        // The time moves on by 0.005 a frame, 1.0 in all, so the frames are not all built from the
        // same status.
        status.time += 0.005;
        frame();
    }
    EXPECT_EQ(Interface::LibraryAllocations() - library, 0) << "the interface library's own";
    // The overall count is compared only where the allocation counter is active; the interface
    // library's own count is checked in any case.
    if (AllocationsCounted())
    {
        EXPECT_EQ(AllocationCount() - all, 0);
    }
    panels.HandleKey(Key::H);
    panels.SetDisplay(MarkerMode::All, true, true);
}
