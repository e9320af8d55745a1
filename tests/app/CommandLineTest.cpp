/*
 * Runs the real program as a separate process and checks its exit code, its output streams and the
 * files it writes. Expected values come from a second computation: LocalRun builds the same scene
 * inside the test process, and its world is compared with the JSON report and the CSV rows.
 * Impacts are also held against momentum and energy balance, so an error common to both
 * computations can still show. The failure tests write into a temporary folder that must be empty
 * afterwards. The data file tests damage a copy of the program folder and run the program from
 * there.
 */
#include "app/CommandLine.h"
#include "app/BatchRun.h"
#include "app/FaceHitBench.h"
#include "app/Report.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "body/Body.h"
#include "foundation/Matrix3.h"
#include "sim/Simulation.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using nlohmann::json;

namespace
{

// Mostly scaled by the size of the compared values, with a floor of 1 so that values near zero
// keep a usable margin.
constexpr double Tolerance = 1e-9;

// Throws if value is not an array of at least three numbers, which GoogleTest reports as a failure
// of the running test.
Vector3 Vec(const json& value)
{
    return {value.at(0).get<double>(), value.at(1).get<double>(), value.at(2).get<double>()};
}

/// |a - b| within Tolerance of the larger of the two (at least 1).
void ExpectClose(const Vector3& a, const Vector3& b, const char* what)
{
    const double scale = std::max({Length(a), Length(b), 1.0});
    EXPECT_LE(Length(a - b), Tolerance * scale) << what << ": (" << a.x << ", " << a.y << ", " << a.z
                                                << ") against (" << b.x << ", " << b.y << ", " << b.z << ")";
}

// A file that cannot be opened reads as empty input, so parse throws instead of returning an empty
// object.
json ReadJson(const std::string& path)
{
    std::ifstream in(path);
    return json::parse(in);
}

/// The scene computed in this process by the same builder the program uses.
struct LocalRun
{
    // The result of FindScene is dereferenced at once, so id must be in the catalogue.
    explicit LocalRun(const std::string& id, RunInputs inputs) : run(*FindScene(id), inputs)
    {
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(run.Build(ModuleDirectory(), error)) << error;
        run.Compute({});
    }

    // Returns null for an unknown id. The body belongs to the world in run, so the pointer must
    // not outlive this LocalRun.
    const Body* BodyWithId(int32_t id) const
    {
        for (const Ptr<Body>& body : run.world->bodies)
            if (body->id == id)
                return body.get();
        return nullptr;
    }

    BatchRun run;
};

/// Kinetic energy (J) of body with its inertia as it was turned by orientation.
double Energy(const Body& body, const Quaternion& orientation, const Vector3& v, const Vector3& w)
{
    const Matrix3 r = QuatToMatrix3(orientation);
    // R * I * R^T brings the inertia from body axes to world axes, so w must be given in world
    // axes too. For example, a diagonal of (1, 2, 3) turned 90 degrees about z becomes (2, 1, 3).
    const Matrix3 inertia = (r * body.mass.inertia) * Transpose(r);
    return 0.5 * (body.mass.mass * Dot(v, v) + Dot(w, inertia * w));
}

// The end time stays text because the program gets it as an argument; the local run parses the
// same text, so both start from one value.
struct ReportCase
{
    const char* scene;
    const char* until;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReportCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* out)
{
    *out << "scene " << c.scene << " until " << c.until << " s";
}

class CommandLineReportTest : public ::testing::TestWithParam<ReportCase>
{
};

} // namespace

// The report of the real program, checked against the same world computed here and against physics.
TEST_P(CommandLineReportTest, TheReportAgreesWithTheWorldAndWithPhysics)
{
    const ReportCase& c = GetParam();
    TempDir directory;
    const std::string path = directory.File("report.json");
    const ProgramResult result =
        RunProgram({"run", c.scene, "--until", c.until, "--report", path, "--quiet"});
    // Stops here on failure, since there may be no report to read.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "--quiet prints nothing";
    const json report = ReadJson(path);

    RunInputs inputs;
    ASSERT_TRUE(ParseNumber(c.until, inputs.until));
    LocalRun local(c.scene, inputs);
    const Simulation& world = *local.run.world;
    EXPECT_EQ(report.at("scene"), c.scene);
    EXPECT_EQ(report.at("steps").get<int32_t>(), world.stepIndex);
    EXPECT_EQ(report.at("hash"), HashText(DeterminismHash(world, world.stepIndex)))
        << "the program and this process compute the same run bit for bit";

    // Bodies: where they ended and how far they went, from the recorded states.
    ASSERT_EQ(report.at("bodies").size(), static_cast<size_t>(world.bodies.count));
    // Filled from the report and used for the impacts below. The mass is stored before fixed
    // bodies are skipped, so the lookup works for each reported body; an impact naming an
    // unreported id makes at() throw.
    std::map<int32_t, double> masses;
    for (const json& entry : report.at("bodies"))
    {
        const Body* body = local.BodyWithId(entry.at("id"));
        ASSERT_NE(body, nullptr);
        masses[body->id] = entry.at("mass");
        EXPECT_EQ(entry.at("mass").get<double>(), body->mass.mass);
        if (body->Is(BodyFlags::Fixed))
            continue;
        // history[0] is the starting state, so a run of stepIndex steps is read at indices 0 to
        // stepIndex inclusive.
        const BodyState& last = body->history[world.stepIndex];
        EXPECT_EQ(Vec(entry.at("final").at("position")), last.position);
        double travelled = 0.0;
        double fastest = 0.0;
        // Starts at 1 because each piece of path joins state k - 1 to state k. With 3 steps there
        // are 3 pieces but 4 velocities, which is why the speed loop starts at 0.
        for (int32_t k = 1; k <= world.stepIndex; ++k)
            travelled += Length(body->history[k].position - body->history[k - 1].position);
        for (int32_t k = 0; k <= world.stepIndex; ++k)
            fastest = std::max(fastest, Length(body->history[k].velocity));
        // The path is a sum and may differ by rounding, so it gets a tolerance; the highest speed
        // is one picked value and must match exactly.
        EXPECT_NEAR(entry.at("pathLength").get<double>(), travelled, Tolerance * std::max(travelled, 1.0));
        EXPECT_EQ(entry.at("maxSpeed").get<double>(), fastest);
    }

    // Impacts: one record per impact of the world, each one balancing momentum and energy.
    const json& impacts = report.at("impacts");
    // Without this a run with no impacts would pass the loop below without checking anything.
    ASSERT_GT(world.impacts.count, 0) << c.scene << " is chosen for its impacts";
    ASSERT_EQ(impacts.size(), static_cast<size_t>(world.impacts.count));
    for (size_t i = 0; i < impacts.size(); ++i)
    {
        SCOPED_TRACE("impact " + std::to_string(i));
        const json& impact = impacts[i];
        const json& a = impact.at("a");
        const json& b = impact.at("b");
        const double massA = masses.at(a.at("id"));
        const double massB = masses.at(b.at("id"));
        const Vector3 deltaA = Vec(a.at("velocityAfter")) - Vec(a.at("velocityBefore"));
        const Vector3 deltaB = Vec(b.at("velocityAfter")) - Vec(b.at("velocityBefore"));
        ExpectClose(Vec(a.at("deltaV").at("vector")), deltaA, "delta-V of a");
        ExpectClose(Vec(b.at("deltaV").at("vector")), deltaB, "delta-V of b");
        // The bound is absolute here, unlike in ExpectClose.
        EXPECT_NEAR(a.at("deltaV").at("size").get<double>(), Length(deltaA), Tolerance);
        const Vector3 impulse = Vec(impact.at("impulse"));
        // The reported impulse is the one acting on a, and b receives its opposite. With masses of
        // 1000 and 500 kg and an impulse of 2000 N s along x, a changes by +2 m/s and b by -4 m/s,
        // and the momentum sum is 2000 - 2000 = 0.
        ExpectClose(deltaA * massA, impulse, "a receives the impulse");
        ExpectClose(deltaA * massA + deltaB * massB, Vector3(), "momentum of the pair");

        // The energy-equivalent speeds share the kinetic energy the impact removed.
        const Body* bodyA = local.BodyWithId(a.at("id"));
        const Body* bodyB = local.BodyWithId(b.at("id"));
        ASSERT_TRUE(bodyA && bodyB);
        const double t = impact.at("time");
        // One orientation per body serves for the energy both before and after, so the difference
        // comes from the change of velocity and spin alone.
        const Quaternion qa = StateBeforeStep(*bodyA, t).orientation;
        const Quaternion qb = StateBeforeStep(*bodyB, t).orientation;
        const double before = Energy(*bodyA, qa, Vec(a.at("velocityBefore")), Vec(a.at("spinBefore"))) +
                              Energy(*bodyB, qb, Vec(b.at("velocityBefore")), Vec(b.at("spinBefore")));
        const double after = Energy(*bodyA, qa, Vec(a.at("velocityAfter")), Vec(a.at("spinAfter"))) +
                             Energy(*bodyB, qb, Vec(b.at("velocityAfter")), Vec(b.at("spinAfter")));
        const double eesA = a.at("ees");
        const double eesB = b.at("ees");
        // Each body's share is the kinetic energy it would have at its ees. For 1000 kg at 10 m/s
        // and 500 kg at 20 m/s the shares are 50 kJ and 100 kJ, so the impact must have removed
        // 150 kJ.
        const double shared = 0.5 * massA * eesA * eesA + 0.5 * massB * eesB * eesB;
        // The split needs crush on both bodies and a real loss of energy. If either is lacking,
        // both speeds must be exactly zero.
        if (a.at("crushDepth").get<double>() != 0.0 && b.at("crushDepth").get<double>() != 0.0 &&
            before > after)
            EXPECT_NEAR(shared, before - after, Tolerance * before);
        else
            EXPECT_EQ(shared, 0.0);
        // Checked in both cases above and with its sign, so an impact that gains energy must
        // report a negative loss.
        EXPECT_NEAR(impact.at("energyLost").get<double>(), before - after, Tolerance * std::max(before, 1.0));
    }
}

// Test names may hold only letters, digits and underscores, so a scene id such as 9.3 cannot serve
// as one. Every scene but 2 is named Cube; a further case needs its own name here, because
// duplicates are rejected.
INSTANTIATE_TEST_SUITE_P(Scenes, CommandLineReportTest,
                         ::testing::Values(ReportCase{"9.3", "1"}, ReportCase{"2", "6"}),
                         [](const auto& info)
                         { return std::string(info.param.scene) == "2" ? "Springs" : "Cube"; });

TEST(CommandLineTest, TheSameRunGivesTheSameHashAndAChangedInputAnother)
{
    // Runs half a second of scene 9.3 with the extra options added at the end and takes the hash
    // from the JSON that --line prints to standard output.
    auto hashOf = [](std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {"run", "9.3", "--until", "0.5", "--line"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return json::parse(result.out).at("hash").get<std::string>();
    };
    const std::string first = hashOf({});
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(hashOf({}), first);
    // Each run changes one input alone. The value must differ from what the scene uses by default,
    // or the hashes would agree and the check would fail.
    EXPECT_NE(hashOf({"--step", "0.004"}), first);
    EXPECT_NE(hashOf({"--speed", "60"}), first);
    EXPECT_NE(hashOf({"--heading", "2"}), first);
}

TEST(CommandLineTest, BadInputGivesOneMessageExitCodeTwoAndNoFile)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    // The parent folders do not exist, so opening this path for writing fails.
    const std::string missing = directory.File("no/such/dir/report.json");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each message is a fragment to be found in the error output. 1e400 is beyond the largest
    // double, about 1.8e308, and must be refused as not a number instead of becoming infinity.
    // 86400 s in steps of 1e-6 s would be 86.4 billion steps, which must be refused for the memory
    // their states need. Where --csv fails, the valid --report path beside it must leave no file
    // either.
    const Case cases[] = {
        {{"run", "9.20", "--report", report}, "unknown scene \"9.20\""},
        {{"run", "12", "--report", report}, "unknown scene \"12\""},
        {{"run", "9.3", "--until", "six", "--report", report}, "--until: \"six\" is not a number"},
        {{"run", "9.3", "--step", "-1", "--report", report}, "--step: -1 is out of range"},
        {{"run", "9.3", "--threads", "0", "--report", report}, "--threads: 0 is out of range"},
        {{"run", "9.3", "--threads", "2.5", "--report", report}, "--threads: 2.5 is not a whole number"},
        {{"run", "9.3", "--until", "1e400", "--report", report}, "--until: \"1e400\" is not a number"},
        {{"run", "9.3", "--report", missing}, "cannot write"},
        {{"run", "9.3", "--report", directory.Path()}, "it is a directory"},
        {{"run", "9.3", "--until", "0.1", "--report", report, "--csv", missing}, "cannot write"},
        // Found only once the world is built, after the report file was opened.
        {{"run", "1", "--speed", "50", "--report", report}, "--speed and --heading are for the crash scenes"},
        {{"run", "9.3", "--until", "86400", "--step", "1e-6", "--report", report}, "MiB of states"},
        {{"sweep", "9.3", "--vary", "speed=50:40:10", "--output", report}, "TO is below FROM"},
        {{"sweep", "9.3", "--vary", "speed=50:60:x", "--output", report}, "\"x\" is not a number"},
        {{"sweep", "9.3", "--vary", "speed=40:50:10", "--output", missing}, "cannot write"},
        {{"sweep", "9.3", "--vary", "speed=40:50:10", "--slurm", "--commands"}, "one or the other"},
        {{"sweep", "9.3", "--vary", "speed=40:50:10", "--slurm", "--slurm-work", missing, "--output", report},
         "is not a folder"},
        {{"frobnicate"}, "unknown command"},
    };
    for (const Case& c : cases)
    {
        std::string command;
        for (const std::string& argument : c.arguments)
            command += argument + " ";
        SCOPED_TRACE(command);
        const ProgramResult result = RunProgram(c.arguments);
        EXPECT_EQ(result.exitCode, ExitUsage) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Exactly one line break means one message, with no usage text or second error after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        // All cases share this folder, so a file left by one also makes the later ones fail; the
        // first failure is the one to look at.
        EXPECT_TRUE(std::filesystem::is_empty(directory.Path())) << "a file was left behind";
    }
}

TEST(CommandLineTest, FramesWithoutDisplayOrXvfbSaySoAndWriteNothing)
{
    TempDir directory;
    // Both display variables are removed, and PATH points at the empty temporary folder so that no
    // xvfb can be found. The result is then the same on a desktop and on a server.
    const ProgramResult result =
        RunProgram({"run", "9.3", "--until", "0.1", "--frames", directory.File("frames")},
                   "env -u DISPLAY -u WAYLAND_DISPLAY PATH=" + directory.Path());
    EXPECT_EQ(result.exitCode, ExitUsage);
    EXPECT_NE(result.err.find("--frames needs a display"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("xvfb"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
}

// Where Slurm's commands are not installed, a sweep on Slurm says so and leaves no file: its work
// folder (beside the output) is removed.
TEST(CommandLineTest, ASweepOnSlurmWithoutSbatchSaysSoAndWritesNothing)
{
    TempDir directory;
    // PATH is the empty temporary folder, so the test also holds on a machine where Slurm is
    // installed.
    const ProgramResult result = RunProgram(
        {"sweep", "9.3", "--vary", "speed=40:50:10", "--slurm", "--output", directory.File("s.jsonl")},
        "env PATH=" + directory.Path());
    EXPECT_EQ(result.exitCode, ExitUsage);
    EXPECT_NE(result.err.find("sbatch is not on PATH"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The output and the work folder would both be in this folder, so one check covers them.
    EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
}

TEST(CommandLineTest, TheCsvHasOneRowPerMovableBodyAndChosenStep)
{
    TempDir directory;
    const std::string path = directory.File("states.csv");
    const ProgramResult result =
        RunProgram({"run", "9.3", "--until", "0.5", "--csv", path, "--every", "10", "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The end time must equal --until above, or the rows would be compared with another run.
    LocalRun local("9.3", RunInputs{0.5});
    const Simulation& world = *local.run.world;
    // Kept in the order of the world's bodies, which is the order the rows of one step must have.
    std::vector<const Body*> movable;
    for (const Ptr<Body>& body : world.bodies)
        if (!body->Is(BodyFlags::Fixed))
            movable.push_back(body.get());
    ASSERT_FALSE(movable.empty());

    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,id,x,y,z,roll,pitch,yaw,vx,vy,vz,wx,wy,wz,pathLength");
    int32_t row = 0;
    while (std::getline(in, line))
    {
        // Rows are grouped by step, and --every 10 sets the distance between groups. The division
        // must come before the multiplication: with 2 movable bodies, row 5 gives 5 / 2 = 2, so
        // step 20, and body 5 % 2 = 1.
        const int32_t step = row / static_cast<int32_t>(movable.size()) * 10;
        const Body& body = *movable[row % movable.size()];
        ++row;
        std::vector<double> values;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            values.push_back(std::stod(field));
        // Must match the number of columns in the header, and guards the fixed indices used below.
        ASSERT_EQ(values.size(), 15u) << line;
        const BodyState& state = body.history[step];
        EXPECT_NEAR(values[0], state.time, 1e-9);
        EXPECT_EQ(static_cast<int32_t>(values[1]), body.id);
        // The margin leaves room for the rounding of numbers written as decimal text.
        EXPECT_NEAR(values[2], state.position.x, 1e-8 * std::max(1.0, std::abs(state.position.x)));
        EXPECT_NEAR(values[14], state.pathLength, 1e-8 * std::max(1.0, state.pathLength));
    }
    // The + 1 counts step 0. A run of 57 steps gives 57 / 10 + 1 = 6 rows per body, for steps 0 to
    // 50; the last step gets a row only if it is a multiple of ten.
    EXPECT_EQ(row, static_cast<int32_t>(movable.size()) * (world.stepIndex / 10 + 1));
}

TEST(CommandLineTest, TheSweepWritesOneLinePerRunAsTheSingleRunsDo)
{
    TempDir directory;
    const std::string path = directory.File("sweep.jsonl");
    const ProgramResult result =
        RunProgram({"sweep", "9.3", "--vary", "speed=50:70:10", "--vary", "heading=-4:4:4", "--until", "0.5",
                    "--jobs", "3", "--output", path, "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream in(path);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    // Three speeds times three headings.
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const json& inputs = lines[i].at("inputs");
        EXPECT_EQ(inputs.at("speed").get<double>(), 50.0 + 10.0 * (i / 3));
        EXPECT_EQ(inputs.at("heading").get<double>(), -4.0 + 4.0 * (i % 3));
        EXPECT_FALSE(lines[i].at("rest").empty());
    }
    // Each line is what the single run of its inputs gives.
    const ProgramResult single =
        RunProgram({"run", "9.3", "--speed", "60", "--heading", "4", "--until", "0.5", "--line"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    // Compares the whole object, inputs and hash included. Index 5 belongs to speed 60 and heading
    // 4, so it must be changed along with the ranges above.
    EXPECT_EQ(json::parse(single.out), lines[5]);
    EXPECT_NE(lines[4].at("hash"), lines[5].at("hash"));

    const ProgramResult commands = RunProgram({"sweep", "9.3", "--vary", "speed=50:70:10", "--commands"});
    ASSERT_EQ(commands.exitCode, 0) << commands.err;
    EXPECT_EQ(std::count(commands.out.begin(), commands.out.end(), '\n'), 3);
    EXPECT_NE(commands.out.find("run 9.3 --line --quiet --speed 60"), std::string::npos) << commands.out;
}

TEST(CommandLineTest, ListNamesEverySceneWithItsTitle)
{
    const ProgramResult result = RunProgram({"list"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Titles start in column 7, counted from 0: a four-character id is followed by 3 spaces. The
    // min keeps the unsigned subtraction from wrapping and leaves one space after an id of six or
    // more characters.
    for (const SceneEntry& scene : SceneCatalogue())
        EXPECT_NE(result.out.find(scene.id + std::string(7 - std::min<size_t>(scene.id.size(), 6), ' ') +
                                  scene.title),
                  std::string::npos)
            << scene.id;
    EXPECT_NE(result.out.find("9.19   karambo - test 9.19"), std::string::npos);
}

TEST(CommandLineTest, ASceneWithoutWorldReportsItsCollisionQuery)
{
    TempDir directory;
    const std::string path = directory.File("report.json");
    const ProgramResult result = RunProgram({"run", "3", "--report", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("collision query"), std::string::npos) << result.out;
    const json report = ReadJson(path);
    // Makes the same query in this process to get the expected number of hits. Create must come
    // before count is read.
    FaceHitBench bench;
    bench.Create(ModuleDirectory());
    EXPECT_EQ(report.at("collisionQuery").at("hits").get<int32_t>(), bench.count);
    EXPECT_TRUE(report.at("impacts").empty());
    bench.Release();
}

namespace
{

/// How a test spoils a data file of a copied program folder.
enum class Spoil
{
    Remove,    ///< the file is gone
    Directory, ///< a directory of the same name in its place
    Garbage,   ///< text where a binary mesh or a definition belongs
    Truncate,  ///< only its first 100 bytes
};

// One damaged file and the scene that needs it. The problem text must match the program's wording,
// as it is searched for between "data file " and the file name.
struct DataCase
{
    std::string scene;
    std::string file; ///< relative to the data folder
    Spoil spoil;
    std::string problem; ///< what the message says of it
};

void PrintTo(const DataCase& c, std::ostream* out)
{
    *out << c.scene << " " << c.file << " " << c.problem;
}

// Changes the file in place, so path must lie in a copy of the data. The file is expected to
// exist; resize_file, for one, throws otherwise.
void SpoilFile(const std::string& path, Spoil spoil)
{
    namespace fs = std::filesystem;
    switch (spoil)
    {
    case Spoil::Remove:
        fs::remove(path);
        break;
    case Spoil::Directory:
        // The file has to go first, as a directory cannot be created under a name already taken by
        // a file.
        fs::remove(path);
        fs::create_directory(path);
        break;
    case Spoil::Garbage:
    {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the program starts.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "this is not what the scene needs\n";
        break;
    }
    case Spoil::Truncate:
        // Shortens only files of more than 100 bytes; a smaller one would be padded with zeros
        // instead.
        fs::resize_file(path, 100);
        break;
    }
}

class CommandLineDataTest : public ::testing::TestWithParam<DataCase>
{
};

} // namespace

TEST_P(CommandLineDataTest, ADataFileTheSceneCannotLoadFailsTheRunAndWritesNoReport)
{
    const DataCase& c = GetParam();
    ProgramFolder folder;
    SpoilFile(folder.DataFile(c.file), c.spoil);
    // Kept apart from the program folder, so that the check for emptiness sees only what the run
    // wrote.
    TempDir output;
    const std::string report = output.File("report.json");
    const ProgramResult result = RunProgramAt(folder.Program(), {"run", c.scene, "--report", report});
    // A data file that fails to load gives 1, while bad arguments give ExitUsage.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Turns mesh/car009.kbx into car009.kbx. Without a slash, npos + 1 wraps to 0 and the whole
    // name is kept.
    const std::string name = c.file.substr(c.file.rfind('/') + 1);
    // The file, what is wrong with it and where it was looked for.
    EXPECT_NE(result.err.find("data file " + c.problem + ": " + name), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(folder.DataFile(c.file)), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(output.Path())) << "no report, no temporary file";
}

// The cases cover meshes and multibody files, and both a scene with a world and scene 3, which
// only makes a collision query.
INSTANTIATE_TEST_SUITE_P(
    Files, CommandLineDataTest,
    ::testing::Values(DataCase{"9.1", "mesh/world4.kbx", Spoil::Remove, "missing"},
                      DataCase{"9.1", "mesh/car009.kbx", Spoil::Garbage, "not valid"},
                      DataCase{"9.1", "mesh/car009.kbx", Spoil::Truncate, "not valid"},
                      DataCase{"1", "mesh/car000.kbx", Spoil::Directory, "not a regular file"},
                      DataCase{"3", "mesh/car000.kbx", Spoil::Remove, "missing"},
                      DataCase{"6", "multibody/pedestrian.def", Spoil::Remove, "missing"},
                      DataCase{"6", "multibody/pedestrian.def", Spoil::Garbage, "not valid"},
                      DataCase{"9.10", "multibody/pedestrian.kbq", Spoil::Truncate, "not valid"}));

TEST(CommandLineDataTest, TheUntouchedCopyRuns)
{
    // The copy itself is sound: what fails above is the spoiled file alone.
    ProgramFolder folder;
    // Uses scene 9.1, which also appears among the damaged cases, so a fault in copying the folder
    // would show here.
    const ProgramResult result = RunProgramAt(folder.Program(), {"run", "9.1", "--until", "0.5", "--quiet"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
}
