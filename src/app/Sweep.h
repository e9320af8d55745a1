#pragma once

#include "app/Slurm.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SceneEntry;

/// One input a sweep varies over a range: "speed" (km/h) or "heading" (degrees) of the scene's first
/// vehicle, or a numeric field of the crash's scenario by its path ("vehicles.truck.speed"), from FROM
/// to TO (both included) in steps of STEP.
struct SweepAxis
{
    /// At most this many values per input, and this many runs in all: bounds what a typo may start.
    static constexpr int32_t MaxValues = 10000;
    static constexpr int32_t MaxRuns = 100000;

    std::string name;
    double from = 0.0;
    double to = 0.0;
    double step = 1.0;

    int32_t Count() const;
    /// Whether the name is a scenario field's path rather than speed or heading.
    bool IsField() const { return name != "speed" && name != "heading"; }
    double Value(int32_t i) const;
};

/// Reads "NAME=FROM:TO:STEP". False, with the reason in error, for an unknown name, a bad number, a
/// step that is not positive, TO below FROM or too many values.
bool ParseSweepAxis(const std::string& text, SweepAxis& axis, std::string& error);

/// Every combination of the axes' values, the last axis varying fastest.
std::vector<std::vector<double>> SweepGrid(const std::vector<SweepAxis>& axes);

struct SweepOptions
{
    const SceneEntry* scene = nullptr;
    std::vector<SweepAxis> axes;
    double until = 0.0; ///< (s), 0: the scene's own end time
    double step = 0.0;  ///< (s), 0: the scene's own time step
    int32_t jobs = 0;   ///< processes at once, 0: one per processor
    std::string output; ///< JSON lines file; empty: standard output
    bool quiet = false;
    bool commandsOnly = false; ///< print the command of each run instead of running them
    std::string plot;          ///< folder of the sweep plot; empty: none
    std::string plotOutput;    ///< what it shows (a SweepOutputs name); empty: the first
    bool slurm = false;        ///< run them as a Slurm job array instead of here
    SlurmOptions slurmOptions; ///< its partition, time limit, sbatch arguments and work folder
};

/// The arguments (after the program) of the run at one grid point: "run SCENE --line --quiet" with
/// the point's inputs (a field as --set PATH=VALUE) and the sweep's end time and step. A scenario file
/// is named by its absolute path.
std::vector<std::string> SweepRunArguments(const SweepOptions& options, const std::vector<double>& point);

/// Quotes an argument for a POSIX shell where it needs it.
std::string ShellWord(const std::string& text);

/// What one run of a batch gave: its JSON line, or why there is none.
struct RunOutcome
{
    std::string line;  ///< the run's one JSON line (empty when it failed)
    std::string error; ///< empty when line holds the run's result
};

/// Why a run that ended with a non-zero code failed, from its code and the line it wrote: a run that
/// diverged still writes its line, whose "diverged" says where it went wrong.
std::string FailedRunError(int32_t code, const std::string& line);

/// The arguments (after the program) of each run of a batch.
using RunCommands = std::vector<std::vector<std::string>>;

/// Runs a batch of runs and gives their outcomes in the order of the commands. Sweeps and fits compute
/// through such a function, so that the same work can go to local processes or to a cluster.
using RunBatch = std::function<std::vector<RunOutcome>(const RunCommands& commands)>;

/// Runs each command as a process of this program, at most jobs (0: one per processor) at a time, a
/// new one as soon as one ends; done (may be empty) hears the count finished after each. On SIGINT or
/// SIGTERM the runs are stopped and reaped, the work directory removed, and the program ends by the
/// signal (the caller's registered temporary files removed). Call with termination deferred.
std::vector<RunOutcome> RunCommandsLocally(const RunCommands& commands, int32_t jobs,
                                           const std::function<void(int32_t done)>& done);

/// The same batch as the tasks of a Slurm job array of this program (RunOnSlurm, slurm.maxRunning
/// at a time); each run's standard error is passed on to ours. False with error when the job cannot be
/// written, submitted or followed, or when a signal came (the job is then cancelled and its folder
/// removed: the caller ends by the signal).
bool RunCommandsOnSlurm(const RunCommands& commands, const SlurmOptions& slurm,
                        std::vector<RunOutcome>& outcomes, std::string& error);

/// Runs the sweep: one process of this program per grid point, at most jobs at a time (here, or as the
/// tasks of a Slurm job array), and writes one JSON line per run in grid order. Returns the exit code:
/// 0 when every run succeeded, 1 when some
/// failed (their lines say so), 2 when the output cannot be written or no process can be started.
int32_t RunSweep(const SweepOptions& options);
