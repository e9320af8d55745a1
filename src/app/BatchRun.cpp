/*
 * Runs one scene without a window. Build checks the inputs, makes the world, applies the overrides
 * and refuses a run whose records would grow too large; Compute then steps that world to its end
 * or, for a scene without one, makes a single collision query. Build has to succeed first, because
 * Compute takes a null world to mean a query scene and reads the moduleDir that Build stores. Data
 * files that fail to load do not make Build return false: they are listed in dataError.
 */
#include "app/BatchRun.h"

#include "app/CrashScenes.h"
#include "app/CutFacesBench.h"
#include "app/FaceHitBench.h"
#include "app/IntersectionBench.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Quaternion.h"
#include "vehicle/Car.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{

constexpr double KilometresPerHour = 1.0 / 3.6; ///< m/s per km/h

/// The heading of a body turned by these Euler angles, as a unit vector.
Vector3 HeadingOf(const Vector3& eulerAngles)
{
    // The local x axis is taken as forward, so its image under the rotation is the heading; a
    // pitched body gets one that leaves the ground plane.
    return QuatToMatrix3(QuatFromEuler(eulerAngles.x, eulerAngles.y, eulerAngles.z)) * Vector3(1.0, 0.0, 0.0);
}

Vector3 TurnedAboutZ(const Vector3& v, double angle)
{
    // A positive angle turns anticlockwise seen from above: (1, 0, z) turned by 90 degrees becomes
    // (0, 1, z).
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

/// A number for a message, whatever its size ("1e-300", "6e+302", "nan").
std::string Figure(double value)
{
    char text[32];
    // Six significant digits keep even the longest figure, such as "-1.23457e-308", well inside
    // the 32 characters.
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

} // namespace

// The turn comes before the speed, because setting the speed keeps whatever direction the velocity
// has by then.
void ApplyVehicleInputs(Car& car, const RunInputs& inputs)
{
    Vector3 velocity = car.GetVelocity();
    if (inputs.setHeading)
    {
        const double turn = inputs.heading * std::numbers::pi / 180.0;
        Vector3 rotation = car.GetRotation();
        rotation.z += turn;
        car.SetRotation(rotation);
        velocity = TurnedAboutZ(velocity, turn);
        // Roll and pitch follow the ground under the turned car.
        car.PlaceOnGround();
    }
    if (inputs.setSpeed)
    {
        const double speed = inputs.speed * KilometresPerHour;
        const double current = Length(velocity);
        // Scaling changes the length only: 36 km/h is 10 m/s, so a car moving at 20 m/s has its
        // velocity multiplied by 0.5. A car at rest has no direction to keep and takes its
        // heading, which also avoids dividing by zero. A negative speed reverses the direction.
        velocity = current > 0.0 ? velocity * (speed / current) : HeadingOf(car.GetRotation()) * speed;
    }
    car.SetVelocity(velocity);
    // This comes last, when rotation, placement and velocity all have their final values.
    car.InitialStateChanged();
}

// The checks form one chain, so the first bad input alone is reported. Speed and heading are
// looked at only when they are set, and both may be negative.
bool BatchRun::CheckInputs(std::string& error) const
{
    // 0 keeps the scene's value; anything else must be a finite positive number.
    if (!std::isfinite(inputs.until) || inputs.until < 0.0)
        error = "the end time " + Figure(inputs.until) + " s is not a positive number";
    else if (!std::isfinite(inputs.step) || inputs.step < 0.0)
        error = "the time step " + Figure(inputs.step) + " s is not a positive number";
    else if (inputs.setSpeed && !std::isfinite(inputs.speed))
        error = "the speed " + Figure(inputs.speed) + " km/h is not a number";
    else if (inputs.setHeading && !std::isfinite(inputs.heading))
        error = "the heading " + Figure(inputs.heading) + " degrees is not a number";
    else
        return true;
    return false;
}

bool BatchRun::CheckRunLength(const Simulation& world, std::string& error)
{
    const double endTime = world.endTime;
    const double step = world.timeStep;
    // An end time of 0 passes here and is refused below as a run without a step.
    if (!std::isfinite(step) || !(step > 0.0) || !std::isfinite(endTime) || !(endTime >= 0.0))
    {
        error =
            "the run cannot be made: end time " + Figure(endTime) + " s, time step " + Figure(step) + " s";
        return false;
    }
    // Only whole steps count: 1 s with a step of 0.3 s gives 3.
    const double steps = std::floor(endTime / step);
    if (!(steps >= 1.0))
    {
        error = "the run would make no step: its end time (" + Figure(endTime) +
                " s) is shorter than one time step (" + Figure(step) + " s)";
        return false;
    }
    // Every movable body records one state per step, and every wheel of a car one more.
    double bytesPerStep = 0.0;
    for (const Ptr<Body>& body : world.bodies)
    {
        if (!body || body->Is(BodyFlags::Fixed))
            continue;
        bytesPerStep += sizeof(BodyState);
        // Two wheels are counted per axle, so a car with 2 axles adds 4 wheel states per step.
        if (const Car* car = dynamic_cast<const Car*>(body.get()))
            bytesPerStep += 2.0 * car->AxleCount() * sizeof(WheelState);
    }
    // The state at time 0 is counted as well, so 3 steps make 4 records.
    const double bytes = (steps + 1.0) * bytesPerStep;
    // A tiny step can make the quotient infinite. Without movable bodies bytes is then infinity
    // times zero, a NaN that compares false, so it is the separate test of the step count that
    // refuses such a run.
    if (bytes > MaxStateBytes || !(steps < MaxSteps))
    {
        // The 1024 MiB in this text is written out by hand and has to follow any change of
        // MaxStateBytes.
        error = "the run would record " + Figure(bytes / (1024.0 * 1024.0)) + " MiB of states in " +
                Figure(steps) + " steps; at most 1024 MiB and " + Figure(MaxSteps) +
                " steps: use a shorter --until or a longer --step";
        return false;
    }
    return true;
}

bool BatchRun::Build(const std::wstring& moduleDir_, std::string& error)
{
    // Stored before the early return for scenes without a world, since their benches load meshes
    // from it in Compute.
    moduleDir = moduleDir_;
    if (!CheckInputs(error))
        return false;
    if (!scene.hasWorld)
    {
        // Inputs that would have no effect are refused rather than ignored; the thread count alone
        // is let through.
        if (inputs.setSpeed || inputs.setHeading || inputs.until > 0.0 || inputs.step > 0.0 ||
            !inputs.settings.empty())
        {
            error = "scene " + scene.id +
                    " has no world to run: it takes no --until, --step, --speed, --heading or --set";
            return false;
        }
        return true;
    }
    world = new Simulation;
    {
        // The check lives only while the scene is built, and its messages are copied to dataError
        // before it goes out of scope.
        DataFileCheck check;
        if (!inputs.settings.empty())
        {
            if (!scene.IsCrash())
            {
                error = "--set is for the crash scenes 9.1 ... 9.19 and scenario files";
                world = nullptr;
                return false;
            }
            // The settings change a local copy, so the scene entry keeps its scenario as it was.
            Scenario scenario = scene.scenario ? *scene.scenario : CrashScenario(scene.subScene);
            if (!ApplyScenarioSettings(scenario, inputs.settings, ToUtf8(moduleDir), error, !scene.scenario))
            {
                world = nullptr;
                return false;
            }
            BuildScenarioScene(scenario, *world, &camera, moduleDir, built);
            // The built-in crashes keep the names their meshes and roles give, as without --set.
            if (!scene.scenario)
                built.naming.given.clear();
        }
        else
            BuildScene(scene, *world, &camera, moduleDir, built);
        dataError = check.Messages();
    }
    vehicle = FirstVehicle(built);
    if ((inputs.setSpeed || inputs.setHeading) && !scene.IsCrash())
    {
        error = "--speed and --heading are for the crash scenes 9.1 ... 9.19";
        return false;
    }
    if ((inputs.setSpeed || inputs.setHeading) && !vehicle)
    {
        error = "scene " + scene.id + " has no vehicle to change";
        return false;
    }
    if (vehicle && (inputs.setSpeed || inputs.setHeading))
        ApplyVehicleInputs(*vehicle, inputs);
    // Both overrides are set before CheckRunLength, which has to judge the times that will really
    // be run.
    if (inputs.until > 0.0)
        world->endTime = inputs.until;
    if (inputs.step > 0.0)
        world->timeStep = inputs.step;
    world->threadCount = inputs.threads > 0 ? inputs.threads : WorkerPool::ProcessorCount();

    if (!CheckRunLength(*world, error))
    {
        world = nullptr;
        return false;
    }
    return true;
}

void BatchRun::Compute(const std::function<void(double)>& progress)
{
    const auto start = std::chrono::steady_clock::now();
    if (!world)
    {
        // The collision benches compute their query when their meshes are made.
        DataFileCheck check;
        switch (scene.test)
        {
        case 3:
        {
            FaceHitBench bench;
            bench.Create(moduleDir);
            // The results are copied out before Release. Point and normal are marked as usable
            // only when there was a hit.
            query.hits = bench.count;
            query.hasPoint = bench.count > 0;
            query.point = bench.impactPoint;
            query.normal = bench.impactNormal;
            bench.Release();
            break;
        }
        case 4:
        {
            IntersectionBench bench;
            bench.Create(moduleDir);
            query.hits = bench.count;
            query.firstHits = bench.firstCount;
            bench.Release();
            break;
        }
        case 5:
        {
            CutFacesBench bench;
            bench.Create(moduleDir);
            query.hits = bench.count;
            bench.Release();
            break;
        }
        default:
            break;
        }
        // For these scenes Build returned before loading anything, so no earlier message is
        // overwritten.
        dataError = check.Messages();
    }
    else
    {
        // As the window scenes start their runs: rewind to 0, then step to the end time.
        world->Rewind(0.0);
        // stepCount includes the record at time 0, so the last index is one less. If last is 0 the
        // loop is not entered, and the division by last in the progress call is never reached.
        const int32_t last = world->stepCount - 1;
        while (world->stepIndex < last)
        {
            world->Step();
            if (progress)
                progress(static_cast<double>(world->stepIndex) / last);
        }
    }
    wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int32_t BatchRun::LastStep() const
{
    return world ? world->stepIndex : 0;
}

double BatchRun::EndTime() const
{
    return world ? world->time : 0.0;
}
