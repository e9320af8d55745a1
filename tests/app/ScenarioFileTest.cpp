/*
 * Tests the scenario JSON format both in process and through the finished program. The in-process
 * tests change one field of a small valid document, read it with ParseScenarioText and
 * ScenarioFromJson or edit it with SetScenarioNumber, and check the resulting values or the error
 * text. The other tests start the program with export, run and sweep, and compare exit codes,
 * reports and the hash of a run, which stands for its whole result. Files go into a TempDir owned
 * by the test, while meshes are found through DataRoot.
 */
#include "app/ScenarioFile.h"
#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using Json = nlohmann::ordered_json;

namespace
{

// Callers append "data/mesh/..." directly to the result, so the path has to end in a separator.
std::string DataRoot()
{
    return ToUtf8(ModuleDirectory());
}

/// The hash the one-line summary of a run ends with; empty if there is none.
std::string SummaryHash(const ProgramResult& result)
{
    // The search runs from the end, so an earlier "hash " in the output does not matter. The 5
    // skips the word and its space, and the next 16 characters are the hash.
    const size_t at = result.out.rfind("hash ");
    return at == std::string::npos ? std::string() : result.out.substr(at + 5, 16);
}

// ASSERT_TRUE leaves this function but not its caller: after a failed write the test is marked as
// failed and still goes on. Binary mode keeps line ends as they are given.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

/// A small valid scenario every bad input below starts from.
Json BaseScenario()
{
    // The cases below depend on details here: vehicle a gives a speed and vehicle b a velocity, so
    // adding a speed to b makes a conflict, and neither the optional brake nor an axle list is
    // present. The camera follows "a" by name, so renaming that vehicle would break the document
    // in a second place.
    return Json::parse(R"({
      "version": 1,
      "timeStep": 0.005,
      "endTime": 1.0,
      "camera": {"follow": "a", "eye": [5, 5, 5]},
      "world": {"mesh": "data/mesh/world6.kbx", "friction": 0.6},
      "vehicles": [
        {"name": "a", "mesh": "data/mesh/car009.kbx", "position": [-8, 0, 0], "yaw": 0, "speed": 30,
         "crashBody": true},
        {"name": "b", "mesh": "data/mesh/car009.kbx", "position": [-8, 5, 0], "yaw": 0,
         "velocity": [3, 0, 0]}
      ],
      "bodies": [{"name": "cube", "box": [1, 1, 1], "mass": 500, "position": [-3, 5, 0]}],
      "pedestrians": [{"name": "walker", "position": [-3, -4, 0]}]
    })");
}

// ---------------------------------------------------------------------------------------------------

class ExportedCrashTest : public testing::TestWithParam<int32_t>
{
};

// The file export writes runs to the same hash as the built-in crash, from a folder of its own (so its
// meshes are found in the program's data folder).
TEST_P(ExportedCrashTest, RunsWithTheBuiltInHash)
{
    // The parameter counts from 0 and the scene ids from 1, so parameter 0 tests "9.1".
    const std::string id = "9." + std::to_string(GetParam() + 1);
    TempDir directory;
    const std::string file = directory.File("crash.json");
    const ProgramResult exported = RunProgram({"export", id, file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;

    // The same run command takes an id or a file path. Both runs use their own defaults, so the
    // exported file has to carry everything that shapes the result, such as the time step and the
    // end time.
    const ProgramResult builtIn = RunProgram({"run", id});
    const ProgramResult fromFile = RunProgram({"run", file});
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    // Two outputs without a hash would both give an empty string and compare equal, so the hash is
    // first shown to exist.
    ASSERT_FALSE(SummaryHash(builtIn).empty()) << builtIn.out;
    EXPECT_EQ(SummaryHash(fromFile), SummaryHash(builtIn)) << id;
}

// The end of testing::Range is exclusive: the parameters are 0 to CrashSubScenes - 1, which give
// the ids 9.1 to 9.CrashSubScenes.
INSTANTIATE_TEST_SUITE_P(AllCrashes, ExportedCrashTest, testing::Range(0, CrashSubScenes));

// The options of run act on a file as on the crash it was exported from: the same report and states.
TEST(ScenarioFileTest, RunOptionsWorkOnAFile)
{
    TempDir directory;
    const std::string file = directory.File("crash.json");
    ASSERT_EQ(RunProgram({"export", "9.16", file}).exitCode, 0);
    // Runs a scene with a fixed set of options and returns the hash from its report. The name
    // keeps the output files of the two calls apart, since both are compared after the second run.
    auto run = [&](const std::string& scene, const std::string& name)
    {
        const ProgramResult result =
            RunProgram({"run", scene, "--until", "1.5", "--step", "0.004", "--speed", "50", "--heading", "-4",
                        "--set", "vehicles.car1.brake=0.9", "--report", directory.File(name + ".json"),
                        "--csv", directory.File(name + ".csv"), "--every", "7", "--quiet"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::ifstream in(directory.File(name + ".json"));
        // Json::parse throws on a missing or broken report, which fails the test here and not at a
        // later comparison.
        Json report = Json::parse(in);
        // 1.5 s at 0.004 s a step makes 375 steps, which shows that --until and --step replaced
        // the scene's own values.
        EXPECT_EQ(report["steps"], 375);
        EXPECT_EQ(report["inputs"]["vehicles.car1.brake"], 0.9);
        return report["hash"].get<std::string>();
    };
    const std::string builtIn = run("9.16", "built-in");
    EXPECT_EQ(run(file, "file"), builtIn);
    EXPECT_EQ(ReadFileText(directory.File("file.csv")), ReadFileText(directory.File("built-in.csv")));
    // Two empty files would pass the comparison above, so the table must hold something.
    EXPECT_FALSE(ReadFileText(directory.File("file.csv")).empty());
    // The counter-check: the same duration and step without speed, heading and brake must give
    // another hash. Otherwise the equal hashes above could come from options that were ignored in
    // both runs. With --line the output has to be a single JSON value, as it is parsed whole.
    const ProgramResult plain =
        RunProgram({"run", "9.16", "--until", "1.5", "--step", "0.004", "--quiet", "--line"});
    EXPECT_NE(Json::parse(plain.out)["hash"].get<std::string>(), builtIn);
}

// Takes each crash from Scenario to text and back, then compares the JSON documents and not the
// structs. A field that the writer emits but the reader drops or rounds shows up as a difference.
TEST(ScenarioFileTest, EveryCrashReadsBackToTheSameDocument)
{
    for (int32_t i = 0; i < CrashSubScenes; ++i)
    {
        // This document is made without passing through text, so the comparison also covers how
        // ScenarioText prints numbers: a double that lost digits there would read back as another
        // value.
        const Json written = ScenarioToJson(CrashScenario(i));
        Scenario read;
        std::string error;
        ASSERT_TRUE(
            ScenarioFromJson(Json::parse(ScenarioText(CrashScenario(i))), "", DataRoot(), read, error))
            << "9." << i + 1 << ": " << error;
        EXPECT_EQ(ScenarioToJson(read), written) << "9." << i + 1;
    }
}

// Each bad input is refused with one line that names the field's path and what was expected.
TEST(ScenarioFileTest, BadInputsNameTheFieldAndWhatWasExpected)
{
    struct Case
    {
        const char* pointer; ///< where the value goes (JSON pointer); empty: replace the whole text
        const char* value;   ///< JSON text put there; "-" removes the field
        const char* message; ///< expected start of the error
    };
    // The messages are prefixes. In the two cases of a mesh file that cannot be used, the raw
    // string ends at its closing )" and so stops before the path, which differs between machines.
    // The order of checks matters too: "fast" as the speed of vehicle 1 must report the wrong type
    // although the vehicle also has a velocity, while the valid 30 gets as far as the conflict
    // between the two.
    const Case cases[] = {
        {"/vehicles/1/speed", R"("fast")", R"(vehicles[1].speed: expected a number in km/h, got "fast")"},
        {"/vehicles/1/speed", "30", "vehicles[1].velocity: give velocity or speed (and direction), not both"},
        {"/vehicles/0/direction", "[0, 0, 0]",
         "vehicles[0].direction: expected a direction vector that is not zero"},
        {"/vehicles/0/brak", "0.5", "vehicles[0].brak: unknown key"},
        {"/vehicle", "[]", "vehicle: unknown key"},
        {"/world/frictoin", "0.5", "world.frictoin: unknown key"},
        {"/vehicles/0/mesh", R"("data/mesh/none.kbx")",
         R"(vehicles[0].mesh: file "data/mesh/none.kbx" not found (looked for )"},
        {"/vehicles/0/mesh", R"("data/mesh")",
         R"(vehicles[0].mesh: file "data/mesh" is not a regular file ()"},
        {"/vehicles/0/mesh", "-", "vehicles[0].mesh: missing"},
        {"/world/mesh", "12", "world.mesh: expected a file name as a string, got 12"},
        {"/vehicles/0/mass", "0", "vehicles[0].mass: expected a number above 0 (kg)"},
        {"/vehicles/0/mass", "-1200", "vehicles[0].mass: expected a number above 0 (kg)"},
        {"/vehicles/0/mass", "1e999", "not JSON"},
        {"/vehicles/0/size", "[4, 0, 1.4]", "vehicles[0].size: expected a number above 0 (m)"},
        {"/vehicles/0/position", "[1, 2]", "vehicles[0].position: expected [x, y, z] in m, got [1,2]"},
        // Finite but far past anything physical.
        {"/vehicles/0/size", "[1e300, 1.7, 1.4]", "vehicles[0].size: expected a length of at most 100 m"},
        {"/vehicles/0/frontOverhang", "-1e300", "vehicles[0].frontOverhang: expected a length of at most"},
        {"/vehicles/0/axles", R"([{"track": 1e9}])", "vehicles[0].axles[0].track: expected a length"},
        {"/vehicles/0/mass", "1e300", "vehicles[0].mass: expected a mass of at most 1000000 kg"},
        {"/vehicles/0/position", "[1e300, 0, 0]",
         "vehicles[0].position: expected coordinates within 1000000 m of the origin"},
        {"/vehicles/0/yaw", "1e300", "vehicles[0].yaw: expected an angle of at most 3600 degrees"},
        {"/vehicles/0/steering", "4000", "vehicles[0].steering: expected an angle of at most 3600 degrees"},
        {"/vehicles/1/velocity", "[3000, 0, 0]", "vehicles[1].velocity: expected a velocity of at most"},
        {"/bodies/0/box", "[1, 1e300, 1]", "bodies[0].box: expected a length of at most 100 m"},
        {"/bodies/0/angularVelocity", "[0, 0, 1e300]",
         "bodies[0].angularVelocity: expected an angular velocity of at most 100000 degrees/s"},
        {"/pedestrians/0/yaw", "-1e6", "pedestrians[0].yaw: expected an angle of at most 3600 degrees"},
        {"/camera/eye", "[0, 0, 1e300]", "camera.eye: expected coordinates within 1000000 m"},
        {"/vehicles/0/type", "9", "vehicles[0].type: expected a whole number 0 ... 6, got 9"},
        {"/vehicles/0/axleCount", "2.5", "vehicles[0].axleCount: expected a whole number 0 ... 30"},
        {"/vehicles/0/brake", "1.5", "vehicles[0].brake: expected a brake slip 0 ... 1"},
        {"/world/friction", "-0.5", "world.friction: expected a friction coefficient 0 ... 100"},
        {"/world/poleFriction", "1e300", "world.poleFriction: expected a friction coefficient 0 ... 100"},
        {"/world/restitution", "1.5", "world.restitution: expected a restitution 0 ... 1"},
        {"/vehicles/0/groundFriction", "-1", "vehicles[0].groundFriction: expected a friction coefficient"},
        {"/vehicles/0/groundRestitution", "-0.1", "vehicles[0].groundRestitution: expected a restitution"},
        {"/vehicles/0/crashBody", "1", "vehicles[0].crashBody: expected true or false, got 1"},
        {"/vehicles/0/axles", R"([{}, {}, {}])", "vehicles[0].axles: more axles than the type's 2"},
        {"/vehicles/0/leader", R"("a")", "vehicles[0].leader: a vehicle cannot tow itself"},
        {"/vehicles/0/leader", R"("nobody")", R"(vehicles[0].leader: no vehicle is named "nobody")"},
        {"/vehicles/1/name", R"("a")", R"(vehicles[1].name: "a" is used twice)"},
        {"/vehicles/1/name", R"("two words")", "vehicles[1].name: expected letters, digits"},
        {"/bodies/0/mass", "-", "bodies[0].mass: missing"},
        {"/bodies/0/box", "-", "bodies[0]: expected a box size or a mesh"},
        {"/pedestrians/0/definition", R"("none.def")",
         R"(pedestrians[0].definition: file "none.def" not found)"},
        {"/timeStep", "0", "timeStep: expected a number above 0 (s)"},
        {"/timeStep", "2", "timeStep: expected a time step of at most 1 s"},
        {"/endTime", "1e6", "endTime: expected an end time of at most 86400 s"},
        {"/endTime", R"("6 s")", R"(endTime: expected a number in s, got "6 s")"},
        {"/camera/follow", R"("c")", R"(camera.follow: no vehicle, body or pedestrian is named "c")"},
        {"/version", "2", "version: expected a whole number 1 ... 1, got 2"},
        {"/vehicles", "{}", "vehicles: expected an array [...], got {}"},
        {"", "[1, 2]", "scenario: expected an object {...}, got [1,2]"},
        {"", "{\"version\": 1, \"version\": 1}", "\"version\": key given twice in one object"},
        {"", "{\"version\": 1,", "not JSON"},
        {"", "{\"endTime\": NaN}", "not JSON"},
    };
    for (const Case& c : cases)
    {
        // The value goes in as raw text, so that text JSON cannot hold (1e999) can be tried too.
        std::string text = c.value;
        // With an empty pointer the value itself is the complete text, which allows input that is
        // no object or is cut off in the middle.
        if (*c.pointer)
        {
            // A fresh document for each case, so that one case's change cannot leak into the next.
            Json document = BaseScenario();
            // For "/vehicles/0/mesh" the parent pointer is "/vehicles/0" and back() is "mesh".
            // Assigning through the pointer creates a key that is not there yet, which is how
            // misspelled keys such as "brak" get in.
            const Json::json_pointer pointer(c.pointer);
            if (text == "-")
                document[pointer.parent_pointer()].erase(pointer.back());
            else
                document[pointer] = "@value@";
            text = document.dump();
            // The dump prints the marker as a JSON string, so its quotes are replaced along with
            // it: 7 characters and 2 quotes make 9. Leaving the quotes would turn 1e999 into a
            // harmless string. After a removal there is no marker and the text stays as it is.
            const size_t at = text.find("\"@value@\"");
            if (at != std::string::npos)
                text.replace(at, 9, c.value);
        }
        Json document;
        Scenario scenario;
        std::string error;
        // The && keeps the parse error: when the text is refused, ScenarioFromJson does not run on
        // a document that was not filled, and cannot replace the message.
        const bool read = ParseScenarioText(text, document, error) &&
                          ScenarioFromJson(document, "", DataRoot(), scenario, error);
        EXPECT_FALSE(read) << c.pointer << " = " << c.value;
        // rfind with start position 0 can match only at the very beginning, so this tests that the
        // error starts with the message without searching the rest of it.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.pointer << " = " << c.value << "\n  got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Shows that the errors of the table above come from the one changed field. If the base document
// were refused itself, a case could fail to read for an unrelated reason.
TEST(ScenarioFileTest, TheBaseScenarioOfTheBadInputsIsGood)
{
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ScenarioFromJson(BaseScenario(), "", DataRoot(), scenario, error)) << error;
    EXPECT_EQ(scenario.vehicles.size(), 2u);
    EXPECT_EQ(scenario.world.friction, 0.6);
}

// A bad file stops the program with exit code 2 and one line, before anything is written.
TEST(ScenarioFileTest, ABadFileWritesNothing)
{
    TempDir directory;
    Json document = BaseScenario();
    document["vehicles"][1]["speed"] = "fast";
    // Without this the vehicle would give both a velocity and a speed. Removing the velocity
    // leaves the wrong type as its one fault.
    document["vehicles"][1].erase("velocity");
    const std::string file = directory.File("bad.json");
    WriteText(file, document.dump(2));
    const std::string report = directory.File("report.json");
    const std::string csv = directory.File("states.csv");
    const ProgramResult result = RunProgram({"run", file, "--report", report, "--csv", csv});
    EXPECT_EQ(result.exitCode, 2);
    // The whole of the error output is compared, including the line end, so an extra line of any
    // kind fails the test. The file's path comes before the field's path.
    EXPECT_EQ(result.err,
              "impactbench: " + file + ": vehicles[1].speed: expected a number in km/h, got \"fast\"\n");
    // Both outputs were asked for on the command line, so their absence shows that the scenario is
    // checked before an output file is created.
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_FALSE(std::filesystem::exists(csv));
}

// A mesh named relative to the file is found beside it before the data folder.
TEST(ScenarioFileTest, RelativeFilesAreLookedUpBesideTheFileFirst)
{
    TempDir directory;
    std::filesystem::create_directories(directory.File("meshes"));
    // The copy gets a name of its own below the scenario's folder, so the lookup can be told from
    // one that ends in the data folder.
    std::filesystem::copy_file(DataRoot() + "data/mesh/car010.kbx", directory.File("meshes/mine.kbx"));
    Json document = BaseScenario();
    document["vehicles"][0]["mesh"] = "meshes/mine.kbx";
    const std::string file = directory.File("scene.json");
    WriteText(file, document.dump());
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ReadScenarioFile(file, {}, DataRoot(), scenario, error)) << error;
    // The scenario keeps the mesh name as written, together with the folder it was read from;
    // ResolveScenarioFile joins them when the file is needed. The vehicle's mesh is found beside
    // the scenario file.
    EXPECT_EQ(ResolveScenarioFile(scenario.vehicles[0].mesh, scenario.folder, DataRoot()),
              directory.File("meshes/mine.kbx"));
    // The temporary folder holds no data/mesh/world6.kbx, so the lookup falls back to the data
    // root.
    EXPECT_EQ(ResolveScenarioFile(scenario.world.mesh, scenario.folder, DataRoot()),
              DataRoot() + "data/mesh/world6.kbx");
}

TEST(ScenarioFileTest, SetChangesTheFieldAPathNames)
{
    struct Case
    {
        const char* path;
        const char* pointer; ///< where the value lands
    };
    // An array element is named by its name or by an index in brackets, and a vector component by
    // a letter or an index: "vehicles.a.position.y" and "/vehicles/0/position/1" are the same
    // place. World gravity and the brake of b are absent from the base document, so these cases
    // add a field.
    const Case cases[] = {
        {"vehicles.a.speed", "/vehicles/0/speed"},
        {"vehicles[0].yaw", "/vehicles/0/yaw"},
        {"vehicles.a.position.y", "/vehicles/0/position/1"},
        {"vehicles.a.position[2]", "/vehicles/0/position/2"},
        {"vehicles.b.brake", "/vehicles/1/brake"}, // added where it was not given
        {"world.friction", "/world/friction"},
        {"world.gravity", "/world/gravity"},
        {"bodies.cube.mass", "/bodies/0/mass"},
        {"timeStep", "/timeStep"},
        {"camera.eye.z", "/camera/eye/2"},
    };
    for (const Case& c : cases)
    {
        Json document = BaseScenario();
        std::string error;
        // 0.25 occurs nowhere in the base document, so finding it at the pointer shows that this
        // call put it there.
        ASSERT_TRUE(SetScenarioNumber(document, c.path, 0.25, error)) << c.path << ": " << error;
        EXPECT_EQ(document[Json::json_pointer(c.pointer)], 0.25) << c.path;
    }

    // Where a vehicle gives a velocity, its speed keeps the velocity's direction.
    Json document = BaseScenario();
    std::string error;
    // Vehicle b gives the velocity [3, 0, 0]. Storing a speed next to it would make the document
    // invalid, so the velocity has to go and its vector stays as the direction.
    ASSERT_TRUE(SetScenarioNumber(document, "vehicles.b.speed", 36.0, error)) << error;
    Scenario scenario;
    ASSERT_TRUE(ScenarioFromJson(document, "", DataRoot(), scenario, error)) << error;
    EXPECT_FALSE(scenario.vehicles[1].velocity);
    EXPECT_EQ(scenario.vehicles[1].speed, 36.0);
    // The direction is the old velocity unchanged, with length 3 and not 1; the speed of 36 km/h
    // alone sets how fast the vehicle moves.
    EXPECT_EQ(scenario.vehicles[1].direction->x, 3.0);

    // An unknown name, an index past the two vehicles, a string field, a boolean field, a
    // component of a string, and two paths without a field name.
    for (const char* path : {"vehicles.c.speed", "vehicles[5].speed", "vehicles.a.mesh",
                             "vehicles.a.crashBody", "world.mesh.x", "", "."})
    {
        Json bad = BaseScenario();
        EXPECT_FALSE(SetScenarioNumber(bad, path, 1.0, error)) << path;
        // A refused path must leave the document untouched, so a caller can go on using it after
        // the error.
        EXPECT_EQ(bad, BaseScenario()) << path;
    }
    // A name the file lacks is answered with the names it has.
    ASSERT_FALSE(SetScenarioNumber(document, "vehicles.car009.speed", 1.0, error));
    // car009 is the mesh of both vehicles and not a name in this document. The message gives the
    // valid index range, 0 to 1 for two vehicles, and then the names.
    EXPECT_EQ(error, "vehicles.car009.speed: no element car009 (an index [0] ... [1] or a name: a, b)");
}

// On a built-in crash a path may name an object as its report does: setting the mass of each movable
// body by its report name changes that body's mass in the next report and no other.
TEST(ScenarioFileTest, APathNamesAnObjectByItsReportName)
{
    TempDir directory;
    // Runs the scene for 0.01 s with the given settings and returns its report. The calls share
    // one file name, which works because the report is parsed into memory before the next run
    // overwrites it.
    auto report = [&](const std::string& scene, const std::vector<std::string>& settings)
    {
        const std::string file = directory.File("report.json");
        std::vector<std::string> arguments = {"run", scene, "--until", "0.01", "--report", file, "--quiet"};
        for (const std::string& setting : settings)
            arguments.insert(arguments.end(), {"--set", setting});
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::ifstream in(file);
        // A report that cannot be opened gives a null value, so the caller fails on its own check
        // for "bodies" and not on a parse exception.
        return in ? Json::parse(in) : Json();
    };
    for (const char* scene : {"9.3", "9.18"}) // a box without a mesh; two trucks with trailers
    {
        const Json before = report(scene, {});
        ASSERT_TRUE(before.contains("bodies")) << scene;
        for (const Json& body : before["bodies"])
        {
            // Fixed bodies are left out, since the test sets the mass of movable ones.
            if (body["fixed"].get<bool>())
                continue;
            const std::string name = body["name"];
            // The report has one list of bodies, while the scenario keeps vehicles and other
            // bodies in separate arrays. The kind decides which array the path starts with.
            const std::string array = body["kind"] == "car" ? "vehicles." : "bodies.";
            // A report name may contain spaces and brackets, as "car008 (trailer of car009)" does;
            // the setting is passed as one argument.
            const Json after = report(scene, {array + name + ".mass=777"});
            ASSERT_EQ(after["bodies"].size(), before["bodies"].size());
            // Compares the reports body by body: the named one must weigh 777 and the others must
            // match the first report. Wrapping 777.0 in Json gives both branches of the choice the
            // same type.
            for (size_t i = 0; i < after["bodies"].size(); ++i)
                EXPECT_EQ(after["bodies"][i]["mass"],
                          after["bodies"][i]["name"] == name ? Json(777.0) : before["bodies"][i]["mass"])
                    << scene << " " << name << ": " << after["bodies"][i]["name"];
        }
    }
    // The scenario's names keep working; a name that finds nothing lists both names of each object.
    EXPECT_EQ(report("9.3", {"vehicles.car.speed=20"})["hash"],
              report("9.3", {"vehicles.car009.speed=20"})["hash"]);
    // car008 is just the beginning of the trailer's report name, so this also shows that a partial
    // name is not accepted. The error puts quotes around the name that contains spaces.
    const ProgramResult wrong =
        RunProgram({"run", "9.18", "--set", "vehicles.car008.mass=1", "--until", "0.01"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(
        wrong.err.find("no element car008 (an index [0] ... [3] or a name: trailer or \"car008 (trailer of "
                       "car009)\", car or car009,"),
        std::string::npos)
        << wrong.err;
}

// A field varied by its path reaches the runs: each line carries the value and the run's hash, the
// same hash that run --set gives.
TEST(ScenarioFileTest, SweepVariesAFieldByItsPath)
{
    TempDir directory;
    const std::string output = directory.File("sweep.jsonl");
    // The range is first:last:step with the last value included, so 10:20:10 gives the two speeds
    // 10 and 20.
    const ProgramResult sweep = RunProgram({"sweep", "9.4", "--vary", "vehicles.car.speed=10:20:10",
                                            "--until", "1", "--jobs", "2", "--output", output, "--quiet"});
    ASSERT_EQ(sweep.exitCode, 0) << sweep.err;
    std::ifstream in(output);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line));
    // The lines are read by index below, in the order of the values. With two jobs the second run
    // may finish first, so the output must not follow the order of finishing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["inputs"]["vehicles.car.speed"], 10.0);
    EXPECT_EQ(lines[1]["inputs"]["vehicles.car.speed"], 20.0);
    // Different hashes show that the value reached the simulation and was not merely copied into
    // the line.
    EXPECT_NE(lines[0]["hash"], lines[1]["hash"]);

    const ProgramResult single = RunProgram({"run", "9.4", "--set", "vehicles.car.speed=20", "--until", "1"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(SummaryHash(single), lines[1]["hash"].get<std::string>());

    // On a file named from its own folder: each run names the file by its absolute path.
    const std::string file = directory.File("crash.json");
    ASSERT_EQ(RunProgram({"export", "9.4", file}).exitCode, 0);
    // The program starts in the file's folder and gets a bare file name, while the printed command
    // must hold the absolute path so that it works from elsewhere. The second range has the single
    // value 0.3, so 2 speeds times 1 friction make 2 commands.
    const ProgramResult commands = RunProgram({"sweep", "crash.json", "--vary", "speed=10:20:10", "--vary",
                                               "world.friction=0.3:0.3:1", "--until", "1", "--commands"},
                                              "cd " + ShellQuote(directory.Path()) + " &&");
    ASSERT_EQ(commands.exitCode, 0) << commands.err;
    // A plain input such as speed becomes its own option, while a field given by path is passed on
    // with --set.
    EXPECT_NE(
        commands.out.find(" run " + file +
                          " --line --quiet --speed 10 --set world.friction=0.3 --until 1 --threads 1\n"),
        std::string::npos)
        << commands.out;
    // One line end for each command, so nothing else is printed between or after them.
    EXPECT_EQ(std::count(commands.out.begin(), commands.out.end(), '\n'), 2);

    // The name car is resolved before the key is checked, so the error names the vehicle by its
    // index and keeps the misspelled key.
    const ProgramResult bad = RunProgram({"sweep", "9.4", "--vary", "vehicles.car.spede=1:2:1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("vehicles[0].spede: unknown key"), std::string::npos) << bad.err;
}

// The examples a new user starts from run, and do what their titles say.
TEST(ScenarioFileTest, TheExamplesRun)
{
    TempDir directory;
    // Runs one example and returns its report, or null if the report cannot be opened. The report
    // is named after the example, so runs do not share a file.
    auto run = [&](const char* name)
    {
        const std::string report = directory.File(std::string(name) + ".report.json");
        const ProgramResult result = RunProgram(
            {"run", std::string(TEST_SOURCE_DIR) + "/examples/" + name, "--report", report, "--quiet"});
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
        std::ifstream in(report);
        return in ? Json::parse(in) : Json();
    };

    // The car stops at the barrier (x = -0.6 ... 0) and does not pass it.
    const Json barrier = run("barrier.json");
    ASSERT_EQ(barrier["bodies"].size(), 2u);
    const Json& car = barrier["bodies"][1];
    // 40 km/h is 40 / 3.6 = 11.11 m/s. The highest speed equals the starting speed, so the impact
    // must not make the car faster.
    EXPECT_DOUBLE_EQ(car["maxSpeed"].get<double>(), 40.0 / 3.6);
    // The car's position is still on the positive side of the barrier, and the limit below allows
    // a slow rebound of up to 2 m/s.
    EXPECT_GT(car["final"]["position"][0].get<double>(), 0.0);
    EXPECT_LT(std::abs(car["final"]["velocity"][0].get<double>()), 2.0);

    // The first impact is between the two cars, into the right side of the car crossing.
    const Json tBone = run("t-bone.json");
    ASSERT_FALSE(tBone["impacts"].empty());
    const Json& impact = tBone["impacts"][0];
    EXPECT_EQ(impact["bodies"], Json::array({2, 3}));
    EXPECT_GT(impact["closingSpeed"].get<double>(), 10.0);
    // Clock 3 is straight from the right, so 2 to 4 leaves an hour to either side.
    const int clock = impact["b"]["pdof"]["clock"].get<int>();
    EXPECT_TRUE(clock >= 2 && clock <= 4) << clock;

    // The car touches the pedestrian, whose parts are thrown metres away.
    const Json pedestrian = run("pedestrian.json");
    bool touched = false;
    // The touched object can stand in either place of the pair, so both are compared with 2.
    for (const Json& interaction : pedestrian["interactions"])
        touched = touched || interaction["objects"][0] == 2 || interaction["objects"][1] == 2;
    EXPECT_TRUE(touched);
    // Guards the index below: body 3 exists only if there are more than three.
    ASSERT_GT(pedestrian["bodies"].size(), 3u);
    EXPECT_GT(pedestrian["bodies"][3]["pathLength"].get<double>(), 2.0);
}

} // namespace
