#pragma once

#include "app/FitTarget.h"
#include "app/Sweep.h"

#include <cstdint>
#include <string>
#include <vector>

struct SceneEntry;

/// The search methods of a fit: derivative-free local searches from several starts, or one global
/// search over the whole box of bounds.
enum class FitMethod
{
    NelderMead,
    Bobyqa,
    Global, ///< DIRECT-L: divides the box, one evaluation at a time
};

/// Reads "nelder-mead", "bobyqa" or "global".
bool ParseFitMethod(const std::string& text, FitMethod& method);

struct FitOptions
{
    /// At most this many evaluations: bounds what a mistaken budget may start.
    static constexpr int32_t MaxEvaluations = 100000;

    const SceneEntry* scene = nullptr;
    std::string targetPath;
    FitTarget target;
    FitMethod method = FitMethod::NelderMead;
    int32_t starts = 4;        ///< local searches at once (the global method makes one)
    int32_t jobs = 0;          ///< processes at once, 0: one per processor
    int32_t evaluations = 200; ///< budget of runs for the search (the sensitivity adds 2 per input)
    double seconds = 0.0;      ///< time budget of the search (s), 0: none
    double until = 0.0;        ///< (s), 0: the scene's own end time
    double step = 0.0;         ///< (s), 0: the scene's own time step
    std::string plot;          ///< directory for the best run's plots; empty: none
    std::string report;        ///< the best run's report (JSON); empty: none
    std::string output;        ///< the fit's result (JSON); empty: none
    bool quiet = false;
    bool slurm = false;        ///< evaluate as Slurm job arrays instead of here
    SlurmOptions slurmOptions; ///< their partition, time limit, sbatch arguments and work folder
};

/// The sweep options whose runs a fit's points become: one axis per input, named by its path.
SweepOptions FitRunOptions(const FitOptions& options);

/// Runs the fit: the search through batch, then the best run computed here for its report, tables and
/// plots, and the sensitivity around it. Returns 0 when every measurement lies within its tolerance, 1
/// when none does ("no fit within tolerance", the best attempt reported) or the runs failed, 2 when an
/// input or an output is wrong.
int32_t RunFit(const FitOptions& options, const RunBatch& batch);
