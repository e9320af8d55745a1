/*
 * Searches for the scene inputs whose simulated run comes closest to a set of measurements, and
 * reports how near it gets. RunFit checks the target against the built scene and lets Search
 * propose points. Evaluator turns these into command lines for the batch, scores the lines that
 * come back and caches them. The optimisers run on threads of their own but meet in Search::Run,
 * which alone calls the batch, so the order of evaluations does not depend on thread timing. The
 * best point then gets a sensitivity table and is computed once more in this process for the
 * report, plots and summary. Output files are opened before the search and committed together at
 * the end.
 */
#include "app/Fit.h"

#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/BodyNames.h"
#include "app/CommandLine.h"
#include "app/Plot.h"
#include "app/ProgressBar.h"
#include "app/Report.h"
#include "app/RunAnalysis.h"
#include "app/RunSummary.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "platform/Process.h"
#include "platform/Termination.h"
#include "vehicle/Car.h"

#include <nlopt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using json = nlohmann::json;

namespace
{

/// Normalised error (in tolerances) a measurement counts with when the run lacks its figure (no
/// contact, no impact): far worse than any miss the runs can measure, so the search leaves such points.
constexpr double MissingError = 100.0;
/// The searches work on inputs scaled to 0 ... 1 over their bounds; they end when a step moves every
/// input by less than this share of its range, or the objective by less than ObjectiveTolerance.
constexpr double InputTolerance = 1e-4;
// An absolute change of the sum of squared errors, so it is measured in squared tolerances and not
// as a share of the objective.
constexpr double ObjectiveTolerance = 1e-6;
/// First step of a local search, as a share of each input's range.
constexpr double InitialStep = 0.1;
/// The sensitivity's step to either side of the best, as a share of each input's range.
constexpr double SensitivityStep = 0.01;

/// One evaluated point: its inputs (in their units) and what its run gave.
struct Evaluation
{
    // In the order of the target's inputs. The same vector is the key under which Evaluator caches
    // the point.
    std::vector<double> inputs;
    bool ran = false; ///< the run gave a line
    std::string error;
    json line;
    // This and errors run parallel to the target's measurements once ran is true, and stay empty
    // otherwise, so check ran before indexing them.
    std::vector<MeasuredValue> computed;
    std::vector<double> errors;  ///< per measurement, in its unit (MissingError tolerances if missing)
    // Stays infinite for a run that gave no line, so such a point loses against one that ran.
    double objective = HUGE_VAL; ///< sum of the squared errors in tolerances

    // The test of ran must come first, as a failed run has no computed figures to index. A target
    // without measurements counts as met by a run that gave a line.
    bool Within(const FitTarget& target) const
    {
        if (!ran)
            return false;
        for (size_t i = 0; i < target.measurements.size(); ++i)
            if (!computed[i].found || errors[i] > target.measurements[i].tolerance)
                return false;
        return true;
    }
};

// Turns one run's outcome into errors and an objective. Dividing by the tolerance makes metres,
// degrees and seconds comparable: an error of 0.3 with a tolerance of 0.1 adds 3 × 3 = 9, and one
// of exactly its tolerance adds 1.
Evaluation Score(const FitTarget& target, const std::vector<double>& inputs, const RunOutcome& outcome)
{
    Evaluation evaluation;
    evaluation.inputs = inputs;
    evaluation.error = outcome.error;
    if (outcome.error.empty())
    {
        // With exceptions switched off, malformed text yields a discarded value, which is not an
        // object, so it ends as "no result line" instead of throwing.
        evaluation.line = json::parse(outcome.line, nullptr, false);
        evaluation.ran = evaluation.line.is_object();
        if (!evaluation.ran)
            evaluation.error = "no result line";
    }
    if (!evaluation.ran)
        return evaluation;
    // From here the run counts. The sum has to start at zero because the default is infinite.
    evaluation.objective = 0.0;
    for (const FitMeasurement& measurement : target.measurements)
    {
        const MeasuredValue computed = MeasureLine(measurement, evaluation.line);
        // Scaled by the tolerance so that the division below gives MissingError again: a missing
        // figure adds 100 × 100 = 10000 whatever its unit.
        const double error =
            computed.found ? MeasurementError(measurement, computed) : MissingError * measurement.tolerance;
        evaluation.computed.push_back(computed);
        evaluation.errors.push_back(error);
        evaluation.objective += (error / measurement.tolerance) * (error / measurement.tolerance);
    }
    return evaluation;
}

/// Runs points through the batch and scores them; a point already run is taken from the cache.
class Evaluator
{
public:
    // Keeps references to the options and the batch, so both must outlive the evaluator. The run
    // options are derived once and serve every point.
    Evaluator(const FitOptions& options_, const RunBatch& batch_)
        : options(options_), runOptions(FitRunOptions(options_)), batch(batch_)
    {
    }

    // Returns one evaluation per point in the order asked, whether it was run now, run earlier or
    // given twice. Points are compared by exact value, which works because the callers first round
    // their inputs through the command line's text form.
    std::vector<Evaluation> Evaluate(const std::vector<std::vector<double>>& points)
    {
        RunCommands commands;
        std::vector<std::vector<double>> fresh;
        for (const std::vector<double>& point : points)
            if (!cache.count(point) && std::find(fresh.begin(), fresh.end(), point) == fresh.end())
            {
                // fresh and commands grow together, so outcome i belongs to fresh[i]. The search
                // in fresh above keeps a point that occurs twice in one call from being run twice,
                // since the cache is filled only after the batch.
                fresh.push_back(point);
                commands.push_back(SweepRunArguments(runOptions, point));
            }
        if (!commands.empty())
        {
            const std::vector<RunOutcome> outcomes = batch(commands);
            for (size_t i = 0; i < fresh.size(); ++i)
            {
                // A batch may return fewer outcomes than commands. The points left over are scored
                // as failed, so each still gets a cache entry.
                const RunOutcome outcome =
                    i < outcomes.size() ? outcomes[i] : RunOutcome{std::string(), "no outcome"};
                cache[fresh[i]] = Score(options.target, fresh[i], outcome);
                runs += 1;
                failed += outcome.error.empty() ? 0 : 1;
            }
        }
        std::vector<Evaluation> evaluations;
        // Every point is in the cache by now, so the lookup does not create an empty entry.
        for (const std::vector<double>& point : points)
            evaluations.push_back(cache[point]);
        return evaluations;
    }

    // Counts points handed to the batch, those of the sensitivity included. Cached points are left
    // out, so it can differ from the length of the search's history.
    int32_t runs = 0;
    int32_t failed = 0;

private:
    const FitOptions& options;
    SweepOptions runOptions;
    const RunBatch& batch;
    std::map<std::vector<double>, Evaluation> cache;
};

/// The i-th point of the Halton sequence in [0, 1)^n: starts spread over the box, the same every time.
std::vector<double> HaltonPoint(int32_t index, size_t n)
{
    // One base per input. Beyond 20 inputs the bases repeat, and input 21 gets the same
    // coordinates as input 1.
    static constexpr int32_t Primes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29,
                                         31, 37, 41, 43, 47, 53, 59, 61, 67, 71};
    std::vector<double> point;
    for (size_t d = 0; d < n; ++d)
    {
        // Mirrors the digits of the index behind the point. Index 6 is 110 in base 2, read from
        // its last digit as 0/2 + 1/4 + 1/8 = 0.375; in base 3 it is 20, giving 0/3 + 2/9 = 0.222.
        // Index 0 gives 0 in every dimension.
        double value = 0.0;
        double fraction = 1.0 / Primes[d % 20];
        for (int32_t i = index; i > 0; i /= Primes[d % 20], fraction /= Primes[d % 20])
            value += fraction * (i % Primes[d % 20]);
        point.push_back(value);
    }
    return point;
}

/// The search: one NLopt optimiser per start, each on its own thread. An optimiser asks for one point
/// at a time; this thread waits until every live optimiser has asked, runs their points as one batch
/// and answers them, so that the runs of several starts go to the processes together. The batches
/// are the same from one fit to the next, whatever the threads' timing.
class Search
{
public:
    // Holds references only. An instance is good for one Run, as the history, the lowest objective
    // and the stop flag are not reset.
    Search(const FitOptions& options_, Evaluator& evaluator_) : options(options_), evaluator(evaluator_) {}

    /// Every evaluation the search made, in order; progress hears the count and the best residual (the
    /// root of the lowest objective) after each batch.
    std::vector<Evaluation> Run(const std::function<void(int32_t, double)>& progress)
    {
        const size_t n = options.target.inputs.size();
        // The global method explores the whole box from a single optimiser, so the number of
        // starts applies to the local methods only. Zero or fewer starts count as one.
        const int32_t starts = options.method == FitMethod::Global ? 1 : std::max(options.starts, 1);
        // The start time and the live count must be set before the first thread exists: the
        // threads decrease live when they end, and the wait below compares against it.
        start = std::chrono::steady_clock::now();
        live = starts;
        std::vector<std::thread> threads;
        for (int32_t s = 0; s < starts; ++s)
            threads.emplace_back([this, s, n] { Optimise(s, StartPoint(s, n)); });

        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            // An optimiser blocks while its question is open, so it has at most one request here
            // and equality means that all live ones have asked. It also holds when the last one
            // has ended, as 0 == 0, which leads to the exit below.
            changed.wait(lock, [&] { return static_cast<int32_t>(asked.size()) == live; });
            if (live == 0)
                break;
            // Threads arrive in any order. Sorting by start makes the batch, the history and the
            // cut at the budget below the same each time.
            std::sort(asked.begin(), asked.end(),
                      [](const Request* a, const Request* b) { return a->start < b->start; });
            std::vector<Request*> batch(asked.begin(), asked.end());
            asked.clear();
            // What is left of the evaluation budget. With 100 allowed, 98 done and 8 optimisers
            // asking, only the 2 requests with the lowest start numbers are run; the others are
            // answered below without a run.
            const int32_t room = std::max(options.evaluations - static_cast<int32_t>(history.size()), 0);
            if (static_cast<int32_t>(batch.size()) > room)
                batch.resize(room);
            std::vector<std::vector<double>> points;
            for (const Request* request : batch)
                points.push_back(Inputs(request->point));
            // The runs take long and need no shared state. The requests stay valid without the
            // lock because their threads are blocked in Ask until answered is set.
            lock.unlock();
            const std::vector<Evaluation> results = evaluator.Evaluate(points);
            lock.lock();
            for (size_t i = 0; i < batch.size(); ++i)
            {
                // Results come back in the order of the points, so index i links request, result
                // and history entry. A failed run enters the history too and uses up budget.
                lowest = std::min(lowest, results[i].objective);
                batch[i]->objective = results[i].objective;
                batch[i]->answered = true;
                history.push_back(results[i]);
            }
            const double seconds = Seconds();
            // Checked after a batch, so a batch that has begun is completed and its results are
            // kept, even if the time limit passes meanwhile. A limit of 0 seconds or less means
            // none.
            if (static_cast<int32_t>(history.size()) >= options.evaluations ||
                (options.seconds > 0.0 && seconds >= options.seconds) || TerminationSignal() != 0)
                stop = true;
            // Points beyond the budget are not run: their optimisers stop.
            for (Request* request : waiting)
                if (!request->answered)
                {
                    request->objective = HUGE_VAL;
                    request->answered = true;
                    stop = true;
                }
            // Must happen before the lock is next released: an answered request lives on its
            // thread's stack and is gone as soon as that thread wakes up.
            waiting.clear();
            if (progress)
            {
                // The callback runs without the lock, so slow output does not hold up the threads.
                // Reading history and lowest here is fine, as only this thread writes them.
                lock.unlock();
                progress(static_cast<int32_t>(history.size()), std::sqrt(lowest));
                lock.lock();
            }
            changed.notify_all();
        }
        lock.unlock();
        for (std::thread& thread : threads)
            thread.join();
        return history;
    }

    // Wall time since Run began, from a clock that does not jump when the system time is set. It
    // keeps running after the search, so the figure RunFit prints includes the sensitivity runs
    // and the recomputed best run.
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    // A question from one optimiser, held on the stack of its thread in Ask and reached by pointer
    // from asked and waiting. The answer fields are written and read under the mutex.
    struct Request
    {
        int32_t start = 0;
        std::vector<double> point; ///< scaled to 0 ... 1
        double objective = HUGE_VAL;
        bool answered = false;
    };

    // What NLopt hands back to the objective through its untyped pointer. The optimiser handle is
    // included so that Ask can stop the optimiser from inside its own callback.
    struct Context
    {
        Search* search;
        int32_t start;
        nlopt_opt optimiser;
    };

    // Start 0 uses the target's own start value, or the middle of the range if there is none: a
    // start of 15 in 10 ... 30 becomes 0.25. This also replaces Halton point 0, which would lie in
    // the corner of the box. Later starts use their Halton points.
    std::vector<double> StartPoint(int32_t s, size_t n) const
    {
        std::vector<double> point = HaltonPoint(s, n);
        for (size_t d = 0; d < n; ++d)
        {
            const FitInput& input = options.target.inputs[d];
            if (s == 0)
                point[d] = input.hasStart ? (input.start - input.low) / (input.high - input.low) : 0.5;
        }
        return point;
    }

    // Maps a scaled point to units: 0.25 in 10 ... 30 gives 15. The clamp keeps a coordinate that
    // strays past 0 or 1 inside the bounds. Points that differ by less than the text form shows
    // become equal here and share one run.
    std::vector<double> Inputs(const std::vector<double>& scaled) const
    {
        std::vector<double> inputs;
        for (size_t d = 0; d < scaled.size(); ++d)
        {
            const FitInput& input = options.target.inputs[d];
            // As the run's command line gives it, so that the best run can be computed again exactly.
            double value = input.low + std::clamp(scaled[d], 0.0, 1.0) * (input.high - input.low);
            ParseNumber(NumberText(value), value);
            inputs.push_back(value);
        }
        return inputs;
    }

    /// Called by an optimiser's thread: hands the point over and waits for its objective.
    double Ask(int32_t s, const double* x, size_t n, nlopt_opt optimiser)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Once the search has stopped, a further question is not queued, as nothing more is to be
        // run. The infinite value only fills the return until NLopt sees the stop request.
        if (stop)
        {
            nlopt_force_stop(optimiser);
            return HUGE_VAL;
        }
        Request request;
        request.start = s;
        request.point.assign(x, x + n);
        // These pointers refer to a local variable, so this function must not return before Run
        // has answered and dropped them.
        asked.push_back(&request);
        waiting.push_back(&request);
        changed.notify_all();
        // All optimisers and Run share one condition variable, so a wake-up may be meant for
        // another; each thread tests its own request.
        changed.wait(lock, [&] { return request.answered; });
        // The objective is still returned with the stop, and Run has already put the evaluation
        // into the history, so nothing is lost by ending here.
        if (stop)
            nlopt_force_stop(optimiser);
        return request.objective;
    }

    // The plain function that NLopt's C interface needs, passing on to Ask. The unnamed parameter
    // is the gradient, which the three algorithms used here do not ask for.
    static double Objective(unsigned n, const double* x, double*, void* data)
    {
        Context* context = static_cast<Context*>(data);
        return context->search->Ask(context->start, x, n, context->optimiser);
    }

    // Body of one optimiser's thread. The final point, objective and return code from NLopt are
    // not used, because Run records every evaluation and Best picks from those.
    void Optimise(int32_t s, std::vector<double> point)
    {
        const size_t n = point.size();
        // BOBYQA needs at least two variables, so a fit of a single input falls back to
        // Nelder-Mead even when BOBYQA was chosen.
        const nlopt_algorithm algorithm = options.method == FitMethod::Global ? NLOPT_GN_DIRECT_L
                                          : options.method == FitMethod::Bobyqa && n >= 2
                                              ? NLOPT_LN_BOBYQA
                                              : NLOPT_LN_NELDERMEAD;
        nlopt_opt optimiser = nlopt_create(algorithm, static_cast<unsigned>(n));
        if (optimiser)
        {
            // Passed to NLopt by address, so it has to live until nlopt_optimize returns.
            Context context{this, s, optimiser};
            nlopt_set_lower_bounds1(optimiser, 0.0);
            nlopt_set_upper_bounds1(optimiser, 1.0);
            nlopt_set_min_objective(optimiser, &Search::Objective, &context);
            nlopt_set_xtol_abs1(optimiser, InputTolerance);
            nlopt_set_ftol_abs(optimiser, ObjectiveTolerance);
            // A cap for this optimiser alone. The budget shared by all starts is kept by Run.
            nlopt_set_maxeval(optimiser, options.evaluations);
            if (options.method != FitMethod::Global)
                nlopt_set_initial_step1(optimiser, InitialStep);
            double objective = 0.0;
            nlopt_optimize(optimiser, point.data(), &objective);
            nlopt_destroy(optimiser);
        }
        // Reached even if no optimiser could be created. Run waits for as many questions as there
        // are live optimisers, so without this decrease and wake-up it would wait forever: with 3
        // of 4 asking, the end of the fourth makes the count match.
        std::lock_guard<std::mutex> lock(mutex);
        --live;
        changed.notify_all();
    }

    const FitOptions& options;
    Evaluator& evaluator;
    std::chrono::steady_clock::time_point start;
    std::mutex mutex;
    std::condition_variable changed;
    int32_t live = 0;              ///< optimisers still searching
    std::vector<Request*> asked;   ///< points asked for since the last batch
    std::vector<Request*> waiting; ///< the same, until answered
    std::vector<Evaluation> history;
    double lowest = HUGE_VAL; ///< the lowest objective so far
    bool stop = false;
};

/// The best evaluation: the lowest objective, the earliest of equals.
const Evaluation* Best(const std::vector<Evaluation>& history)
{
    // Points into the given history, so it is valid only as long as that vector is unchanged. Null
    // means that no run gave a line.
    const Evaluation* best = nullptr;
    for (const Evaluation& evaluation : history)
        if (evaluation.ran && (!best || evaluation.objective < best->objective))
            best = &evaluation;
    return best;
}

/// Each measurement's figures as the sensitivity table's outputs: x and y of a point, else the value.
struct Output
{
    std::string label;
    std::string unit;
    size_t measurement = 0;
    // Index into the figure's value array: 0 for x or a single value, 1 for y.
    int32_t component = 0;
};

// A target with one point and one time gives three outputs: x, y and the time. The measurement
// index leads from an output back to its figure.
std::vector<Output> Outputs(const FitTarget& target)
{
    std::vector<Output> outputs;
    for (size_t i = 0; i < target.measurements.size(); ++i)
    {
        const FitMeasurement& m = target.measurements[i];
        if (m.IsPoint())
        {
            outputs.push_back({m.Label() + " x", m.Unit(), i, 0});
            outputs.push_back({m.Label() + " y", m.Unit(), i, 1});
        }
        else
            outputs.push_back({m.Label(), m.Unit(), i, 0});
    }
    return outputs;
}

/// d output / d input around the best by central differences (one-sided at a bound); NaN where a run
/// lacks the figure.
std::vector<std::vector<double>> Sensitivity(const FitOptions& options, Evaluator& evaluator,
                                             const Evaluation& best, const std::vector<Output>& outputs)
{
    // Each input d contributes two runs, at positions 2d (below) and 2d + 1 (above), and all of
    // them go to the batch in one call. The table is indexed by output, then input.
    const size_t n = best.inputs.size();
    std::vector<std::vector<double>> points;
    for (size_t d = 0; d < n; ++d)
    {
        const FitInput& input = options.target.inputs[d];
        const double h = SensitivityStep * (input.high - input.low);
        // For a best of 15 in 10 ... 30 the step is 0.2 and the runs are at 14.8 and 15.2. For a
        // best of 30 they are at 29.8 and 30, so the difference becomes one-sided.
        std::vector<double> below = best.inputs;
        std::vector<double> above = best.inputs;
        below[d] = std::max(input.low, best.inputs[d] - h);
        above[d] = std::min(input.high, best.inputs[d] + h);
        // Stores the value as the command line will give it, so that the span below is the
        // distance between the inputs really run.
        ParseNumber(NumberText(below[d]), below[d]);
        ParseNumber(NumberText(above[d]), above[d]);
        points.push_back(below);
        points.push_back(above);
    }
    const std::vector<Evaluation> runs = evaluator.Evaluate(points);
    std::vector<std::vector<double>> table(outputs.size(), std::vector<double>(n, NAN));
    for (size_t d = 0; d < n; ++d)
    {
        const Evaluation& below = runs[2 * d];
        const Evaluation& above = runs[2 * d + 1];
        // Taken from the inputs and not as twice the step, which would be wrong at a bound. It is
        // zero when both sides round to the same number; the column then stays NaN.
        const double span = above.inputs[d] - below.inputs[d];
        if (!below.ran || !above.ran || span <= 0.0)
            continue;
        for (size_t o = 0; o < outputs.size(); ++o)
        {
            const MeasuredValue& b = below.computed[outputs[o].measurement];
            const MeasuredValue& a = above.computed[outputs[o].measurement];
            if (!a.found || !b.found)
                continue;
            double change = a.value[outputs[o].component] - b.value[outputs[o].component];
            // Headings wrap around: from 179° below to -179° above the plain difference is -358,
            // which the remainder turns into the true change of 2°.
            if (options.target.measurements[outputs[o].measurement].kind == MeasurementKind::RestHeading)
                change = std::remainder(change, 360.0);
            table[o][d] = change / span;
        }
    }
    return table;
}

// With point set, value must hold two numbers; otherwise only the first is read. The error of a
// point measurement is a single distance, so it is printed with point false.
std::string Figure(const MeasurementKind kind, const double* value, bool point)
{
    char text[64];
    if (point)
        std::snprintf(text, sizeof(text), "(%.3f, %.3f)", value[0], value[1]);
    else
        std::snprintf(text, sizeof(text), kind == MeasurementKind::FirstContactTime ? "%.3f" : "%.2f",
                      value[0]);
    return text;
}

// Needs an evaluation that ran, since the figures are indexed by measurement. A missing figure
// shows as "none" with "-" for its error and is marked as outside.
void PrintResult(const FitOptions& options, const Evaluation& best, const std::vector<Output>& outputs,
                 const std::vector<std::vector<double>>& sensitivity)
{
    const FitTarget& target = options.target;
    std::printf("best inputs:\n");
    for (size_t d = 0; d < target.inputs.size(); ++d)
        std::printf("  %-32s %12.4f   (%s ... %s)\n", target.inputs[d].path.c_str(), best.inputs[d],
                    NumberText(target.inputs[d].low).c_str(), NumberText(target.inputs[d].high).c_str());
    std::printf("measurements:\n  %-32s %20s %20s %9s %9s\n", "", "measured", "computed", "error",
                "tolerance");
    for (size_t i = 0; i < target.measurements.size(); ++i)
    {
        const FitMeasurement& m = target.measurements[i];
        const std::string computed =
            best.computed[i].found ? Figure(m.kind, best.computed[i].value, m.IsPoint()) : "none";
        const std::string error = best.computed[i].found ? Figure(m.kind, &best.errors[i], false) : "-";
        std::printf("  %-32s %20s %20s %9s %9s %s%s\n", m.Label().c_str(),
                    Figure(m.kind, m.value, m.IsPoint()).c_str(), computed.c_str(), error.c_str(),
                    NumberText(m.tolerance).c_str(), m.Unit(),
                    best.computed[i].found && best.errors[i] <= m.tolerance ? "" : "  (outside)");
    }
    std::printf("sensitivity around the best (change of each output per unit of each input):\n  %-32s", "");
    for (const FitInput& input : target.inputs)
        std::printf(" %24s", input.path.c_str());
    std::printf("\n");
    for (size_t o = 0; o < outputs.size(); ++o)
    {
        std::printf("  %-32s", (outputs[o].label + " (" + outputs[o].unit + ")").c_str());
        for (size_t d = 0; d < target.inputs.size(); ++d)
        {
            if (std::isnan(sensitivity[o][d]))
                std::printf(" %24s", "-");
            else
                std::printf(" %24.4g", sensitivity[o][d]);
        }
        std::printf("\n");
    }
}

// Writes the same result as data. Missing figures and NaN sensitivities become null, as JSON has
// no NaN. The evaluations entry is the evaluator's run count, and bestRun is the unaltered line of
// the best run.
json ResultJson(const FitOptions& options, const Evaluation& best, bool within, int32_t evaluations,
                const std::vector<Output>& outputs, const std::vector<std::vector<double>>& sensitivity)
{
    const FitTarget& target = options.target;
    json inputs = json::object();
    for (size_t d = 0; d < target.inputs.size(); ++d)
        inputs[target.inputs[d].path] = best.inputs[d];
    json measurements = json::array();
    for (size_t i = 0; i < target.measurements.size(); ++i)
    {
        const FitMeasurement& m = target.measurements[i];
        // A point becomes an array [x, y], any other figure a plain number.
        const auto figure = [&](const double* v) {
            return m.IsPoint() ? json::array({v[0], v[1]}) : json(v[0]);
        };
        measurements.push_back(
            {{"label", m.Label()},
             {"unit", m.Unit()},
             {"measured", figure(m.value)},
             {"computed", best.computed[i].found ? figure(best.computed[i].value) : json(nullptr)},
             {"error", best.computed[i].found ? json(best.errors[i]) : json(nullptr)},
             {"tolerance", m.tolerance},
             {"within", best.computed[i].found && best.errors[i] <= m.tolerance}});
    }
    json table = json::array();
    for (size_t o = 0; o < outputs.size(); ++o)
    {
        json perInput = json::object();
        for (size_t d = 0; d < target.inputs.size(); ++d)
            perInput[target.inputs[d].path] =
                std::isnan(sensitivity[o][d]) ? json(nullptr) : json(sensitivity[o][d]);
        table.push_back({{"output", outputs[o].label}, {"unit", outputs[o].unit}, {"perInput", perInput}});
    }
    return {{"scene", options.scene->id},   {"target", options.targetPath}, {"withinTolerance", within},
            {"evaluations", evaluations},   {"objective", best.objective},  {"inputs", inputs},
            {"measurements", measurements}, {"sensitivity", table},         {"bestRun", best.line}};
}

// The in-process counterpart of the command line that Evaluator sends. Value d belongs to axis d
// because FitRunOptions makes one axis per input in the same order. An axis that is neither a
// field nor "speed" is taken as the heading.
RunInputs BestRunInputs(const FitOptions& options, const std::vector<double>& inputs)
{
    RunInputs run;
    run.until = options.until;
    run.step = options.step;
    const SweepOptions runOptions = FitRunOptions(options);
    for (size_t d = 0; d < runOptions.axes.size(); ++d)
    {
        const SweepAxis& axis = runOptions.axes[d];
        if (axis.IsField())
            run.settings.push_back({axis.name, inputs[d]});
        else if (axis.name == "speed")
        {
            run.setSpeed = true;
            run.speed = inputs[d];
        }
        else
        {
            run.setHeading = true;
            run.heading = inputs[d];
        }
    }
    return run;
}

/// Builds the scene at the first start to check the inputs' paths and the measurements' names.
bool CheckTarget(const FitOptions& options, std::string& error)
{
    // The same point as the search's start 0: the given start, or the middle, such as 20 for 10
    // ... 30. The scene is built but not stepped, so a wrong name is reported before any run is
    // spent.
    std::vector<double> inputs;
    for (const FitInput& input : options.target.inputs)
        inputs.push_back(input.hasStart ? input.start : 0.5 * (input.low + input.high));
    BatchRun run(*options.scene, BestRunInputs(options, inputs));
    if (!run.Build(ModuleDirectory(), error))
        return false;
    // Two sets of names, because a rest position or heading may be asked of any movable body,
    // while the other kinds of measurement must name vehicles.
    std::set<std::string> bodies;
    std::set<std::string> vehicles;
    for (const Ptr<Body>& body : run.world->bodies)
        if (body && !body->Is(BodyFlags::Fixed))
            bodies.insert(BodyName(*body, run.built.naming));
    for (const Car* car : run.built.cars)
        vehicles.insert(BodyName(*car, run.built.naming));
    for (size_t i = 0; i < options.target.measurements.size(); ++i)
    {
        const FitMeasurement& m = options.target.measurements[i];
        const bool atRest = m.kind == MeasurementKind::RestPosition || m.kind == MeasurementKind::RestHeading;
        // A measurement may name bodies through between, through vehicle or through both; all of
        // them are checked.
        std::vector<std::string> names = m.between;
        if (!m.vehicle.empty())
            names.push_back(m.vehicle);
        for (const std::string& name : names)
            if (!(atRest ? bodies : vehicles).count(name))
            {
                // Lists the names that would have been accepted, in alphabetical order as the set
                // keeps them.
                std::string known;
                for (const std::string& v : atRest ? bodies : vehicles)
                    known += (known.empty() ? "" : ", ") + v;
                error = options.targetPath + ": measurements[" + std::to_string(i) + "]: no " +
                        (atRest ? "movable body" : "vehicle") + " \"" + name + "\" in scene " +
                        options.scene->id + " (there are: " + known + ")";
                return false;
            }
    }
    return true;
}

} // namespace

// Leaves method untouched when the text is not one of the three names.
bool ParseFitMethod(const std::string& text, FitMethod& method)
{
    if (text == "nelder-mead")
        method = FitMethod::NelderMead;
    else if (text == "bobyqa")
        method = FitMethod::Bobyqa;
    else if (text == "global")
        method = FitMethod::Global;
    else
        return false;
    return true;
}

// Axes carry only the path of their input, in the target's order. The values come separately with
// each point, and both Evaluator and BestRunInputs rely on this order.
SweepOptions FitRunOptions(const FitOptions& options)
{
    SweepOptions runOptions;
    runOptions.scene = options.scene;
    runOptions.until = options.until;
    runOptions.step = options.step;
    for (const FitInput& input : options.target.inputs)
    {
        SweepAxis axis;
        axis.name = input.path;
        runOptions.axes.push_back(axis);
    }
    return runOptions;
}

// Returns ExitUsage if the target, the scene or an output file cannot be used, ExitFailed if no
// run succeeded or the best misses a tolerance, and ExitDone otherwise.
int32_t RunFit(const FitOptions& options, const RunBatch& batch)
{
    std::string error;
    if (!CheckTarget(options, error))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        return ExitUsage;
    }
    InstallTerminationHandlers();
    // Gathered with their option names so that RefuseShared can compare all outputs, plots
    // included, before one is opened.
    std::vector<AtomicFile::Named> places = {{"--report", options.report}, {"--output", options.output}};
    for (const AtomicFile::Named& plot : PlotOutputs(options.plot, RunPlotNames))
        places.push_back(plot);
    // Opened before the search, so that a path that cannot be written ends the fit at once and not
    // after all its runs.
    AtomicFile report;
    AtomicFile output;
    if (!AtomicFile::RefuseShared(places, error) ||
        (!options.report.empty() && !report.Open(options.report, error)) ||
        (!options.output.empty() && !output.Open(options.output, error)))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        return ExitUsage;
    }

    // The search: the runs stop on a signal, and so does the fit, after its optimisers have ended.
    DeferTermination(true);
    Evaluator evaluator(options, batch);
    Search search(options, evaluator);
    std::vector<Evaluation> history;
    {
        // The block ends the bar's life before anything else is printed.
        ProgressBar bar(StandardOutputIsTerminal() && !options.quiet, "fit " + options.scene->id);
        history = search.Run(
            [&](int32_t count, double residual)
            {
                char detail[96];
                std::snprintf(detail, sizeof(detail), "%d/%d evaluations, best residual %.4g", count,
                              options.evaluations, residual);
                // The bar follows whichever limit is nearer: 50 of 200 evaluations is 0.25, but 30
                // of 60 seconds is 0.5, so it shows half.
                const double share =
                    options.seconds > 0.0 ? std::max(search.Seconds() / options.seconds, 0.0) : 0.0;
                bar.Update(std::min(1.0, std::max(static_cast<double>(count) / options.evaluations, share)),
                           detail);
            });
    }
    // Run has joined its threads by now, so the deferred signal can take effect.
    if (TerminationSignal() != 0)
        EndByTerminationSignal();
    const Evaluation* found = Best(history);
    if (!found)
    {
        DeferTermination(false);
        std::fprintf(stderr, "impactbench: fit: no run succeeded (%s)\n",
                     history.empty() ? "no evaluation" : history.front().error.c_str());
        return ExitFailed;
    }
    const Evaluation best = *found;
    const std::vector<Output> outputs = Outputs(options.target);
    // These runs come on top of the evaluation budget, at most two per input, and run as one
    // batch. A signal during them is handled just after.
    const std::vector<std::vector<double>> sensitivity = Sensitivity(options, evaluator, best, outputs);
    if (TerminationSignal() != 0)
        EndByTerminationSignal();
    DeferTermination(false);
    const bool within = best.Within(options.target);

    // The best run again, here: its report, tables and plots, and the proof that it is the run searched.
    BatchRun run(*options.scene, BestRunInputs(options, best.inputs));
    if (!run.Build(ModuleDirectory(), error))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        return ExitUsage;
    }
    run.Compute({});
    const RunAnalysis analysis = AnalyseRun(run);
    // The world's hash after the last step is compared with the one in the evaluation's line. A
    // difference gives only a message; the fit goes on with the run computed here.
    const std::string hash = HashText(DeterminismHash(*run.world, run.LastStep()));
    if (hash != best.line.value("hash", std::string()))
        std::fprintf(
            stderr,
            "impactbench: fit: the best run computed here (hash %s) differs from its evaluation (%s)\n",
            hash.c_str(), best.line.value("hash", std::string()).c_str());

    if (!options.quiet)
    {
        std::printf("fit %s to %s: %d runs (%d failed), %s, %.2f s\n", options.scene->id.c_str(),
                    options.targetPath.c_str(), evaluator.runs, evaluator.failed,
                    options.method == FitMethod::Global
                        ? "global search"
                        : (std::to_string(std::max(options.starts, 1)) + " starts").c_str(),
                    search.Seconds());
        PrintResult(options, best, outputs, sensitivity);
        std::printf("best run (hash %s):\n", hash.c_str());
        WriteRunSummary(std::cout, run, analysis);
        std::cout.flush();
    }
    // Goes into the open file's stream; the report takes its place only with CommitAll below, so
    // the error returns in between leave it uncommitted.
    if (report.IsOpen())
        report.Stream() << BuildReport(run, analysis).dump(2) << '\n';
    if (output.IsOpen())
        output.Stream() << ResultJson(options, best, within, evaluator.runs, outputs, sensitivity).dump(2)
                        << '\n';
    PlotFiles plots(options.plot);
    if (!options.plot.empty())
    {
        // Only measurements that are places in the plan can be drawn. They are put at height 0,
        // next to the computed ones.
        std::vector<PlanMark> marks;
        for (const FitMeasurement& m : options.target.measurements)
            if (m.kind == MeasurementKind::RestPosition || m.kind == MeasurementKind::ImpactPoint)
                marks.push_back({Vector3(m.value[0], m.value[1], 0.0), m.Label() + " (measured)",
                                 m.kind == MeasurementKind::ImpactPoint});
        // Taking an error code keeps this from throwing. A directory that already exists is not an
        // error.
        std::error_code failed;
        std::filesystem::create_directories(options.plot, failed);
        if (failed || !DrawRunPlots(plots, run, analysis, error, marks))
        {
            std::fprintf(stderr, "impactbench: --plot: %s\n",
                         failed ? failed.message().c_str() : error.c_str());
            return ExitUsage;
        }
    }
    // Report, result and plots are committed in one call, after all of them have been written.
    std::vector<AtomicFile*> files = plots.Files();
    files.insert(files.begin(), {&report, &output});
    if (!AtomicFile::CommitAll(files, error))
    {
        std::fprintf(stderr, "impactbench: %s\n", error.c_str());
        return ExitUsage;
    }
    // A miss is reported after the files are committed, so they are there for a look at the best
    // run even though the exit code says failed.
    if (!within)
    {
        // The worst miss is judged in tolerances: 0.3 m at a tolerance of 0.1 m (3) outweighs 5°
        // at 2° (2.5). A missing figure counts as 100. At least one measurement exists here, as an
        // empty target would have been within tolerance.
        size_t worst = 0;
        for (size_t i = 0; i < best.errors.size(); ++i)
            if (best.errors[i] / options.target.measurements[i].tolerance >
                best.errors[worst] / options.target.measurements[worst].tolerance)
                worst = i;
        const FitMeasurement& m = options.target.measurements[worst];
        std::fprintf(stderr,
                     "impactbench: no fit within tolerance: %s is off by %s %s (tolerance %s %s) in the best "
                     "of %d runs\n",
                     m.Label().c_str(),
                     best.computed[worst].found ? NumberText(best.errors[worst]).c_str() : "(no such figure)",
                     best.computed[worst].found ? m.Unit() : "", NumberText(m.tolerance).c_str(), m.Unit(),
                     evaluator.runs);
        return ExitFailed;
    }
    return ExitDone;
}
