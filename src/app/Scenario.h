#pragma once

#include "foundation/Vector3.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Body;
class Camera;
class Car;
class MultiBody;
class Simulation;

/// A crash set up as data: the world mesh and its coefficients, the vehicles with their parameters,
/// initial states and controls, free bodies, pedestrians, the run's time step and end time and where
/// the camera looks. The built-in crash reconstructions are scenarios of this kind, and a scenario
/// file (ScenarioFile.h) reads and writes one, so that a built-in crash and its exported file build the
/// same world through BuildScenario.
///
/// Units: lengths in m, masses in kg, speeds in km/h, velocities in m/s, angles in degrees, times in s.
/// An unset optional keeps what the engine (or the vehicle's type) gives.

struct ScenarioWorld
{
    std::string mesh;                   ///< world mesh file, e.g. "data/mesh/world4.kbx"
    std::optional<double> friction;     ///< ground friction of the ground plane and fixed bodies
    std::optional<double> restitution;  ///< restitution between movable bodies and on the ground
    std::optional<double> poleFriction; ///< friction of the mesh's "pole" parts, read by the wheels
    std::optional<double> gravity;      ///< (m/s²), along −z
};

/// Axle k of a vehicle (the k-th entry, front first). Unset values keep the type's.
struct ScenarioAxle
{
    std::optional<double>
        position; ///< axle 1: x ahead of the origin; later axles: distance behind the one before (m)
    std::optional<double> track;       ///< distance between the axle's two wheels (m)
    std::optional<double> wheelRadius; ///< (m); set together with tyreWidth
    std::optional<double> tyreWidth;   ///< (m)
};

/// Where a trailer hangs on its leader (m): the trailer's coupling point x and y in its own frame, the
/// coupling's height above the ground, its distance behind the leader's rear end and its y there.
struct ScenarioCoupling
{
    double x = 0.0;
    double leaderOffset = 0.0;
    double height = 0.0;
    double y = 0.0;
    double leaderY = 0.0;
};

struct ScenarioVehicle
{
    std::string name;            ///< unique among the scenario's objects; letters, digits, '_' and '-'
    std::string mesh;            ///< mesh file scaled to the vehicle's size
    std::optional<int32_t> type; ///< VehicleType 0 ... 6 (0 when only suspension is given)
    std::optional<int32_t>
        suspension;              ///< SuspensionSetting 0 ... 3, 4 acting as 2 (2 when only type is given)
    std::optional<double> mass;  ///< (kg)
    std::optional<Vector3> size; ///< length, width, height (m)
    std::optional<double> frontOverhang;   ///< first axle to the front end (m)
    std::optional<double> groundClearance; ///< underside above the ground (m)
    std::optional<double> centreHeight;    ///< origin above the ground at nominal ride height (m)
    std::optional<int32_t> axleCount;      ///< 0 ... 30
    std::vector<ScenarioAxle> axles;
    std::optional<ScenarioCoupling> coupling;
    Vector3 position;                 ///< initial position (m)
    double roll = 0.0;                ///< (degrees)
    double pitch = 0.0;               ///< (degrees)
    double yaw = 0.0;                 ///< heading, left of +x positive (degrees)
    std::optional<double> speed;      ///< (km/h) along direction, else along the heading
    std::optional<Vector3> direction; ///< direction of travel, world axes (any length but zero)
    std::optional<Vector3> velocity;  ///< (m/s), in place of speed and direction
    bool placeOnGround = true;        ///< rest the initial state on the ground
    std::optional<double> brake;      ///< brake slip, 0 rolls freely ... 1 locked
    std::optional<double> steering;   ///< steering angle (degrees, positive left)
    std::optional<bool> antiLock;
    bool crashBody = false; ///< meets other crash bodies through the impact pass instead of contacts
    std::optional<double> groundFriction;    ///< the vehicle's own friction against the ground
    std::optional<double> groundRestitution; ///< the vehicle's own restitution against the ground
    std::string leader;                      ///< name of the vehicle that tows this one; empty: none
};

/// A rigid body that is not a vehicle: a box of the given size, or a mesh with the inertia of a box of
/// the mesh's size.
struct ScenarioBody
{
    std::string name;
    std::optional<Vector3> box;             ///< edge lengths (m); or
    std::string mesh;                       ///< a mesh file
    double mass = 0.0;                      ///< (kg)
    std::optional<Vector3> position;        ///< (m)
    std::optional<Vector3> rotation;        ///< roll, pitch, yaw (degrees)
    std::optional<Vector3> velocity;        ///< (m/s)
    std::optional<Vector3> angularVelocity; ///< (degrees/s)
    bool placeOnGround = true;
    bool crashBody = false;
    bool fixed = false; ///< does not move
};

struct ScenarioPedestrian
{
    std::string name;
    std::string definition = "data/multibody/pedestrian.def"; ///< multibody definition file
    std::optional<Vector3> position;                          ///< (m); unset: where the file puts it
    std::optional<double> yaw;                                ///< (degrees)
};

struct Scenario
{
    std::string title; ///< what it sets up, one line
    ScenarioWorld world;
    std::vector<ScenarioVehicle> vehicles;
    std::vector<ScenarioBody> bodies;
    std::vector<ScenarioPedestrian> pedestrians;
    std::optional<double> timeStep; ///< (s)
    std::optional<double> endTime;  ///< (s)
    std::string
        follow; ///< the object the camera follows (a pedestrian: its first part); empty: the first vehicle
    std::optional<Vector3> eye; ///< the camera's eye point (m)
    /// Where relative file names are looked up first: the scenario file's folder (ending with '/');
    /// empty for a built-in scenario. The program's data folder comes after it.
    std::string folder;
};

/// What a built scenario holds.
struct ScenarioContent
{
    Body* ground = nullptr;
    std::vector<Car*> cars; ///< in the scenario's order
    std::vector<Body*> bodies;
    std::vector<MultiBody*> pedestrians;
    int32_t followIndex = 1;                   ///< index into the world's bodies of the followed body
    std::map<const Body*, std::string> meshes; ///< mesh base name ("car009") of the ground and every body
    std::map<const Body*, std::string> names;  ///< the scenario's name of every vehicle, body and figure
};

/// A text from the scenario as an error message shows it: in double quotes, control characters and
/// quotes escaped, invalid UTF-8 replaced, cut short, so that the message stays one line.
std::string QuotedText(const std::string& text);

/// Degrees to radians, as every angle of a scenario is converted.
double ScenarioRadians(double degrees);
/// The degree value whose ScenarioRadians is exactly radians where one exists, so that an angle a
/// builder knows in radians is kept bit for bit through a scenario.
double ScenarioDegrees(double radians);

/// The file a scenario's name stands for: an absolute name as it is; else in the scenario's folder if
/// it is there, else in the program's data folder (dataRoot, ending with '/'). Backslashes count as
/// separators. Only a regular file counts. When the result is empty, ScenarioFileProblem says why, for
/// an error line: the first place that holds something other than a regular file (a folder, a FIFO),
/// or else every place it was looked for.
std::string ResolveScenarioFile(const std::string& name, const std::string& folder,
                                const std::string& dataRoot);
std::string ScenarioFileProblem(const std::string& name, const std::string& folder,
                                const std::string& dataRoot);

/// Checks what the engine cannot take: a mass or a size that is not above 0, a number that is not
/// finite or past the generous bound of its kind (docs/scenario.md), a name used twice, a leader that is
/// missing, the vehicle itself or closes a loop, a follow name that names nothing. False with "path: reason"
/// in error.
bool CheckScenario(const Scenario& scenario, std::string& error);

/// What the reports of a built-in crash call each of the scenario's objects (its mesh and role:
/// "car009", "car008 (trailer of car005)", "body 3"), by the scenario's name, found by building the
/// scenario in a world of its own.
std::map<std::string, std::string> ScenarioMeshNames(const Scenario& scenario, const std::string& dataRoot);

/// Fills an empty world with the scenario: the world mesh (first body), the vehicles in their order,
/// couplings, free bodies, pedestrians, then the world's coefficients. A file that cannot be read
/// leaves its body without a surface (and is in the log). With a camera, it is reset and its eye put at
/// the scenario's eye point. The caller rewinds the world before stepping it.
ScenarioContent BuildScenario(Simulation& world, Camera* camera, const Scenario& scenario,
                              const std::string& dataRoot);
