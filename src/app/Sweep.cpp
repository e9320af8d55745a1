/*
 * Runs the simulator once for each combination of the varied inputs and gathers one JSON line per
 * run. Text such as speed=10:50:10 becomes an axis, the axes become a grid, and a grid point
 * becomes the argument list of a separate process, run from a local pool or through Slurm.
 * Commands, outcomes, output lines and plot values are matched by their position in the grid, so
 * that order must be kept throughout. A failed run becomes a line with an error and does not stop
 * the others. Signals are deferred during the runs, so that children and files can be cleaned up
 * first.
 */
#include "app/Sweep.h"

#include "app/AtomicFile.h"
#include "app/CommandLine.h"
#include "app/Plot.h"
#include "app/ProgressBar.h"
#include "app/SceneCatalogue.h"
#include "app/SweepPlot.h"
#include "platform/Process.h"
#include "platform/Termination.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>

namespace
{

/// A value this close below TO (in steps) still counts as reaching it, so that 0:1:0.1 has 11 values.
constexpr double StepTolerance = 1e-9;

/// The inputs of a grid point as the run's line would name them.
nlohmann::json PointInputs(const SweepOptions& options, const std::vector<double>& point)
{
    // Made an object from the start: a default json value is null, and a point without axes would
    // be written as null instead of {}.
    nlohmann::json inputs = nlohmann::json::object();
    for (size_t i = 0; i < options.axes.size() && i < point.size(); ++i)
        inputs[options.axes[i].name] = point[i];
    return inputs;
}

/// A whole command line: the program, then the arguments of its run.
std::vector<std::string> WithProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string ReadLine(const std::string& path)
{
    // Only the first line counts as the run's result. A file that is missing or empty gives an
    // empty string, which is not valid JSON, so the callers' checks turn it into an error.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

/// A fresh directory for the runs' outputs.
std::filesystem::path MakeWorkDirectory(std::string& error)
{
    std::error_code code;
    const std::filesystem::path base = std::filesystem::temp_directory_path(code);
    if (code)
    {
        error = "no temporary directory: " + code.message();
        return {};
    }
    // create_directory returns false when the name is taken, for instance by a leftover of an
    // earlier process with the same id, and the next number is then tried. Accepting only a
    // directory created here keeps the run files of two sweeps apart.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::filesystem::path directory =
            base /
            ("impactbench-sweep-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(directory, code))
            return directory;
    }
    error = "cannot make a directory under " + base.string();
    return {};
}

/// Asked to stop: the running children are stopped and reaped, the work directory removed, and the
/// program ends by the signal that stopped it (which removes the unfinished outputs).
[[noreturn]] void StopRuns(std::map<int64_t, int32_t>& running, const std::filesystem::path& work)
{
    // All children are signalled before any is waited for, so that they wind down side by side and
    // the wait is not the sum of their times.
    for (const auto& [child, index] : running)
        SignalProcess(child);
    // Reaping comes before the directory is removed, since a child that is still alive could write
    // into it. A negative result ends the loop, which could otherwise go round forever.
    while (!running.empty())
    {
        int32_t code = 0;
        const int64_t child = WaitForChild(code);
        if (child < 0)
            break;
        running.erase(child);
        UnregisterChildProcess(child);
    }
    std::error_code error;
    // The error_code form does not throw on a failed removal, so the program still goes on to end
    // by the signal.
    std::filesystem::remove_all(work, error);
    EndByTerminationSignal();
}

} // namespace

// Gives 0 for a range that cannot be walked. The comparisons are written negated so that a NaN in
// any of the three numbers also gives 0.
int32_t SweepAxis::Count() const
{
    if (!(step > 0.0) || !(to >= from))
        return 0;
    // The quotient can fall just short of a whole number: 0:0.3:0.1 gives 2.9999999999999996,
    // which floor alone would cut to 2, losing the value at TO. With the tolerance it is 3, plus 1
    // for FROM itself, so 4 values. A range that STEP does not divide stops below TO: 0:1:0.3 also
    // has 4 values, the last near 0.9.
    const double values = std::floor((to - from) / step + StepTolerance) + 1.0;
    // Compared as a double before the cast, because converting a number too large for int32_t is
    // undefined. MaxValues + 1 means too many, which is what ParseSweepAxis tests for.
    return values > MaxValues ? MaxValues + 1 : static_cast<int32_t>(values);
}

double SweepAxis::Value(int32_t i) const
{
    // Computed from the index rather than by adding STEP again and again, so that rounding does
    // not build up along the axis. The last value can still differ from TO in its final digits: 3
    // * 0.1 is 0.30000000000000004.
    return from + i * step;
}

bool ParseSweepAxis(const std::string& text, SweepAxis& axis, std::string& error)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        error = "--vary needs NAME=FROM:TO:STEP, not \"" + text + "\"";
        return false;
    }
    // The axis is filled while the text is still being checked, so after a false result it may be
    // half set and must not be used.
    axis = SweepAxis();
    axis.name = text.substr(0, equals);
    // A field's path goes into an object (vehicles.car.mass), unless it is a top-level number.
    bool pathLike = axis.name.find_first_of(".[") != std::string::npos || axis.name == "timeStep" ||
                    axis.name == "endTime" || !axis.IsField();
    // Each character of the name is checked as well: vehicles[0].speed passes, a name with a space
    // or a slash does not. The cast matters because isalnum is undefined for negative char values.
    for (char c : axis.name)
        pathLike = pathLike && (std::isalnum(static_cast<unsigned char>(c)) ||
                                std::string("._-[]").find(c) != std::string::npos);
    if (!pathLike)
    {
        error = "--vary: unknown input \"" + axis.name +
                "\" (speed in km/h, heading in degrees, or a scenario field's path such as world.friction)";
        return false;
    }
    const std::string range = text.substr(equals + 1);
    const size_t first = range.find(':');
    const size_t second = first == std::string::npos ? first : range.find(':', first + 1);
    // Exactly two colons are accepted. Without a first colon, second is npos too, so one test
    // covers none and one, and the search beyond second finds a third.
    if (second == std::string::npos || range.find(':', second + 1) != std::string::npos)
    {
        error = "--vary " + axis.name + ": the range must be FROM:TO:STEP, not \"" + range + "\"";
        return false;
    }
    const std::string parts[3] = {range.substr(0, first), range.substr(first + 1, second - first - 1),
                                  range.substr(second + 1)};
    double* values[3] = {&axis.from, &axis.to, &axis.step};
    for (int i = 0; i < 3; ++i)
    {
        if (!ParseNumber(parts[i], *values[i]))
        {
            error = "--vary " + axis.name + ": \"" + parts[i] + "\" is not a number";
            return false;
        }
    }
    // Written as a negated comparison so that a NaN step would be refused along with zero and
    // negative ones.
    if (!(axis.step > 0.0))
    {
        error = "--vary " + axis.name + ": STEP must be above 0";
        return false;
    }
    // TO equal to FROM is allowed and gives an axis with a single value.
    if (axis.to < axis.from)
    {
        error = "--vary " + axis.name + ": TO is below FROM";
        return false;
    }
    if (axis.Count() > SweepAxis::MaxValues)
    {
        error = "--vary " + axis.name + ": more than " + std::to_string(SweepAxis::MaxValues) + " values";
        return false;
    }
    return true;
}

std::vector<std::vector<double>> SweepGrid(const std::vector<SweepAxis>& axes)
{
    // Without axes, or with one that has no values, the grid stays empty instead of holding one
    // empty point. Axes of 2 and 3 values give the index pairs 00, 01, 02, 10, 11, 12, an order
    // DrawGrid relies on to find the value of a cell.
    std::vector<std::vector<double>> grid;
    if (axes.empty())
        return grid;
    std::vector<int32_t> index(axes.size(), 0);
    for (const SweepAxis& axis : axes)
        if (axis.Count() <= 0)
            return grid;
    for (;;)
    {
        std::vector<double> point;
        for (size_t i = 0; i < axes.size(); ++i)
            point.push_back(axes[i].Value(index[i]));
        grid.push_back(std::move(point));
        // Odometer order: the last axis turns fastest.
        size_t i = axes.size();
        // An index that reaches its axis's count goes back to 0 and carries over to the axis
        // before it. When the first axis wraps, all combinations have been produced, and that is
        // the only way out of the outer loop.
        while (i > 0)
        {
            --i;
            if (++index[i] < axes[i].Count())
                break;
            index[i] = 0;
            if (i == 0)
                return grid;
        }
    }
}

std::vector<std::string> SweepRunArguments(const SweepOptions& options, const std::vector<double>& point)
{
    std::string scene = options.scene ? options.scene->id : std::string();
    // A scenario is named by a file path, which would no longer resolve if the run started in
    // another working directory. If the absolute path cannot be worked out, the path goes through
    // as given.
    if (options.scene && options.scene->scenario)
    {
        std::error_code code;
        const std::filesystem::path absolute = std::filesystem::absolute(scene, code);
        if (!code)
            scene = absolute.string();
    }
    std::vector<std::string> arguments = {"run", scene, "--line", "--quiet"};
    for (size_t i = 0; i < options.axes.size() && i < point.size(); ++i)
    {
        // The two kinds of input take different options: an axis called speed becomes --speed
        // VALUE, while world.friction becomes --set world.friction=VALUE as a single argument.
        if (options.axes[i].IsField())
        {
            arguments.push_back("--set");
            arguments.push_back(options.axes[i].name + "=" + NumberText(point[i]));
            continue;
        }
        arguments.push_back("--" + options.axes[i].name);
        arguments.push_back(NumberText(point[i]));
    }
    if (options.until > 0.0)
    {
        arguments.push_back("--until");
        arguments.push_back(NumberText(options.until));
    }
    if (options.step > 0.0)
    {
        arguments.push_back("--step");
        arguments.push_back(NumberText(options.step));
    }
    // The processes already fill the processors: each steps on its own thread alone.
    arguments.push_back("--threads");
    arguments.push_back("1");
    return arguments;
}

std::string ShellWord(const std::string& text)
{
    // A word stays bare only if it is not empty and all its characters are on the plain list.
    // Brackets are not on it, so vehicles[0].speed is quoted and the shell cannot expand it as a
    // pattern. An empty word becomes '', as it would otherwise vanish from the command.
    bool plain = !text.empty();
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string("-_./=:+,").find(c) != std::string::npos))
            plain = false;
    if (plain)
        return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens the string again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string FailedRunError(int32_t code, const std::string& line)
{
    // The check comes first because parse would throw on the empty or cut-off line of a run that
    // crashed. Valid JSON without a text under "diverged" falls through to the exit code.
    if (nlohmann::json::accept(line))
    {
        const nlohmann::json result = nlohmann::json::parse(line);
        if (result.is_object())
        {
            const auto diverged = result.find("diverged");
            if (diverged != result.end() && diverged->is_string())
                return "diverged: " + diverged->get<std::string>();
        }
    }
    return "exit code " + std::to_string(code);
}

std::vector<RunOutcome> RunCommandsLocally(const RunCommands& commands, int32_t jobs,
                                           const std::function<void(int32_t done)>& progress)
{
    const int32_t runs = static_cast<int32_t>(commands.size());
    // One slot per command from the start, filled by index, so the order of the results does not
    // depend on which run ends first.
    std::vector<RunOutcome> outcomes(commands.size());
    const std::string program = ExecutablePath();
    std::string error;
    const std::filesystem::path work = program.empty() ? std::filesystem::path() : MakeWorkDirectory(error);
    if (program.empty() || work.empty())
    {
        // Without a program path or work directory no run can start, so all of them get the same
        // reason.
        for (RunOutcome& outcome : outcomes)
            outcome.error = program.empty() ? "the program's own path cannot be read" : error;
        return outcomes;
    }
    const int32_t limit = jobs > 0 ? jobs : ProcessorCount();
    // Holds the children started and not yet reaped, so its size is what the limit is compared
    // with.
    std::map<int64_t, int32_t> running; ///< child id -> command index
    int32_t next = 0;
    int32_t done = 0;
    auto runFile = [&](int32_t i) { return (work / ("run-" + std::to_string(i) + ".json")).string(); };

    // A bounded pool: at most limit children at a time, a new one as soon as one ends.
    while (done < runs)
    {
        // Tested before more runs are started, so that a signal already received does not lead to
        // new children. StopRuns does not return.
        if (TerminationSignal() != 0)
            StopRuns(running, work);
        while (next < runs && static_cast<int32_t>(running.size()) < limit)
        {
            std::string why;
            const int64_t child =
                SpawnProcess(program, WithProgram(program, commands[next]), runFile(next), &why);
            if (child < 0)
            {
                // A run that cannot start counts as done, or the outer loop would wait for it
                // forever. The remaining runs still go ahead.
                outcomes[next].error = "cannot start: " + why;
                ++done;
            }
            else
            {
                running[child] = next;
                RegisterChildProcess(child, false);
            }
            ++next;
        }
        if (running.empty())
            continue;
        int32_t code = 0;
        const int64_t child = WaitForChild(code);
        if (child < 0)
            break;
        // A child that is not in the map belongs to no command here, so it fills no outcome and
        // does not count as done.
        const auto found = running.find(child);
        if (found == running.end())
            continue;
        const int32_t i = found->second;
        running.erase(found);
        UnregisterChildProcess(child);
        ++done;
        // Read only after the child has ended, when it can write no more. Exit code 0 is not
        // enough for a result, since the line must also be valid JSON; after any other code the
        // line only serves to explain the failure.
        std::string line = ReadLine(runFile(i));
        if (code != 0)
            outcomes[i].error = FailedRunError(code, line);
        else if (!nlohmann::json::accept(line))
            outcomes[i].error = "no result line";
        else
            outcomes[i].line = std::move(line);
        if (progress)
            progress(done);
    }
    // The loop looks for a signal only at its head, so one that arrived during the last wait is
    // caught here, before the results are handed back.
    if (TerminationSignal() != 0)
        StopRuns(running, work);
    std::error_code code;
    std::filesystem::remove_all(work, code);
    return outcomes;
}

bool RunCommandsOnSlurm(const RunCommands& commands, const SlurmOptions& slurm,
                        std::vector<RunOutcome>& outcomes, std::string& error)
{
    const std::string program = ExecutablePath();
    if (program.empty())
    {
        error = "the program's own path cannot be read";
        return false;
    }
    std::vector<std::vector<std::string>> full;
    for (const std::vector<std::string>& arguments : commands)
        full.push_back(WithProgram(program, arguments));
    std::vector<SlurmRun> runs;
    if (!RunOnSlurm(full, slurm, runs, error))
        return false;
    // Replaced only once the job has succeeded, so a false result leaves the caller's outcomes as
    // they were.
    outcomes.assign(commands.size(), RunOutcome());
    for (size_t i = 0; i < runs.size() && i < outcomes.size(); ++i)
    {
        const SlurmRun& run = runs[i];
        // With a negative exit code the errors text is itself the reason and goes into the
        // outcome, so it is not printed here too. Otherwise it is printed under the run's number,
        // counted from 1.
        if (!run.errors.empty() && run.exitCode >= 0)
            std::fprintf(stderr, "impactbench: run %zu: %s\n", i + 1, run.errors.c_str());
        if (run.exitCode < 0)
            outcomes[i].error = run.errors;
        else if (run.exitCode != 0)
            outcomes[i].error = FailedRunError(run.exitCode, run.line);
        else if (!nlohmann::json::accept(run.line))
            outcomes[i].error = "no result line";
        else
            outcomes[i].line = run.line;
    }
    return true;
}

int32_t RunSweep(const SweepOptions& options)
{
    const std::vector<std::vector<double>> grid = SweepGrid(options.axes);
    const std::string program = ExecutablePath();
    // Listing the commands comes before any file, folder or signal handler is set up, as nothing
    // is run. That is also why a bare program name will do when the real path is unknown.
    if (options.commandsOnly)
    {
        for (const std::vector<double>& point : grid)
        {
            std::string line;
            for (const std::string& argument :
                 WithProgram(program.empty() ? "impactbench" : program, SweepRunArguments(options, point)))
                line.append(line.empty() ? "" : " ").append(ShellWord(argument));
            std::cout << line << '\n';
        }
        std::cout.flush();
        return ExitDone;
    }
    if (program.empty())
    {
        std::fprintf(stderr, "impactbench: sweep: the program's own path cannot be read\n");
        return ExitUsage;
    }
    InstallTerminationHandlers();
    std::string error;
    std::vector<AtomicFile::Named> places = PlotOutputs(options.plot, {SweepPlotName});
    places.insert(places.begin(), {"--output", options.output});
    AtomicFile output;
    // The check for shared places comes first and short-circuits the condition, so the output is
    // not opened when two outputs would collide.
    if (!AtomicFile::RefuseShared(places, error) ||
        (!options.output.empty() && !output.Open(options.output, error)))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        return ExitUsage;
    }
    // The plot's folder is made first, so that a sweep does not run for nothing.
    std::error_code plotFolder;
    if (!options.plot.empty())
        std::filesystem::create_directories(options.plot, plotFolder);
    if (plotFolder)
    {
        std::fprintf(stderr, "impactbench: --plot: %s: %s\n", options.plot.c_str(),
                     plotFolder.message().c_str());
        return ExitUsage;
    }

    // From here the sweep stops itself on a signal: it has children and a directory to clean up.
    DeferTermination(true);
    // Deferral is switched off again before each return below. A new return needs the same, or the
    // caller would go on with signals held back.
    const auto start = std::chrono::steady_clock::now();
    const int32_t jobs = options.jobs > 0 ? options.jobs : ProcessorCount();
    const int32_t runs = static_cast<int32_t>(grid.size());
    RunCommands commands;
    for (const std::vector<double>& point : grid)
        commands.push_back(SweepRunArguments(options, point));
    ProgressBar bar(StandardOutputIsTerminal() && !options.quiet, "sweep " + options.scene->id);
    const auto progress = [&](int32_t done)
    {
        bar.Update(static_cast<double>(done) / runs,
                   std::to_string(done) + "/" + std::to_string(runs) + " runs");
    };
    std::vector<RunOutcome> outcomes;
    if (options.slurm)
    {
        SlurmOptions slurm = options.slurmOptions;
        slurm.jobName = "impactbench-sweep";
        // The jobs value is passed on as given, not replaced by the processor count, which
        // describes this machine and not the cluster.
        slurm.maxRunning = options.jobs;
        if (slurm.workParent.empty())
        {
            // Beside the output, which the nodes must see anyway.
            const std::filesystem::path parent = std::filesystem::path(options.output).parent_path();
            // A bare file name such as out.jsonl has an empty parent path, which means the current
            // directory.
            slurm.workParent = options.output.empty() || options.output == "-" || parent.empty()
                                   ? std::string(".")
                                   : parent.string();
        }
        slurm.progress = [&](int32_t done, int32_t) { progress(done); };
        // A pending signal is dealt with before the error is printed, because the failure may be
        // no more than its consequence.
        if (!RunCommandsOnSlurm(commands, slurm, outcomes, error))
        {
            bar.Finish();
            output.Discard();
            if (TerminationSignal() != 0)
                EndByTerminationSignal();
            std::fprintf(stderr, "impactbench: sweep: %s\n", error.c_str());
            DeferTermination(false);
            return ExitUsage;
        }
    }
    else
        outcomes = RunCommandsLocally(commands, jobs, progress);
    bar.Finish();
    int32_t failed = 0;
    std::vector<std::string> lines;
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        if (outcomes[i].error.empty())
        {
            lines.push_back(outcomes[i].line);
            continue;
        }
        ++failed;
        // A failed run still gets a line, with the inputs that led to it. Line i therefore stays
        // grid point i, and DrawSweepPlot finds as many lines as runs.
        const nlohmann::json line = {{"scene", options.scene->id},
                                     {"inputs", PointInputs(options, grid[i])},
                                     {"error", outcomes[i].error}};
        lines.push_back(line.dump());
    }
    // A signal that came during the runs ends the program here, before anything is drawn or
    // committed.
    if (TerminationSignal() != 0)
        EndByTerminationSignal();

    // Drawn before any line is written, so that a plot that fails does not leave the lines behind
    // without it.
    PlotFiles plots(options.plot);
    if (!options.plot.empty() &&
        !DrawSweepPlot(plots, options.scene->id, options.axes, lines,
                       options.plotOutput.empty() ? SweepOutputs().front().name : options.plotOutput, error))
    {
        std::fprintf(stderr, "impactbench: --plot: %s\n", error.c_str());
        DeferTermination(false);
        return ExitUsage;
    }
    std::ostream& out = output.IsOpen() ? static_cast<std::ostream&>(output.Stream()) : std::cout;
    for (const std::string& line : lines)
        out << line << '\n';
    // The lines and the plot go in place together, or neither.
    std::vector<AtomicFile*> outputs = plots.Files();
    if (output.IsOpen())
        outputs.insert(outputs.begin(), &output);
    if (!AtomicFile::CommitAll(outputs, error))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        DeferTermination(false);
        return ExitUsage;
    }
    std::cout.flush();
    DeferTermination(false);
    // A signal held back during the commit takes effect only now, after the files have been put in
    // place.
    if (TerminationSignal() != 0)
        EndByTerminationSignal();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The summary goes to standard error, which leaves standard output to the JSON lines. The
    // string from to_string lives until the end of the whole call, so its c_str() stays valid for
    // fprintf.
    if (!options.quiet)
        std::fprintf(stderr, "sweep %s: %d runs, %s, %.2f s, %d failed%s%s\n", options.scene->id.c_str(),
                     runs,
                     options.slurm ? "on Slurm" : (std::to_string(jobs) + " processes at a time").c_str(),
                     seconds, failed, options.output.empty() ? "" : ", written to ", options.output.c_str());
    return failed > 0 ? ExitFailed : ExitDone;
}
