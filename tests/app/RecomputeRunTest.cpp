#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <vector>

// Test 6's world after a change of an input: recomputing only what the changed car reaches gives the
// run a whole computation with the new inputs gives, record for record.

namespace
{

struct Change
{
    const char* name;
    void (*apply)(RecomputeInputs& inputs);
    bool carA; ///< the change is car A's (else car B's start)
};

struct Recorded
{
    std::vector<BodyState> records; ///< every body's records, body after body
    std::vector<Vector3> positions; ///< live positions at the end (m)
};

Recorded RecordsOf(const Simulation& world)
{
    Recorded recorded;
    for (const Ptr<Body>& body : world.bodies)
    {
        recorded.positions.push_back(body->position);
        for (int32_t i = 0; i < body->history.count; ++i)
            recorded.records.push_back(body->history[i]);
    }
    return recorded;
}

bool SameState(const BodyState& a, const BodyState& b)
{
    return a.position == b.position && a.orientation == b.orientation && a.velocity == b.velocity &&
           a.angularVelocity == b.angularVelocity;
}

class RecomputeRun : public testing::TestWithParam<Change>
{
};

TEST_P(RecomputeRun, IncrementalRecomputationEqualsTheWholeRun)
{
    const Change& change = GetParam();
    RecomputeInputs inputs;

    const Ptr<Simulation> incremental = MakeWorld();
    const RecomputeSceneContent content = BuildRecomputeScene(*incremental, ModuleDirectory(), inputs);
    ASSERT_TRUE(content.carA && content.carB && content.pedestrian);
    RunToEnd(*incremental);
    change.apply(inputs);
    Car* changed = change.carA ? content.carA : content.carB;
    if (change.carA)
        ApplyCarAInputs(*content.carA, inputs);
    else
        ApplyCarBStart(*content.carB, inputs);
    RunToEnd(*incremental, 0.0, changed);

    const Ptr<Simulation> whole = MakeWorld();
    BuildRecomputeScene(*whole, ModuleDirectory(), inputs);
    RunToEnd(*whole);

    ASSERT_DOUBLE_EQ(incremental->time, whole->time);
    const Recorded a = RecordsOf(*incremental);
    const Recorded b = RecordsOf(*whole);
    ASSERT_EQ(a.records.size(), b.records.size());
    ASSERT_EQ(a.positions.size(), b.positions.size());
    for (size_t i = 0; i < a.positions.size(); ++i)
        EXPECT_EQ(a.positions[i], b.positions[i]) << "body " << i;
    size_t differing = 0;
    for (size_t i = 0; i < a.records.size(); ++i)
        differing += SameState(a.records[i], b.records[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u);
    // The change moved something: a test of equal runs proves nothing.
    const Ptr<Simulation> before = MakeWorld();
    BuildRecomputeScene(*before, ModuleDirectory(), RecomputeInputs{});
    RunToEnd(*before);
    EXPECT_FALSE(before->bodies[change.carA ? 0 : 1]->position ==
                 whole->bodies[change.carA ? 0 : 1]->position);
}

INSTANTIATE_TEST_SUITE_P(RecomputeRunTest, RecomputeRun,
                         testing::Values(Change{"Speed", [](RecomputeInputs& in) { in.speed = -99.0; }, true},
                                         Change{"StartB", [](RecomputeInputs& in) { in.startB.x = -7.5; },
                                                false}),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

} // namespace
