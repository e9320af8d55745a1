/*
 * Tests how a sweep ends when things go wrong. The first part starts the real program, waits until
 * its runs are visible as child processes in /proc, sends it a signal and then checks the exit
 * code, the processes and the folders. The second part feeds exit codes and output lines straight
 * to FailedRunError.
 */
#include "app/Sweep.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>

namespace fs = std::filesystem;

namespace
{

/// Ids of the processes whose parent is parent, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadFileText(entry.path().string() + "/stat");
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. From "12 (a) b) S 7" the rest is " S 7": state S,
        // parent 7. Text without a parenthesis, such as an empty one, is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

/// True while pid names a process that has not been reaped (a running one or a zombie).
bool Exists(pid_t pid)
{
    return fs::exists("/proc/" + std::to_string(pid));
}

struct StopCase
{
    int signal;
    const char* name;
};

// GoogleTest finds this by its name and argument type, and shows the signal's name in place of the
// raw bytes.
void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class SweepStopTest : public ::testing::TestWithParam<StopCase>
{
};

} // namespace

// A sweep asked to stop stops its runs, waits for them, removes its work directory and writes no
// output.
TEST_P(SweepStopTest, AStoppedSweepLeavesNoRunAndNoFile)
{
    TempDir directory;
    const std::string work = directory.File("tmp");
    fs::create_directory(work);
    const std::string output = directory.File("sweep.jsonl");
    // env replaces itself with the program, so sweep.Pid() is the sweep's own and its children are
    // the runs. Five speeds with two jobs leave three runs still waiting when the signal comes.
    ChildProcess sweep({"/usr/bin/env", "TMPDIR=" + work, ProgramPath(), "sweep", "9.3", "--vary",
                        "speed=50:90:10", "--until", "600", "--jobs", "2", "--output", output, "--quiet"});
    ASSERT_TRUE(sweep.Started());
    std::vector<pid_t> runs;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Kept after the wait, so that these same processes can be looked for once the sweep
            // has ended.
            runs = ChildrenOf(sweep.Pid());
            return runs.size() == 2 && !fs::is_empty(work);
        },
        10000))
        << "the sweep did not start its runs";
    sweep.Signal(GetParam().signal);
    int code = 0;
    ASSERT_TRUE(sweep.WaitForExit(10000, code)) << "the sweep did not stop";
    EXPECT_EQ(code, 128 + GetParam().signal);
    for (pid_t run : runs)
    {
        EXPECT_FALSE(Exists(run)) << "run " << run << " was left running";
        // Ends a surviving run so that a failed test does not leave it behind.
        if (Exists(run))
            kill(run, SIGKILL);
    }
    EXPECT_TRUE(fs::is_empty(work)) << "the work directory was left behind";
    EXPECT_FALSE(fs::exists(output));
    // Only the "tmp" folder may remain, which also rules out a partly written output under another
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.Path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, SweepStopTest,
                         ::testing::Values(StopCase{SIGINT, "Interrupt"}, StopCase{SIGTERM, "Terminate"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed run's line keeps why it failed: a diverged run names where, anything else gives the code.
TEST(SweepRunError, ADivergedRunSaysWhereItWentWrong)
{
    struct Case
    {
        int32_t code;
        std::string line;
        std::string error;
    };
    // Only an object whose "diverged" is a string gives the reason. Null, empty or unparsable text
    // and an array all fall back to the exit code.
    const Case cases[] = {
        {1, R"({"hash":"1","diverged":"body 10 at step 559 moves faster than any body of a sound run"})",
         "diverged: body 10 at step 559 moves faster than any body of a sound run"},
        {1, R"({"hash":"1","diverged":null})", "exit code 1"},
        {2, "", "exit code 2"},
        {1, "not a line {", "exit code 1"},
        {1, R"(["diverged"])", "exit code 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailedRunError(c.code, c.line), c.error) << c.line;
}
