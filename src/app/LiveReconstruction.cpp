/*
 * Keeps an editable row of inputs beside the saved starting state of each attached vehicle, and
 * turns every accepted edit into a new run of the world. Attach fills two parallel lists, so one
 * index addresses both the row and the vehicle. The setters check and store an input, then
 * Recompute stops the runner, rewrites the vehicle's first record and starts the run. Poll notices
 * the end of that run through the runner's done event, then rebuilds and logs the event rows.
 * World data is read and rewritten under the world's lock, with the runner stopped before the
 * rewrite.
 */
#include "app/LiveReconstruction.h"

#include "app/BatchRun.h"
#include "app/CollisionEvents.h"
#include "app/Scenario.h"
#include "app/SceneCatalogue.h"
#include "foundation/Log.h"
#include "platform/Event.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace
{

// 10 m/s is shown as 36 km/h.
constexpr double KmhPerMetrePerSecond = 3.6;

} // namespace

void LiveReconstruction::Attach(Simulation* world_, const BuiltScene& built, bool allVehicles,
                                const std::string& label_)
{
    Detach();
    world = world_;
    naming = built.naming;
    label = label_;
    std::vector<Car*> cars;
    Car* first = FirstVehicle(built);
    if (allVehicles)
        cars = built.cars;
    else if (first)
        cars.push_back(first);
    for (Car* car : cars)
    {
        // Without a first record there is no starting state to save or restore. Skipped cars get
        // no row, so an index here can differ from the one in built.cars.
        if (!car || car->history.count == 0)
            continue;
        // Taken before the push, the size is the index this car is about to get: 0 if every car
        // before it was skipped.
        if (car == first)
            firstMoving = static_cast<int32_t>(vehicles.size());
        Vehicle vehicle;
        vehicle.car = car;
        vehicle.built = car->history[0];
        vehicle.builtHeading = ScenarioDegrees(car->GetRotation().z);
        vehicles.push_back(vehicle);
        rows.push_back({BodyName(*car, naming), Length(car->GetVelocity()) * KmhPerMetrePerSecond,
                        vehicle.builtHeading, 0.0});
    }
}

// Empties both lists, so the setters' range checks refuse every index until the next Attach.
void LiveReconstruction::Detach()
{
    world = nullptr;
    naming = {};
    vehicles.clear();
    rows.clear();
    results.clear();
    firstMoving = -1;
    changed = false;
    running = false;
}

bool LiveReconstruction::SetVehicleSpeed(int32_t index, double kmh)
{
    if (index < 0 || index >= static_cast<int32_t>(rows.size()))
    {
        LogPrintf(L"%s: no vehicle %d to change", label.c_str(), index + 1);
        return false;
    }
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(kmh >= 0.0 && kmh <= MaxSpeedKmh))
    {
        LogPrintf(L"%s: a speed of %g km/h is refused (0 ... %g)", label.c_str(), kmh, MaxSpeedKmh);
        return false;
    }
    rows[index].speedKmh = kmh;
    vehicles[index].speedSet = true;
    Recompute(index);
    return true;
}

bool LiveReconstruction::SetVehicleHeading(int32_t index, double degrees)
{
    if (index < 0 || index >= static_cast<int32_t>(rows.size()))
    {
        LogPrintf(L"%s: no vehicle %d to change", label.c_str(), index + 1);
        return false;
    }
    if (!std::isfinite(degrees))
    {
        LogPrintf(L"%s: a heading of %g degrees is refused", label.c_str(), degrees);
        return false;
    }
    rows[index].headingDegrees = degrees;
    // Measured from the built heading, not the previous one, because Recompute starts from the
    // built state: built at 90, a request for 120 and then 100 gives turns of 30 and then 10. The
    // difference is not wrapped to a full circle.
    rows[index].turnDegrees = degrees - vehicles[index].builtHeading;
    Recompute(index);
    return true;
}

void LiveReconstruction::Recompute(int32_t index)
{
    if (!world)
        return;
    Vehicle& vehicle = vehicles[index];
    const VehicleRow& row = rows[index];
    // Stopped first: the initial record is the runner's while it steps.
    world->runner.Stop();
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        // From the crash's own start each time, so that the inputs give what a fresh run gives.
        vehicle.car->history[0] = vehicle.built;
        RunInputs inputs;
        inputs.setHeading = row.turnDegrees != 0.0;
        inputs.heading = row.turnDegrees;
        // Until a speed has been set, a heading change leaves the built speed alone instead of
        // passing it through km/h and back.
        inputs.setSpeed = vehicle.speedSet;
        inputs.speed = row.speedKmh;
        ApplyVehicleInputs(*vehicle.car, inputs);
    }
    LogPrintf(L"%s: %s at %.1f km/h, heading %.1f degrees: recomputing", label.c_str(), row.name.c_str(),
              row.speedKmh, row.headingDegrees);
    changed = true;
    running = true;
    world->Run(progress, 0.0, vehicle.car);
}

bool LiveReconstruction::Recomputing() const
{
    // A missing world or done event counts as not recomputing, so Poll then treats a started run
    // as ended.
    return running && world && world->runner.doneEvent && !world->runner.doneEvent->IsSet();
}

bool LiveReconstruction::Poll()
{
    if (!running || Recomputing())
        return false;
    // Cleared before the results are built, so each ended run is reported once. A change made
    // during a run leaves the flag set, and Poll waits for the restarted one.
    running = false;
    ComputeResults();
    LogResults();
    return true;
}

void LiveReconstruction::ComputeResults()
{
    results.clear();
    if (!world)
        return;
    const std::lock_guard<WorldLock> guard(world->lock);
    const std::vector<RunObject> objects = RunObjects(*world, naming);
    for (const CollisionEvent& event : FindCollisionEvents(*world, objects, world->stepIndex))
    {
        EventRow row;
        row.start = event.start;
        row.end = event.end;
        // Object 0 stands for the ground and fixed bodies; only the second side is tested for it.
        row.withWorld = event.sides[1].object == 0;
        for (int32_t side = 0; side < 2; ++side)
        {
            const EventSide& figures = event.sides[side];
            row.names[side] = objects[figures.object].name;
            row.deltaVKmh[side] = Length(figures.deltaV) * KmhPerMetrePerSecond;
            // Left empty without a direction, which PdofText prints as a dash rather than as 0
            // degrees.
            if (figures.pdof)
                row.pdofDegrees[side] = figures.pdof->degrees;
            row.eesKmh[side] = figures.ees * KmhPerMetrePerSecond;
        }
        results.push_back(row);
    }
}

std::string PdofText(const std::optional<double>& degrees)
{
    if (!degrees)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", *degrees);
    return text;
}

void LiveReconstruction::LogResults() const
{
    LogPrintf(L"%s: recomputed, %d events", label.c_str(), static_cast<int32_t>(results.size()));
    for (const EventRow& row : results)
    {
        // The second side's figures are left out against the world, where they carry no
        // information.
        if (row.withWorld)
            LogPrintf(
                L"%s: event %.3f ... %.3f s, %s / %s: delta-V %.2f km/h, PDOF %s degrees, EES %.2f km/h",
                label.c_str(), row.start, row.end, row.names[0].c_str(), row.names[1].c_str(),
                row.deltaVKmh[0], PdofText(row.pdofDegrees[0]).c_str(), row.eesKmh[0]);
        else
            LogPrintf(L"%s: event %.3f ... %.3f s, %s / %s: delta-V %.2f / %.2f km/h, PDOF %s / %s degrees, "
                      L"EES %.2f / %.2f km/h",
                      label.c_str(), row.start, row.end, row.names[0].c_str(), row.names[1].c_str(),
                      row.deltaVKmh[0], row.deltaVKmh[1], PdofText(row.pdofDegrees[0]).c_str(),
                      PdofText(row.pdofDegrees[1]).c_str(), row.eesKmh[0], row.eesKmh[1]);
    }
}
