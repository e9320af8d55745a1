#include "app/CrashReconstructionScene.h"
#include "app/CrashScenes.h"
#include "app/Scenario.h"
#include "app/Shell.h"
#include "body/Body.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "sim/Simulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

// The scene runs here without a window: titles, timers and repaints of a null window do nothing, and
// the ticks are called directly.

namespace
{

/// The scene started on sub-scene index, without a renderer.
class CrashSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LoadRenderer(nullptr);
        scene.Init(nullptr);
    }
    void TearDown() override { scene.Shutdown(nullptr); }

    void GoTo(int32_t index)
    {
        for (int32_t i = 0; i < CrashSubScenes && CrashReconstructionScene::SubScene() != index; ++i)
            scene.NextSubScene(nullptr);
        ASSERT_EQ(CrashReconstructionScene::SubScene(), index);
    }

    int32_t Key(Key key)
    {
        return scene.HandleMessage(nullptr, Message::KeyDown, static_cast<intptr_t>(key), 0);
    }

    Simulation& World() { return *scene.World(); }

    CrashReconstructionScene scene;
};

} // namespace

TEST_F(CrashSceneTest, ATickIsThirtyMillisecondsOfRunAndThreeInSlowMotion)
{
    GoTo(0);
    // Loading takes one step.
    EXPECT_EQ(World().stepIndex, 1);
    scene.Tick(nullptr);
    EXPECT_EQ(World().stepIndex, 7);
    EXPECT_NEAR(World().time, 0.035, 1e-12);

    EXPECT_EQ(Key(Key::KeypadMinus), 1);
    EXPECT_TRUE(CrashReconstructionScene::SlowMotion());
    // Steps of 5 ms: ten ticks of 3 ms take six of them, never more than one per tick.
    for (int32_t i = 0; i < 10; ++i)
    {
        const int32_t before = World().stepIndex;
        scene.Tick(nullptr);
        EXPECT_LE(World().stepIndex - before, 1);
    }
    EXPECT_EQ(World().stepIndex, 13);

    EXPECT_EQ(Key(Key::KeypadMinus), 1);
    scene.Tick(nullptr);
    EXPECT_EQ(World().stepIndex, 19);
}

TEST_F(CrashSceneTest, PauseStopsTheClockButTheCameraKeepsFollowing)
{
    GoTo(0);
    EXPECT_EQ(Key(Key::Pause), 1);
    EXPECT_TRUE(CrashReconstructionScene::Paused());
    const double time = World().time;
    const std::string title = scene.TickTitle();
    const Body& car = *World().bodies[1];
    // The camera starts looking at the origin; the first tick turns it to the car's mesh origin, paused
    // or not.
    ASSERT_GT(std::fabs(car.position.x - scene.GetCamera().target.x), 1.0);
    for (int32_t i = 0; i < 5; ++i)
        scene.Tick(nullptr);
    EXPECT_EQ(World().time, time);
    EXPECT_EQ(scene.TickTitle(), title);
    const Vector4 followed = TransformPoint(Vector3(), car.GetTransform(UnsetValue));
    EXPECT_DOUBLE_EQ(scene.GetCamera().target.x, followed.x);
    EXPECT_DOUBLE_EQ(scene.GetCamera().target.y, followed.y);
    EXPECT_EQ(scene.GetCamera().eye, CrashSubSceneEye(0));

    EXPECT_EQ(Key(Key::Pause), 1);
    scene.Tick(nullptr);
    EXPECT_GT(World().time, time);
}

TEST_F(CrashSceneTest, TheTitleShowsTheSubSceneTheTimeAndTheSpeedOfTheFirstVehicle)
{
    // In sub-scene 10 (9.11) the camera follows the pedestrian, the title gives the car's speed.
    GoTo(10);
    EXPECT_EQ(CrashReconstructionScene::FollowIndex(), 2);
    scene.Tick(nullptr);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "karambo - test 9.11: time %.2f s, speed %.2f", World().time,
                  Length(World().bodies[1]->velocity) * 3.6);
    EXPECT_EQ(scene.TickTitle(), expected);
    EXPECT_NE(scene.TickTitle().find("speed 6"), std::string::npos) << scene.TickTitle();
    EXPECT_DOUBLE_EQ(scene.GetCamera().target.x,
                     TransformPoint(Vector3(), World().bodies[2]->GetTransform(UnsetValue)).x);
}

TEST_F(CrashSceneTest, KeypadPlusBuildsTheNextSubSceneAndTheLastWrapsToTheFirst)
{
    GoTo(17);
    EXPECT_EQ(Key(Key::Pause), 1);
    EXPECT_EQ(Key(Key::KeypadPlus), 1);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 18);
    EXPECT_FALSE(CrashReconstructionScene::Paused());
    EXPECT_EQ(World().stepIndex, 1);
    EXPECT_EQ(Key(Key::KeypadPlus), 1);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 0);
    // Other keys are the shell's.
    EXPECT_EQ(Key(Key::F1), 0);
    EXPECT_EQ(Key(Key::Other), 0);
}

TEST_F(CrashSceneTest, ARestartRebuildsTheSubSceneItWasOn)
{
    GoTo(4);
    scene.Tick(nullptr);
    scene.Shutdown(nullptr);
    EXPECT_EQ(scene.World(), nullptr);
    scene.Init(nullptr);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 4);
    EXPECT_EQ(World().stepIndex, 1);
}

TEST_F(CrashSceneTest, TheMouseOrbitsAndZoomsAboutTheFollowedBodyAndHomeRestoresTheStartView)
{
    GoTo(0);
    EXPECT_EQ(scene.HandleMessage(nullptr, Message::Resize, 0, PackPoint(800, 600)), 1);
    const Camera& camera = scene.GetCamera();
    EXPECT_EQ(camera.eye, scene.StartEye());
    const auto followed = [&] { return World().bodies[CrashReconstructionScene::FollowIndex()].get(); };
    const auto expectOverTheBody = [&]
    {
        const Vector3 position = TransformPoint(Vector3{}, followed()->GetTransform(UnsetValue)).Xyz();
        EXPECT_NEAR(camera.target.x, position.x, 1e-9);
        EXPECT_NEAR(camera.target.y, position.y, 1e-9);
    };
    for (int i = 0; i < 10; ++i)
        scene.Tick(nullptr);
    expectOverTheBody();

    const Vector3 eye = camera.eye;
    const double distance = Length(camera.eye - camera.target);
    EXPECT_EQ(
        scene.HandleMessage(nullptr, Message::LeftButtonDown, MouseState(MouseLeft), PackPoint(300, 200)), 0);
    EXPECT_EQ(scene.HandleMessage(nullptr, Message::MouseMove, MouseState(MouseLeft), PackPoint(340, 210)),
              1);
    EXPECT_GT(Length(camera.eye - eye), 0.1);
    EXPECT_NEAR(Length(camera.eye - camera.target), distance, 1e-9); // an orbit about the body
    expectOverTheBody();

    // The wheel, notch after notch towards the body, never takes the eye to the ground, and the
    // camera keeps following.
    for (int notch = 0; notch < 30; ++notch)
    {
        EXPECT_EQ(
            scene.HandleMessage(nullptr, Message::MouseWheel, MouseState(0, -WheelStep), PackPoint(300, 200)),
            1);
        scene.Tick(nullptr);
        EXPECT_GE(camera.eye.z, 0.5 - 1e-9) << notch;
    }
    EXPECT_LT(Length(camera.eye - camera.target), distance);
    expectOverTheBody();

    EXPECT_EQ(Key(Key::Home), 1);
    EXPECT_EQ(camera.eye, scene.StartEye());
    EXPECT_EQ(camera.target, scene.StartTarget());
    scene.Tick(nullptr);
    EXPECT_EQ(camera.eye, scene.StartEye());
    expectOverTheBody();
}

TEST_F(CrashSceneTest, LaptopKeysActAsTheKeypadAndPause)
{
    GoTo(0);
    EXPECT_EQ(Key(Key::Space), 1);
    EXPECT_TRUE(CrashReconstructionScene::Paused());
    EXPECT_EQ(Key(Key::Space), 1);
    EXPECT_FALSE(CrashReconstructionScene::Paused());
    EXPECT_EQ(Key(Key::Minus), 1);
    EXPECT_TRUE(CrashReconstructionScene::SlowMotion());
    EXPECT_EQ(Key(Key::Plus), 1);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 1);
    EXPECT_EQ(Key(Key::N), 1);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 2);
    // A new sub-scene starts from its own view.
    EXPECT_EQ(scene.GetCamera().eye, scene.StartEye());
}

TEST_F(CrashSceneTest, ARunMovesOnAfterSixSecondsOrAfterThreeOnceTheFollowedBodyRests)
{
    // Every change of sub-scene in a run through the whole cycle happens at the first tick after which
    // the rule holds: time above 6 s, or above 3 s with the followed body slower than 0.05 m/s.
    GoTo(0);
    for (int32_t expected = 1; expected <= CrashSubScenes; ++expected)
    {
        bool held = false;
        for (int32_t tick = 0;
             tick < 300 && CrashReconstructionScene::SubScene() != expected % CrashSubScenes; ++tick)
        {
            const Ptr<Simulation> before = scene.World();
            const int32_t follow = CrashReconstructionScene::FollowIndex();
            scene.Tick(nullptr);
            const double t = before->time;
            const double speed = Length(before->bodies[follow]->velocity);
            held = t > CrashReconstructionScene::RunLength ||
                   (t > CrashReconstructionScene::SettleTime && speed < CrashReconstructionScene::RestSpeed);
            const bool moved = scene.World() != before.get();
            ASSERT_EQ(moved, held) << "sub-scene " << expected - 1 << " at " << t << " s, speed " << speed;
        }
        ASSERT_TRUE(held) << "sub-scene " << expected - 1 << " did not end";
        EXPECT_EQ(World().stepIndex, 1);
    }
}

TEST_F(CrashSceneTest, AScenarioFileRunsAgainUntilKeypadPlusLeavesItForTheCycle)
{
    Scenario scenario = CrashScenario(3);
    scenario.endTime = 0.2;
    scene.Shutdown(nullptr);
    // The file is the whole program's choice: a failing test must not leave it to the tests after it.
    struct Forget
    {
        ~Forget() { CrashReconstructionScene::StartAt(0); }
    } forget;
    CrashReconstructionScene::StartWith(std::make_shared<const Scenario>(scenario), "mine.json");
    scene.Init(nullptr);
    EXPECT_EQ(scene.TickTitle().rfind("karambo - test 9: mine.json: time 0.01 s", 0), 0u)
        << scene.TickTitle();

    // Past its own end time the file's run starts again, not the next sub-scene.
    int32_t restarts = 0;
    double last = World().time;
    for (int32_t tick = 0; tick < 20; ++tick)
    {
        scene.Tick(nullptr);
        restarts += World().time < last ? 1 : 0;
        last = World().time;
        EXPECT_LE(World().time, 0.2 + 0.03 + 1e-9);
    }
    EXPECT_GE(restarts, 2);
    EXPECT_EQ(scene.TickTitle().rfind("karambo - test 9: mine.json:", 0), 0u) << scene.TickTitle();

    EXPECT_EQ(Key(Key::KeypadPlus), 1);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 0);
    EXPECT_EQ(scene.TickTitle().rfind("karambo - test 9.1: time", 0), 0u) << scene.TickTitle();
}

TEST_F(CrashSceneTest, CommaAndPeriodStepTheRecordPausedAndPlayingReplaysItBeforeTheRunGoesOn)
{
    GoTo(2);
    for (int32_t i = 0; i < 20; ++i)
        scene.Tick(nullptr);
    const int32_t recorded = World().stepIndex;
    const double h = World().timeStep;
    const Body& car = *World().bodies[1];

    EXPECT_EQ(Key(Key::Comma), 1);
    EXPECT_TRUE(CrashReconstructionScene::Paused());
    Timeline& timeline = CrashReconstructionScene::GetTimeline();
    EXPECT_EQ(timeline.ShownStep(), recorded - 1);
    scene.Tick(nullptr);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "karambo - test 9.3: time %.2f s, speed %.2f",
                  (recorded - 1) * h, Length(car.history[recorded - 1].velocity) * 3.6);
    EXPECT_EQ(scene.TickTitle(), expected);
    // The camera is over the car where it was then.
    const Vector3 then = TransformPoint(Vector3(), car.GetTransform((recorded - 1) * h)).Xyz();
    EXPECT_EQ(scene.GetCamera().target.x, then.x);
    EXPECT_EQ(scene.GetCamera().target.y, then.y);
    EXPECT_GT(std::fabs(then.x - TransformPoint(Vector3(), car.GetTransform(UnsetValue)).x), 1e-3);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(Key(Key::Comma), 1);
    EXPECT_EQ(timeline.ShownStep(), recorded - 11);
    EXPECT_EQ(Key(Key::Period), 1);
    EXPECT_EQ(timeline.ShownStep(), recorded - 10);
    // Nothing was computed meanwhile.
    EXPECT_EQ(World().stepIndex, recorded);

    // Playing replays the ten steps (two ticks) and then the run goes on.
    EXPECT_EQ(Key(Key::Pause), 1);
    scene.Tick(nullptr);
    EXPECT_EQ(World().stepIndex, recorded);
    scene.Tick(nullptr);
    EXPECT_TRUE(timeline.Following());
    EXPECT_EQ(World().stepIndex, recorded);
    scene.Tick(nullptr);
    EXPECT_EQ(World().stepIndex, recorded + 6);

    // At the end of a paused live run, period computes the next step.
    EXPECT_EQ(Key(Key::Period), 1);
    EXPECT_TRUE(CrashReconstructionScene::Paused());
    EXPECT_EQ(World().stepIndex, recorded + 7);
    EXPECT_EQ(timeline.Time(), World().time);
}

TEST_F(CrashSceneTest, ABracketRecomputesTheRunAtTheNewSpeedTheEventsGoToTheLogAndTheCrashStays)
{
    GoTo(2);
    for (int32_t i = 0; i < 10; ++i)
        scene.Tick(nullptr);
    ASSERT_EQ(scene.Vehicles().size(), 1u);
    EXPECT_EQ(scene.Vehicles()[0].name, "car009");
    EXPECT_NEAR(scene.Vehicles()[0].speedKmh, 70.0, 1e-9);
    LogClear();
    EXPECT_EQ(Key(Key::RightBracket), 1);
    EXPECT_NEAR(scene.Vehicles()[0].speedKmh, 75.0, 1e-9);
    EXPECT_TRUE(scene.Reconstruction().Changed());
    for (int32_t i = 0; i < 6000 && scene.Reconstruction().Recomputing(); ++i)
    {
        scene.Tick(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    scene.Tick(nullptr);
    ASSERT_FALSE(scene.Reconstruction().Recomputing());
    EXPECT_EQ(World().time, World().endTime);
    ASSERT_FALSE(scene.Results().empty());
    // One line per event after the count.
    int32_t eventLines = 0;
    bool counted = false;
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        const std::string line = LogLine(i);
        counted =
            counted || line.find("karambo - test 9.3: recomputed, " + std::to_string(scene.Results().size()) +
                                 " events") != std::string::npos;
        eventLines += line.find("karambo - test 9.3: event ") != std::string::npos;
    }
    EXPECT_TRUE(counted);
    EXPECT_EQ(eventLines, static_cast<int32_t>(scene.Results().size()));
    // The car met the cube and then the ground's edge: the world's side has no figures of its own.
    bool cube = false;
    bool ground = false;
    for (const EventRow& row : scene.Results())
    {
        cube = cube || (row.names[0] == "car009" && row.names[1] == "body 3" && row.deltaVKmh[1] > 1.0);
        ground = ground || (row.withWorld && row.names[1] == "world" && row.deltaVKmh[1] == 0.0);
    }
    EXPECT_TRUE(cube);
    EXPECT_TRUE(ground);

    // The recomputed run stays: ticks neither compute nor move on to the next crash.
    for (int32_t i = 0; i < 10; ++i)
        scene.Tick(nullptr);
    EXPECT_EQ(CrashReconstructionScene::SubScene(), 2);
    EXPECT_EQ(World().time, World().endTime);
    // Heading keys turn the same vehicle.
    const double heading = scene.Vehicles()[0].headingDegrees;
    EXPECT_EQ(Key(Key::Apostrophe), 1);
    EXPECT_NEAR(scene.Vehicles()[0].headingDegrees, heading + 5.0, 1e-9);
    EXPECT_EQ(Key(Key::Semicolon), 1);
    EXPECT_NEAR(scene.Vehicles()[0].turnDegrees, 0.0, 1e-9);
    // A new crash starts as built.
    EXPECT_EQ(Key(Key::N), 1);
    EXPECT_FALSE(scene.Reconstruction().Changed());
    EXPECT_TRUE(scene.Results().empty());
}

TEST_F(CrashSceneTest, AScenarioFileOffersEveryVehicleAndTheKeysChangeTheFirstMovingOne)
{
    // Crash 9.18: a trailer and its car at rest, a braked truck, and car005 moving towards them.
    scene.Shutdown(nullptr);
    struct Forget
    {
        ~Forget() { CrashReconstructionScene::StartAt(0); }
    } forget;
    CrashReconstructionScene::StartWith(std::make_shared<const Scenario>(CrashScenario(17)), "mine.json");
    scene.Init(nullptr);
    const std::vector<VehicleRow> before = scene.Vehicles();
    ASSERT_EQ(before.size(), 4u);
    const int32_t moving = scene.Reconstruction().FirstMoving();
    ASSERT_GT(moving, 0);
    for (int32_t i = 0; i < moving; ++i)
        EXPECT_EQ(before[i].speedKmh, 0.0) << before[i].name;
    EXPECT_GT(before[moving].speedKmh, 50.0);

    EXPECT_EQ(Key(Key::RightBracket), 1);
    EXPECT_NEAR(scene.Vehicles()[moving].speedKmh, before[moving].speedKmh + 5.0, 1e-9);
    // Any vehicle of the file may change; the others keep their values.
    EXPECT_TRUE(scene.SetVehicleSpeed(0, 20.0));
    EXPECT_EQ(scene.Vehicles()[0].speedKmh, 20.0);
    EXPECT_NEAR(scene.Vehicles()[moving].speedKmh, before[moving].speedKmh + 5.0, 1e-9);
    EXPECT_EQ(scene.Vehicles()[1].speedKmh, before[1].speedKmh);
    EXPECT_FALSE(scene.SetVehicleSpeed(4, 20.0));
}
