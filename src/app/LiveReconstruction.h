#pragma once

#include "app/BodyNames.h"
#include "body/Body.h"
#include "sim/SimulationRunner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Car;
class Simulation;
struct BuiltScene;

/// A vehicle a reconstruction varies, with its present inputs.
struct VehicleRow
{
    std::string name;
    double speedKmh = 0.0;       ///< initial speed (km/h)
    double headingDegrees = 0.0; ///< initial heading, left of +x positive (degrees)
    double turnDegrees = 0.0;    ///< heading less the crash's own (degrees)
};

/// One collision event of a run as the analysis defines it (CollisionEvents.h), for a result list:
/// per side its delta-V, principal direction of force and energy-equivalent speed.
struct EventRow
{
    double start = 0.0; ///< (s)
    double end = 0.0;   ///< (s)
    std::string names[2];
    bool withWorld = false; ///< the second side is the ground and the fixed bodies: its figures are 0
    double deltaVKmh[2] = {0.0, 0.0}; ///< (km/h)
    /// Clockwise from the object's front (degrees); none where the object's delta-V and impulse are
    /// negligible.
    std::optional<double> pdofDegrees[2];
    double eesKmh[2] = {0.0, 0.0}; ///< (km/h)
};

/// A row's PDOF as the log and the result panel show it: "%.1f" degrees, "-" where it has none.
std::string PdofText(const std::optional<double>& degrees);

/// Live reconstruction of a crash world: a vehicle's initial speed or heading changed while the run is
/// shown. Each change puts the vehicle back at its built initial state, applies the inputs as a
/// headless run's --speed and --heading do (ApplyVehicleInputs) and recomputes from the start with the
/// world's selective recomputation on its runner thread (Simulation::Run): only what the vehicle
/// reaches is computed again, the rest is replayed from its record, and the result equals a fresh run
/// with those inputs bit for bit. When the recomputation ends (Poll), the run's collision events
/// become the results, one log line each.
///
/// The world must be in incremental mode and is not owned; the caller detaches before it goes.
class LiveReconstruction
{
public:
    static constexpr double MaxSpeedKmh = 1000.0; ///< a speed above this is refused (km/h)

    /// The vehicles of built that may change: with allVehicles every car, else the first moving one
    /// (FirstVehicle). label names the crash in the log lines ("karambo - test 9.3").
    void Attach(Simulation* world_, const BuiltScene& built, bool allVehicles, const std::string& label_);
    void Detach();

    const std::vector<VehicleRow>& Vehicles() const { return rows; }
    /// Index in Vehicles of the first vehicle moving at the start (the first one if none moves), the
    /// one the keys change; -1 without vehicles.
    int32_t FirstMoving() const { return firstMoving; }
    /// Vehicle index's initial speed becomes kmh (0 ... MaxSpeedKmh) and the run is recomputed. False,
    /// changing nothing and saying why in the log, for an index or speed out of range.
    bool SetVehicleSpeed(int32_t index, double kmh);
    /// Vehicle index's initial heading becomes degrees (its velocity turned with it) and the run is
    /// recomputed. False, changing nothing and saying why in the log, for a bad index or a heading
    /// that is not a finite number.
    bool SetVehicleHeading(int32_t index, double degrees);

    /// A recomputation is running on the world's runner thread.
    bool Recomputing() const;
    /// Some input was changed since Attach: the run shown is a recomputed one.
    bool Changed() const { return changed; }
    /// On the window thread, every tick: true once after a recomputation has ended; the results are
    /// then those of the new run and are in the log.
    bool Poll();
    /// The collision events of the run as recorded now.
    void ComputeResults();
    const std::vector<EventRow>& Results() const { return results; }
    /// The names of the world's bodies, as the run's report gives them.
    const BodyNaming& Naming() const { return naming; }

    /// Given to the runner: called on its thread at most every 300 ms and once at the end.
    SimulationRunner::ProgressFunction progress = nullptr;

private:
    struct Vehicle
    {
        Car* car = nullptr;        ///< not a counted reference: the world holds it
        BodyState built;           ///< its initial state as the crash built it
        double builtHeading = 0.0; ///< (degrees)
        bool speedSet = false;     ///< the speed was changed once: it is applied from then on
    };

    /// Rebuilds vehicle index's initial state from its row and starts the recomputation.
    void Recompute(int32_t index);
    void LogResults() const;

    Simulation* world = nullptr;
    BodyNaming naming;
    std::string label;
    std::vector<Vehicle> vehicles;
    std::vector<VehicleRow> rows;
    std::vector<EventRow> results;
    int32_t firstMoving = -1;
    bool changed = false;
    bool running = false; ///< a recomputation was started and Poll has not yet seen it end
};
