#include "app/CommandLine.h"

#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/FrameRecorder.h"
#include "app/ProgressBar.h"
#include "app/Report.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "app/Sweep.h"
#include "foundation/Version.h"
#include "platform/OffscreenWindow.h"
#include "platform/Process.h"
#include "platform/Termination.h"
#include "sim/Simulation.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

namespace
{

constexpr const char* Usage =
    "usage:\n"
    "  impactbench                     the window bench\n"
    "  impactbench list                every scene and sub-scene with its title\n"
    "  impactbench run SCENE [options] compute a scene without a window\n"
    "      --until S        end of the run (s; default: the scene's, 6 s)\n"
    "      --step S         time step (s; default 0.005)\n"
    "      --report F.json  the report: bodies, impacts, interactions, determinism hash\n"
    "      --csv F.csv      every body's state at every recorded step\n"
    "      --every N        only every N-th step in the CSV\n"
    "      --frames DIR     PNG frames of the run (needs a display or Xvfb)\n"
    "      --size WxH       frame size in pixels (default 640x480)\n"
    "      --fps N          frames per second of simulated time (default 25)\n"
    "      --speed KMH      crash scenes: initial speed of the first moving vehicle\n"
    "      --heading DEG    crash scenes: turn that vehicle (and its velocity) by DEG, left positive\n"
    "      --threads N      threads that compute each step (default: one per processor); every\n"
    "                       count gives the same run bit for bit\n"
    "      --line           print the run's result as one JSON line instead of the summary\n"
    "      --quiet          no progress bar and no summary\n"
    "  impactbench sweep SCENE --vary NAME=FROM:TO:STEP ... [options]\n"
    "      runs a crash scene over a grid of speed (km/h) and heading (degrees), one process per run\n"
    "      and one thread per process\n"
    "      --until S, --step S   as for run\n"
    "      --jobs N         processes at a time (default: one per processor)\n"
    "      --output F.jsonl the lines (default: standard output)\n"
    "      --commands       print the command of each run, one per line, instead of running them\n"
    "      --quiet          no progress bar and no summary\n"
    "SCENE is 1 ... 8 or 9.1 ... 9.19 (see impactbench list). An output file - is standard output.\n";

constexpr int32_t DefaultWidth = 640;  ///< frame width (pixels)
constexpr int32_t DefaultHeight = 480; ///< frame height (pixels)
constexpr double DefaultFps = 25.0;    ///< frames per second of simulated time
constexpr int32_t MinFrameSide = 16;   ///< (pixels)
constexpr int32_t MaxFrameSide = 8192; ///< (pixels)
constexpr double MaxFps = 1000.0;
constexpr double MaxUntil = 86400.0; ///< a day of simulated time (s)
constexpr double MaxStep = 1.0;      ///< (s)
constexpr double MaxSpeed = 1000.0;  ///< (km/h)
constexpr double MaxHeading = 360.0; ///< (degrees)
constexpr int32_t MaxJobs = 1024;
/// Screen of the virtual display the frames are drawn on when there is none (pixels).
constexpr int32_t XvfbWidth = 1280;
constexpr int32_t XvfbHeight = 1024;

/// A failed command: its message goes to standard error, its code is the exit code.
struct Failure
{
    int32_t code = ExitUsage;
    std::string message;
};

int32_t Report(const Failure& failure)
{
    std::fprintf(stderr, "impactbench: %s\n", failure.message.c_str());
    return failure.code;
}

/// The arguments after the command, with "--name value" and "--name=value" both read.
class Arguments
{
public:
    Arguments(int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i)
            items.emplace_back(argv[i]);
    }

    bool Done() const { return position >= items.size(); }
    const std::string& Peek() const { return items[position]; }

    /// The next argument; an option's "=value" part is kept back for Value.
    std::string Next()
    {
        std::string item = items[position++];
        pending.reset();
        if (item.size() > 2 && item.compare(0, 2, "--") == 0)
        {
            const size_t equals = item.find('=');
            if (equals != std::string::npos)
            {
                pending = item.substr(equals + 1);
                item.resize(equals);
            }
        }
        return item;
    }

    /// The value of the option just read.
    std::optional<std::string> Value()
    {
        if (pending)
        {
            std::optional<std::string> value = std::move(pending);
            pending.reset();
            return value;
        }
        if (Done())
            return std::nullopt;
        return items[position++];
    }

    /// A "=value" given to an option that takes none.
    bool HasStrayValue() const { return pending.has_value(); }

private:
    std::vector<std::string> items;
    size_t position = 0;
    std::optional<std::string> pending;
};

/// Reads the value of option as a number within [low, high] (low itself excluded when open).
std::optional<Failure> NumberOption(Arguments& arguments, const std::string& option, double low, bool openLow,
                                    double high, double& value)
{
    const std::optional<std::string> text = arguments.Value();
    if (!text)
        return Failure{ExitUsage, option + " needs a value"};
    if (!ParseNumber(*text, value))
        return Failure{ExitUsage, option + ": \"" + *text + "\" is not a number"};
    if (value > high || value < low || (openLow && value == low))
    {
        char range[96];
        std::snprintf(range, sizeof(range), "%s%s and at most %s", openLow ? "above " : "at least ",
                      NumberText(low).c_str(), NumberText(high).c_str());
        return Failure{ExitUsage, option + ": " + *text + " is out of range (" + range + ")"};
    }
    return std::nullopt;
}

std::optional<Failure> IntegerOption(Arguments& arguments, const std::string& option, int32_t low,
                                     int32_t high, int32_t& value)
{
    double number = 0.0;
    if (std::optional<Failure> failure = NumberOption(arguments, option, low, false, high, number))
        return failure;
    if (number != std::floor(number))
        return Failure{ExitUsage, option + ": " + NumberText(number) + " is not a whole number"};
    value = static_cast<int32_t>(number);
    return std::nullopt;
}

std::optional<Failure> TextOption(Arguments& arguments, const std::string& option, std::string& value)
{
    const std::optional<std::string> text = arguments.Value();
    if (!text || text->empty())
        return Failure{ExitUsage, option + " needs a value"};
    value = *text;
    return std::nullopt;
}

/// "640x480" into width and height.
std::optional<Failure> SizeOption(Arguments& arguments, int32_t& width, int32_t& height)
{
    std::string text;
    if (std::optional<Failure> failure = TextOption(arguments, "--size", text))
        return failure;
    const size_t cross = text.find('x');
    double w = 0.0;
    double h = 0.0;
    if (cross == std::string::npos || !ParseNumber(text.substr(0, cross), w) ||
        !ParseNumber(text.substr(cross + 1), h) || w != std::floor(w) || h != std::floor(h))
        return Failure{ExitUsage, "--size: \"" + text + "\" is not WIDTHxHEIGHT in whole pixels"};
    if (w < MinFrameSide || h < MinFrameSide || w > MaxFrameSide || h > MaxFrameSide)
        return Failure{ExitUsage, "--size: " + text + " is out of range (" + std::to_string(MinFrameSide) +
                                      " ... " + std::to_string(MaxFrameSide) + " pixels a side)"};
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return std::nullopt;
}

std::optional<Failure> SceneArgument(const std::string& id, const SceneEntry*& scene)
{
    scene = FindScene(id);
    if (!scene)
        return Failure{ExitUsage, "unknown scene \"" + id +
                                      "\": scenes are 1 ... 8 and 9.1 ... 9.19 (see impactbench list)"};
    return std::nullopt;
}

struct RunCommandOptions
{
    const SceneEntry* scene = nullptr;
    RunInputs inputs;
    std::string report;
    std::string csv;
    int32_t every = 1;
    bool everyGiven = false;
    std::string frames;
    int32_t width = DefaultWidth;
    int32_t height = DefaultHeight;
    double fps = DefaultFps;
    bool sizeGiven = false;
    bool fpsGiven = false;
    bool line = false;
    bool quiet = false;
};

std::optional<Failure> ParseRun(Arguments& arguments, RunCommandOptions& options)
{
    while (!arguments.Done())
    {
        const std::string item = arguments.Next();
        std::optional<Failure> failure;
        if (item == "--until")
            failure = NumberOption(arguments, item, 0.0, true, MaxUntil, options.inputs.until);
        else if (item == "--step")
            failure = NumberOption(arguments, item, 0.0, true, MaxStep, options.inputs.step);
        else if (item == "--report")
            failure = TextOption(arguments, item, options.report);
        else if (item == "--csv")
            failure = TextOption(arguments, item, options.csv);
        else if (item == "--every")
        {
            failure = IntegerOption(arguments, item, 1, 1000000000, options.every);
            options.everyGiven = true;
        }
        else if (item == "--frames")
            failure = TextOption(arguments, item, options.frames);
        else if (item == "--size")
        {
            failure = SizeOption(arguments, options.width, options.height);
            options.sizeGiven = true;
        }
        else if (item == "--fps")
        {
            failure = NumberOption(arguments, item, 0.0, true, MaxFps, options.fps);
            options.fpsGiven = true;
        }
        else if (item == "--speed")
        {
            failure = NumberOption(arguments, item, 0.0, false, MaxSpeed, options.inputs.speed);
            options.inputs.setSpeed = true;
        }
        else if (item == "--heading")
        {
            failure = NumberOption(arguments, item, -MaxHeading, false, MaxHeading, options.inputs.heading);
            options.inputs.setHeading = true;
        }
        else if (item == "--threads")
            failure = IntegerOption(arguments, item, 1, Simulation::MaxThreads, options.inputs.threads);
        else if (item == "--line" || item == "--quiet")
        {
            if (arguments.HasStrayValue())
                return Failure{ExitUsage, item + " takes no value"};
            (item == "--line" ? options.line : options.quiet) = true;
        }
        else if (item.size() > 1 && item[0] == '-')
            return Failure{ExitUsage, "run: unknown option \"" + item + "\" (see impactbench help)"};
        else if (!options.scene)
            failure = SceneArgument(item, options.scene);
        else
            return Failure{ExitUsage, "run: one scene at a time, \"" + item + "\" is one too many"};
        if (failure)
            return failure;
    }
    if (!options.scene)
        return Failure{ExitUsage, "run: which scene? (see impactbench list)"};
    if ((options.sizeGiven || options.fpsGiven) && options.frames.empty())
        return Failure{ExitUsage, "--size and --fps go with --frames DIR"};
    if (options.everyGiven && options.csv.empty())
        return Failure{ExitUsage, "--every goes with --csv FILE"};
    if (!options.scene->hasWorld && (!options.csv.empty() || !options.frames.empty()))
        return Failure{ExitUsage, "scene " + options.scene->id +
                                      " has no world, only a collision query: no --csv or --frames"};
    return std::nullopt;
}

/// Makes the frame directory and checks that files can be made in it.
std::optional<Failure> PrepareFrameDirectory(const std::string& directory)
{
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (!std::filesystem::is_directory(directory, code))
        return Failure{ExitUsage,
                       "cannot write frames to " + directory + ": not a directory that can be made"};
    AtomicFile probe;
    std::string error;
    if (!probe.Open((std::filesystem::path(directory) / FrameFileName(0)).string(), error))
        return Failure{ExitUsage, "cannot write frames to " + directory + ": " + error};
    return std::nullopt;
}

/// Frames need a display. Without one the command is run again under Xvfb; without that either, it
/// says so. Returns the exit code of the run under Xvfb, or nothing when this process is to go on.
std::optional<int32_t> RunUnderXvfbIfNeeded(int argc, char** argv, const RunCommandOptions& options)
{
    if (DisplayAvailable())
        return std::nullopt;
    const std::string xvfbRun = FindOnPath("xvfb-run");
    const std::string program = ExecutablePath();
    if (xvfbRun.empty() || program.empty())
        return Report({ExitUsage, "--frames needs a display: DISPLAY is not set and xvfb-run was not found "
                                  "(install the xvfb package, or run where there is a display)"});
    const std::string screen = "-screen 0 " + std::to_string(std::max(options.width, XvfbWidth)) + "x" +
                               std::to_string(std::max(options.height, XvfbHeight)) + "x24";
    std::vector<std::string> arguments = {xvfbRun, "-a", "-s", screen, program};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::fflush(stdout);
    std::string error;
    const int32_t code = RunProcess(xvfbRun, arguments, &error);
    if (code < 0)
        return Report({ExitFailed, "--frames: xvfb-run could not be started: " + error});
    return code;
}

std::string SummaryLine(const BatchRun& run)
{
    char text[512];
    if (!run.world)
    {
        std::snprintf(text, sizeof(text), "%s (%s): collision query, %d hits", run.scene.id.c_str(),
                      run.scene.title.c_str(), run.query.hits);
        return text;
    }
    const Simulation& world = *run.world;
    const int32_t steps = run.LastStep();
    std::snprintf(
        text, sizeof(text),
        "%s (%s): %d steps of %g s to %.2f s in %.2f s (%.0f steps/s), %d impacts, %d interactions, "
        "hash %s",
        run.scene.id.c_str(), run.scene.title.c_str(), steps, world.timeStep, run.EndTime(), run.wallTime,
        run.wallTime > 0.0 ? steps / run.wallTime : 0.0, world.impacts.count, world.interactions.count,
        HashText(DeterminismHash(world, steps)).c_str());
    return text;
}

int32_t WriteFrames(const BatchRun& run, const RunCommandOptions& options, bool showProgress)
{
    FrameRecorder recorder;
    std::string error;
    if (!recorder.Open(options.width, options.height, error))
        return Report({ExitFailed, "--frames: " + error});
    const int32_t count = FrameCount(run.EndTime(), options.fps);
    ProgressBar bar(showProgress, "frames");
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string path = (std::filesystem::path(options.frames) / FrameFileName(i)).string();
        if (!recorder.WriteFrame(run, i / options.fps, path, error))
            return Report({ExitFailed, "--frames: " + error});
        bar.Update(static_cast<double>(i + 1) / count, std::to_string(i + 1) + "/" + std::to_string(count));
    }
    return ExitDone;
}

/// Two outputs that name one file (in any spelling) would replace each other; standard output takes
/// one of them, or the line.
std::optional<Failure> RefuseSharedOutputs(const RunCommandOptions& options)
{
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--report", &options.report}, {"--csv", &options.csv}, {"--frames", &options.frames}};
    std::vector<std::pair<const char*, OutputIdentity>> seen;
    for (const auto& [option, path] : outputs)
    {
        OutputIdentity identity;
        if (path->empty() || !OutputIdentityOf(*path, identity))
            continue;
        for (const auto& [other, otherIdentity] : seen)
            if (otherIdentity == identity)
                return Failure{ExitUsage, std::string(other) + " and " + option + " name the same file (" +
                                              *path + "): give each output a file of its own"};
        seen.emplace_back(option, identity);
    }
    if (options.line && (options.report == "-" || options.csv == "-"))
        return Failure{ExitUsage, "--line and an output to standard output (-) cannot share it"};
    return std::nullopt;
}

/// Opens every output place before the work starts; the files appear only once complete.
std::optional<Failure> OpenOutputs(const RunCommandOptions& options, AtomicFile& report, AtomicFile& csv)
{
    if (std::optional<Failure> failure = RefuseSharedOutputs(options))
        return failure;
    std::string error;
    if (!options.report.empty() && !report.Open(options.report, error))
        return Failure{ExitUsage, error};
    if (!options.csv.empty() && !csv.Open(options.csv, error))
        return Failure{ExitUsage, error};
    if (!options.frames.empty())
        return PrepareFrameDirectory(options.frames);
    return std::nullopt;
}

/// A scene without a data file it needs computes no run: the run fails and nothing is written.
std::optional<Failure> DataFailure(const BatchRun& run)
{
    if (run.dataError.empty())
        return std::nullopt;
    return Failure{ExitFailed, "scene " + run.scene.id + " cannot run: " + run.dataError};
}

int32_t RunScene(int argc, char** argv, Arguments& arguments)
{
    InstallTerminationHandlers();
    RunCommandOptions options;
    if (std::optional<Failure> failure = ParseRun(arguments, options))
        return Report(*failure);
    if (!options.frames.empty())
        if (std::optional<int32_t> code = RunUnderXvfbIfNeeded(argc, argv, options))
            return *code;

    std::string error;
    AtomicFile report;
    AtomicFile csv;
    if (std::optional<Failure> failure = OpenOutputs(options, report, csv))
        return Report(*failure);

    BatchRun run(*options.scene, options.inputs);
    if (!run.Build(ModuleDirectory(), error))
        return Report({ExitUsage, error});
    if (std::optional<Failure> failure = DataFailure(run))
        return Report(*failure);
    // Standard output that carries a file carries nothing else.
    const bool outputOnStdout = report.IsStandardOutput() || csv.IsStandardOutput();
    const bool showProgress =
        StandardOutputIsTerminal() && !options.quiet && !options.line && !outputOnStdout;
    {
        ProgressBar bar(showProgress, "scene " + options.scene->id);
        const double endTime = run.world ? run.world->endTime : 0.0;
        run.Compute(
            [&](double share)
            {
                char detail[64];
                std::snprintf(detail, sizeof(detail), "%.2f / %.2f s", share * endTime, endTime);
                bar.Update(share, detail);
            });
    }
    if (std::optional<Failure> failure = DataFailure(run))
        return Report(*failure);
    if (!options.frames.empty())
        if (const int32_t code = WriteFrames(run, options, showProgress); code != ExitDone)
            return code;
    if (report.IsOpen())
        report.Stream() << BuildReport(run).dump(2) << '\n';
    if (csv.IsOpen() && run.world)
        WriteStatesCsv(csv.Stream(), *run.world, run.LastStep(), options.every);
    // All outputs or none: a failure writing the CSV leaves the old report.
    if (!AtomicFile::CommitAll({&report, &csv}, error))
        return Report({ExitUsage, error});
    if (options.line)
        std::cout << BuildSweepLine(run).dump() << '\n';
    else if (!options.quiet && !outputOnStdout)
        std::cout << SummaryLine(run) << '\n';
    std::cout.flush();
    return ExitDone;
}

int32_t ListScenes()
{
    for (const SceneEntry& scene : SceneCatalogue())
        std::printf("%-6s %-20s %s\n", scene.id.c_str(), scene.title.c_str(), scene.description.c_str());
    return ExitDone;
}

std::optional<Failure> ParseSweep(Arguments& arguments, SweepOptions& options)
{
    while (!arguments.Done())
    {
        const std::string item = arguments.Next();
        std::optional<Failure> failure;
        if (item == "--vary")
        {
            std::string text;
            SweepAxis axis;
            std::string error;
            if ((failure = TextOption(arguments, item, text)))
                return failure;
            if (!ParseSweepAxis(text, axis, error))
                return Failure{ExitUsage, error};
            for (const SweepAxis& other : options.axes)
                if (other.name == axis.name)
                    return Failure{ExitUsage, "--vary " + axis.name + " is given twice"};
            options.axes.push_back(axis);
        }
        else if (item == "--until")
            failure = NumberOption(arguments, item, 0.0, true, MaxUntil, options.until);
        else if (item == "--step")
            failure = NumberOption(arguments, item, 0.0, true, MaxStep, options.step);
        else if (item == "--jobs")
            failure = IntegerOption(arguments, item, 1, MaxJobs, options.jobs);
        else if (item == "--output")
            failure = TextOption(arguments, item, options.output);
        else if (item == "--quiet" || item == "--commands")
        {
            if (arguments.HasStrayValue())
                return Failure{ExitUsage, item + " takes no value"};
            (item == "--quiet" ? options.quiet : options.commandsOnly) = true;
        }
        else if (item.size() > 1 && item[0] == '-')
            return Failure{ExitUsage, "sweep: unknown option \"" + item + "\" (see impactbench help)"};
        else if (!options.scene)
            failure = SceneArgument(item, options.scene);
        else
            return Failure{ExitUsage, "sweep: one scene at a time, \"" + item + "\" is one too many"};
        if (failure)
            return failure;
    }
    if (!options.scene)
        return Failure{ExitUsage, "sweep: which scene? (one of 9.1 ... 9.19)"};
    if (!options.scene->IsCrash())
        return Failure{ExitUsage,
                       "sweep works on the crash scenes 9.1 ... 9.19, not on " + options.scene->id};
    if (options.axes.empty())
        return Failure{ExitUsage,
                       "sweep: nothing to vary (--vary speed=FROM:TO:STEP or heading=FROM:TO:STEP)"};
    double runs = 1.0;
    for (const SweepAxis& axis : options.axes)
        runs *= axis.Count();
    if (runs > SweepAxis::MaxRuns)
        return Failure{ExitUsage, "sweep: " + NumberText(runs) + " runs is more than " +
                                      std::to_string(SweepAxis::MaxRuns)};
    return std::nullopt;
}

int32_t SweepScene(Arguments& arguments)
{
    SweepOptions options;
    if (std::optional<Failure> failure = ParseSweep(arguments, options))
        return Report(*failure);
    return RunSweep(options);
}

} // namespace

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading '+'.
    if (*first == '+')
        ++first;
    double parsed = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.12g", value);
    return text;
}

int32_t RunCommandLine(int argc, char** argv)
{
    try
    {
        if (argc < 2)
            return Report({ExitUsage, "no command (see impactbench help)"});
        const std::string command = argv[1];
        Arguments arguments(argc, argv, 2);
        if (command == "list")
            return arguments.Done() ? ListScenes() : Report({ExitUsage, "list takes no arguments"});
        if (command == "run")
            return RunScene(argc, argv, arguments);
        if (command == "sweep")
            return SweepScene(arguments);
        if (command == "help" || command == "--help" || command == "-h")
        {
            std::printf("impactbench %s\n%s", EngineVersion(), Usage);
            return ExitDone;
        }
        if (command == "--version")
        {
            std::printf("impactbench %s\n", EngineVersion());
            return ExitDone;
        }
        return Report({ExitUsage, "unknown command \"" + command + "\" (see impactbench help)"});
    }
    catch (const std::exception& exception)
    {
        return Report({ExitFailed, std::string("failed: ") + exception.what()});
    }
    catch (...)
    {
        return Report({ExitFailed, "failed"});
    }
}
