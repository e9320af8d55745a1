#pragma once

#include <cstdint>
#include <string>

/// The program's command line. Without arguments the program is the window bench; with a command it
/// works without a window (unless frames are asked for) and ends with an exit code:
///
///   impactbench list
///   impactbench export 9.K [F.json]
///   impactbench run SCENE [--until S] [--step S] [--report F.json] [--csv F.csv] [--every N]
///                         [--frames DIR [--size WxH] [--fps N]] [--speed KMH] [--heading DEG]
///                         [--set PATH=VALUE ...] [--line] [--quiet]
///   impactbench sweep SCENE --vary NAME=FROM:TO:STEP ... [--until S] [--step S] [--jobs N]
///                         [--output F.jsonl] [--commands] [--quiet] [--slurm [--slurm-partition P]
///                         [--slurm-time LIMIT] [--slurm-arg ARG ...] [--slurm-work DIR]]
///   impactbench help
///   impactbench F.json | impactbench --scene SCENE     (the window, starting there)
///
/// SCENE is a built-in scene ("3", "9.4") or a scenario file ("crash.json").
///
/// Exit codes: 0 done, 1 the work failed (a sweep run, the frames, a data file the scene cannot load),
/// 2 the command line was wrong (an
/// unknown scene or option, a bad number) or a file cannot be written; then nothing is written.

/// Exit codes of the commands.
inline constexpr int32_t ExitDone = 0;
inline constexpr int32_t ExitFailed = 1;
inline constexpr int32_t ExitUsage = 2;

/// Runs the command in argv[1] with its arguments; returns the exit code.
int32_t RunCommandLine(int argc, char** argv);

/// A whole finite decimal number ("12", "-0.5", "1e-3"). False for anything else.
bool ParseNumber(const std::string& text, double& value);

/// A number as a short decimal text that reads back to the same value in 12 significant digits.
std::string NumberText(double value);
