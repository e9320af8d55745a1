/*
 * Checks what a computed run is turned into: the direction of a blow, a hash of the records, the
 * JSON report and sweep line, and files that appear in one piece, along with the parsing of
 * numbers and sweep ranges and the count of frames. The small cases call one function on literal
 * input. The report cases build a scene's run, compute it and only then ask for the report and the
 * sweep line, because both are drawn from the recorded states.
 */
#include "app/Report.h"
#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/CommandLine.h"
#include "app/FrameRecorder.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "app/Sweep.h"
#include "body/Body.h"
#include "foundation/Quaternion.h"
#include "sim/Simulation.h"
#include "support/TempDir.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <numbers>
#include <set>

namespace
{

constexpr double Pi = std::numbers::pi;

} // namespace

TEST(ReportTest, TheDirectionOfForceSaysWhereTheForceComesFromInTheBodysFrame)
{
    struct Case
    {
        Vector3 impulse; ///< world axes
        double yaw;      ///< of the body (rad)
        double degrees;
        int32_t clock;
    };
    // Degrees run clockwise from the body's front towards its right side, and the clock is degrees
    // / 30 rounded, with 0 read as 12. In the last row the force comes from (-0.5, 1), behind and
    // to the left: atan2(-1, -0.5) is -116.565, plus 360 gives 243.435, and 8.11 rounds to 8.
    const Case cases[] = {
        {{-1.0, 0.0, 0.0}, 0.0, 0.0, 12},          // pushed back: hit from the front
        {{0.0, 1.0, 0.0}, 0.0, 90.0, 3},           // pushed left: hit on the right side
        {{1.0, 0.0, 0.0}, 0.0, 180.0, 6},          // pushed forward: hit from behind
        {{0.0, -1.0, 0.0}, 0.0, 270.0, 9},         // pushed right: hit on the left side
        {{-1.0, 1.0, 0.0}, 0.0, 45.0, 2},          // front right corner (1:30 rounds to 2)
        {{0.0, -1.0, 0.0}, Pi / 2, 0.0, 12},       // facing +y, pushed back along -y
        {{-1.0, 0.0, 0.0}, Pi / 2, 90.0, 3},       // facing +y, pushed to its left (-x)
        {{0.5, -1.0, 0.0}, 0.0, 243.434948823, 8}, // from behind on the left
    };
    for (const Case& c : cases)
    {
        const ForceDirection direction = PrincipalDirectionOfForce(c.impulse, QuatFromEuler(0.0, 0.0, c.yaw));
        // The difference is not wrapped, so a rounding error that turned 0 into just under 360
        // would fail the rows that expect 0.
        EXPECT_NEAR(direction.degrees, c.degrees, 1e-6)
            << c.impulse.x << ", " << c.impulse.y << " yaw " << c.yaw;
        EXPECT_EQ(direction.clock, c.clock) << c.degrees;
    }
}

TEST(ReportTest, TheHashFollowsEveryRecordedBit)
{
    // Each call builds and steps a world of its own, so equal hashes show that the run repeats,
    // not that one world was hashed twice.
    auto run = []
    {
        Ptr<Simulation> world = MakeWorld();
        Body* ball = world->AddBody();
        ball->SetSphere(10.0, 0.5);
        ball->flags = BodyFlags::None;
        ball->SetVelocity({1.0, 2.0, 3.0});
        world->endTime = 0.1;
        world->Rewind(0.0);
        while (world->stepIndex < world->stepCount - 1)
            world->Step();
        return world;
    };
    const Ptr<Simulation> first = run();
    const Ptr<Simulation> second = run();
    const int32_t last = first->stepIndex;
    EXPECT_EQ(DeterminismHash(*first, last), DeterminismHash(*second, last));
    // The smallest possible change, one unit in the last place of one component, in a record
    // halfway through: a hash of the final state alone, or of rounded values, would miss it.
    BodyState& state = second->bodies[0]->history[last / 2];
    state.velocity.y = std::nextafter(state.velocity.y, 1e9);
    EXPECT_NE(DeterminismHash(*first, last), DeterminismHash(*second, last));
    // The leading zero is kept, so the text has 16 digits whatever the value.
    EXPECT_EQ(HashText(0x0123456789abcdefull), "0123456789abcdef");
}

TEST(ReportTest, AnAtomicFileAppearsOnlyWhenCommitted)
{
    TempDir directory;
    const std::string path = directory.File("out.json");
    std::string error;
    {
        // The inner scope destroys the file without a commit, which has to remove whatever was
        // written so far.
        AtomicFile file;
        ASSERT_TRUE(file.Open(path, error)) << error;
        file.Stream() << "half";
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory.Path())) << "an uncommitted file leaves nothing";

    AtomicFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    file.Stream() << "whole";
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(ReadFileText(path), "whole");
    // A single entry means that the commit left no temporary file beside the finished one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 1);

    // A directory as the target is refused on opening, before anything is written, not later at
    // the commit.
    AtomicFile onDirectory;
    EXPECT_FALSE(onDirectory.Open(directory.Path(), error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

TEST(ReportTest, NumbersAreReadWholeAndFinite)
{
    const std::pair<const char*, double> good[] = {{"12", 12.0}, {"-0.5", -0.5}, {"1e-3", 1e-3}, {"+2", 2.0}};
    for (const auto& [text, expected] : good)
    {
        double value = 0.0;
        EXPECT_TRUE(ParseNumber(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // The text must be used up to its last character, so a trailing blank fails as "1x" does.
    // 1e999 overflows a double, and the hexadecimal form is refused although strtod would take it.
    for (const char* text : {"", "abc", "1x", "1 ", "nan", "inf", "1e999", "--1", "0x10"})
    {
        // A value that no text here stands for, to show that a failed parse leaves the caller's
        // number untouched.
        double value = 7.0;
        EXPECT_FALSE(ParseNumber(text, value)) << text;
        EXPECT_EQ(value, 7.0) << text;
    }
}

TEST(ReportTest, SweepRangesIncludeBothEndsAndTheLastInputTurnsFastest)
{
    SweepAxis speed;
    std::string error;
    ASSERT_TRUE(ParseSweepAxis("speed=0:1:0.1", speed, error)) << error;
    EXPECT_EQ(speed.Count(), 11);
    SweepAxis heading;
    ASSERT_TRUE(ParseSweepAxis("heading=-10:10:10", heading, error)) << error;
    // 11 speeds times 3 headings give 33 points. The heading runs through -10, 0 and 10 before the
    // speed moves on, so index 3 is the first point with speed 0.1.
    const std::vector<std::vector<double>> grid = SweepGrid({speed, heading});
    ASSERT_EQ(grid.size(), 33u);
    EXPECT_EQ(grid[0], (std::vector<double>{0.0, -10.0}));
    EXPECT_EQ(grid[1], (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(grid[3], (std::vector<double>{0.1, -10.0}));
    EXPECT_NEAR(grid.back()[0], 1.0, 1e-12);
    EXPECT_EQ(grid.back()[1], 10.0);
    // In turn: no range, no step, a part too many, an unknown input, an end below the start, a
    // negative step, and a range of a billion and one values.
    for (const char* text : {"speed", "speed=1:2", "speed=1:2:3:4", "mass=1:2:1", "speed=2:1:1",
                             "speed=1:2:-1", "heading=0:1e9:1"})
        EXPECT_FALSE(ParseSweepAxis(text, speed, error)) << text;
}

TEST(ReportTest, FramesComeEveryPeriodFromTimeZeroToTheEnd)
{
    // The count is the whole periods that fit plus the frame at time zero: 0.95 s at 10 a second
    // holds 9 whole periods, so 10 frames. A run of no length still has one frame, but a rate of
    // zero gives none.
    EXPECT_EQ(FrameCount(1.0, 10.0), 11);
    EXPECT_EQ(FrameCount(0.95, 10.0), 10);
    EXPECT_EQ(FrameCount(6.0, 25.0), 151);
    EXPECT_EQ(FrameCount(0.0, 25.0), 1);
    EXPECT_EQ(FrameCount(1.0, 0.0), 0);
    EXPECT_EQ(FrameFileName(42), "frame_00042.png");
}

namespace
{

/// Names of the numeric fields under value that units does not give a unit for, as "parent.field";
/// a field is found as "field" or as "parent.field".
void FieldsWithoutUnit(const nlohmann::json& value, const std::string& parent, const nlohmann::json& units,
                       std::set<std::string>& missing)
{
    // Ids and references to other entries are not quantities.
    static const std::set<std::string> references = {"id", "objects", "bodies", "vehicle", "striker", "part"};
    // Items keep the name of the array's own field as parent, so a field of an entry in "events"
    // is looked up as "events.field", without an index.
    if (value.is_array())
        for (const nlohmann::json& item : value)
            FieldsWithoutUnit(item, parent, units, missing);
    if (!value.is_object())
        return;
    for (const auto& [key, field] : value.items())
    {
        // An array counts as numeric by its first item; an empty one holds no number that would
        // need a unit.
        const bool numeric =
            field.is_number() || (field.is_array() && !field.empty() && field[0].is_number());
        if (numeric && !references.count(key) && !units.contains(key) && !units.contains(parent + "." + key))
            missing.insert(parent + "." + key);
        // Only the nearest key is passed down, not the whole path. Arrays of plain numbers come
        // through here too and end at once, their items being neither array nor object.
        if (field.is_structured() && key != "units")
            FieldsWithoutUnit(field, key, units, missing);
    }
}

} // namespace

// Every number of a report and of a sweep line has its unit in the report's units table: a crash
// with a pedestrian and one between cars.
TEST(ReportTest, EveryNumberHasAUnit)
{
    for (const char* scene : {"9.3", "9.10"})
    {
        BatchRun run(*FindScene(scene), RunInputs{1.5});
        std::string error;
        ASSERT_TRUE(run.Build(ModuleDirectory(), error)) << error;
        run.Compute({});
        const nlohmann::json report = BuildReport(run);
        ASSERT_TRUE(report.contains("units"));
        std::set<std::string> missing;
        FieldsWithoutUnit(report, "", report["units"], missing);
        // The sweep line is checked against the report's table, so a field added to it needs its
        // unit there.
        FieldsWithoutUnit(BuildSweepLine(run), "", report["units"], missing);
        std::string names;
        for (const std::string& name : missing)
            names += " " + name;
        EXPECT_TRUE(missing.empty()) << scene << ": no unit for" << names;
    }
}

// A run whose records went wrong numerically says so in the report and in the sweep line, at the body
// and step where it first did; a sound run's mark is null.
TEST(ReportTest, ARunThatDivergedIsMarked)
{
    BatchRun run(*FindScene("9.10"), RunInputs{0.5});
    std::string error;
    ASSERT_TRUE(run.Build(ModuleDirectory(), error)) << error;
    run.Compute({});
    ASSERT_TRUE(run.dataError.empty()) << run.dataError;
    EXPECT_TRUE(BuildReport(run).at("diverged").is_null());
    EXPECT_TRUE(BuildSweepLine(run).at("diverged").is_null());

    Body* part = nullptr;
    // There is no break, so this picks the last body that is not fixed.
    for (const Ptr<Body>& body : run.world->bodies)
        if (body && !body->Is(BodyFlags::Fixed))
            part = body.get();
    ASSERT_NE(part, nullptr);
    // Records 0 to 39 stay sound, so step 40 must be named as the first bad one. Both outputs are
    // built again below, after this change.
    part->history[40].position.z = std::numeric_limits<double>::infinity();
    // The closing blank keeps "step 40" from matching a longer number such as 400.
    const std::string where = "body " + std::to_string(part->id) + " at step 40 ";
    for (const nlohmann::json& output : {BuildReport(run), BuildSweepLine(run)})
    {
        ASSERT_TRUE(output.at("diverged").is_string());
        EXPECT_NE(output.at("diverged").get<std::string>().find(where), std::string::npos)
            << output.at("diverged");
    }
}
