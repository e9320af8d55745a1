/*
 * Checks that impossible runs are refused and that the smallest sensible ones are not. The first
 * test goes through the program's command line and reads exit code, message and directory; the
 * second hands RunInputs straight to BatchRun, where no command-line parsing stands in front of
 * Build. Both end with a valid run, so a refusal of everything would not pass.
 */
#include "app/BatchRun.h"
#include "app/CommandLine.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

// A run that would make no step, or more than memory holds, is refused before anything is written,
// with its figures in the message.
TEST(BatchRunTest, RunsOfNoStepOrOfTooManyAreRefused)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    // An end of 0.009 s at a step of 0.01 s is 0.9 steps: rounding to the nearest count would
    // wrongly allow one. At the other end, 86400 / 1e-9 gives the 8.64e+13 steps of the message.
    const Case cases[] = {
        {{"--until", "1e-300"},
         "the run would make no step: its end time (1e-300 s) is shorter than one time "
         "step (0.005 s)"},
        {{"--step", "1", "--until", "0.5"}, "the run would make no step"},
        {{"--step", "0.01", "--until", "0.009"}, "the run would make no step"},
        {{"--step", "1e-300"}, "MiB of states in 6e+300 steps"},
        {{"--step", "1e-9", "--until", "86400"}, "MiB of states in 8.64e+13 steps"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> arguments = {"run", "9.3", "--report", report};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitCode, ExitUsage) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The smallest 64-bit integer, which x86 yields when a double as large as 6e+300 is
        // converted; the step count has to be judged and printed as a double.
        EXPECT_EQ(result.err.find("-9223372036854775808"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
    }
    // One step is a run.
    const ProgramResult one = RunProgram({"run", "9.3", "--step", "0.5", "--until", "0.5", "--line"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
}

// Inputs that reach a run without the command line (not a number, infinite, negative) are refused
// too, not taken as "keep the scene's value".
TEST(BatchRunTest, InputsThatAreNotFinitePositiveNumbersAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SceneEntry& scene = *FindScene("9.3");
    // Each entry spoils one value and leaves the rest at their defaults, so a refusal can be
    // traced to that value.
    const RunInputs bad[] = {
        {.until = nan},
        {.until = inf},
        {.until = -1.0},
        {.step = nan},
        {.step = inf},
        {.step = -0.005},
        {.setSpeed = true, .speed = nan},
        {.setHeading = true, .heading = inf},
    };
    for (const RunInputs& inputs : bad)
    {
        BatchRun run(scene, inputs);
        std::string error;
        EXPECT_FALSE(run.Build(ModuleDirectory(), error))
            << inputs.until << " " << inputs.step << " " << inputs.speed << " " << inputs.heading;
        EXPECT_NE(error.find("is not a"), std::string::npos) << error;
    }
    // The same scene and module directory build with a valid end time, so the failures above stem
    // from the inputs.
    BatchRun good(scene, RunInputs{.until = 0.1});
    std::string error;
    EXPECT_TRUE(good.Build(ModuleDirectory(), error)) << error;
}
