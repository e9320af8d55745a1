/*
 * Turns the program's arguments into one command, carries it out and returns the exit code.
 * RunCommandLine chooses by the first word and leaves the rest to Arguments, a cursor that the
 * command's parser drains into its options. Option readers return nothing on success and otherwise
 * a Failure, which travels up unprinted until a command hands it to Report. A run checks its
 * options and opens report, CSV and frame folder before it computes, then commits report, CSV and
 * plots together. A scenario file's scene lives in a SceneEntry that the command keeps beside its
 * options, because the scene pointer refers into it.
 */
#include "app/CommandLine.h"

#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/Controls.h"
#include "app/CrashScenes.h"
#include "app/Fit.h"
#include "app/FrameRecorder.h"
#include "app/Plot.h"
#include "app/ProgressBar.h"
#include "app/Report.h"
#include "app/RunAnalysis.h"
#include "app/RunSummary.h"
#include "app/ScenarioFile.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "app/Shell.h"
#include "app/Sweep.h"
#include "app/SweepPlot.h"
#include "foundation/Log.h"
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

// The defaults and scene ranges in this text are typed out, not taken from the constants below: a
// change to DefaultWidth, DefaultHeight or DefaultFps has to be repeated here. It is printed as an
// argument of "%s", so a percent sign in it would need no doubling.
constexpr const char* Usage =
    "usage:\n"
    "  impactbench                     the window bench\n"
    "  impactbench F.json              the window, starting at the scenario file's crash\n"
    "  impactbench --scene SCENE       the window, starting at that scene\n"
    "  impactbench list                every scene and sub-scene with its title\n"
    "  impactbench export 9.K [F.json] write crash sub-scene 9.K as a scenario file (default: standard "
    "output)\n"
    "  impactbench run SCENE [options] compute a scene without a window\n"
    "      --until S        end of the run (s; default: the scene's, 6 s)\n"
    "      --step S         time step (s; default 0.005)\n"
    "      --report F.json  the report: bodies, impacts, interactions, determinism hash\n"
    "      --csv F.csv      every body's state at every recorded step\n"
    "      --every N        only every N-th step in the CSV\n"
    "      --plot DIR       plan view, speed and acceleration plots (SVG and PNG)\n"
    "      --frames DIR     PNG frames of the run (needs a display or Xvfb)\n"
    "      --size WxH       frame size in pixels (default 640x480)\n"
    "      --fps N          frames per second of simulated time (default 25)\n"
    "      --speed KMH      crash scenes: initial speed of the first moving vehicle\n"
    "      --heading DEG    crash scenes: turn that vehicle (and its velocity) by DEG, left positive\n"
    "      --set PATH=VALUE crash scenes: a numeric field of the scenario, e.g. vehicles.car.brake=0.8\n"
    "      --threads N      threads that compute each step (default: one per processor); every\n"
    "                       count gives the same run bit for bit\n"
    "      --line           print the run's result as one JSON line instead of the summary\n"
    "      --quiet          no progress bar and no summary\n"
    "  impactbench sweep SCENE --vary NAME=FROM:TO:STEP ... [options]\n"
    "      runs a crash scene over a grid, one process per run; NAME is speed (km/h) or heading\n"
    "      (degrees) of the first moving vehicle, or any numeric field of the scenario by its path\n"
    "      (vehicles.truck.speed, world.friction); one thread per process\n"
    "      --until S, --step S   as for run\n"
    "      --jobs N         processes at a time (default: one per processor)\n"
    "      --output F.jsonl the lines (default: standard output)\n"
    "      --commands       print the command of each run, one per line, instead of running them\n"
    "      --plot DIR       DIR/sweep.svg and .png: one output over the varied inputs (a coloured\n"
    "                       grid for two, a line for one)\n"
    "      --plot-output NAME  what the plot shows: max-delta-v (default, km/h), rest-distance,\n"
    "                       rest-x, rest-y (m) or rest-yaw (deg) of the first vehicle, or events\n"
    "      --slurm          run them as a Slurm job array (sbatch), wait and gather the lines\n"
    "      --slurm-partition P, --slurm-time LIMIT   the job's partition and each task's time limit\n"
    "      --slurm-arg ARG  one more sbatch argument, e.g. --slurm-arg=--mem=2G (repeatable)\n"
    "      --slurm-work DIR where the job's files go, on a file system the nodes see (default: the\n"
    "                       output's folder, or the current one)\n"
    "      --quiet          no progress bar and no summary\n"
    "  impactbench fit SCENE --target TARGET.json [options]\n"
    "      searches the inputs TARGET names for the run that meets its measurements (docs/fit.md)\n"
    "      --method M       nelder-mead (default), bobyqa or global\n"
    "      --starts N       local searches from N starts at once (default 4)\n"
    "      --evaluations N  at most N runs (default 200); --time S: at most S seconds\n"
    "      --until S, --step S, --jobs N, --quiet, --slurm...   as for sweep\n"
    "      --report F.json  the best run's report; --output F.json the fit's result\n"
    "      --plot DIR       the best run's plots, the measured points on the plan\n"
    "SCENE is 1 ... 8, 9.1 ... 9.19 (see impactbench list) or a scenario file F.json (docs/scenario.md).\n"
    "An output file - is standard output.\n"
    "\n";

constexpr int32_t DefaultWidth = 640;  ///< frame width (pixels)
constexpr int32_t DefaultHeight = 480; ///< frame height (pixels)
constexpr double DefaultFps = 25.0;    ///< frames per second of simulated time
// Lower bound of either side in --size, checked before the numbers are narrowed to integers.
constexpr int32_t MinFrameSide = 16;   ///< (pixels)
constexpr int32_t MaxFrameSide = 8192; ///< (pixels)
// Upper bound of --fps; zero is excluded where the option is read, because WriteFrames divides by
// the rate.
constexpr double MaxFps = 1000.0;
// Also the upper bound of fit's --time, which counts seconds of searching rather than of simulated
// time.
constexpr double MaxUntil = 86400.0; ///< a day of simulated time (s)
constexpr double MaxStep = 1.0;      ///< (s)
constexpr double MaxSpeed = 1000.0;  ///< (km/h)
// Bounds --heading on both sides, so that -360 to 360 is accepted.
constexpr double MaxHeading = 360.0; ///< (degrees)
// Upper bound of --jobs for sweep and fit, and of fit's --starts too.
constexpr int32_t MaxJobs = 1024;
/// Screen of the virtual display the frames are drawn on when there is none (pixels).
constexpr int32_t XvfbWidth = 1280;
// Both screen sides are minimums: a frame larger than this enlarges the screen to fit
// (RunUnderXvfbIfNeeded).
constexpr int32_t XvfbHeight = 1024;

/// A failed command: its message goes to standard error, its code is the exit code.
struct Failure
{
    // Usage is the default, but the code here names the exit code explicitly wherever it makes a
    // Failure.
    int32_t code = ExitUsage;
    std::string message;
};

// Returns the code it was given, so that a command can print the message and end in one statement:
// return Report(...). The readers and checks that return a Failure do not call it themselves,
// which keeps a message from being printed twice.
int32_t Report(const Failure& failure)
{
    std::fprintf(stderr, "impactbench: %s\n", failure.message.c_str());
    return failure.code;
}

/// The arguments after the command, with "--name value" and "--name=value" both read.
class Arguments
{
public:
    // Copies the arguments from index first on, so the cursor does not depend on argv afterwards.
    // RunCommandLine passes 2, which skips the program and the command.
    Arguments(int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i)
            items.emplace_back(argv[i]);
    }

    // Looks at unread arguments only. A "=value" still held in pending does not count, so an
    // option without a value has to ask HasStrayValue before the next call of Next.
    bool Done() const { return position >= items.size(); }
    // The next argument whole, with any "=value" still attached, and without moving on. Valid only
    // while Done is false; it serves the messages about one argument too many.
    const std::string& Peek() const { return items[position]; }

    /// The next argument; an option's "=value" part is kept back for Value.
    std::string Next()
    {
        // Valid only while Done is false: position is not checked here, so the parsers test Done
        // in their loop condition.
        std::string item = items[position++];
        // Drops what an earlier option left unread, so that its value cannot be taken for this
        // one's.
        pending.reset();
        // Only arguments that start with two dashes and have more after them are split. A file
        // name such as a=b.json therefore stays whole, and so does a bare "--".
        if (item.size() > 2 && item.compare(0, 2, "--") == 0)
        {
            // The first equals sign divides, because the value may hold more of them:
            // "--set=world.friction=0.7" gives the option "--set" and the value
            // "world.friction=0.7".
            const size_t equals = item.find('=');
            if (equals != std::string::npos)
            {
                // The value has to be copied out before the next line cuts it off the item.
                pending = item.substr(equals + 1);
                item.resize(equals);
            }
        }
        return item;
    }

    /// The value of the option just read.
    std::optional<std::string> Value()
    {
        // A value joined by "=" comes first, even an empty one: "--csv=" yields an empty text,
        // which TextOption refuses, and does not swallow the argument that follows.
        if (pending)
        {
            // Moving out of an optional leaves it engaged, so the reset below is needed; without
            // it HasStrayValue would go on reporting a value that has been read.
            std::optional<std::string> value = std::move(pending);
            pending.reset();
            return value;
        }
        if (Done())
            return std::nullopt;
        // The following argument is taken as it stands, leading dash or not, which is what lets
        // "--heading -15" give a negative number.
        return items[position++];
    }

    /// A "=value" given to an option that takes none.
    bool HasStrayValue() const { return pending.has_value(); }

private:
    std::vector<std::string> items;
    // Index of the next unread argument; equal to the number of items when all are read.
    size_t position = 0;
    // The "=value" part of the option last returned by Next, until Value takes it or the next call
    // of Next drops it.
    std::optional<std::string> pending;
};

/// Reads the value of option as a number within [low, high] (low itself excluded when open).
std::optional<Failure> NumberOption(Arguments& arguments, const std::string& option, double low, bool openLow,
                                    double high, double& value)
{
    // Consumes the value even when it turns out to be wrong; the parsers stop at the first
    // failure, so nothing is read after it.
    const std::optional<std::string> text = arguments.Value();
    if (!text)
        return Failure{ExitUsage, option + " needs a value"};
    // ParseNumber refuses infinities and NaN, so the comparisons below deal with finite numbers
    // only. The number is already stored in value when the range is checked; after a failure it
    // must not be used.
    if (!ParseNumber(*text, value))
        return Failure{ExitUsage, option + ": \"" + *text + "\" is not a number"};
    // With openLow the lower bound itself is refused: --until 0 fails as not "above 0", while
    // --speed, read with a closed bound, accepts 0.
    if (value > high || value < low || (openLow && value == low))
    {
        char range[96];
        std::snprintf(range, sizeof(range), "%s%s and at most %s", openLow ? "above " : "at least ",
                      NumberText(low).c_str(), NumberText(high).c_str());
        return Failure{ExitUsage, option + ": " + *text + " is out of range (" + range + ")"};
    }
    return std::nullopt;
}

// Reads through NumberOption and then asks for a whole number, so "1e3" is accepted as 1000 and
// "2.5" is refused. Unlike NumberOption it leaves value alone on failure, since the number goes to
// a local first.
std::optional<Failure> IntegerOption(Arguments& arguments, const std::string& option, int32_t low,
                                     int32_t high, int32_t& value)
{
    double number = 0.0;
    if (std::optional<Failure> failure = NumberOption(arguments, option, low, false, high, number))
        return failure;
    if (number != std::floor(number))
        return Failure{ExitUsage, option + ": " + NumberText(number) + " is not a whole number"};
    // Cannot overflow: low and high are themselves int32_t, and the number has been found to lie
    // between them.
    value = static_cast<int32_t>(number);
    return std::nullopt;
}

// Refuses an empty text as well as a missing one. The options rely on this, because an empty path
// in them means that the output was not asked for.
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
    // Splits at the first x. In "640x480x2" the height part is then "480x2", which ParseNumber
    // refuses because it must use up the whole text.
    const size_t cross = text.find('x');
    double w = 0.0;
    double h = 0.0;
    // The test for a missing x has to come first, since both substrings are cut at its position.
    // The sides are read as doubles, so that a fraction or a huge number gets its own message
    // instead of being truncated.
    if (cross == std::string::npos || !ParseNumber(text.substr(0, cross), w) ||
        !ParseNumber(text.substr(cross + 1), h) || w != std::floor(w) || h != std::floor(h))
        return Failure{ExitUsage, "--size: \"" + text + "\" is not WIDTHxHEIGHT in whole pixels"};
    if (w < MinFrameSide || h < MinFrameSide || w > MaxFrameSide || h > MaxFrameSide)
        return Failure{ExitUsage, "--size: " + text + " is out of range (" + std::to_string(MinFrameSide) +
                                      " ... " + std::to_string(MaxFrameSide) + " pixels a side)"};
    // Both sides are whole and within MinFrameSide and MaxFrameSide by now, so the conversion is
    // exact; width and height keep their defaults if anything above failed.
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return std::nullopt;
}

/// A built-in scene, or the crash of a scenario file, which owned then holds.
std::optional<Failure> SceneArgument(const std::string& id, const SceneEntry*& scene, SceneEntry& owned)
{
    // The form of the argument decides, before any lookup: what looks like a scenario file is read
    // as one and is not tried as a scene number.
    if (LooksLikeScenarioFile(id))
    {
        std::string error;
        if (!ReadScenarioScene(id, owned, error))
            return Failure{ExitUsage, error};
        // The pointer refers into the caller's object, so owned has to live, unmoved, for as long
        // as scene is used.
        scene = &owned;
        return std::nullopt;
    }
    scene = FindScene(id);
    if (!scene)
        return Failure{ExitUsage, "unknown scene \"" + id +
                                      "\": scenes are 1 ... 8 and 9.1 ... 9.19 (see impactbench list)"};
    return std::nullopt;
}

/// The item of a command's arguments that is no option it knows: the scene (once), else an error.
std::optional<Failure> SceneOrUnknown(const std::string& command, const std::string& item,
                                      const SceneEntry*& scene, SceneEntry& owned)
{
    // A lone "-" is not taken for an option. For an unknown "--name=value" the message shows only
    // the name, as Next has already split off the value.
    if (item.size() > 1 && item[0] == '-')
        return Failure{ExitUsage, command + ": unknown option \"" + item + "\" (see impactbench help)"};
    // The scene pointer doubles as the mark that a scene was given: null until the first one is
    // accepted, so a second is refused whichever form it has.
    if (!scene)
        return SceneArgument(item, scene, owned);
    return Failure{ExitUsage, command + ": one scene at a time, \"" + item + "\" is one too many"};
}

// What ParseRun gathers for one run; empty paths mean outputs that were not asked for. With a
// scenario file, scene points at fileScene in the same object, so a copy would still point into
// the original: pass it by reference.
struct RunCommandOptions
{
    // Null until a scene has been read; ParseRun succeeds only once it is set.
    const SceneEntry* scene = nullptr;
    SceneEntry fileScene; ///< a scenario file's crash
    RunInputs inputs;
    std::string report;
    std::string csv;
    int32_t every = 1;
    // Whether the option was given, which the value cannot tell: "--every 1" equals the default
    // and still needs --csv. sizeGiven and fpsGiven serve the same way for --frames.
    bool everyGiven = false;
    std::string frames;
    std::string plot;
    int32_t width = DefaultWidth;
    int32_t height = DefaultHeight;
    double fps = DefaultFps;
    bool sizeGiven = false;
    bool fpsGiven = false;
    bool line = false;
    bool quiet = false;
};

// Reads the arguments in any order and checks afterwards how they fit together, because "--size"
// may come before the "--frames" it belongs to. A repeated option replaces its earlier value,
// except --set, whose settings add up in the order given.
std::optional<Failure> ParseRun(Arguments& arguments, RunCommandOptions& options)
{
    while (!arguments.Done())
    {
        const std::string item = arguments.Next();
        std::optional<Failure> failure;
        // Next has cut off any "=value", so the names compare equal in both spellings, and item
        // can be passed on as the name for messages.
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
        else if (item == "--plot")
            failure = TextOption(arguments, item, options.plot);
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
            // Zero is a valid speed, so a flag and not the value tells that the option was given;
            // heading has its own flag for the same reason.
            options.inputs.setSpeed = true;
        }
        else if (item == "--heading")
        {
            failure = NumberOption(arguments, item, -MaxHeading, false, MaxHeading, options.inputs.heading);
            options.inputs.setHeading = true;
        }
        else if (item == "--set")
        {
            std::string text;
            ScenarioSetting setting;
            std::string error;
            // The text has to be checked before it is parsed, so this failure returns at once
            // instead of waiting for the common test at the end of the loop.
            if ((failure = TextOption(arguments, item, text)))
                return failure;
            if (!ParseScenarioSetting(text, setting, error))
                return Failure{ExitUsage, error};
            options.inputs.settings.push_back(setting);
        }
        else if (item == "--threads")
            failure = IntegerOption(arguments, item, 1, Simulation::MaxThreads, options.inputs.threads);
        else if (item == "--line" || item == "--quiet")
        {
            // Without this test "--quiet=no" would switch quiet on and lose the "no" in silence.
            if (arguments.HasStrayValue())
                return Failure{ExitUsage, item + " takes no value"};
            (item == "--line" ? options.line : options.quiet) = true;
        }
        else
            failure = SceneOrUnknown("run", item, options.scene, options.fileScene);
        // One exit for the branches that only set failure; the flags they may have set do not
        // matter then, as the options are abandoned.
        if (failure)
            return failure;
    }
    if (!options.scene)
        return Failure{ExitUsage, "run: which scene? (see impactbench list)"};
    if ((options.sizeGiven || options.fpsGiven) && options.frames.empty())
        return Failure{ExitUsage, "--size and --fps go with --frames DIR"};
    if (options.everyGiven && options.csv.empty())
        return Failure{ExitUsage, "--every goes with --csv FILE"};
    // Scene is known to be set here. --report stays allowed for a scene without a world, and so
    // does --line.
    if (!options.scene->hasWorld &&
        (!options.csv.empty() || !options.frames.empty() || !options.plot.empty()))
        return Failure{ExitUsage, "scene " + options.scene->id +
                                      " has no world, only a collision query: no --csv, --frames or --plot"};
    return std::nullopt;
}

/// Makes the frame directory and checks that files can be made in it.
std::optional<Failure> PrepareFrameDirectory(const std::string& directory)
{
    std::error_code code;
    // The result is not looked at: what counts is whether a directory is there afterwards, and the
    // error_code overloads keep a refusal by the file system from being thrown as an exception.
    std::filesystem::create_directories(directory, code);
    if (!std::filesystem::is_directory(directory, code))
        return Failure{ExitUsage,
                       "cannot write frames to " + directory + ": not a directory that can be made"};
    // Opening a first frame finds out now, before the computation, whether files can be made here.
    // The probe is not committed, so it does not become a frame.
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
    // Also what ends the recursion: xvfb-run sets DISPLAY for the program it starts, so that
    // second process goes on with the run itself.
    if (DisplayAvailable())
        return std::nullopt;
    const std::string xvfbRun = FindOnPath("xvfb-run");
    const std::string program = ExecutablePath();
    if (xvfbRun.empty() || program.empty())
        return Report({ExitUsage, "--frames needs a display: DISPLAY is not set and xvfb-run was not found "
                                  "(install the xvfb package, or run where there is a display)"});
    // The larger of frame and default on each side separately: frames of 1920x600 get a screen of
    // 1920x1024, with a depth of 24 bits.
    const std::string screen = "-screen 0 " + std::to_string(std::max(options.width, XvfbWidth)) + "x" +
                               std::to_string(std::max(options.height, XvfbHeight)) + "x24";
    // The option -a lets xvfb-run look for a free display number, so that runs side by side do not
    // collide; -s hands the screen on to the X server as a single argument. The program is named
    // by its own path and gets the original arguments, which it parses afresh.
    std::vector<std::string> arguments = {xvfbRun, "-a", "-s", screen, program};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    // What is still buffered here has to go out before the child writes to the same standard
    // output, or the order would be mixed up.
    std::fflush(stdout);
    std::string error;
    // A negative code means that no process was started; any other is the child's own exit code
    // and is passed on unchanged, without a second message.
    const int32_t code = RunProcess(xvfbRun, arguments, &error);
    if (code < 0)
        return Report({ExitFailed, "--frames: xvfb-run could not be started: " + error});
    return code;
}

// One line on the finished run, for the summary. A scene without a world has only the hits of its
// query to tell, so that case returns before the world is touched.
std::string SummaryLine(const BatchRun& run)
{
    // snprintf cuts at the buffer's size, so a very long title shortens the line instead of
    // running over.
    char text[512];
    if (!run.world)
    {
        std::snprintf(text, sizeof(text), "%s (%s): collision query, %d hits", run.scene.id.c_str(),
                      run.scene.title.c_str(), run.query.hits);
        return text;
    }
    const Simulation& world = *run.world;
    const int32_t steps = run.LastStep();
    // Steps per second guards against a wall time of zero and shows 0 then; 1200 steps in 0.5 s
    // give 2400. The hash covers the same number of steps that the line reports.
    std::snprintf(
        text, sizeof(text),
        "%s (%s): %d steps of %g s to %.2f s in %.2f s (%.0f steps/s), %d impacts, %d interactions, "
        "hash %s",
        run.scene.id.c_str(), run.scene.title.c_str(), steps, world.timeStep, run.EndTime(), run.wallTime,
        run.wallTime > 0.0 ? steps / run.wallTime : 0.0, world.impacts.count, world.interactions.count,
        HashText(DeterminismHash(world, steps)).c_str());
    return text;
}

// Draws the frames of a computed run one after the other and stops at the first that fails. They
// are written during this call and are not part of the joint commit of report, CSV and plots.
int32_t WriteFrames(const BatchRun& run, const RunCommandOptions& options, bool showProgress)
{
    FrameRecorder recorder;
    std::string error;
    if (!recorder.Open(options.width, options.height, error))
        return Report({ExitFailed, "--frames: " + error});
    const int32_t count = FrameCount(run.EndTime(), options.fps);
    ProgressBar bar(showProgress, "frames");
    // Frame i shows the time i / fps, worked out afresh rather than added up, so rounding errors
    // do not accumulate: at 25 frames per second frame 10 is at 0.4 s. With no frames the loop is
    // skipped, and with it the division by count.
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string path = (std::filesystem::path(options.frames) / FrameFileName(i)).string();
        if (!recorder.WriteFrame(run, i / options.fps, path, error))
            return Report({ExitFailed, "--frames: " + error});
        bar.Update(static_cast<double>(i + 1) / count, std::to_string(i + 1) + "/" + std::to_string(count));
    }
    return ExitDone;
}

/// Two outputs that name one file (in any spelling, a plot among them) would replace each other;
/// standard output takes one of them, or the line.
std::optional<Failure> RefuseSharedOutputs(const RunCommandOptions& options)
{
    // Paths of outputs that were not asked for are in the list as empty strings. The option names
    // go with them, so that the message can say which two clash.
    std::vector<AtomicFile::Named> outputs = {
        {"--report", options.report}, {"--csv", options.csv}, {"--frames", options.frames}};
    for (const AtomicFile::Named& plot : PlotOutputs(options.plot, RunPlotNames))
        outputs.push_back(plot);
    std::string error;
    if (!AtomicFile::RefuseShared(outputs, error))
        return Failure{ExitUsage, error};
    // The frames are files of their folder: an output there under a frame's name would replace one.
    for (const AtomicFile::Named& output : outputs)
    {
        // A path without a folder, such as a bare file name, lies in the current one, hence the
        // ".". The folders are compared as places in the file system and not as text, so a
        // relative and an absolute spelling of the same folder match.
        const std::filesystem::path path(output.path);
        std::error_code failed;
        if (!options.frames.empty() && output.option != "--frames" && !output.path.empty() &&
            IsFrameFileName(path.filename().string()) &&
            std::filesystem::equivalent(path.has_parent_path() ? path.parent_path() : ".", options.frames,
                                        failed))
            return Failure{ExitUsage, output.option + " and --frames name the same file (" + output.path +
                                          "): give each output a file of its own"};
    }
    // Two outputs that are both "-" are a matter for RefuseShared above; this covers the JSON
    // line, which has no path and so is not in that list.
    if (options.line && (options.report == "-" || options.csv == "-"))
        return Failure{ExitUsage, "--line and an output to standard output (-) cannot share it"};
    return std::nullopt;
}

/// Opens every output place before the work starts; the files appear only once complete.
std::optional<Failure> OpenOutputs(const RunCommandOptions& options, AtomicFile& report, AtomicFile& csv)
{
    std::string error;
    // An output that was not asked for leaves its AtomicFile unopened, and RunScene later goes by
    // IsOpen to decide what to write.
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
    // An empty text means that nothing was missing. Otherwise the code is ExitFailed and not
    // ExitUsage, since the arguments themselves were accepted.
    if (run.dataError.empty())
        return std::nullopt;
    return Failure{ExitFailed, "scene " + run.scene.id + " cannot run: " + run.dataError};
}

// Carries out "run": parse, refuse clashes, find a display, open outputs, build, compute, draw
// frames, analyse, write, commit, print. The order matters, as the checks come before the long
// computation and nothing is committed until report, CSV and plots are all written.
int32_t RunScene(int argc, char** argv, Arguments& arguments)
{
    // Comes first, so that the handlers are in place before any output is opened or a child
    // process is started.
    InstallTerminationHandlers();
    RunCommandOptions options;
    if (std::optional<Failure> failure = ParseRun(arguments, options))
        return Report(*failure);
    // Before the run looks for a display, so that a clash is told the same way everywhere.
    if (std::optional<Failure> failure = RefuseSharedOutputs(options))
        return Report(*failure);
    // Before OpenOutputs, so that when the run is handed to a child under Xvfb this process holds
    // none of the output files that the child will open.
    if (!options.frames.empty())
        if (std::optional<int32_t> code = RunUnderXvfbIfNeeded(argc, argv, options))
            return *code;

    std::string error;
    AtomicFile report;
    AtomicFile csv;
    if (std::optional<Failure> failure = OpenOutputs(options, report, csv))
        return Report(*failure);

    // The run is built from a scene that may lie in options.fileScene; options is declared earlier
    // in this function and therefore outlives it.
    BatchRun run(*options.scene, options.inputs);
    if (!run.Build(ModuleDirectory(), error))
        return Report({ExitUsage, error});
    // Asked here and once more after Compute, so that a data file found missing at either stage
    // ends the run before anything is drawn or written.
    if (std::optional<Failure> failure = DataFailure(run))
        return Report(*failure);
    // Standard output that carries a file carries nothing else.
    const bool outputOnStdout = report.IsStandardOutput() || csv.IsStandardOutput();
    // A progress bar is for a person at a terminal: it stays away when output is redirected, and
    // when standard output carries a file or the JSON line.
    const bool showProgress =
        StandardOutputIsTerminal() && !options.quiet && !options.line && !outputOnStdout;
    {
        // The inner block ends this bar's life before the frames start one of their own and before
        // the summary is printed.
        ProgressBar bar(showProgress, "scene " + options.scene->id);
        // A scene without a world has no end time; 0 stands in for the text of the bar.
        const double endTime = run.world ? run.world->endTime : 0.0;
        // The callback receives the share done, from which the time is derived: a share of 0.25 of
        // a 6 s run shows "1.50 / 6.00 s". It refers to locals of this block, which outlive the
        // call.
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
    // Events and figures are read off the records once, for every output that shows them.
    const RunAnalysis analysis = AnalyseRun(run);
    // A run that went wrong numerically still writes its outputs, marked, so that it can be looked
    // at; its exit status says it failed.
    if (!analysis.divergence.empty())
        LogPrintf(L"scene %s diverged: %s", run.scene.id.c_str(), analysis.divergence.c_str());
    // Goes into the opened file's stream only; the report takes its place at CommitAll. The 2 is
    // the indentation of the JSON text.
    if (report.IsOpen())
        report.Stream() << BuildReport(run, analysis).dump(2) << '\n';
    // A scene without a world has no states; ParseRun has refused --csv for it already, and the
    // test keeps the dereference valid here too.
    if (csv.IsOpen() && run.world)
        WriteStatesCsv(csv.Stream(), *run.world, run.LastStep(), options.every);
    // Declared outside the condition because its files have to live until CommitAll has run; with
    // an empty path nothing is drawn into it.
    PlotFiles plots(options.plot);
    if (!options.plot.empty())
    {
        std::error_code failed;
        std::filesystem::create_directories(options.plot, failed);
        if (failed)
            return Report({ExitUsage, "--plot: " + options.plot + ": " + failed.message()});
        if (!DrawRunPlots(plots, run, analysis, error))
            return Report({ExitUsage, "--plot: " + error});
    }
    // All outputs or none: a failure writing the CSV or a plot leaves the old report.
    std::vector<AtomicFile*> outputs = plots.Files();
    // Report and CSV go in front of the plots, whether or not they were opened. The list holds
    // plain pointers, so the AtomicFile objects stay owned by this function and by plots.
    outputs.insert(outputs.begin(), {&report, &csv});
    if (!AtomicFile::CommitAll(outputs, error))
        return Report({ExitUsage, error});
    // Printed only after the commit succeeded, so a result on standard output means that the files
    // are in place. dump() without an indentation keeps the JSON on a single line.
    if (options.line)
        std::cout << BuildSweepLine(run, analysis).dump() << '\n';
    else if (!options.quiet && !outputOnStdout)
    {
        std::cout << SummaryLine(run) << '\n';
        WriteRunSummary(std::cout, run, analysis);
    }
    // Brings the result out before the message about a divergence goes to standard error.
    std::cout.flush();
    if (!analysis.divergence.empty())
        return Report({ExitFailed, "scene " + run.scene.id +
                                       " diverged, its figures are no results: " + analysis.divergence});
    return ExitDone;
}

// Prints one scene per line; the widths pad short ids and titles into columns, and longer ones
// push the rest of their line to the right.
int32_t ListScenes()
{
    for (const SceneEntry& scene : SceneCatalogue())
        std::printf("%-6s %-20s %s\n", scene.id.c_str(), scene.title.c_str(), scene.description.c_str());
    return ExitDone;
}

// Checks the plot options of a sweep against each other. An empty plotOutput means that none was
// named, and passes. The name is checked before the need for --plot, so a misspelt output is
// reported even when both are wrong.
std::optional<Failure> CheckSweepPlot(const SweepOptions& options)
{
    if (!options.plotOutput.empty() && !FindSweepOutput(options.plotOutput))
    {
        // Collects the names for the message from the same table the lookup uses, so a new output
        // appears in it without a change here.
        std::string names;
        for (const SweepOutput& output : SweepOutputs())
            names += std::string(names.empty() ? "" : ", ") + output.name;
        return Failure{ExitUsage,
                       "--plot-output: no output \"" + options.plotOutput + "\" (one of " + names + ")"};
    }
    if (!options.plotOutput.empty() && options.plot.empty())
        return Failure{ExitUsage, "--plot-output needs --plot DIR"};
    if (!options.plot.empty() && options.commandsOnly)
        return Failure{ExitUsage, "sweep: --plot needs the runs' results, --commands only prints them"};
    return std::nullopt;
}

/// A sweep axis that names a scenario field must name one the scene's scenario has: tried with its
/// first value.
std::optional<Failure> CheckFieldAxes(const SweepOptions& options)
{
    // Only axes that name a field are tried; speed and heading are not fields of this kind.
    // "--vary world.friction=0.5:0.9:0.1" is tried as world.friction = 0.5. Every field axis goes
    // in at once, as in a run of the grid.
    std::vector<ScenarioSetting> settings;
    for (const SweepAxis& axis : options.axes)
        if (axis.IsField())
            settings.push_back({axis.name, axis.from});
    if (settings.empty())
        return std::nullopt;
    // Works on a copy, so the trial values do not end up in the scene that the sweep will use. The
    // scene must be a crash here, which ParseSweep has checked before it calls this.
    Scenario scenario =
        options.scene->scenario ? *options.scene->scenario : CrashScenario(options.scene->subScene);
    std::string error;
    if (!ApplyScenarioSettings(scenario, settings, ToUtf8(ModuleDirectory()), error,
                               !options.scene->scenario))
        return Failure{ExitUsage, "--vary: " + error};
    return std::nullopt;
}

/// Reads item when it is one of the options that put the work on Slurm (--slurm, --slurm-partition,
/// --slurm-time, --slurm-arg, --slurm-work); false when it is none of them.
bool SlurmOption(const std::string& item, Arguments& arguments, bool& slurm, SlurmOptions& options,
                 std::optional<Failure>& failure)
{
    // This option alone sets slurm; the others just fill in their settings. The result tells
    // whether the item was recognised, not whether it was right: a bad value still returns true
    // and is reported through failure.
    if (item == "--slurm")
    {
        if (arguments.HasStrayValue())
            failure = Failure{ExitUsage, item + " takes no value"};
        slurm = true;
    }
    else if (item == "--slurm-partition")
        failure = TextOption(arguments, item, options.partition);
    else if (item == "--slurm-time")
        failure = TextOption(arguments, item, options.timeLimit);
    else if (item == "--slurm-work")
        failure = TextOption(arguments, item, options.workParent);
    else if (item == "--slurm-arg")
    {
        std::string argument;
        failure = TextOption(arguments, item, argument);
        // Added even if the reading failed, which has no effect, because the caller gives up on
        // the failure.
        options.extraArguments.push_back(argument);
    }
    else
        return false;
    return true;
}

// Reads a sweep's arguments, then checks the whole: first what the options alone can tell, then
// what needs the scene's scenario. fileScene is the caller's, because options.scene may point at
// it long after this function has returned.
std::optional<Failure> ParseSweep(Arguments& arguments, SweepOptions& options, SceneEntry& fileScene)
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
            // Names are compared as text. Two axes of one name would set the same input twice in
            // every run, so the second is refused rather than replacing the first.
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
        else if (item == "--plot")
            failure = TextOption(arguments, item, options.plot);
        else if (item == "--plot-output")
            failure = TextOption(arguments, item, options.plotOutput);
        else if (item == "--quiet" || item == "--commands")
        {
            if (arguments.HasStrayValue())
                return Failure{ExitUsage, item + " takes no value"};
            (item == "--quiet" ? options.quiet : options.commandsOnly) = true;
        }
        else if (SlurmOption(item, arguments, options.slurm, options.slurmOptions, failure))
        {
        }
        else
            failure = SceneOrUnknown("sweep", item, options.scene, fileScene);
        // Also reached after the empty branch above, where SlurmOption has done the work and may
        // have left a failure.
        if (failure)
            return failure;
    }
    if (!options.scene)
        return Failure{ExitUsage, "sweep: which scene? (one of 9.1 ... 9.19, or a scenario file)"};
    if (options.slurm && options.commandsOnly)
        return Failure{ExitUsage, "sweep: --commands prints the runs, --slurm runs them: one or the other"};
    if (!options.scene->IsCrash())
        return Failure{ExitUsage,
                       "sweep works on the crash scenes 9.1 ... 9.19, not on " + options.scene->id};
    if (options.axes.empty())
        return Failure{ExitUsage, "sweep: nothing to vary (--vary speed=FROM:TO:STEP, heading=FROM:TO:STEP "
                                  "or a field's path, e.g. world.friction=0.5:0.9:0.1)"};
    if (std::optional<Failure> failure = CheckFieldAxes(options))
        return failure;
    if (std::optional<Failure> failure = CheckSweepPlot(options))
        return failure;
    // Counted in floating point because the product can exceed an integer: three axes of 2000
    // values make 8,000,000,000 runs, more than int32_t holds, and are still compared and printed
    // correctly.
    double runs = 1.0;
    for (const SweepAxis& axis : options.axes)
        runs *= axis.Count();
    if (runs > SweepAxis::MaxRuns)
        return Failure{ExitUsage, "sweep: " + NumberText(runs) + " runs is more than " +
                                      std::to_string(SweepAxis::MaxRuns)};
    return std::nullopt;
}

// Holds the options and the scenario file's scene side by side, so both last until RunSweep has
// returned.
int32_t SweepScene(Arguments& arguments)
{
    SweepOptions options;
    SceneEntry fileScene;
    if (std::optional<Failure> failure = ParseSweep(arguments, options, fileScene))
        return Report(*failure);
    return RunSweep(options);
}

// Reads fit's arguments in the same way as ParseSweep. The target file is opened last, when the
// scene and the path are known to be there, so a mistake in the arguments is reported before one
// in the file.
std::optional<Failure> ParseFit(Arguments& arguments, FitOptions& options, SceneEntry& fileScene)
{
    while (!arguments.Done())
    {
        const std::string item = arguments.Next();
        std::optional<Failure> failure;
        // Holds the name of the method until ParseFitMethod has turned it into a value; the other
        // options write straight into their fields.
        std::string text;
        if (item == "--target")
            failure = TextOption(arguments, item, options.targetPath);
        else if (item == "--method")
        {
            if ((failure = TextOption(arguments, item, text)))
                return failure;
            // An unknown method is an error and does not fall back to the default.
            if (!ParseFitMethod(text, options.method))
                return Failure{ExitUsage, "--method: \"" + text + "\" is not nelder-mead, bobyqa or global"};
        }
        else if (item == "--starts")
            failure = IntegerOption(arguments, item, 1, MaxJobs, options.starts);
        else if (item == "--evaluations")
            failure = IntegerOption(arguments, item, 1, FitOptions::MaxEvaluations, options.evaluations);
        else if (item == "--time")
            failure = NumberOption(arguments, item, 0.0, true, MaxUntil, options.seconds);
        else if (item == "--until")
            failure = NumberOption(arguments, item, 0.0, true, MaxUntil, options.until);
        else if (item == "--step")
            failure = NumberOption(arguments, item, 0.0, true, MaxStep, options.step);
        else if (item == "--jobs")
            failure = IntegerOption(arguments, item, 1, MaxJobs, options.jobs);
        else if (item == "--report" || item == "--output" || item == "--plot")
            failure = TextOption(arguments, item,
                                 item == "--report"   ? options.report
                                 : item == "--output" ? options.output
                                                      : options.plot);
        else if (item == "--quiet")
        {
            if (arguments.HasStrayValue())
                return Failure{ExitUsage, item + " takes no value"};
            options.quiet = true;
        }
        else if (SlurmOption(item, arguments, options.slurm, options.slurmOptions, failure))
        {
        }
        else
            failure = SceneOrUnknown("fit", item, options.scene, fileScene);
        if (failure)
            return failure;
    }
    if (!options.scene)
        return Failure{ExitUsage, "fit: which scene? (a scenario file, or one of 9.1 ... 9.19)"};
    if (!options.scene->IsCrash())
        return Failure{ExitUsage, "fit works on the crash scenes 9.1 ... 9.19, not on " + options.scene->id};
    if (options.targetPath.empty())
        return Failure{ExitUsage, "fit: --target TARGET.json is needed (docs/fit.md)"};
    std::string error;
    // Fills options.target, so after a successful parse the target is ready and the caller does
    // not read the file again.
    if (!ReadFitTarget(options.targetPath, options.target, error))
        return Failure{ExitUsage, error};
    return std::nullopt;
}

/// impactbench fit SCENE --target TARGET.json: the runs go to local processes, or with --slurm to one
/// Slurm job array per batch.
int32_t FitScene(Arguments& arguments)
{
    FitOptions options;
    SceneEntry fileScene;
    if (std::optional<Failure> failure = ParseFit(arguments, options, fileScene))
        return Report(*failure);
    // Taken out as a value for the lambda, which so needs no reference to the options.
    const int32_t jobs = options.jobs;
    // RunFit is given only a function from commands to outcomes, so the search is the same whether
    // its runs go to local processes or to Slurm.
    if (!options.slurm)
        return RunFit(options,
                      [jobs](const RunCommands& commands) { return RunCommandsLocally(commands, jobs, {}); });
    // A copy, completed below for this job; the lambda then keeps its own copy.
    SlurmOptions slurm = options.slurmOptions;
    slurm.jobName = "impactbench-fit";
    // With Slurm the number from --jobs limits how many tasks of the array run at a time, instead
    // of local processes.
    slurm.maxRunning = jobs;
    if (slurm.workParent.empty())
        slurm.workParent = ".";
    return RunFit(options,
                  [slurm](const RunCommands& commands)
                  {
                      std::vector<RunOutcome> outcomes;
                      std::string error;
                      if (RunCommandsOnSlurm(commands, slurm, outcomes, error))
                          return outcomes;
                      // If the batch failed because the program was told to stop, it ends here;
                      // otherwise the search would take the interruption for failed runs and go
                      // on.
                      if (TerminationSignal() != 0)
                          EndByTerminationSignal();
                      // A batch that cannot go to the cluster fails each of its runs, and the fit says so.
                      outcomes.assign(commands.size(), RunOutcome{"", "slurm: " + error});
                      return outcomes;
                  });
}

/// impactbench export 9.K [F.json]
int32_t ExportScene(Arguments& arguments)
{
    // Only the scene is required. The optional second argument is the file, and a third is refused
    // below.
    if (arguments.Done())
        return Report({ExitUsage, "export: which crash? (9.1 ... 9.19)"});
    const std::string id = arguments.Next();
    // Looks among the built-in scenes only: a scenario file is not accepted here, as it already is
    // what this command produces.
    const SceneEntry* scene = FindScene(id);
    if (!scene || !scene->IsCrash())
        return Report({ExitUsage, "export: \"" + id + "\" is not a crash sub-scene (9.1 ... 9.19)"});
    const std::string output = arguments.Done() ? std::string() : arguments.Next();
    // Tested before anything is written, so a surplus argument leaves no file behind.
    if (!arguments.Done())
        return Report(
            {ExitUsage, "export: one file at a time, \"" + arguments.Peek() + "\" is one too many"});
    const std::string text = ScenarioText(CrashScenario(scene->subScene));
    if (output.empty() || output == "-")
    {
        std::cout << text;
        std::cout.flush();
        return ExitDone;
    }
    AtomicFile file;
    std::string error;
    if (!file.Open(output, error))
        return Report({ExitUsage, error});
    file.Stream() << text;
    // The text reaches the named file only with this commit, and a failure of it is the command's
    // failure.
    if (!file.Commit(error))
        return Report({ExitUsage, error});
    return ExitDone;
}

/// impactbench F.json or impactbench --scene SCENE: the window, starting there.
int32_t OpenWindowAt(const std::string& command, Arguments& arguments)
{
    // Unless one of the spellings below applies, the command word is itself the path of the
    // scenario file.
    std::string id = command;
    // rfind with position 0 can match only at the start, so this is a test for the prefix; it has
    // 8 characters, and "--scene=9.3" leaves "9.3". The command did not pass through Next, which
    // is why its "=" part is still attached.
    if (command.rfind("--scene=", 0) == 0)
        id = command.substr(8);
    else if (command == "--scene")
    {
        // Nothing is pending at this point, so Value returns the argument after --scene.
        const std::optional<std::string> value = arguments.Value();
        if (!value)
            return Report({ExitUsage, "--scene needs a scene (see impactbench list)"});
        id = *value;
    }
    if (!arguments.Done())
        return Report(
            {ExitUsage, "the window takes one scene, \"" + arguments.Peek() + "\" is one too many"});
    const SceneEntry* scene = nullptr;
    // Has to outlive RunShellAt, since scene points at it when a scenario file was given.
    SceneEntry fileScene;
    if (std::optional<Failure> failure = SceneArgument(id, scene, fileScene))
        return Report(*failure);
    return RunShellAt(*scene);
}

} // namespace

// Accepts a text only if all of it is one finite decimal number, and leaves value untouched
// otherwise. from_chars ignores the locale, so the decimal mark is a point everywhere, and it
// skips no leading blanks.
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
    // Three ways to fail: no number or one out of range ("abc", "1e400"), something left over
    // ("12km" stops at the k), and "inf" or "nan", which from_chars does read.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// Twelve significant digits hide the rounding of binary fractions, so 0.1 + 0.2 reads "0.3", and
// no trailing zeros are added: 86400 stays "86400". The longest such text is well within 32
// characters.
std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.12g", value);
    return text;
}

// Expects a command in argv[1]; without one it reports an error and opens no window. Exceptions
// end here and become exit codes, so the caller has only the returned number to deal with.
int32_t RunCommandLine(int argc, char** argv)
{
    try
    {
        if (argc < 2)
            return Report({ExitUsage, "no command (see impactbench help)"});
        // Taken directly from argv and not through Next, so a "--scene=9.3" arrives whole for the
        // prefix test below.
        const std::string command = argv[1];
        Arguments arguments(argc, argv, 2);
        if (command == "list")
            return arguments.Done() ? ListScenes() : Report({ExitUsage, "list takes no arguments"});
        if (command == "run")
            return RunScene(argc, argv, arguments);
        if (command == "sweep")
            return SweepScene(arguments);
        if (command == "export")
            return ExportScene(arguments);
        if (command == "fit")
            return FitScene(arguments);
        // Tested after the named commands, so a word such as "run" is the command even if a file
        // has that name.
        if (command == "--scene" || command.rfind("--scene=", 0) == 0 || LooksLikeScenarioFile(command))
            return OpenWindowAt(command, arguments);
        if (command == "help" || command == "--help" || command == "-h")
        {
            // Help that was asked for goes to standard output and counts as success, unlike the
            // messages of Report.
            std::printf("impactbench %s\n%s%s", EngineVersion(), Usage, ControlsText().c_str());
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
        // Exceptions from the library, such as running out of memory, count as a failed run rather
        // than as wrong usage.
        return Report({ExitFailed, std::string("failed: ") + exception.what()});
    }
    catch (...)
    {
        return Report({ExitFailed, "failed"});
    }
}
