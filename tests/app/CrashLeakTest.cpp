#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "sim/Simulation.h"
#include "sim/WorldValidator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

/// Each crash reconstruction built without a window and run for its whole time, as a headless run
/// does, gives back every object it made once its world is gone: the live count of every class
/// (worlds, bodies, cars, wheels, figures, surfaces, trees) is where it was before. The counts are
/// kept in builds with ENGINE_VALIDATE; the leak checker of the address-sanitizer build looks at
/// the memory itself when the process ends.
class CrashLeakTest : public testing::TestWithParam<int32_t>
{
};

TEST_P(CrashLeakTest, FullRunGivesBackEveryObject)
{
    const std::map<std::string, int32_t> before = WorldValidator::LiveCounts();
    {
        Ptr<Simulation> world = new Simulation;
        BuildCrashSubScene(*world, nullptr, GetParam(), ModuleDirectory(), nullptr);
        ASSERT_GT(world->bodies.count, 1);
        world->Rewind(0.0);
        while (world->time < world->endTime - 0.5 * world->timeStep)
            world->Step();
        EXPECT_GT(world->stepIndex, 1000);
#if ENGINE_VALIDATE
        // The counts see the scene's objects, so that their return below means something.
        EXPECT_NE(WorldValidator::LiveCounts(), before);
#endif
    }
    EXPECT_EQ(WorldValidator::LiveCounts(), before);
}

INSTANTIATE_TEST_SUITE_P(SubScenes, CrashLeakTest, testing::Range(0, CrashSubScenes),
                         [](const testing::TestParamInfo<int32_t>& info)
                         { return "SubScene" + std::to_string(info.param); });

} // namespace
