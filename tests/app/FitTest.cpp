/*
 * Runs the program's fit command and checks that it finds the speeds behind a crash whose answer
 * is known. LineAt first runs a scene at chosen speeds, the tests turn its results into a target,
 * and Fit hands that target to the search and reads back its result. The recovered speeds are then
 * compared with the chosen ones. Two further tests give targets that cannot be met or are
 * malformed and check exit codes 1 and 2. Everything passes through files in a temporary directory
 * owned by each test.
 */
#include "app/Fit.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// The first operand is made a std::string because two character literals cannot be joined with +.
std::string Example(const std::string& name)
{
    return std::string(TEST_SOURCE_DIR) + "/examples/" + name;
}

/// The run's sweep line at the given inputs (the known answer a target is made from).
nlohmann::json LineAt(const std::string& scenario, const std::vector<std::string>& settings,
                      const char* until)
{
    // The whole standard output is parsed as one JSON document at the end, so the run must print
    // the sweep line and nothing else.
    std::vector<std::string> arguments = {"run", scenario, "--until", until, "--line", "--quiet"};
    for (const std::string& setting : settings)
    {
        // Each setting, such as "vehicles.car.speed=47", gets a --set of its own.
        arguments.push_back("--set");
        arguments.push_back(setting);
    }
    const ProgramResult result = RunProgram(arguments);
    // EXPECT is used because ASSERT macros only compile in functions returning void. After a
    // failed run the parse still goes ahead, and it throws on text that is not JSON, which also
    // fails the test.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return nlohmann::json::parse(result.out);
}

// Returns the first body of that name. When there is none it records a failure and returns a null
// value, so the message shows the whole line that was searched.
nlohmann::json RestOf(const nlohmann::json& line, const std::string& name)
{
    for (const nlohmann::json& body : line["rest"])
        if (body["name"] == name)
            return body;
    ADD_FAILURE() << "no " << name << " in " << line.dump();
    return {};
}

// Builds one entry of a target's measurements from a known run, keeping only x and y of the rest
// position. Indexing the null value RestOf returns for a missing body throws, so no target is made
// from absent data.
nlohmann::json RestMeasurement(const nlohmann::json& line, const std::string& name, double tolerance)
{
    const nlohmann::json rest = RestOf(line, name);
    return {{"vehicle", name},
            {"restPosition", {rest["position"][0], rest["position"][1]}},
            {"tolerance", tolerance}};
}

// The outcome of one fit command: output is the parsed result file and stays null when that file
// has no text.
struct FitRun
{
    ProgramResult result;
    nlohmann::json output;
};

// Writes the target, runs the search and reads the result from the same directory, so a second
// call with that directory would overwrite the files of the first.
FitRun Fit(const TempDir& directory, const std::string& scenario, const nlohmann::json& target,
           const std::vector<std::string>& options)
{
    const std::string targetFile = directory.File("target.json");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program opens it.
    std::ofstream(targetFile) << target.dump(2);
    std::vector<std::string> arguments = {
        "fit", scenario, "--target", targetFile, "--output", directory.File("fit.json"), "--jobs", "4"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    FitRun run;
    run.result = RunProgram(arguments);
    const std::string text = ReadFileText(directory.File("fit.json"));
    // Parsing empty text would throw here and hide the exit code and error output that the tests
    // report.
    if (!text.empty())
        run.output = nlohmann::json::parse(text);
    return run;
}

} // namespace

// One car into a barrier at a known speed: its rest position and delta-V give the speed back.
TEST(FitTest, OneCarsSpeedIsRecoveredFromItsRestPositionAndDeltaV)
{
    TempDir directory;
    const nlohmann::json line = LineAt(Example("barrier.json"), {"vehicles.car.speed=47"}, "2");
    double deltaV = 0.0;
    // The last entry wins, which is the car's because the scene holds one vehicle.
    for (const nlohmann::json& vehicle : line["vehicles"])
        deltaV = vehicle["deltaVKmh"].get<double>();
    // The known speed of 47 lies inside the bounds 20 to 70. Position and delta-V are two entries,
    // because a measurement may carry one quantity only, as BadTargetsGiveOneErrorLine checks.
    const nlohmann::json target = {{"inputs", {{{"path", "vehicles.car.speed"}, {"min", 20}, {"max", 70}}}},
                                   {"measurements",
                                    {RestMeasurement(line, "car", 0.02),
                                     {{"vehicle", "car"}, {"deltaVKmh", deltaV}, {"tolerance", 1.0}}}}};
    const FitRun run = Fit(directory, Example("barrier.json"), target,
                           {"--until", "2", "--evaluations", "60", "--plot", directory.File("plots")});
    // Stops here on failure, since indexing a null output below would throw before the program's
    // messages were shown.
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err << run.result.out;
    EXPECT_TRUE(run.output["withinTolerance"]);
    // Accepts 45.5 to 48.5 km/h: the search has to come close to the speed, not repeat it exactly.
    EXPECT_NEAR(run.output["inputs"]["vehicles.car.speed"].get<double>(), 47.0, 1.5);
    // The count may exceed the requested budget by two, so 62 evaluations still pass.
    EXPECT_LE(run.output["evaluations"].get<int>(), 60 + 2);
    // The table of residuals and the sensitivity are printed; rest x moves forward with speed.
    EXPECT_NE(run.result.out.find("car rest position"), std::string::npos);
    EXPECT_GT(run.output["sensitivity"][0]["perInput"]["vehicles.car.speed"].get<double>(), 0.0);
    EXPECT_TRUE(std::filesystem::exists(directory.File("plots/plan.svg")));
    EXPECT_TRUE(std::filesystem::exists(directory.File("plots/plan.png")));
}

// Two cars at a crossing, both speeds searched: the rest positions and the point of impact give both.
TEST(FitTest, TwoCarsSpeedsAreRecoveredFromRestPositionsAndImpactPoint)
{
    TempDir directory;
    const nlohmann::json line =
        LineAt(Example("t-bone.json"), {"vehicles.main.speed=55", "vehicles.side.speed=33"}, "3");
    // Only the first impact of the run is used. Its measurement names both vehicles, where a rest
    // position names one.
    const nlohmann::json point = line["impacts"][0]["point"];
    const nlohmann::json target = {
        {"inputs",
         {{{"path", "vehicles.main.speed"}, {"min", 40}, {"max", 70}},
          {{"path", "vehicles.side.speed"}, {"min", 20}, {"max", 45}}}},
        {"measurements",
         {RestMeasurement(line, "main", 0.3),
          RestMeasurement(line, "side", 0.3),
          {{"impactPoint", {point[0], point[1]}}, {"vehicles", {"main", "side"}}, {"tolerance", 0.3}}}}};
    const FitRun run = Fit(directory, Example("t-bone.json"), target,
                           {"--until", "3", "--evaluations", "120", "--report", directory.File("best.json")});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err << run.result.out;
    // Each speed is checked by itself, so an error in one cannot be hidden by the other.
    EXPECT_NEAR(run.output["inputs"]["vehicles.main.speed"].get<double>(), 55.0, 1.5);
    EXPECT_NEAR(run.output["inputs"]["vehicles.side.speed"].get<double>(), 33.0, 1.5);
    for (const nlohmann::json& measurement : run.output["measurements"])
        EXPECT_TRUE(measurement["within"]) << measurement.dump();
    // The best run's report is the run the search found, bit for bit.
    const nlohmann::json report = nlohmann::json::parse(ReadFileText(directory.File("best.json")));
    EXPECT_EQ(report["hash"], run.output["bestRun"]["hash"]);
    EXPECT_EQ(run.result.err.find("differs"), std::string::npos) << run.result.err;
}

// A rest position no speed can reach (beyond the barrier) ends with exit 1 and the best attempt.
TEST(FitTest, AnUnreachableTargetEndsWithNoFitAndTheBestAttempt)
{
    TempDir directory;
    const nlohmann::json target = {
        {"inputs", {{{"path", "vehicles.car.speed"}, {"min", 20}, {"max", 70}}}},
        {"measurements", {{{"vehicle", "car"}, {"restPosition", {-30.0, 4.0}}, {"tolerance", 0.1}}}}};
    // A small budget is enough, since no number of evaluations can meet this target; with the
    // margin of two, at most 18 are accepted.
    const FitRun run = Fit(directory, Example("barrier.json"), target,
                           {"--until", "1", "--evaluations", "16", "--starts", "2"});
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_NE(run.result.err.find("no fit within tolerance"), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.out.find("best inputs"), std::string::npos);
    // A failed search must still write its result file. The assertion also guards the indexing
    // below, which needs an object.
    ASSERT_TRUE(run.output.is_object());
    EXPECT_FALSE(run.output["withinTolerance"]);
    EXPECT_FALSE(run.output["measurements"][0]["within"]);
    EXPECT_LE(run.output["evaluations"].get<int>(), 16 + 2);
}

// Bad target files and names stop before any run with one line naming the field, exit 2.
TEST(FitTest, BadTargetsGiveOneErrorLine)
{
    // This and the next string are fragments without outer braces, so a case can join them into a
    // document with a single fault. For example, "{" + rest + "}" is complete except for its
    // inputs.
    const std::string good = R"("inputs": [{"path": "vehicles.car.speed", "min": 20, "max": 70}])";
    const std::string rest =
        R"("measurements": [{"vehicle": "car", "restPosition": [1, 0], "tolerance": 0.1}])";
    // Each message is a part of the expected error text, not the whole line.
    const struct
    {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"not JSON", "{", "not JSON"},
        {"no inputs", "{" + rest + "}", "inputs: missing"},
        {"bounds upside down",
         R"({"inputs": [{"path": "vehicles.car.speed", "min": 70, "max": 20}], )" + rest + "}",
         "inputs[0].max: must be above min"},
        {"zero tolerance",
         "{" + good + R"(, "measurements": [{"vehicle": "car", "restHeading": 3, "tolerance": 0}]})",
         "measurements[0].tolerance: expected a number above 0"},
        {"two quantities",
         "{" + good +
             R"(, "measurements": [{"vehicle": "car", "restHeading": 3, "deltaVKmh": 3, "tolerance": 1}]})",
         "one quantity per measurement"},
        {"unknown key",
         "{" + good + R"(, "measurements": [{"vehicle": "car", "restHeadin": 3, "tolerance": 1}]})",
         "measurements[0].restHeadin: unknown field"},
        {"a point of one number",
         "{" + good + R"(, "measurements": [{"vehicle": "car", "restPosition": 3, "tolerance": 1}]})",
         "expected [x, y] in m"},
        {"repeated key", "{" + good + ", " + good + ", " + rest + "}", "key given twice"},
        {"unknown vehicle",
         "{" + good + R"(, "measurements": [{"vehicle": "cat", "restHeading": 3, "tolerance": 1}]})",
         "no movable body \"cat\" in scene"},
        {"path that names no field",
         R"({"inputs": [{"path": "vehicles.car.sped", "min": 20, "max": 70}], )" + rest + "}", "sped"},
    };
    // All cases share the directory: target.json is truncated and rewritten each time, and the
    // check for a missing fit.json relies on no earlier case having written one.
    TempDir directory;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = directory.File("target.json");
        std::ofstream(file) << c.text;
        // Calls the program directly because Fit takes parsed JSON, which cannot express broken
        // text or a repeated key.
        const ProgramResult result = RunProgram(
            {"fit", Example("barrier.json"), "--target", file, "--output", directory.File("fit.json")});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Counting newlines demands exactly one line, ended by a newline; a second message would
        // fail.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(directory.File("fit.json")));
    }
}
