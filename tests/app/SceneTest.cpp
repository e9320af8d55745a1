#include "app/CarScene.h"
#include "app/CutFacesScene.h"
#include "app/DragScene.h"
#include "app/FaceHitScene.h"
#include "app/IntersectionScene.h"
#include "app/Panels.h"
#include "app/RecomputeScene.h"
#include "app/SpringScene.h"
#include "app/Test.h"
#include "app/TrainScene.h"
#include "body/Body.h"
#include "foundation/Math.h"
#include "multibody/MultiBody.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// The scenes run here without a window: the window functions do nothing for a null handle, and no
// renderer is loaded, so what is left is the scenes' own logic.

namespace
{

class SceneTest : public ::testing::Test
{
protected:
    // The registry outlives a single test, so it is emptied before and after, and no scene of one
    // test can be seen by the next.
    void SetUp() override { ClearTests(nullptr); }
    void TearDown() override { ClearTests(nullptr); }
};

/// Waits for the world's runner thread to finish the run it computes.
void WaitForRunner(Simulation& world)
{
    // The wait comes before Stop because the callers then check the finished run, with time at or
    // past endTime. A runner without an event is only stopped.
    if (world.runner.doneEvent)
        world.runner.doneEvent->Wait();
    world.runner.Stop();
}

/// Presses key in the scene; what the scene's handling returned.
int32_t Press(Scene& scene, Key key)
{
    return scene.HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(key), 0);
}

/// Whether every moving body of the world, drawn at time t, is bit for bit its record of step k.
bool ShowsRecord(const Simulation& world, double t, int32_t k)
{
    for (const Ptr<Body>& body : world.bodies)
    {
        if (body->Is(BodyFlags::Fixed))
            continue;
        if (k >= body->history.count)
            return false;
        const BodyState shown = body->StateAt(t);
        if (std::memcmp(&shown, &body->history[k], sizeof(BodyState)) != 0)
            return false;
    }
    return true;
}

/// Tests 1 ... 8, in their order.
std::vector<std::unique_ptr<Scene>> TestsOneToEight()
{
    std::vector<std::unique_ptr<Scene>> scenes;
    scenes.push_back(std::make_unique<CarScene>());
    scenes.push_back(std::make_unique<SpringScene>());
    scenes.push_back(std::make_unique<FaceHitScene>());
    scenes.push_back(std::make_unique<IntersectionScene>());
    scenes.push_back(std::make_unique<CutFacesScene>());
    scenes.push_back(std::make_unique<RecomputeScene>());
    scenes.push_back(std::make_unique<DragScene>());
    scenes.push_back(std::make_unique<TrainScene>());
    return scenes;
}

} // namespace

TEST_F(SceneTest, EachTickAdvancesTheWorldByThirtyMilliseconds)
{
    CarScene scene;
    scene.Init(nullptr);
    ASSERT_NE(scene.World(), nullptr);
    EXPECT_EQ(scene.World()->stepIndex, 0);
    for (int32_t tick = 1; tick <= 3; ++tick)
    {
        scene.Tick(nullptr);
        // One tick makes six steps and adds 0.03 s, so a step is 0.005 s: after the third tick
        // stepIndex is 18 and time is 0.09.
        EXPECT_EQ(scene.World()->stepIndex, 6 * tick);
        EXPECT_NEAR(scene.World()->time, 0.03 * tick, 1e-12);
    }
    scene.Shutdown(nullptr);
    EXPECT_EQ(scene.World(), nullptr);
    scene.Tick(nullptr); // no world: nothing to step
}

TEST_F(SceneTest, CommaAndPeriodWalkTestOnesRecordAndLandOnTheSameStates)
{
    CarScene scene;
    scene.Init(nullptr);
    Simulation& world = *scene.World();
    for (int32_t tick = 0; tick < 10; ++tick)
        scene.Tick(nullptr);
    const int32_t end = world.stepIndex;
    ASSERT_EQ(end, 60);
    const double h = world.timeStep;
    Timeline& timeline = scene.RunTimeline();
    ASSERT_TRUE(timeline.Following());
    const double liveTime = world.time;

    // Back over the record: each press shows the previous record exactly, and nothing is computed.
    constexpr int32_t Back = 15;
    for (int32_t press = 1; press <= Back; ++press)
    {
        SCOPED_TRACE(press);
        EXPECT_EQ(Press(scene, Key::Comma), 1);
        EXPECT_TRUE(timeline.Paused());
        EXPECT_EQ(timeline.ShownStep(), end - press);
        EXPECT_EQ(scene.StatusOf().time, (end - press) * h);
        EXPECT_TRUE(ShowsRecord(world, timeline.Time(), end - press));
        EXPECT_EQ(world.stepIndex, end);
    }
    // Paused, ticks change nothing.
    scene.Tick(nullptr);
    EXPECT_EQ(timeline.ShownStep(), end - Back);
    EXPECT_EQ(world.stepIndex, end);
    EXPECT_EQ(scene.StatusOf().time, (end - Back) * h);

    // Forward again onto the same records, and at the end onto the live state.
    for (int32_t press = Back - 1; press >= 0; --press)
    {
        SCOPED_TRACE(press);
        EXPECT_EQ(Press(scene, Key::Period), 1);
        EXPECT_EQ(timeline.ShownStep(), end - press);
        EXPECT_TRUE(ShowsRecord(world, timeline.Time(), end - press));
    }
    EXPECT_TRUE(timeline.Following());
    EXPECT_EQ(scene.StatusOf().time, liveTime);
    EXPECT_EQ(world.stepIndex, end);
    // At the end, period computes the next step.
    EXPECT_EQ(Press(scene, Key::Period), 1);
    EXPECT_EQ(world.stepIndex, end + 1);
    scene.Shutdown(nullptr);
}

TEST_F(SceneTest, SpaceResumesTheReplayThenTheRunInEveryReplayingScene)
{
    CarScene car;
    SpringScene spring;
    DragScene drag;
    TrainScene train;
    for (Scene* scene : std::initializer_list<Scene*>{&car, &spring, &drag, &train})
    {
        SCOPED_TRACE(scene->Title());
        scene->Init(nullptr);
        EXPECT_TRUE(scene->ReplaysRun());
        if (auto* placement = dynamic_cast<PlacementScene*>(scene))
        {
            // Before the run starts there is nothing to step.
            EXPECT_EQ(Press(*scene, Key::Period), 1);
            EXPECT_EQ(scene->World()->stepIndex, 0);
            placement->StartRun(nullptr);
        }
        scene->Tick(nullptr);
        scene->Tick(nullptr);
        const int32_t end = scene->World()->stepIndex;
        ASSERT_EQ(end, 12);
        Timeline& timeline = scene->RunTimeline();
        for (int32_t press = 0; press < 9; ++press)
            Press(*scene, Key::Comma);
        EXPECT_EQ(timeline.ShownStep(), end - 9);
        // Space is Pause: playing replays a tick's six steps, then follows the end and steps the world.
        EXPECT_EQ(Press(*scene, Key::Space), 1);
        EXPECT_FALSE(timeline.Paused());
        scene->Tick(nullptr);
        EXPECT_EQ(timeline.ShownStep(), end - 3);
        EXPECT_EQ(scene->World()->stepIndex, end);
        scene->Tick(nullptr);
        EXPECT_TRUE(timeline.Following());
        EXPECT_EQ(scene->World()->stepIndex, end);
        scene->Tick(nullptr);
        EXPECT_EQ(scene->World()->stepIndex, end + 6);
        // Space again pauses the run.
        EXPECT_EQ(Press(*scene, Key::Pause), 1);
        scene->Tick(nullptr);
        EXPECT_EQ(scene->World()->stepIndex, end + 6);
        EXPECT_TRUE(scene->StatusOf().paused);
        scene->Shutdown(nullptr);
    }
}

TEST_F(SceneTest, EverySceneSetsItsViewportOnResize)
{
    const std::vector<std::unique_ptr<Scene>> scenes = TestsOneToEight();
    int32_t number = 1;
    for (const std::unique_ptr<Scene>& scene : scenes)
    {
        SCOPED_TRACE(number);
        EXPECT_EQ(scene->Title(), "karambo - test " + std::to_string(number++));
        EXPECT_EQ(scene->HandleMessage(nullptr, Message::Resize, 0, PackPoint(640, 480)), 1);
        const ViewBox& box = scene->GetCamera().box;
        EXPECT_EQ(box.width, 640.0);
        EXPECT_EQ(box.height, 480.0);
        EXPECT_EQ(box.near, 0.001);
        EXPECT_EQ(box.depth, 9999.999);
        EXPECT_EQ(scene->GetCamera().fov, 1.0471975511965976);
    }
}

TEST_F(SceneTest, HomeAndARestartTakeTheCameraBackToTheStartViewInEveryScene)
{
    const std::vector<std::unique_ptr<Scene>> scenes = TestsOneToEight();
    for (const std::unique_ptr<Scene>& scene : scenes)
    {
        SCOPED_TRACE(scene->Title());
        scene->Init(nullptr);
        scene->HandleMessage(nullptr, Message::Resize, 0, PackPoint(800, 600));
        const Vector3 eye = scene->GetCamera().eye;
        const Vector3 target = scene->GetCamera().target;
        const auto moveCamera = [&]
        {
            // In a corner, away from every body: the gestures move the camera.
            scene->HandleMessage(nullptr, Message::MouseMove, MouseState(0), PackPoint(5, 5));
            scene->HandleMessage(nullptr, Message::MouseMove, MouseState(MouseLeft), PackPoint(85, 25));
            for (int notch = 0; notch < 3; ++notch)
                scene->HandleMessage(nullptr, Message::MouseWheel, MouseState(0, WheelStep),
                                     PackPoint(85, 25));
            EXPECT_GT(Length(scene->GetCamera().eye - eye), 0.5);
        };
        moveCamera();
        EXPECT_EQ(scene->HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(Key::Home), 0), 1);
        EXPECT_EQ(scene->GetCamera().eye, eye);
        EXPECT_EQ(scene->GetCamera().target, target);
        moveCamera();
        scene->Shutdown(nullptr);
        scene->Init(nullptr);
        EXPECT_EQ(scene->GetCamera().eye, eye);
        EXPECT_EQ(scene->GetCamera().target, target);
        scene->Shutdown(nullptr);
    }
}

TEST_F(SceneTest, DraggingWithTheLeftButtonOrbitsTheCamera)
{
    SpringScene scene;
    scene.Init(nullptr);
    scene.HandleMessage(nullptr, Message::Resize, 0, PackPoint(800, 600));
    // Copied before the drag, as the reference for all later checks.
    const Vector3 eye = scene.GetCamera().eye;
    EXPECT_EQ(scene.HandleMessage(nullptr, Message::MouseMove, MouseState(0), PackPoint(100, 100)), 0);
    // The pointer moves 80 pixels sideways at the same y, so only the direction around the target
    // may change, not the height. The result 1 says that the scene used the message, while the
    // move without a button gave 0.
    EXPECT_EQ(scene.HandleMessage(nullptr, Message::MouseMove, MouseState(MouseLeft), PackPoint(180, 100)),
              1);
    // Orbiting keeps the distance to the target and the height.
    EXPECT_NEAR(Length(scene.GetCamera().eye), Length(eye), 1e-9);
    EXPECT_NEAR(scene.GetCamera().eye.z, eye.z, 1e-9);
    // The two checks above would also pass for a camera that stood still; this one proves that it
    // moved.
    EXPECT_GT(Length(scene.GetCamera().eye - eye), 0.1);
    // A notch forward moves the eye 1 m away from the target.
    EXPECT_EQ(
        scene.HandleMessage(nullptr, Message::MouseWheel, MouseState(0, WheelStep), PackPoint(180, 100)), 1);
    // Length(eye) is measured from the origin, so it equals the distance to the target only while
    // the target lies there. The orbit kept that length, so the old eye still serves for
    // comparison.
    EXPECT_NEAR(Length(scene.GetCamera().eye), Length(eye) + 1.0, 1e-9);
    scene.Shutdown(nullptr);
}

TEST_F(SceneTest, KeypadPlusStepsThePlacementVariantAndRestarts)
{
    DragScene drag;
    TrainScene train;
    // The two addresses have different types, and a braced list in a range-for needs one common
    // type, hence the casts.
    for (PlacementScene* scene : {static_cast<PlacementScene*>(&drag), static_cast<PlacementScene*>(&train)})
    {
        SCOPED_TRACE(scene->Title());
        scene->Init(nullptr);
        const int32_t plain = scene->World()->bodies.count;
        int32_t pedestrianParts = 0;
        // Bodies expected beyond the plain scene, indexed by the number of presses; entry 0 is not
        // used. A value of -1 marks variants with the pedestrian, whose part count is only known
        // once the world is built: press 2 expects just the parts, press 3 the parts and the 6
        // others. The last press wraps to variant 0 and adds nothing.
        const int32_t expectedExtra[VariantCount + 1] = {0, 6, -1, -1, 0};
        for (int32_t press = 1; press <= VariantCount; ++press)
        {
            EXPECT_EQ(
                scene->HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(Key::KeypadPlus), 0),
                1);
            EXPECT_EQ(scene->variant, press % VariantCount);
            // Read anew after each press, so that no pointer from before the restart is used.
            const Simulation* world = scene->World();
            ASSERT_NE(world, nullptr);
            EXPECT_EQ(world->multiBodies.count, (press % VariantCount) & VariantPedestrian ? 1 : 0);
            if (press == 2)
                pedestrianParts = world->multiBodies[0]->parts.count;
            const int32_t extra = world->bodies.count - plain;
            if (expectedExtra[press] >= 0)
                EXPECT_EQ(extra, expectedExtra[press]);
            else
                EXPECT_EQ(extra, (press == 3 ? 6 : 0) + pedestrianParts);
        }
        // With a count of 0 the comparisons for presses 2 and 3 would hold even if no pedestrian
        // had been added.
        EXPECT_GT(pedestrianParts, 0);
        // Other keys are left to the shell.
        EXPECT_EQ(scene->HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(Key::F5), 0), 0);
        scene->Shutdown(nullptr);
    }
}

TEST_F(SceneTest, APlacedCarStartsWhereTheCursorPointsAtSeventyKilometresPerHour)
{
    DragScene scene;
    scene.Init(nullptr);
    Simulation& world = *scene.World();
    // The cast is unchecked: it relies on the drag scene putting a Car at index 1.
    Car& car = static_cast<Car&>(*world.bodies[1]);
    Body& other = *world.bodies[0];
    // Let the run go a little, so that "the current state becomes the initial state" shows.
    scene.StartRun(nullptr);
    EXPECT_TRUE(scene.running);
    for (int32_t i = 0; i < 5; ++i)
        scene.Tick(nullptr);
    // Taken after the five ticks and before Place, which must reset the step count yet keep this
    // position as the other body's start.
    const Vector3 otherLive = other.position;

    scene.picked = &car;
    const Vector3 eye{10.0, 10.0, 10.0};
    const Vector3 target{4.0, 6.0, 0.0};
    const double yawTurn = -0.1;
    const double yawBefore = car.GetRotation().z;
    // The target has z = 0, so the ray from the eye meets the ground at (4, 6). The car's centre
    // must land above that point at centerHeight, and the yaw turn is added to its present yaw.
    ASSERT_TRUE(scene.Place(nullptr, eye, Normalize(target - eye), yawTurn));
    EXPECT_FALSE(scene.running);
    EXPECT_EQ(world.stepIndex, 0);
    EXPECT_NEAR(car.GetPosition().x, target.x, 1e-6);
    EXPECT_NEAR(car.GetPosition().y, target.y, 1e-6);
    EXPECT_NEAR(car.GetPosition().z, car.centerHeight, 1e-6);
    EXPECT_NEAR(car.GetRotation().z, yawBefore + yawTurn, 1e-9);
    const double yaw = car.GetRotation().z;
    const Vector3 velocity = car.GetVelocity();
    // 70 km/h is 70 / 3.6, about 19.44 m/s, split along the car's new heading.
    EXPECT_NEAR(velocity.x, 70.0 / 3.6 * std::cos(yaw), 1e-6);
    EXPECT_NEAR(velocity.y, 70.0 / 3.6 * std::sin(yaw), 1e-6);
    EXPECT_NEAR(other.GetPosition().x, otherLive.x, 1e-12);
    EXPECT_NEAR(other.GetPosition().z, otherLive.z, 1e-12);

    // A ray into the sky places nothing; without a picked body neither.
    EXPECT_FALSE(scene.Place(nullptr, eye, Normalize(Vector3{0.0, 0.0, 1.0}), 0.0));
    scene.picked = nullptr;
    // This is the ray that succeeded above, so only the missing picked body can make it fail.
    EXPECT_FALSE(scene.Place(nullptr, eye, Normalize(target - eye), 0.0));
    scene.Shutdown(nullptr);
}

TEST_F(SceneTest, RecomputationFollowsTheChangedInputs)
{
    RecomputeScene scene;
    scene.Init(nullptr);
    ASSERT_NE(scene.World(), nullptr);
    // The world and car references are used across both rebuilds, so Rebuild must keep these
    // objects and not replace them.
    Simulation& world = *scene.World();
    WaitForRunner(world);
    EXPECT_GE(world.time, world.endTime);
    EXPECT_EQ(scene.InputTitle(), "karambo - test 6: speed -100, steering 30, brake 100");
    EXPECT_EQ(scene.ProgressTitle(), "status - 100 %");
    Car& carA = *scene.content.carA;
    Car& carB = *scene.content.carB;

    // Car A now drives away from everything at 20 km/h: B's run stays as it was.
    scene.inputs.speed = 20.0;
    scene.inputs.steering = 0.0;
    scene.inputs.brake = 0.291;
    scene.Rebuild(nullptr, false);
    // The title shows the brake as a whole percentage: 0.291 appears as 29.
    EXPECT_EQ(scene.InputTitle(), "karambo - test 6: speed 20, steering 0, brake 29");
    WaitForRunner(world);
    EXPECT_GE(world.time, world.endTime);
    // 20 km/h is about 5.56 m/s; the state is read one step into the run, before braking has
    // changed much.
    EXPECT_NEAR(carA.StateAt(0.005).velocity.x, 20.0 / 3.6, 0.5);
    EXPECT_GT(carA.StateAt(1.0).position.x, 3.0);
    // Nothing reaches B any more: it stays where it starts.
    EXPECT_NEAR(carB.StateAt(world.endTime).position.x, -7.0, 0.5);
    EXPECT_NEAR(carB.StateAt(world.endTime).position.y, 3.0, 0.5);

    // Moving car B's start recomputes it from there.
    scene.inputs.startB = {-7.0, 8.0, 1.0};
    scene.Rebuild(nullptr, false);
    WaitForRunner(world);
    // The start must match the new input exactly, while the end may drift by up to half a metre as
    // the car settles.
    EXPECT_NEAR(carB.StateAt(0.0).position.y, 8.0, 1e-12);
    EXPECT_NEAR(carB.StateAt(world.endTime).position.y, 8.0, 0.5);

    // F6 replays from the start on the timer.
    EXPECT_EQ(scene.HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(Key::F6), 0), 1);
    // F6 itself makes one step, and the next tick adds its usual six, giving 7.
    EXPECT_EQ(world.stepIndex, 1);
    scene.Tick(nullptr);
    EXPECT_EQ(world.stepIndex, 7);
    scene.Shutdown(nullptr);
    EXPECT_EQ(scene.World(), nullptr);
    // The scene must also drop its own car pointer, since the world it pointed into is gone.
    EXPECT_EQ(scene.content.carA, nullptr);
}
