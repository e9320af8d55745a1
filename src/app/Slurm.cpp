#include "app/Slurm.h"

#include "app/Sweep.h"
#include "platform/Process.h"
#include "platform/Termination.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace
{

using Clock = std::chrono::steady_clock;

/// Between two looks at the outputs, and between two questions to the scheduler.
constexpr auto FilePoll = std::chrono::milliseconds(200);
constexpr auto QueuePoll = std::chrono::seconds(3);
/// How long the scheduler may fail to answer before the job is given up.
constexpr auto QueueSilence = std::chrono::seconds(120);
/// At most this much of a command's standard error is kept.
constexpr size_t MaxErrorText = 2000;

/// Runs the job's task: its list of commands one after another, each one's output, errors and, once
/// it has ended, exit code in files of the work folder (the job starts there). The exit code file is
/// renamed into place last, so that its presence says the outputs are complete.
constexpr const char* JobScript = R"(#!/bin/bash
# A task of an impactbench job array: runs the commands of its list in turn.
run() {
  local n="$1"
  shift
  "$@" >"out-$n" 2>"err-$n" </dev/null
  echo "$?" >"code-$n.part" && mv -f "code-$n.part" "code-$n"
}
. "./task-${SLURM_ARRAY_TASK_ID}.sh"
)";

std::string ReadText(const fs::path& path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

std::string FirstLine(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

/// The text without spaces and line ends at its ends.
std::string Trimmed(std::string text)
{
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

/// A fresh folder for the job under parent, as an absolute path.
fs::path MakeJobFolder(const std::string& parent, std::string& error)
{
    std::error_code code;
    const fs::path base = fs::absolute(parent.empty() ? fs::path(".") : fs::path(parent), code);
    if (code || !fs::is_directory(base, code))
    {
        error = "the work folder " + parent + " is not a folder";
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const fs::path folder = base / ("impactbench-slurm-" + std::to_string(CurrentProcessId()) + "-" +
                                        std::to_string(attempt));
        if (fs::create_directory(folder, code))
            return folder.lexically_normal();
    }
    error = "cannot make a folder in " + base.string() + (code ? ": " + code.message() : "");
    return {};
}

bool WriteFile(const fs::path& path, const std::string& text, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
    {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

/// The job's script and one list of commands per task (command n goes to task n % tasks), every
/// argument quoted for the shell.
bool WriteJob(const fs::path& folder, const std::vector<std::vector<std::string>>& commands, int32_t tasks,
              std::string& error)
{
    if (!WriteFile(folder / "job.sh", JobScript, error))
        return false;
    std::error_code code;
    fs::permissions(folder / "job.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    code);
    std::vector<std::string> lists(static_cast<size_t>(tasks));
    for (size_t n = 0; n < commands.size(); ++n)
    {
        std::string& list = lists[n % static_cast<size_t>(tasks)];
        list += "run " + std::to_string(n);
        for (const std::string& argument : commands[n])
            list += " " + ShellWord(argument);
        list += "\n";
    }
    for (int32_t task = 0; task < tasks; ++task)
        if (!WriteFile(folder / ("task-" + std::to_string(task) + ".sh"), lists[static_cast<size_t>(task)],
                       error))
            return false;
    return true;
}

/// Runs a Slurm command to its end with its output (and errors) in a file of the folder. Its exit
/// code, -1 when it cannot start; output holds what it wrote.
int32_t RunTool(const std::string& tool, const std::vector<std::string>& arguments, const fs::path& folder,
                std::string& output)
{
    const std::string path = FindOnPath(tool);
    if (path.empty())
    {
        output = tool + " is not on PATH (run where Slurm's commands are, e.g. a login node)";
        return -1;
    }
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path file = folder / (tool + ".out");
    std::string why;
    const int32_t code = RunProcessToEnd(path, argv, file.string(), &why);
    output = code < 0 ? "cannot start " + tool + ": " + why : Trimmed(ReadText(file, MaxErrorText));
    std::error_code ignored;
    fs::remove(file, ignored);
    return code;
}

/// Whether squeue's states (one per line) hold a task that has not ended.
bool AnyActive(const std::string& states)
{
    static const std::set<std::string> ended = {"COMPLETED", "FAILED",        "CANCELLED", "TIMEOUT",
                                                "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE",
                                                "PREEMPTED", "SPECIAL_EXIT",  "REVOKED"};
    std::istringstream lines(states);
    std::string state;
    while (lines >> state)
        if (!ended.count(state))
            return true;
    return false;
}

/// Signals are only recorded while the job is out (see Termination.h); on the way out deferral is as
/// the caller had it.
struct DeferGuard
{
    bool before = TerminationDeferred();
    DeferGuard() { DeferTermination(true); }
    ~DeferGuard() { DeferTermination(before); }
};

/// Removes the work folder on every way out.
struct FolderGuard
{
    fs::path folder;
    ~FolderGuard()
    {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

} // namespace

bool RunOnSlurm(const std::vector<std::vector<std::string>>& commands, const SlurmOptions& options,
                std::vector<SlurmRun>& runs, std::string& error)
{
    runs.assign(commands.size(), SlurmRun());
    if (commands.empty())
        return true;
    for (const std::vector<std::string>& command : commands)
        if (command.empty())
        {
            error = "slurm: an empty command";
            return false;
        }
    InstallTerminationHandlers();
    // Declared first, so that the folder is gone before a signal may end the program.
    const DeferGuard deferred;
    FolderGuard guard{MakeJobFolder(options.workParent, error)};
    const fs::path& folder = guard.folder;
    if (folder.empty())
        return false;
    const int32_t total = static_cast<int32_t>(commands.size());
    const int32_t tasks = std::min(total, std::max(options.maxTasks, 1));
    if (!WriteJob(folder, commands, tasks, error))
        return false;

    // The user's arguments first, so that those the job relies on (array, folder, log names) win.
    std::vector<std::string> submit = options.extraArguments;
    std::string array = "--array=0-" + std::to_string(tasks - 1);
    if (options.maxRunning > 0)
        array += "%" + std::to_string(options.maxRunning);
    submit.insert(submit.end(), {"--parsable", array, "--job-name=" + options.jobName,
                                 "--chdir=" + folder.string(), "--output=slurm-%a.log"});
    if (!options.partition.empty())
        submit.push_back("--partition=" + options.partition);
    if (!options.timeLimit.empty())
        submit.push_back("--time=" + options.timeLimit);
    submit.push_back((folder / "job.sh").string());

    // A signal while sbatch runs does not cut it off: once it has answered, the job id is known and the
    // job can be cancelled.
    std::string answer;
    if (RunTool("sbatch", submit, folder, answer) != 0)
    {
        error = "sbatch failed: " + answer;
        return false;
    }
    // --parsable: "ID" or "ID;CLUSTER" (after any warnings sbatch printed).
    std::string job;
    {
        std::istringstream lines(answer);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                job = line.substr(0, line.find(';'));
    }
    if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos)
    {
        error = "sbatch gave no job id: " + answer;
        return false;
    }

    std::vector<bool> ended(commands.size(), false);
    int32_t done = 0;
    auto lastQueue = Clock::now();
    auto lastAnswer = lastQueue;
    std::optional<Clock::time_point> leftQueue;
    const auto cancel = [&](const std::string& why)
    {
        std::string ignored;
        RunTool("scancel", {job}, folder, ignored);
        error = why;
        return false;
    };
    while (done < total)
    {
        if (TerminationSignal() != 0)
            return cancel("stopped");
        for (size_t n = 0; n < commands.size(); ++n)
        {
            std::error_code code;
            if (!ended[n] && fs::exists(folder / ("code-" + std::to_string(n)), code))
            {
                ended[n] = true;
                ++done;
            }
        }
        if (options.progress)
            options.progress(done, total);
        if (done == total)
            break;
        const auto now = Clock::now();
        if (leftQueue)
        {
            if (now - *leftQueue > std::chrono::duration<double>(options.lateOutputSeconds))
                break;
        }
        else if (now - lastQueue >= QueuePoll)
        {
            lastQueue = now;
            std::string states;
            const int32_t code =
                RunTool("squeue", {"--noheader", "--array", "--jobs=" + job, "--format=%T"}, folder, states);
            if (code == 0)
            {
                lastAnswer = now;
                if (!AnyActive(states))
                    leftQueue = now;
            }
            else if (states.find("Invalid job id") != std::string::npos)
                leftQueue = now;
            else if (now - lastAnswer > QueueSilence)
                return cancel("squeue fails, job " + job + " cancelled: " + states);
        }
        std::this_thread::sleep_for(FilePoll);
    }
    if (TerminationSignal() != 0)
        return cancel("stopped");

    for (size_t n = 0; n < commands.size(); ++n)
    {
        const std::string name = std::to_string(n);
        SlurmRun& run = runs[n];
        if (ended[n])
        {
            const std::string code = Trimmed(ReadText(folder / ("code-" + name), 16));
            // The shell writes 0 ... 255; anything else is not an exit code.
            run.exitCode =
                !code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string::npos
                    ? std::stoi(code)
                    : -1;
            run.line = FirstLine(folder / ("out-" + name));
            run.errors = Trimmed(ReadText(folder / ("err-" + name), MaxErrorText));
        }
        else
        {
            // What Slurm said of the task (out of time, cancelled) is the end of its log.
            const std::string log =
                Trimmed(ReadText(folder / ("slurm-" + std::to_string(n % tasks) + ".log"), 1 << 16));
            const size_t from = log.size() > MaxErrorText ? log.size() - MaxErrorText : 0;
            run.errors = "did not end in job " + job + (log.empty() ? "" : ": " + log.substr(from));
        }
    }
    return true;
}
