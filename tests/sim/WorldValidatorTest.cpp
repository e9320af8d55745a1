/*
 * Breaks sound worlds in known ways and checks that WorldValidator reports the damage, while
 * untouched worlds give no findings. The tests start from SteppedScene, a run at step 20 whose
 * bodies are numbered in the order they were added: floor 1, resting box 2, falling box 3. The
 * expected log lines contain these numbers, so a change to the scene's setup changes them too.
 * Islands are recorded with BeginIslands and then AddIsland before CheckStep judges them. Further
 * tests cover the search for the first bad record, the lifetimes of a world's objects and, with
 * ENGINE_VALIDATE, the checks that end the program.
 */
#include "sim/WorldValidator.h"
#include "body/Body.h"
#include "foundation/Log.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

/// Whether any line logged since line first contains text.
bool LoggedSince(int32_t first, const std::string& text)
{
    // Callers take first from LogLineCount() before the check they watch, so that count is the
    // index of the first new line; with nothing logged since, the loop does not run.
    for (int32_t i = first; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

/// A floor, a box resting on it and a second box falling towards it, stepped 20 times into the run.
struct SteppedScene
{
    // The order of the Add calls fixes the body ids. The falling box starts with its underside at
    // 1.5 m, too high to land within the 20 steps, so it is still in free fall when a test changes
    // it.
    SteppedScene()
    {
        world = MakeWorld();
        floor = AddFixedFloor(*world);
        resting = AddBox(*world, Vector3(1.0, 1.0, 1.0), 1.0, Vector3(0.0, 0.0, 0.5));
        falling = AddBox(*world, Vector3(1.0, 1.0, 1.0), 1.0, Vector3(3.0, 0.0, 2.0));
        StartRun(*world);
        StepWorld(*world, 20);
    }
    ~SteppedScene()
    {
        // A test may already have set world to null to destroy it early, and Forget needs a world
        // to refer to.
        if (world)
            WorldValidator::Forget(*world);
    }

    // Holds the bodies. The plain pointers below do not keep them alive, so falling dangles once
    // the world and every other holder have released that box.
    Ptr<Simulation> world;
    Body* floor = nullptr;
    Body* resting = nullptr;
    Body* falling = nullptr;
};

// One way to damage a SteppedScene, together with the log text that must follow from it.
struct Corruption
{
    // Becomes the suffix of the generated test's name, so it must be unique in the list and made
    // of letters and digits only.
    const char* name;
    std::function<void(SteppedScene&)> apply;
    const char* expected; ///< part of the line the validator logs
};

// Holds no state: the test body builds its own scene, so one corruption cannot leak into the next.
class WorldValidatorCorruption : public testing::TestWithParam<Corruption>
{
};

TEST(WorldValidatorTest, SoundWorldsPassEveryStep)
{
    SteppedScene scene;
    EXPECT_EQ(WorldValidator::CheckStep(*scene.world), 0);

    // Incremental mode: a recomputation from a change replays the untouched body.
    CrashScene crash = MakeCrashScene();
    crash.world->incremental = true;
    // Placed 20 m to the side and 50 m up, clear of the crash, so the later change to body a does
    // not reach it.
    AddBox(*crash.world, Vector3(1.0, 1.0, 1.0), 1.0, Vector3(0.0, 20.0, 50.0))->flags = BodyFlags::None;
    RunToEnd(*crash.world);
    ASSERT_GT(crash.world->impacts.count, 0);
    crash.a->push = Vector3(2000.0, 0.0, 0.0);
    crash.a->pushStart = 1.0;
    // The three times must agree: the push begins at 1 s, the records of a are given up from 1 s
    // and the world goes back to 1 s. A later rewind would keep steps that were computed without
    // the push.
    ASSERT_TRUE(crash.world->Invalidate(crash.a, 1.0));
    crash.world->Rewind(1.0);
    for (int32_t i = 0; i < 100; ++i)
    {
        crash.world->Step();
        // Checked after each step and with ASSERT, so a failure names the first bad step instead
        // of a hundred that follow from it.
        ASSERT_EQ(WorldValidator::CheckStep(*crash.world), 0) << "step " << crash.world->stepIndex;
    }
}

TEST_P(WorldValidatorCorruption, IsReported)
{
    SteppedScene scene;
    // A clean result here shows that the findings below come from the corruption and not from the
    // scene.
    ASSERT_EQ(WorldValidator::CheckStep(*scene.world), 0);
    GetParam().apply(scene);
    const int32_t first = LogLineCount();
    // At least one rather than exactly one, because a single corruption may break several rules;
    // the log search then makes sure the intended one is among them.
    EXPECT_GE(WorldValidator::CheckStep(*scene.world), 1);
    EXPECT_TRUE(LoggedSince(first, std::string("WorldValidator: ") + GetParam().expected))
        << LogLine(LogLineCount() - 1);
}

// The times follow from the step of 0.005 s: step 20 is at 0.1 s, and 1201 records are the start
// plus 1200 steps, 6 s in all.
INSTANTIATE_TEST_SUITE_P(
    WorldValidatorTest, WorldValidatorCorruption,
    testing::Values(Corruption{"TrimmedHistory", [](SteppedScene& s) { s.falling->history.Resize(10); },
                               "body 3: history holds 10 records, the run has 1201"},
                    Corruption{"StaleRecord",
                               [](SteppedScene& s) { s.resting->history[s.world->stepIndex].time = 0.0; },
                               "body 2: record of step 20 is of 0 s, not 0.1 s"},
                    Corruption{"NaNVelocity", [](SteppedScene& s) { s.falling->velocity.y = NaN; },
                               "body 3: live state or accumulated force is not finite"},
                    Corruption{"InfiniteRecord",
                               [](SteppedScene& s)
                               { s.resting->history[s.world->stepIndex].position.z = Infinity; },
                               "body 2: record of step 20 is not finite"},
                    Corruption{"ImpactsOutOfOrder",
                               [](SteppedScene& s)
                               {
                                   // Both times lie within the 0.1 s already run, so only their
                                   // order is wrong. The expected index 1 relies on the list being
                                   // empty before these two are appended.
                                   ImpactRecord later;
                                   later.time = 0.08;
                                   ImpactRecord earlier;
                                   earlier.time = 0.04;
                                   s.world->impacts.Append(later);
                                   s.world->impacts.Append(earlier);
                               },
                               "impact 1 at 0.04 s follows one at 0.08 s"},
                    Corruption{"InteractionsOutOfOrder",
                               [](SteppedScene& s)
                               {
                                   s.world->interactions.Append({s.resting, s.falling, 0.1});
                                   s.world->interactions.Append({s.resting, s.falling, 0.05});
                               },
                               "interaction 1 at 0.05 s follows one at 0.1 s"},
                    Corruption{"ExpiredInIncrementalMode",
                               [](SteppedScene& s)
                               {
                                   s.world->incremental = true;
                                   // Every body first gets a valid end of 0.1 + 0.005 = 0.105 s,
                                   // so that the falling box, set back to 0.05 s afterwards, is
                                   // the only one that has expired.
                                   for (const Ptr<Body>& body : s.world->bodies)
                                       body->validUntil = s.world->time + s.world->timeStep;
                                   s.falling->validUntil = 0.05;
                               },
                               "body 3: valid up to 0.05 s only, the world is at 0.1 s"},
                    Corruption{"BodyInTwoIslands",
                               [](SteppedScene& s)
                               {
                                   Body* both[] = {s.resting, s.falling};
                                   WorldValidator::BeginIslands(*s.world);
                                   WorldValidator::AddIsland(*s.world, both, 2);
                                   // both + 1 points at the falling box, so it is recorded a
                                   // second time, in an island of its own.
                                   WorldValidator::AddIsland(*s.world, both + 1, 1);
                               },
                               "body 3 is in two islands"},
                    Corruption{"FixedBodyInAnIsland",
                               [](SteppedScene& s)
                               {
                                   // The two moving boxes are included so that the floor is the
                                   // only thing wrong with this island.
                                   Body* all[] = {s.resting, s.falling, s.floor};
                                   WorldValidator::BeginIslands(*s.world);
                                   WorldValidator::AddIsland(*s.world, all, 3);
                               },
                               "fixed body 1 is in an island"},
                    Corruption{"SteppedBodyInNoIsland",
                               [](SteppedScene& s)
                               {
                                   WorldValidator::BeginIslands(*s.world);
                                   // Only the resting box is recorded; the falling one was stepped
                                   // too and is therefore missing.
                                   WorldValidator::AddIsland(*s.world, &s.resting, 1);
                               },
                               "stepped body 3 is in no island"},
                    Corruption{"ReplayedBodyInAnIsland",
                               [](SteppedScene& s)
                               {
                                   // As the pass saw them: the resting box's record ends now, the falling
                                   // one's later.
                                   s.world->incremental = true;
                                   s.resting->validUntil = s.world->time;
                                   s.falling->validUntil = s.world->endTime;
                                   WorldValidator::BeginIslands(*s.world);
                                   WorldValidator::AddIsland(*s.world, &s.resting, 1);
                                   WorldValidator::AddIsland(*s.world, &s.falling, 1);
                                   // Moved on to 0.105 s only after the islands are recorded, as a
                                   // step would do it. The falling box keeps the end of the run as
                                   // its limit, which marks it as replayed.
                                   s.resting->validUntil = s.world->time + s.world->timeStep;
                               },
                               "body 3 is in an island but not stepped"}),
    [](const testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

// Damages stored records instead of the live state and checks that Divergence names the earliest
// bad one.
TEST(WorldValidatorTest, ARunThatWentWrongNumericallyIsToldWhereFirst)
{
    struct Case
    {
        const char* name;
        std::function<void(BodyState&)> apply;
        const char* expected; ///< part of the line, empty for a sound run
    };
    const Case cases[] = {
        {"sound", [](BodyState&) {}, ""},
        {"not finite", [](BodyState& s) { s.angularVelocity.y = NaN; }, "is not finite"},
        {"too fast",
         [](BodyState& s) {
             // The negative component, at 1.5 times the limit, shows that the size of the velocity
             // counts and not its sign.
             s.velocity = {0.0, -1.5 * WorldValidator::MaxSoundSpeed, 0.0};
         },
         "moves faster"},
        {"too far", [](BodyState& s) { s.position.x = 2.0 * WorldValidator::MaxSoundDistance; },
         "farther out"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SteppedScene scene;
        // Both bodies go wrong, the falling one first: the line names the first record.
        c.apply(scene.falling->history[12]);
        // The resting box was added first, so a search body by body would report body 2 at step
        // 15; the expected answer, body 3 at step 12, needs the earliest step over all bodies.
        c.apply(scene.resting->history[15]);
        const std::string line = WorldValidator::Divergence(*scene.world, scene.world->stepIndex);
        if (*c.expected == '\0')
        {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        EXPECT_NE(line.find("body " + std::to_string(scene.falling->id) + " at step 12 "), std::string::npos)
            << line;
        // Records after the last step of the run are none of its results.
        EXPECT_EQ(WorldValidator::Divergence(*scene.world, 11), "");
    }
}

TEST(WorldValidatorTest, IslandsOfAnotherStepAreNotJudged)
{
    SteppedScene scene;
    WorldValidator::BeginIslands(*scene.world);
    WorldValidator::AddIsland(*scene.world, &scene.resting, 1);
    // The falling box is left out of the islands of step 20, which must be reported while the
    // world is still at that step.
    ASSERT_GE(WorldValidator::CheckStep(*scene.world), 1);
    // The next step's pass records its own islands (with the hooks built in) or none.
    scene.world->Step();
    EXPECT_EQ(WorldValidator::CheckStep(*scene.world), 0);
}

TEST(WorldValidatorTest, ObjectsOfAWorldAreCountedUntilReleased)
{
#if !ENGINE_VALIDATE
    GTEST_SKIP() << "live objects are registered only in builds with ENGINE_VALIDATE";
#endif
    SteppedScene scene;
    // Counted after the scene is built, so it includes the scene's three bodies and the test can
    // compare against it whatever else is alive.
    const int32_t bodies = WorldValidator::LiveCounts()["Body"];
    Ptr<Spring> spring = scene.world->AddSpring(scene.resting, scene.falling, Vector3(), Vector3());
    ASSERT_TRUE(spring);
    EXPECT_EQ(WorldValidator::LiveCounts()["Spring"], 1);

    // While the world holds its objects, every one of them is still alive.
    const int32_t first = LogLineCount();
    // Three bodies and one spring make 4.
    EXPECT_EQ(WorldValidator::CheckReleased(*scene.world), 4);
    EXPECT_TRUE(LoggedSince(first, "WorldValidator: 3 Body of the world still alive"));
    EXPECT_TRUE(LoggedSince(first, "WorldValidator: 1 Spring of the world still alive"));

    // Released by the world and by the spring, the falling box is gone; the held spring is not.
    scene.world->springs.Resize(0, true);
    // The falling box has three holders: the world's body list, the spring's bodyB and, through
    // the spring, the world's spring list. The local spring pointer keeps the spring alive, so its
    // bodyB must be cleared by hand.
    spring->bodyB = nullptr;
    ASSERT_TRUE(scene.world->RemoveBody(scene.falling));
    EXPECT_EQ(WorldValidator::LiveCounts()["Body"], bodies - 1);
    // The floor, the resting box and the spring still held here make 3.
    EXPECT_EQ(WorldValidator::CheckReleased(*scene.world), 3);
    spring = nullptr;
    scene.world->bodies.Resize(0, true);
    EXPECT_EQ(WorldValidator::CheckReleased(*scene.world), 0);
    EXPECT_EQ(WorldValidator::LiveCounts()["Spring"], 0);
}

#if ENGINE_VALIDATE
// The threadsafe style runs the test binary anew for each death instead of continuing in a forked
// copy, so threads of the parent cannot disturb it. Here Step and the world's destruction run the
// checks themselves; CheckStep is not called.
TEST(WorldValidatorDeathTest, ABrokenWorldStopsTheRunAtTheStep)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SteppedScene scene;
            scene.falling->history.Resize(10);
            scene.world->Step();
        },
        "WorldValidator: after a step: body 3: history holds 10 records, the run has 1201");
    // kept outlives the world, while the other two bodies go with it, hence exactly 1 Body in the
    // message.
    EXPECT_DEATH(
        {
            SteppedScene scene;
            Ptr<Body> kept = scene.falling;
            scene.world = nullptr;
        },
        "WorldValidator: at the destruction of a world: 1 Body of the world still alive");
}
#endif

} // namespace
