/*
 * Checks what the program leaves on disk when its output files are written, refused, cut short or
 * fail. All tests but the last seed a fresh TempDir through WriteText, run the program as a child
 * process, then compare its exit code and the names that Listing finds. Those names are compared
 * as a complete set, so a leftover temporary fails a test just as a missing file does. The last
 * test drives AtomicFile directly through Open, Stream and Commit.
 */
#include "app/AtomicFile.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace
{

/// A short run whose report is small and whose CSV is some hundred kilobytes.
const std::vector<std::string> ShortRun = {"run", "9.3", "--until", "1", "--quiet"};

// Takes the first list by value, so the shared ShortRun and the sweep and fit commands stay
// unchanged from case to case.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

/// Names in a directory.
std::set<std::string> Listing(const std::string& directory)
{
    // A set, because directory_iterator gives its entries in no particular order. It does not
    // descend: what lies in a subdirectory needs a Listing of its own.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Permission bits with setuid, setgid and sticky; the mask 07777 drops the file type that st_mode
// also holds. A failed stat is recorded as a test failure and yields 0.
uint32_t ModeOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Asks accept first because parse throws on malformed text; an empty or half-written file
// therefore gives false instead of ending the test with an exception.
bool IsReport(const std::string& text)
{
    return json::accept(text) && json::parse(text).contains("hash");
}

// The mode is set after writing, which lets a 0444 file get its text first and makes the mode
// exact whatever the umask. The temporary stream is closed at the end of its statement, so the
// text is on file before chmod. The ASSERT leaves only this helper, not the calling test.
void WriteText(const std::string& path, const std::string& text, uint32_t mode)
{
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

/// Runs the program with its file size limited to limitBytes, as a full disk would stop it; the
/// exit code, with what it wrote to standard error.
int RunWithFileSizeLimit(const std::vector<std::string>& arguments, rlim_t limitBytes, std::string& err)
{
    TempDir streams;
    const std::string errFile = streams.File("err");
    std::vector<std::string> full = {ProgramPath()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    // Points into the strings of full, which must not change from here on. Built before the fork,
    // since allocating memory in the child of a threaded process may deadlock.
    std::vector<char*> argv;
    for (std::string& argument : full)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Standard error goes to a file rather than a pipe, so the parent can simply wait and read
        // it afterwards.
        const int descriptor = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const rlimit limit = {limitBytes, limitBytes};
        // A write past the limit raises SIGXFSZ, which by default ends the process; only where
        // that signal is ignored or handled does the write fail with "File too large". The limit
        // survives execv, and lowering the hard limit too keeps an unprivileged program from
        // raising it again.
        if (descriptor < 0 || dup2(descriptor, STDERR_FILENO) < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        // _exit rather than exit: the child holds copies of the test's stream buffers and exit
        // handlers, which must not run twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    err = ReadFileText(errFile);
    // Death by a signal becomes 128 plus its number, as in a shell: SIGXFSZ, 25 on Linux x86,
    // would give 153 and not pass for the exit code 2 that the caller expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// What a path is decides how it is written: through a link, in place on a FIFO or standard output,
// not at all when it is read-only, and with the permissions it had.
TEST(AtomicFileTest, EachKindOfPlaceIsWrittenAsWhatItIs)
{
    TempDir directory;
    const std::string target = directory.File("private.json");
    const std::string link = directory.File("link.json");
    WriteText(target, "old", 0600);
    fs::create_symlink(target, link);
    ProgramResult result = RunProgram(With(ShortRun, {"--report", link}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_TRUE(IsReport(ReadFileText(target))) << "the report went to the link's target";
    EXPECT_EQ(ModeOf(target), 0600u) << "a private file stays private";

    // A link whose target does not exist yet: the report has to create the file the link names,
    // not replace the link.
    const std::string dangling = directory.File("dangling.json");
    const std::string missing = directory.File("made-by-link.json");
    fs::create_symlink(missing, dangling);
    result = RunProgram(With(ShortRun, {"--report", dangling}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(IsReport(ReadFileText(missing)));

    // Renaming over a file needs write permission on the directory only, so a plain replacement
    // would succeed here. The refusal has to come from the file's own mode.
    const std::string readOnly = directory.File("read-only.json");
    WriteText(readOnly, "keep", 0444);
    result = RunProgram(With(ShortRun, {"--report", readOnly}));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("cannot write " + readOnly + ": Permission denied"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFileText(readOnly), "keep");
    EXPECT_EQ(ModeOf(readOnly), 0444u);

    const std::string fifo = directory.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A second name keeps the FIFO reachable should the program replace the first.
    const std::string fifoKept = directory.File("fifo-kept");
    ASSERT_EQ(::link(fifo.c_str(), fifoKept.c_str()), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the read waits on its own
    // thread while the program runs from this one.
    std::future<std::string> read = std::async(std::launch::async, [&] { return ReadFileText(fifo); });
    result = RunProgram(With(ShortRun, {"--report", fifo}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A reader still waiting for a writer (the program never came) gets an end of file.
    close(open(fifoKept.c_str(), O_WRONLY | O_NONBLOCK));
    // Removed so that the closing Listing need not contain it.
    unlink(fifoKept.c_str());
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(IsReport(read.get())) << "the reader of the FIFO gets the report";
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays a FIFO";

    // Standard output, by "-" and by a link to this process's standard output (a pipe here).
    const std::string toStdout = directory.File("stdout.json");
    // /proc/self is resolved by whichever process follows the link, so the program reaches its own
    // standard output, not the test's.
    fs::create_symlink("/proc/self/fd/1", toStdout);
    const std::string program = ShellQuote(ProgramPath()) + " run 9.3 --until 1 --quiet --report ";
    // Run from inside the directory, so that a file literally named "-" would turn up in the
    // Listing below.
    EXPECT_TRUE(IsReport(RunCommand("cd " + ShellQuote(directory.Path()) + " && " + program + "-")));
    EXPECT_TRUE(IsReport(RunCommand(program + ShellQuote(toStdout))));
    EXPECT_TRUE(fs::is_symlink(toStdout));

    EXPECT_EQ(Listing(directory.Path()),
              (std::set<std::string>{"private.json", "link.json", "dangling.json", "made-by-link.json",
                                     "read-only.json", "fifo", "stdout.json"}))
        << "no temporary file and no file named - is left";
}

// Two outputs naming one file, however it is spelt, would replace each other.
TEST(AtomicFileTest, TwoOutputsOnOneFileAreRefused)
{
    TempDir directory;
    const std::string file = directory.File("x");
    const std::string sub = directory.File("sub");
    fs::create_directory(sub);
    fs::create_symlink(file, directory.File("link"));
    WriteText(file, "old", 0644);
    // The fit's target lies in a second directory, which keeps the Listing of the first exact for
    // every case.
    TempDir elsewhere;
    const std::string target = elsewhere.File("target.json");
    WriteText(target,
              R"({"inputs": [{"path": "speed", "min": 60, "max": 80}],
                  "measurements": [{"vehicle": "car009", "restPosition": [0, 0], "tolerance": 1}]})",
              0644);
    const std::vector<std::string> sweep = {"sweep",   "9.3", "--vary", "speed=60:70:10",
                                            "--until", "0.1", "--quiet"};
    const std::vector<std::string> fit = {"fit", "9.3", "--target", target, "--until", "0.1", "--quiet"};
    struct Case
    {
        std::vector<std::string> command;
        const char* message;
    };
    // Path() ends with a slash, hence "./x" is appended directly. The pair on "new" names a file
    // that does not exist, so comparing the inodes of existing files would not be enough to catch
    // it.
    const Case cases[] = {
        {With(ShortRun, {"--report", file, "--csv", file}), "--report and --csv name the same file"},
        {With(ShortRun, {"--report", file, "--csv", directory.Path() + "./x"}), "name the same file"},
        {With(ShortRun, {"--report", sub + "/../x", "--csv", file}), "name the same file"},
        {With(ShortRun, {"--report", directory.File("link"), "--csv", file}), "name the same file"},
        {With(ShortRun, {"--report", directory.File("new"), "--csv", directory.Path() + "sub/../new"}),
         "name the same file"},
        {With(ShortRun, {"--report", "-", "--csv", "-"}), "name the same file"},
        {With(ShortRun, {"--report", "-", "--line"}), "standard output"},
        // A plot is an output too: its files would replace the report, the lines or the fit's result.
        {With(ShortRun, {"--report", directory.File("plan.svg"), "--plot", directory.Path()}),
         "--report and --plot name the same file"},
        {With(ShortRun, {"--csv", sub + "/../speed.png", "--plot", directory.Path()}),
         "--csv and --plot name the same file"},
        {With(ShortRun, {"--report", sub + "/../frame_00000.png", "--frames", directory.Path()}),
         "--report and --frames name the same file"},
        {With(sweep, {"--output", directory.File("sweep.png"), "--plot", directory.Path()}),
         "--output and --plot name the same file"},
        {With(fit, {"--report", file, "--output", directory.Path() + "./x"}),
         "--report and --output name the same file"},
        {With(fit, {"--output", directory.File("acceleration.svg"), "--plot", directory.Path()}),
         "--output and --plot name the same file"},
    };
    for (const Case& c : cases)
    {
        // The third argument from the end is usually the first output's path and the last one the
        // second's. For "--report - --line" the trace reads "run --report and --line" instead.
        SCOPED_TRACE(c.command[0] + " " + c.command[c.command.size() - 3] + " and " + c.command.back());
        const ProgramResult result = RunProgram(c.command);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileText(file), "old");
        // The cases share one directory, so anything a case wrote, such as "new" or a plot, would
        // show here.
        EXPECT_EQ(Listing(directory.Path()), (std::set<std::string>{"x", "sub", "link"}));
    }
}

// A command that fails writing one output (a full disk, here a file-size limit) replaces none.
TEST(AtomicFileTest, AFailedOutputLeavesEveryOldFile)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    const std::string csv = directory.File("states.csv");
    WriteText(report, "old report", 0644);
    WriteText(csv, "old states", 0644);
    std::string err;
    // 65536 bytes let the small report through and stop the CSV partway. The report alone could
    // have been finished, so its old text proves that no file is replaced until all are written.
    const int code = RunWithFileSizeLimit(With(ShortRun, {"--report", report, "--csv", csv}), 64 * 1024, err);
    EXPECT_EQ(code, 2) << err;
    EXPECT_NE(err.find("cannot write " + csv + ": File too large"), std::string::npos) << err;
    EXPECT_EQ(ReadFileText(report), "old report") << "the report must not be replaced alone";
    EXPECT_EQ(ReadFileText(csv), "old states");
    EXPECT_EQ(Listing(directory.Path()), (std::set<std::string>{"report.json", "states.csv"}));
}

// Plots go in place with the report and the states: a plot that cannot be written leaves all three.
TEST(AtomicFileTest, APlotThatCannotBeWrittenLeavesTheOldReport)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    const std::string plots = directory.File("plots");
    WriteText(report, "old report", 0644);
    // A directory occupies the plot's name, and a file cannot be renamed over a directory,
    // whatever the user's permissions.
    std::filesystem::create_directories(plots + "/acceleration.png");
    const ProgramResult result = RunProgram(With(ShortRun, {"--report", report, "--plot", plots}));
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("acceleration.png"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileText(report), "old report");
    EXPECT_EQ(Listing(directory.Path()), (std::set<std::string>{"report.json", "plots"}));
    EXPECT_EQ(Listing(plots), (std::set<std::string>{"acceleration.png"}));
}

// Temporary files are named after their target and locked while written: a later run removes those
// that a killed run left, and leaves a live writer's and other files alone.
TEST(AtomicFileTest, ALaterRunRemovesStaleTemporariesOfItsTarget)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    // Of the four seeded names only this one may go: it has the report's name, a numeric suffix
    // and no lock. Each of the others differs in one of these points.
    const std::string stale = report + ".tmp-4000000-0";
    const std::string live = report + ".tmp-4000001-3";
    const std::string other = report + ".tmp-notes";
    const std::string otherTarget = directory.File("other.json.tmp-4000000-0");
    for (const std::string& path : {stale, live, other, otherTarget})
        WriteText(path, "partial", 0644);
    const int held = open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The lock belongs to this open descriptor, so it has to stay open until the program has
    // ended. LOCK_NB makes a lock already taken fail the test rather than hang it.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramResult result = RunProgram(With(ShortRun, {"--report", report}));
    close(held);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Listing(directory.Path()),
              (std::set<std::string>{"report.json", "report.json.tmp-4000001-3", "report.json.tmp-notes",
                                     "other.json.tmp-4000000-0"}));
}

struct StopCase
{
    int signal;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StopCase's namespace;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class AtomicFileStopTest : public ::testing::TestWithParam<StopCase>
{
};

// A run stopped while it computes leaves no partial file; SIGINT and SIGTERM end it by that signal.
TEST_P(AtomicFileStopTest, AStoppedRunLeavesNoPartialFile)
{
    TempDir directory;
    const std::string report = directory.File("report.json");
    WriteText(report, "old", 0644);
    // The end time of 900 is far longer than ShortRun's 1, so that the run is still computing when
    // the signal comes half a second later.
    ChildProcess program({ProgramPath(), "run", "9.3", "--until", "900", "--quiet", "--report", report,
                          "--csv", directory.File("states.csv")});
    ASSERT_TRUE(program.Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Signal(GetParam().signal);
    int code = 0;
    ASSERT_TRUE(program.WaitForExit(10000, code)) << "the run did not stop";
    EXPECT_EQ(code, 128 + GetParam().signal);
    EXPECT_EQ(ReadFileText(report), "old");
    // SIGKILL cannot be caught, so no cleanup runs in that case: it passes only if no temporary
    // has a name in the directory while the run computes.
    EXPECT_EQ(Listing(directory.Path()), std::set<std::string>{"report.json"});
}

INSTANTIATE_TEST_SUITE_P(Signals, AtomicFileStopTest,
                         ::testing::Values(StopCase{SIGINT, "Interrupt"}, StopCase{SIGTERM, "Terminate"},
                                           StopCase{SIGKILL, "Kill"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFileTest, AnUncommittedFileLeavesNothingAndACommittedOneKeepsTheOldMode)
{
    TempDir directory;
    const std::string path = directory.File("out.txt");
    WriteText(path, "old", 0640);
    std::string error;
    {
        // The inner scope destroys the file without a Commit, which has to discard "half" and its
        // temporary.
        AtomicFile file;
        ASSERT_TRUE(file.Open(path, error)) << error;
        file.Stream() << "half";
    }
    EXPECT_EQ(ReadFileText(path), "old");
    AtomicFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    file.Stream() << "whole";
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(ReadFileText(path), "whole");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a mode that
    // was not carried over would show.
    EXPECT_EQ(ModeOf(path), 0640u);
    // The committed AtomicFile is still alive here, so Commit itself, not the destructor, has to
    // have left no temporary.
    EXPECT_EQ(Listing(directory.Path()), std::set<std::string>{"out.txt"});
}
