#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// How the commands are put on a Slurm cluster.
struct SlurmOptions
{
    std::string partition;                   ///< sbatch --partition; empty: the cluster's default
    std::string timeLimit;                   ///< sbatch --time of each task; empty: the partition's
    std::vector<std::string> extraArguments; ///< more sbatch arguments, each one word as given
    /// Folder in which a fresh work folder is made for the job's scripts and outputs; it must be on a
    /// file system that the compute nodes see, under the same path.
    std::string workParent;
    std::string jobName = "impactbench";
    int32_t maxRunning = 0; ///< tasks at a time (the array's %N), 0: as many as Slurm gives
    /// The job array holds at most this many tasks (Slurm's default MaxArraySize allows indices up to
    /// 1000); with more commands each task runs several, one after another.
    int32_t maxTasks = 1000;
    /// After the job has left the queue, how long outputs still missing are waited for (s): a network
    /// file system may show a file written on a node only once its attribute cache expires.
    double lateOutputSeconds = 30.0;
    /// Called while the job runs, with how many commands have ended.
    std::function<void(int32_t done, int32_t total)> progress;
};

/// What one command gave.
struct SlurmRun
{
    std::string line;      ///< the first line of its standard output
    int32_t exitCode = -1; ///< its exit code (128 + signal); -1: it never ended (cancelled, out of time)
    std::string errors;    ///< the start of its standard error
};

/// Runs each command (an argument vector, the program's path first, which the nodes must be able to
/// start) as part of one Slurm job array submitted with sbatch, waits until all have ended, and gives
/// their results in the order of the commands. The work folder is removed at the end. Returns false
/// with the reason in error when the job cannot be written, submitted or followed, or when a
/// termination signal came (see Termination.h): the job is then cancelled with scancel and the caller
/// ends by the signal.
bool RunOnSlurm(const std::vector<std::vector<std::string>>& commands, const SlurmOptions& options,
                std::vector<SlurmRun>& runs, std::string& error);
