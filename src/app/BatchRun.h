#pragma once

#include "app/ScenarioFile.h"
#include "app/SceneCatalogue.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "sim/Simulation.h"
#include "view/Camera.h"

#include <cstdint>
#include <functional>
#include <string>

class Car;

/// What a headless run may change. Unset values keep the scene's own.
struct RunInputs
{
    double until = 0.0;      ///< end of the run (s); 0 keeps the world's end time
    double step = 0.0;       ///< time step (s); 0 keeps the world's
    bool setSpeed = false;   ///< the first vehicle's initial speed becomes speed
    double speed = 0.0;      ///< (km/h), along its initial direction of travel (its heading at rest)
    bool setHeading = false; ///< the first vehicle is turned by heading about z, its velocity with it
    double heading = 0.0;    ///< (degrees, positive to the left)
    /// Fields of a crash's scenario changed before it is built ("vehicles.truck.speed").
    std::vector<ScenarioSetting> settings{};
    int32_t threads = 0; ///< threads that compute each step; 0: one per processor
};

/// Turns the car's initial state by inputs.heading about z, its velocity with it, and then sets its
/// initial speed to inputs.speed, as far as the inputs say so; as a reconstruction varies them.
void ApplyVehicleInputs(Car& car, const RunInputs& inputs);

/// What tests 3 to 5 compute instead of a run: the collision query of their two meshes at the
/// starting poses.
struct CollisionQueryResult
{
    int32_t hits = 0;       ///< the count the window title shows
    int32_t firstHits = -1; ///< test 4: hits of the first query (A against B); -1 otherwise
    bool hasPoint = false;  ///< test 3 with hits: the impact point and normal below
    Vector3 point;          ///< (m)
    Vector3 normal;         ///< unit, towards A
};

/// One scene computed without a window: built by the window scene's builder, optionally with the
/// first vehicle's speed and heading changed, rewound to 0 and stepped to its end time on the calling
/// thread (test 6, which the window computes on the world's runner thread, gives the same states
/// that way).
class BatchRun
{
public:
    /// At most this many bytes of recorded body states (1 GiB): bounds what a long run or a tiny step
    /// may allocate.
    static constexpr double MaxStateBytes = 1024.0 * 1024.0 * 1024.0;

    /// At most this many steps, whatever they record: the records are counted in 32 bits.
    static constexpr double MaxSteps = 2.0e9;

    BatchRun(const SceneEntry& scene_, const RunInputs& inputs_) : scene(scene_), inputs(inputs_) {}

    /// Builds the scene and applies the inputs. False, with a message in error, when an input does not
    /// fit the scene or the run would record too much.
    bool Build(const std::wstring& moduleDir_, std::string& error);
    /// False, with a message in error, for an input that is not a finite number of its range.
    bool CheckInputs(std::string& error) const;
    /// False, with a message in error, for a run that would make no step, or so many that their
    /// records would not fit in memory.
    static bool CheckRunLength(const Simulation& world, std::string& error);
    /// Computes the run; progress (may be empty) receives the share done, 0 ... 1, after each step.
    /// Tests 3 to 5 load their meshes here: check dataError afterwards too.
    void Compute(const std::function<void(double)>& progress);

    /// The last recorded step (0 for a scene without a world).
    int32_t LastStep() const;
    /// World time of the last recorded step (s).
    double EndTime() const;
    /// Steps computed.
    int32_t StepsComputed() const { return LastStep(); }

    const SceneEntry& scene;
    RunInputs inputs;
    Ptr<Simulation> world; ///< null for tests 3 to 5
    Camera camera;         ///< where the window scene's camera starts
    BuiltScene built;
    Car* vehicle = nullptr;     ///< the first vehicle (the one the inputs change); null without cars
    CollisionQueryResult query; ///< tests 3 to 5
    double wallTime = 0.0;      ///< seconds Compute took
    std::wstring moduleDir;     ///< where the data files are named from
    /// The data files the scene needs and could not load, each with where it was looked for (empty
    /// when all loaded). Such a scene computes no run worth reporting.
    std::string dataError;
};
