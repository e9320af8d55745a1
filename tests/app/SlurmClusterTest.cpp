#include "app/Slurm.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

/// A free TCP port on the loopback address, held while the socket is open.
struct FreePort
{
    int socket = -1;
    int port = 0;
    FreePort()
    {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket >= 0 && bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~FreePort() { Release(); }
    void Release()
    {
        if (socket >= 0)
            close(socket);
        socket = -1;
    }
};

/// A single-node Slurm cluster of this machine, all of its files in a temporary folder: munged with
/// a fresh key, slurmctld and slurmd on free ports, SLURM_CONF pointing at its configuration for the
/// commands this test starts. Stopped (its jobs cancelled, the daemons ended) when the suite ends,
/// whether its tests passed or not.
class LocalSlurm
{
public:
    /// Empty when the cluster runs; otherwise why it could not be started.
    std::string Start()
    {
        if (geteuid() != 0)
            return "the daemons of a test cluster (munged, slurmctld, slurmd) need root";
        for (const char* tool : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd",
                                 "/usr/bin/sbatch", "/usr/bin/squeue", "/usr/bin/scancel", "/usr/bin/sinfo"})
            if (access(tool, X_OK) != 0)
                return std::string(tool) + " is missing (Debian's slurm-wlm and munge: scripts/deps)";
        // munged wants its socket's folder open to every user, and its key read by its own only.
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        for (const char* name : {"state", "spool", "log"})
            fs::create_directory(folder.File(name));
        const std::string key = folder.File("munge.key");
        {
            std::random_device random;
            std::ofstream out(key, std::ios::binary);
            for (int i = 0; i < 1024; ++i)
                out.put(static_cast<char>(random() & 0xff));
        }
        fs::permissions(key, fs::perms::owner_read);
        const std::string socket = folder.File("munge.socket");
        munged =
            Daemon("/usr/sbin/munged -F --key-file=" + ShellQuote(key) + " --socket=" + ShellQuote(socket) +
                       " --pid-file=" + ShellQuote(folder.File("munged.pid")) +
                       " --seed-file=" + ShellQuote(folder.File("munged.seed")) +
                       " --log-file=" + ShellQuote(folder.File("log/munged.log")),
                   "munged");
        if (!WaitUntil([&] { return fs::exists(socket); }, 10000))
            return "munged did not start: " + ReadFileText(folder.File("log/munged.out"));

        FreePort controller;
        FreePort node;
        std::ofstream conf(folder.File("slurm.conf"));
        conf << "ClusterName=impactbench-test\n"
             << "SlurmctldHost=localhost\n"
             << "SlurmctldPort=" << controller.port << "\nSlurmdPort=" << node.port << "\n"
             << "SlurmUser=root\nSlurmdUser=root\n"
             << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << socket << "\n"
             << "StateSaveLocation=" << folder.File("state") << "\nSlurmdSpoolDir=" << folder.File("spool")
             << "\n"
             << "SlurmctldPidFile=" << folder.File("slurmctld.pid") << "\n"
             << "SlurmdPidFile=" << folder.File("slurmd.pid") << "\n"
             << "SlurmctldLogFile=" << folder.File("log/slurmctld.log") << "\n"
             << "SlurmdLogFile=" << folder.File("log/slurmd.log") << "\n"
             << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
             << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
             << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
             << "MpiDefault=none\nSwitchType=switch/none\nMailProg=/bin/true\nReturnToService=2\n"
             << "NodeName=localhost CPUs=" << std::max(1u, std::thread::hardware_concurrency())
             << " State=UNKNOWN\n"
             << "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP\n";
        conf.close();
        setenv("SLURM_CONF", folder.File("slurm.conf").c_str(), 1);
        configured = true;
        // The ports are given up just before the daemons take them.
        controller.Release();
        node.Release();
        return StartDaemons();
    }

    void Stop()
    {
        if (configured)
        {
            RunCommand("/usr/bin/scancel --user=root 2>/dev/null");
            unsetenv("SLURM_CONF");
        }
        // slurmd first, so that it does not look for a controller that has gone.
        for (std::unique_ptr<ChildProcess>* daemon : {&slurmd, &slurmctld, &munged})
        {
            if (!*daemon)
                continue;
            (*daemon)->Signal(SIGTERM);
            int code = 0;
            (*daemon)->WaitForExit(10000, code);
            daemon->reset();
        }
    }

    std::string Log(const std::string& name) const { return ReadFileText(folder.File("log/" + name)); }

private:
    std::unique_ptr<ChildProcess> Daemon(const std::string& command, const std::string& name)
    {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec " + command + " >" + ShellQuote(folder.File("log/" + name + ".out")) + " 2>&1"});
    }

    std::string StartDaemons()
    {
        slurmctld = Daemon("/usr/sbin/slurmctld -D", "slurmctld");
        slurmd = Daemon("/usr/sbin/slurmd -D -N localhost", "slurmd");
        if (!WaitUntil([]
                       { return RunCommand("/usr/bin/sinfo --noheader --format=%T 2>/dev/null") == "idle"; },
                       60000))
            return "the node did not become idle: " + Log("slurmctld.out") + Log("slurmd.out");
        return {};
    }

    TempDir folder;
    bool configured = false;
    std::unique_ptr<ChildProcess> munged;
    std::unique_ptr<ChildProcess> slurmctld;
    std::unique_ptr<ChildProcess> slurmd;
};

class SlurmClusterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        cluster = new LocalSlurm();
        whyNot = cluster->Start();
    }
    static void TearDownTestSuite()
    {
        cluster->Stop();
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override
    {
        if (!whyNot.empty())
            GTEST_SKIP() << "no test cluster: " << whyNot;
    }

    static LocalSlurm* cluster;
    static std::string whyNot;
};

LocalSlurm* SlurmClusterTest::cluster = nullptr;
std::string SlurmClusterTest::whyNot;

} // namespace

// The lines of a sweep run as a job array are those of the same sweep run here, in grid order, and
// the job leaves no file behind.
TEST_F(SlurmClusterTest, SweepOnSlurmGivesTheLocalLines)
{
    TempDir work;
    const std::vector<std::string> sweep = {"sweep",   "9.1", "--vary", "speed=40:62:2",
                                            "--until", "0.5", "--quiet"};
    std::vector<std::string> onSlurm = sweep;
    onSlurm.insert(onSlurm.end(),
                   {"--slurm", "--slurm-partition", "test", "--slurm-time", "10", "--slurm-work", work.Path(),
                    "--slurm-arg=--comment=it's a \"sweep\" of $HOME"});
    const ProgramResult here = RunProgram(sweep);
    const ProgramResult there = RunProgram(onSlurm);
    ASSERT_EQ(here.exitCode, 0) << here.err;
    ASSERT_EQ(there.exitCode, 0) << there.err << cluster->Log("slurmctld.log");
    EXPECT_EQ(there.out, here.out);
    std::istringstream lines(there.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        EXPECT_NE(line.find("\"hash\":\""), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, 12);
    EXPECT_TRUE(fs::is_empty(work.Path()));
}

// Every command's first output line comes back in the order given, arguments exactly as given,
// through tasks that each run several commands; a failing command gives its exit code and errors.
TEST_F(SlurmClusterTest, RunOnSlurmKeepsOrderArgumentsAndFailures)
{
    TempDir work;
    const std::string awkward = "it's a \"line\" with $HOME, `date`, \\ and  two  spaces";
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < 7; ++i)
        commands.push_back({"/bin/echo", std::to_string(i), awkward});
    commands.push_back({"/bin/sh", "-c", "echo partial; echo broken >&2; exit 3"});
    SlurmOptions options;
    options.workParent = work.Path();
    options.maxTasks = 3;
    int32_t lastDone = -1;
    options.progress = [&](int32_t done, int32_t total)
    {
        EXPECT_EQ(total, 8);
        EXPECT_GE(done, lastDone);
        lastDone = done;
    };
    std::vector<SlurmRun> runs;
    std::string error;
    ASSERT_TRUE(RunOnSlurm(commands, options, runs, error)) << error;
    ASSERT_EQ(runs.size(), 8u);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(runs[i].exitCode, 0);
        EXPECT_EQ(runs[i].line, std::to_string(i) + " " + awkward);
    }
    EXPECT_EQ(runs[7].exitCode, 3);
    EXPECT_EQ(runs[7].line, "partial");
    EXPECT_EQ(runs[7].errors, "broken");
    EXPECT_EQ(lastDone, 8);
    EXPECT_TRUE(fs::is_empty(work.Path()));
}

// A task that ends without its command's exit code (here its script is killed) is reported as not
// ended, with what Slurm said, and the other commands' results are kept.
TEST_F(SlurmClusterTest, ATaskThatDiesIsReportedNotLost)
{
    TempDir work;
    SlurmOptions options;
    options.workParent = work.Path();
    options.maxTasks = 2;
    options.lateOutputSeconds = 1.0;
    std::vector<SlurmRun> runs;
    std::string error;
    ASSERT_TRUE(
        RunOnSlurm({{"/bin/echo", "kept"}, {"/bin/sh", "-c", "kill -KILL $PPID"}}, options, runs, error))
        << error;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].exitCode, 0);
    EXPECT_EQ(runs[0].line, "kept");
    EXPECT_EQ(runs[1].exitCode, -1);
    EXPECT_EQ(runs[1].errors.rfind("did not end in job ", 0), 0u) << runs[1].errors;
    EXPECT_TRUE(fs::is_empty(work.Path()));
}

// A sweep asked to stop while its job runs cancels the job, removes its work folder, writes no
// output and ends by the signal.
TEST_F(SlurmClusterTest, AStoppedSweepCancelsItsJob)
{
    TempDir work;
    const std::string output = work.File("sweep.jsonl");
    ChildProcess sweep({ProgramPath(), "sweep", "9.3", "--vary", "speed=50:60:10", "--until", "600",
                        "--slurm", "--output", output, "--quiet"});
    ASSERT_TRUE(sweep.Started());
    const auto running = [] { return RunCommand("/usr/bin/squeue --noheader --format=%T 2>/dev/null"); };
    ASSERT_TRUE(WaitUntil([&] { return running().find("RUNNING") != std::string::npos; }, 30000))
        << running();
    sweep.Signal(SIGTERM);
    int code = 0;
    ASSERT_TRUE(sweep.WaitForExit(30000, code));
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return running().empty(); }, 30000)) << running();
    EXPECT_TRUE(fs::is_empty(work.Path()));
}

// A fit whose evaluations run as job arrays makes the same runs as the fit here, and so finds the same
// inputs with the same residuals.
TEST_F(SlurmClusterTest, FitOnSlurmFindsWhatTheLocalFitFinds)
{
    TempDir work;
    const std::string scenario = std::string(TEST_SOURCE_DIR) + "/examples/barrier.json";
    const ProgramResult known =
        RunProgram({"run", scenario, "--until", "2", "--set", "vehicles.car.speed=47", "--line", "--quiet"});
    ASSERT_EQ(known.exitCode, 0) << known.err;
    const nlohmann::json line = nlohmann::json::parse(known.out);
    nlohmann::json rest;
    for (const nlohmann::json& body : line["rest"])
        if (body["name"] == "car")
            rest = body;
    ASSERT_FALSE(rest.is_null()) << known.out;
    const nlohmann::json target = {{"inputs", {{{"path", "vehicles.car.speed"}, {"min", 20}, {"max", 70}}}},
                                   {"measurements",
                                    {{{"vehicle", "car"},
                                      {"restPosition", {rest["position"][0], rest["position"][1]}},
                                      {"tolerance", 0.02}}}}};
    const std::string targetFile = work.File("target.json");
    std::ofstream(targetFile) << target.dump(2);
    const auto fit = [&](const std::string& output, bool slurm)
    {
        std::vector<std::string> arguments = {
            "fit", scenario,   "--target", targetFile, "--until",         "2",      "--evaluations",
            "16",  "--starts", "2",        "--output", work.File(output), "--quiet"};
        if (slurm)
            arguments.insert(arguments.end(), {"--slurm", "--slurm-work", work.Path()});
        return RunProgram(arguments);
    };
    const ProgramResult here = fit("here.json", false);
    const ProgramResult there = fit("there.json", true);
    ASSERT_LE(here.exitCode, 1) << here.err;
    ASSERT_EQ(there.exitCode, here.exitCode) << there.err << cluster->Log("slurmctld.log");
    const nlohmann::json a = nlohmann::json::parse(ReadFileText(work.File("here.json")));
    const nlohmann::json b = nlohmann::json::parse(ReadFileText(work.File("there.json")));
    EXPECT_EQ(b["inputs"], a["inputs"]);
    EXPECT_EQ(b["evaluations"], a["evaluations"]);
    EXPECT_EQ(b["measurements"], a["measurements"]);
}
