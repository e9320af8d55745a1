/*
 * Checks a scenario description and builds it into a simulation. CheckScenario walks the
 * description without opening files or touching a world, and its Checker keeps the first fault as
 * a path and an expectation. BuildScenario relies on the limits and name rules checked there and
 * works in a fixed order: gravity, ground, vehicles, couplings, bodies, pedestrians, then the
 * world's other settings. Angles arrive in degrees and a vehicle's speed in km/h, and both are
 * converted on the way to the engine's setters. Relative file names are looked up in the
 * scenario's folder first and then under the data root.
 */
#include "app/Scenario.h"

#include "app/BodyNames.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "foundation/Math.h"
#include "geometry/Generators.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"
#include "view/Camera.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr double MeshMinSize = 0.5;  ///< (m)
constexpr int32_t MeshLeafSize = 10; ///< faces
constexpr double KilometresPerHourInMetresPerSecond = 3.6;

// Makes both spellings of a path alike, so that the tests for a leading '/' work on names written
// with backslashes too.
std::string Slashed(const std::string& name)
{
    std::string path = name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool IsFile(const std::string& path)
{
    std::error_code code;
    return std::filesystem::is_regular_file(path, code);
}

Vector3 Radians(const Vector3& degrees)
{
    return {ScenarioRadians(degrees.x), ScenarioRadians(degrees.y), ScenarioRadians(degrees.z)};
}

/// The initial velocity (m/s) the vehicle's fields give: the velocity, or speed along direction, or
/// speed along the heading of a body turned by eulerAngles (rad).
Vector3 InitialVelocity(const ScenarioVehicle& vehicle, const Vector3& eulerAngles)
{
    // Velocity is taken first and any speed ignored, which is why CheckVehicle refuses the two
    // together.
    if (vehicle.velocity)
        return *vehicle.velocity;
    // Without a speed the vehicle starts at rest, even if a direction is given.
    if (!vehicle.speed)
        return {};
    const double speed = *vehicle.speed / KilometresPerHourInMetresPerSecond;
    if (vehicle.direction)
    {
        // Dividing by the length makes the direction's size irrelevant: 36 km/h along (3, 4, 0) is
        // 10 m/s over a length of 5, so a factor of 2 and a velocity of (6, 8, 0). A zero
        // direction gives rest instead of a division by zero.
        const double length = Length(*vehicle.direction);
        return length > 0.0 ? *vehicle.direction * (speed / length) : Vector3();
    }
    // The speed is laid along the body's own x axis and the rotation carries it to where the body
    // faces, roll and pitch included.
    return QuatToMatrix3(QuatFromEuler(eulerAngles.x, eulerAngles.y, eulerAngles.z)) *
           Vector3(speed, 0.0, 0.0);
}

/// Surface of a mesh named by the scenario, loaded with the crash scenes' node sizes.
void SetMesh(Body& body, const std::string& name, const Scenario& scenario, const std::string& dataRoot)
{
    if (name.empty())
        return;
    std::string path = ResolveScenarioFile(name, scenario.folder, dataRoot);
    if (path.empty()) // missing: opened by the name beside the program, so that the log names it
        path = dataRoot + Slashed(name);
    body.SetSurface(FromUtf8(path).c_str(), MeshMinSize, MeshLeafSize);
}

// A field absent from the scenario calls no setter, so the car keeps what its type or the engine
// gave it. Returns null when the world hands out no car; BuildScenario keeps that null in its
// list.
Car* BuildVehicle(Simulation& world, const ScenarioVehicle& vehicle, const Scenario& scenario,
                  const std::string& dataRoot)
{
    Car* car = world.AddCar();
    if (!car)
        return nullptr;
    // The type resets every other parameter, so it comes first; every later setter recomputes the
    // mass model, wheel loads and mesh placement from the parameters so far.
    if (vehicle.type || vehicle.suspension)
        car->SetType(vehicle.type.value_or(PassengerCar), vehicle.suspension.value_or(Medium));
    if (vehicle.mass)
        car->SetMass(*vehicle.mass);
    if (vehicle.size)
        car->SetSize(*vehicle.size);
    if (vehicle.frontOverhang)
        car->SetFrontOverhang(*vehicle.frontOverhang);
    if (vehicle.axleCount)
        car->SetAxleCount(*vehicle.axleCount);
    // Entry 0 describes axle 1, because the car numbers its axles from 1. The axle count is set
    // before this loop, and CheckVehicle keeps the list from running past it.
    for (size_t i = 0; i < vehicle.axles.size(); ++i)
    {
        const ScenarioAxle& axle = vehicle.axles[i];
        const int32_t k = static_cast<int32_t>(i) + 1;
        if (axle.position)
            car->SetAxlePosition(k, *axle.position);
        // SetWheelSize takes both measures at once, so when just one is given the other becomes
        // 0.31 m or 0.17 m, whatever the type had set.
        if (axle.wheelRadius || axle.tyreWidth)
            car->SetWheelSize(k, axle.wheelRadius.value_or(0.31), axle.tyreWidth.value_or(0.17));
        if (axle.track)
            car->SetAxleTrack(k, *axle.track);
    }
    if (vehicle.centreHeight)
        car->SetCenterHeight(*vehicle.centreHeight);
    if (vehicle.groundClearance)
        car->SetGroundClearance(*vehicle.groundClearance);
    if (vehicle.coupling)
    {
        const ScenarioCoupling& c = *vehicle.coupling;
        car->SetCoupling(c.x, c.leaderOffset, c.height, c.y, c.leaderY);
    }
    SetMesh(*car, vehicle.mesh, scenario, dataRoot);

    // The same radians turn the car and its velocity, so a speed without a direction points where
    // the car faces.
    const Vector3 eulerAngles = {ScenarioRadians(vehicle.roll), ScenarioRadians(vehicle.pitch),
                                 ScenarioRadians(vehicle.yaw)};
    car->SetPosition(vehicle.position);
    car->SetRotation(eulerAngles);
    car->SetVelocity(InitialVelocity(vehicle, eulerAngles));
    // Comes after the pose is set, so that it works on the final position and rotation.
    if (vehicle.placeOnGround)
        car->PlaceOnGround();
    if (vehicle.brake)
        car->SetBrake(*vehicle.brake);
    if (vehicle.steering)
        car->SetSteering(ScenarioRadians(*vehicle.steering));
    if (vehicle.antiLock)
        car->SetAntiLock(*vehicle.antiLock);
    // An assignment, not a single bit cleared: whatever flags the new car came with are dropped.
    if (vehicle.crashBody)
        car->flags = BodyFlags::None;
    if (vehicle.groundFriction)
        car->groundFriction = *vehicle.groundFriction;
    if (vehicle.groundRestitution)
        car->groundRestitution = *vehicle.groundRestitution;
    return car;
}

Body* BuildBody(Simulation& world, const ScenarioBody& item, const Scenario& scenario,
                const std::string& dataRoot)
{
    Body* body = world.AddBody();
    if (!body)
        return nullptr;
    Vector3 size;
    // CheckBody lets exactly one of box and mesh through. Both branches must leave the outer
    // dimensions in size, which SetBox takes below.
    if (item.box)
    {
        size = *item.box;
        const Ptr<Surface> box = CreateBoxSurface(size.x, size.y, size.z, 1, 1, 1, true);
        body->SetSurface(box.get(), MeshMinSize, MeshLeafSize);
    }
    else
    {
        SetMesh(*body, item.mesh, scenario, dataRoot);
        // Read after SetMesh, because the bounding box comes from the loaded surface.
        size = body->GetBoundingBox().size;
    }
    body->SetBox(item.mass, size.x, size.y, size.z);
    if (item.position)
        body->SetPosition(*item.position);
    if (item.rotation)
        body->SetRotation(Radians(*item.rotation));
    if (item.velocity)
        body->SetVelocity(*item.velocity);
    if (item.angularVelocity)
        body->SetAngularVelocity(Radians(*item.angularVelocity));
    // Fixed wins when a body is also marked as a crash body. With neither, the flags stay as
    // AddBody left them.
    if (item.fixed)
        body->flags = BodyFlags::Fixed;
    else if (item.crashBody)
        body->flags = BodyFlags::None;
    if (item.placeOnGround)
        body->PlaceOnGround();
    return body;
}

MultiBody* BuildPedestrian(Simulation& world, const ScenarioPedestrian& item, const Scenario& scenario,
                           const std::string& dataRoot)
{
    MultiBody* pedestrian = world.AddMultiBody();
    if (!pedestrian)
        return nullptr;
    // A name that cannot be resolved still goes to SetDefinition, as a path under the data root,
    // just as SetMesh does with meshes.
    std::string path = ResolveScenarioFile(item.definition, scenario.folder, dataRoot);
    if (path.empty())
        path = dataRoot + Slashed(item.definition);
    pedestrian->SetDefinition(FromUtf8(path).c_str());
    if (item.position)
        pedestrian->SetPosition(*item.position);
    if (item.yaw)
        pedestrian->SetRotation({0.0, 0.0, ScenarioRadians(*item.yaw)});
    return pedestrian;
}

// Compares addresses, not names, and returns -1 for a body that does not stand in the world's list
// itself.
int32_t IndexOf(const Simulation& world, const Body* body)
{
    for (int32_t i = 0; i < world.bodies.count; ++i)
        if (world.bodies[i].get() == body)
            return i;
    return -1;
}

// --- checks ---------------------------------------------------------------------------------------

struct Checker
{
    // Empty until the first failure. Later ones do not replace it, so the user reads the earliest
    // fault.
    std::string error;

    // Returns false so that a check can be written as a condition followed by || Fail. A mass of
    // -5 in the first vehicle gives "vehicles[0].mass: expected a number above 0 (kg)".
    bool Fail(const std::string& path, const std::string& what)
    {
        if (error.empty())
            error = path + ": " + what;
        return false;
    }
    bool Finite(const std::string& path, double value)
    {
        return std::isfinite(value) || Fail(path, "expected a finite number");
    }
    bool Finite(const std::string& path, const Vector3& v)
    {
        return Finite(path, v.x) && Finite(path, v.y) && Finite(path, v.z);
    }
    // The finite test is needed beside the comparison, because infinity is above 0 too.
    bool Positive(const std::string& path, double value, const char* unit)
    {
        return (std::isfinite(value) && value > 0.0) ||
               Fail(path, std::string("expected a number above 0 (") + unit + ")");
    }
    bool Positive(const std::string& path, const Vector3& v)
    {
        return (Positive(path, v.x, "m") && Positive(path, v.y, "m") && Positive(path, v.z, "m"));
    }
    // Both ends belong to the range, so a value that must not be 0 needs Positive as well.
    bool Within(const std::string& path, double value, double low, double high, const char* what)
    {
        return (std::isfinite(value) && value >= low && value <= high) ||
               Fail(path, std::string("expected ") + what);
    }
    // An absent value passes, since the build then leaves the setting alone.
    template <typename T> bool Optional(const std::optional<T>& value, const std::string& path)
    {
        return !value || Finite(path, *value);
    }
    // A negative friction pushes a body along its motion and a restitution above 1 adds energy at
    // every bounce: the engine would compute nonsense from either.
    bool Friction(const std::optional<double>& value, const std::string& path)
    {
        return !value || Within(path, *value, 0.0, MaxFriction, "a friction coefficient 0 ... 100");
    }
    bool Restitution(const std::optional<double>& value, const std::string& path)
    {
        return !value || Within(path, *value, 0.0, 1.0, "a restitution 0 ... 1");
    }
    // Also written out in Friction's message, so the two must change together.
    static constexpr double MaxFriction = 100.0;

    // Generous bounds past which a value is a typo or an overflow, not a crash: a 1e300 m car falls
    // through the ground and a 1e300 degrees/s spin throws a body out of the world.
    static constexpr double MaxLength = 100.0;          ///< (m) sizes, heights, axles, wheels, couplings
    static constexpr double MaxCoordinate = 1.0e6;      ///< (m) positions and the eye point
    static constexpr double MaxMass = 1.0e6;            ///< (kg)
    // Velocity vectors are in m/s and are compared with this divided by 3.6, about 2777.8. The
    // messages repeat this limit and its neighbours as text, so a new limit needs a new message.
    static constexpr double MaxSpeed = 1.0e4;           ///< (km/h) speeds and velocities alike
    static constexpr double MaxAngularVelocity = 1.0e5; ///< (degrees/s)
    static constexpr double MaxAngle = 3600.0; ///< (degrees) poses, headings, steering (turned whole)

    // Bounds from above only: -500 would pass a limit of 100, so callers hand in an absolute
    // value, a magnitude or a number already known to be positive.
    bool AtMost(const std::string& path, double size, double limit, const std::string& what)
    {
        return (std::isfinite(size) && size <= limit) || Fail(path, "expected " + what);
    }
    /// A length that may be negative (an offset): its size is bounded.
    bool Length(const std::string& path, double value)
    {
        return AtMost(path, std::fabs(value), MaxLength, "a length of at most 100 m");
    }
    /// A length above 0 and at most MaxLength.
    bool Size(const std::string& path, double value, const char* unit = "m")
    {
        // Positive runs first, so -2 is reported as not above 0 and 150 as longer than 100 m.
        return Positive(path, value, unit) && Length(path, value);
    }
    bool Size(const std::string& path, const Vector3& v)
    {
        return Size(path, v.x) && Size(path, v.y) && Size(path, v.z);
    }
    bool Coordinates(const std::string& path, const Vector3& v)
    {
        // Each component is bounded by itself, so the limit is a cube around the origin and not a
        // sphere.
        for (double value : {v.x, v.y, v.z})
            if (!Finite(path, value) ||
                !AtMost(path, std::fabs(value), MaxCoordinate, "coordinates within 1000000 m of the origin"))
                return false;
        return true;
    }
    bool Mass(const std::string& path, double value)
    {
        return Positive(path, value, "kg") && AtMost(path, value, MaxMass, "a mass of at most 1000000 kg");
    }
    bool Velocity(const std::string& path, const Vector3& v)
    {
        // The magnitude counts, not each component: (2000, 2000, 0) is about 2828 m/s and fails.
        // The leading :: reaches the vector function, since inside Checker the plain name finds
        // the member that bounds a single length.
        return Finite(path, v) &&
               AtMost(path, ::Length(v), MaxSpeed / 3.6, "a velocity of at most 2777.8 m/s (10000 km/h)");
    }
    bool AngularVelocity(const std::string& path, const Vector3& v)
    {
        return Finite(path, v) && AtMost(path, ::Length(v), MaxAngularVelocity,
                                         "an angular velocity of at most 100000 degrees/s");
    }
    bool Angle(const std::string& path, double value)
    {
        return Finite(path, value) &&
               AtMost(path, std::fabs(value), MaxAngle, "an angle of at most 3600 degrees either way");
    }
    bool Angles(const std::string& path, const Vector3& v)
    {
        return Angle(path, v.x) && Angle(path, v.y) && Angle(path, v.z);
    }
};

// Stops at the vehicle's first fault. The prefix in at, such as vehicles[2], goes in front of each
// field's name in the message. Leaders are left to CheckLeaders, which needs the whole list.
bool CheckVehicle(Checker& c, const ScenarioVehicle& v, const std::string& at)
{
    if (v.type && !c.Within(at + ".type", *v.type, 0, 6, "a vehicle type 0 ... 6"))
        return false;
    if (v.suspension && !c.Within(at + ".suspension", *v.suspension, 0, 4, "a suspension setting 0 ... 4"))
        return false;
    if (v.mass && !c.Mass(at + ".mass", *v.mass))
        return false;
    if (v.size && !c.Size(at + ".size", *v.size))
        return false;
    if (v.centreHeight && !c.Size(at + ".centreHeight", *v.centreHeight))
        return false;
    if (v.groundClearance && !c.Size(at + ".groundClearance", *v.groundClearance))
        return false;
    if (v.frontOverhang && !(c.Finite(at + ".frontOverhang", *v.frontOverhang) &&
                             c.Length(at + ".frontOverhang", *v.frontOverhang)))
        return false;
    if (v.axleCount && !c.Within(at + ".axleCount", *v.axleCount, 0, Car::MaxAxles, "an axle count 0 ... 30"))
        return false;
    // Without axleCount the list may describe at most 2 axles. Three entries then ask for an
    // axleCount, while three entries beside an axleCount of 2 are reported as too many; the split
    // only picks the message.
    const size_t axles = v.axleCount ? static_cast<size_t>(*v.axleCount) : 2;
    if (v.axles.size() > axles && !v.axleCount)
        return c.Fail(at + ".axles", "more axles than the type's 2: give axleCount");
    if (v.axles.size() > axles)
        return c.Fail(at + ".axles", "more entries than axleCount (" + std::to_string(axles) + ")");
    for (size_t i = 0; i < v.axles.size(); ++i)
    {
        const ScenarioAxle& a = v.axles[i];
        const std::string path = at + ".axles[" + std::to_string(i) + "]";
        if (!c.Optional(a.position, path + ".position") || !c.Optional(a.track, path + ".track"))
            return false;
        // The first axle may sit at zero or at a negative position. From the second on, the
        // position is a distance behind the axle before, so 0 or less would put axles together or
        // out of order.
        if (i > 0 && a.position && !c.Positive(path + ".position", *a.position, "m behind the axle before"))
            return false;
        if ((a.position && !c.Length(path + ".position", *a.position)) ||
            (a.track && !c.Length(path + ".track", *a.track)))
            return false;
        if (a.wheelRadius && !c.Size(path + ".wheelRadius", *a.wheelRadius))
            return false;
        if (a.tyreWidth && !c.Size(path + ".tyreWidth", *a.tyreWidth))
            return false;
    }
    if (v.coupling)
    {
        const ScenarioCoupling& k = *v.coupling;
        // The five values share one path, so the message names the coupling and not the field.
        // Each may be negative.
        for (double value : {k.x, k.leaderOffset, k.height, k.y, k.leaderY})
            if (!c.Finite(at + ".coupling", value) || !c.Length(at + ".coupling", value))
                return false;
    }
    if (!c.Coordinates(at + ".position", v.position) || !c.Angle(at + ".roll", v.roll) ||
        !c.Angle(at + ".pitch", v.pitch) || !c.Angle(at + ".yaw", v.yaw))
        return false;
    // InitialVelocity would take the velocity and silently drop the speed.
    if (v.velocity && (v.speed || v.direction))
        return c.Fail(at + ".velocity", "give velocity or speed (and direction), not both");
    if (v.velocity && !c.Velocity(at + ".velocity", *v.velocity))
        return false;
    // A speed has no sign: driving backwards takes a direction or a velocity.
    if (v.speed && !c.Within(at + ".speed", *v.speed, 0.0, Checker::MaxSpeed, "a speed of 0 ... 10000 km/h"))
        return false;
    // A zero vector has no heading to drive along, and InitialVelocity could only answer it with
    // rest.
    if (v.direction && (!c.Finite(at + ".direction", *v.direction) || !(Length(*v.direction) > 0.0)))
        return c.Fail(at + ".direction", "expected a direction vector that is not zero");
    // Alone it would have no effect, because InitialVelocity returns before it looks at the
    // direction.
    if (v.direction && !v.speed)
        return c.Fail(at + ".direction", "a direction goes with a speed");
    if (v.brake && !c.Within(at + ".brake", *v.brake, 0.0, 1.0, "a brake slip 0 ... 1"))
        return false;
    if (v.steering && !c.Angle(at + ".steering", *v.steering))
        return false;
    return c.Friction(v.groundFriction, at + ".groundFriction") &&
           c.Restitution(v.groundRestitution, at + ".groundRestitution");
}

bool CheckBody(Checker& c, const ScenarioBody& b, const std::string& at)
{
    // The shape must come from exactly one source. Only the presence of a mesh name is checked
    // here, not its file.
    if (!b.box && b.mesh.empty())
        return c.Fail(at, "expected a box size or a mesh");
    if (b.box && !b.mesh.empty())
        return c.Fail(at, "give a box or a mesh, not both");
    if (b.box && !c.Size(at + ".box", *b.box))
        return false;
    if (!c.Mass(at + ".mass", b.mass))
        return false;
    // Absent fields pass, and && ends at the first fault, so the message belongs to the first bad
    // field in this order.
    return (!b.position || c.Coordinates(at + ".position", *b.position)) &&
           (!b.rotation || c.Angles(at + ".rotation", *b.rotation)) &&
           (!b.velocity || c.Velocity(at + ".velocity", *b.velocity)) &&
           (!b.angularVelocity || c.AngularVelocity(at + ".angularVelocity", *b.angularVelocity));
}

/// Leaders by name: each must exist, not be the vehicle itself, and the chain must end.
bool CheckLeaders(Checker& c, const Scenario& scenario)
{
    // Unnamed vehicles all land on the empty key, which is never looked up because an empty leader
    // is skipped. The other names are unique by now: CheckScenario tests them before it calls
    // this.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < scenario.vehicles.size(); ++i)
        index[scenario.vehicles[i].name] = i;
    for (size_t i = 0; i < scenario.vehicles.size(); ++i)
    {
        const std::string at = "vehicles[" + std::to_string(i) + "].leader";
        const std::string& leader = scenario.vehicles[i].leader;
        if (leader.empty())
            continue;
        if (!index.count(leader))
            return c.Fail(at, "no vehicle is named " + QuotedText(leader));
        if (leader == scenario.vehicles[i].name)
            return c.Fail(at, "a vehicle cannot tow itself");
        // Holds the vehicles met so far, starting with this one. If A is towed by B and B by A, it
        // holds A, gains B and then fails to take A again, which shows the loop. The walk always
        // ends, since each step adds a vehicle or stops.
        std::set<size_t> seen = {i};
        for (size_t k = index[leader];;)
        {
            if (!seen.insert(k).second)
                return c.Fail(at, "the leaders of " + QuotedText(scenario.vehicles[i].name) + " form a loop");
            const std::string& next = scenario.vehicles[k].leader;
            // The chain ends at a vehicle without a leader. One that names an unknown leader also
            // ends it, and is reported when the outer loop reaches that vehicle.
            if (next.empty() || !index.count(next))
                break;
            k = index[next];
        }
    }
    return true;
}

} // namespace

std::string QuotedText(const std::string& text)
{
    // Cutting at 80 bytes can split a UTF-8 character; the replace handler puts a replacement
    // character there, where dump would otherwise throw. Writing the text as JSON also escapes
    // quotes and line breaks, so a message stays on one line.
    std::string quoted =
        nlohmann::json(text.substr(0, 80)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The last character is the closing quote, so the dots go in before it.
    if (text.size() > 80)
        quoted.insert(quoted.size() - 1, "...");
    return quoted;
}

double ScenarioRadians(double degrees)
{
    return degrees * Pi / 180.0;
}

// Looks for the number of degrees that ScenarioRadians turns back into the very same radians, so
// that an angle written out and read again does not drift. The plain conversion can miss it by a
// rounding step.
double ScenarioDegrees(double radians)
{
    const double guess = radians * 180.0 / Pi;
    if (!std::isfinite(guess))
        return guess;
    // The neighbours of the first guess, nearest first: one of them usually maps back exactly.
    double below = guess;
    double above = guess;
    // The first round tests the guess itself, and the other seven move one representable number
    // further on each side.
    for (int i = 0; i < 8; ++i)
    {
        if (ScenarioRadians(above) == radians)
            return above;
        if (ScenarioRadians(below) == radians)
            return below;
        above = std::nextafter(above, HUGE_VAL);
        below = std::nextafter(below, -HUGE_VAL);
    }
    return guess;
}

std::string ResolveScenarioFile(const std::string& name, const std::string& folder,
                                const std::string& dataRoot)
{
    const std::string path = Slashed(name);
    if (path.empty())
        return {};
    // An absolute path is taken as it is or not at all; neither folder is tried for it.
    if (path.front() == '/')
        return IsFile(path) ? path : std::string();
    // Folder and data root are joined to the name without a separator, so each must already end in
    // one. When both hold the file, the scenario's own folder wins.
    if (!folder.empty() && IsFile(folder + path))
        return folder + path;
    if (IsFile(dataRoot + path))
        return dataRoot + path;
    return {};
}

// Explains why ResolveScenarioFile found nothing, so the places gathered here must match the ones
// tried there, in the same order.
std::string ScenarioFileProblem(const std::string& name, const std::string& folder,
                                const std::string& dataRoot)
{
    const std::string path = Slashed(name);
    std::vector<std::string> places;
    if (!path.empty() && path.front() == '/')
        places.push_back(path);
    else
    {
        if (!folder.empty())
            places.push_back(folder + path);
        places.push_back(dataRoot + path);
    }
    // Something that exists but is, say, a folder gets its own message, since "not found" would
    // mislead. If the lookup itself fails, exists returns false and the message below is used.
    for (const std::string& place : places)
    {
        std::error_code code;
        if (std::filesystem::exists(place, code) && !std::filesystem::is_regular_file(place, code))
            return "file " + QuotedText(name) + " is not a regular file (" + QuotedText(place) + ")";
    }
    std::string looked;
    for (const std::string& place : places)
        looked += (looked.empty() ? "" : " and ") + QuotedText(place);
    return "file " + QuotedText(name) + " not found (looked for " + looked + ")";
}

bool CheckScenario(const Scenario& scenario, std::string& error)
{
    Checker c;
    std::set<std::string> names;
    // Empty names pass and may repeat. The others must be unique across vehicles, bodies and
    // pedestrians together, because the camera's follow picks any of them by name alone.
    auto name = [&](const std::string& value, const std::string& at)
    {
        if (value.empty())
            return true;
        // The cast is needed because isalnum is undefined for negative values other than EOF, and
        // a plain char can be negative for bytes above 127.
        for (char ch : value)
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-'))
                return c.Fail(at + ".name",
                              "expected letters, digits, '_' and '-', got " + QuotedText(value));
        return names.insert(value).second || c.Fail(at + ".name", QuotedText(value) + " is used twice");
    };
    const ScenarioWorld& w = scenario.world;
    bool good =
        c.Friction(w.friction, "world.friction") && c.Restitution(w.restitution, "world.restitution") &&
        c.Friction(w.poleFriction, "world.poleFriction") &&
        (!w.gravity || c.Within("world.gravity", *w.gravity, 0.0, 1000.0, "a gravity of 0 ... 1000 m/s²"));
    // The bounds of run's --step and --until.
    if (good && scenario.timeStep && !c.Positive("timeStep", *scenario.timeStep, "s"))
        good = false;
    // Within accepts its lower end, so it is the Positive test before it that refuses a step of 0.
    if (good && scenario.timeStep &&
        !c.Within("timeStep", *scenario.timeStep, 0.0, 1.0, "a time step of at most 1 s"))
        good = false;
    if (good && scenario.endTime && !c.Positive("endTime", *scenario.endTime, "s"))
        good = false;
    if (good && scenario.endTime &&
        !c.Within("endTime", *scenario.endTime, 0.0, 86400.0, "an end time of at most 86400 s"))
        good = false;
    if (good && scenario.eye && !c.Coordinates("camera.eye", *scenario.eye))
        good = false;
    for (size_t i = 0; good && i < scenario.vehicles.size(); ++i)
    {
        const std::string at = "vehicles[" + std::to_string(i) + "]";
        good = name(scenario.vehicles[i].name, at) && CheckVehicle(c, scenario.vehicles[i], at);
    }
    for (size_t i = 0; good && i < scenario.bodies.size(); ++i)
    {
        const std::string at = "bodies[" + std::to_string(i) + "]";
        good = name(scenario.bodies[i].name, at) && CheckBody(c, scenario.bodies[i], at);
    }
    for (size_t i = 0; good && i < scenario.pedestrians.size(); ++i)
    {
        const ScenarioPedestrian& p = scenario.pedestrians[i];
        const std::string at = "pedestrians[" + std::to_string(i) + "]";
        good = name(p.name, at) && (!p.position || c.Coordinates(at + ".position", *p.position)) &&
               (!p.yaw || c.Angle(at + ".yaw", *p.yaw));
    }
    // Runs after the name checks, because it finds leaders by name and a repeated name would hide
    // a vehicle.
    if (good)
        good = CheckLeaders(c, scenario);
    if (good && !scenario.follow.empty() && !names.count(scenario.follow))
        good =
            c.Fail("camera.follow", "no vehicle, body or pedestrian is named " + QuotedText(scenario.follow));
    if (good && scenario.vehicles.empty() && scenario.bodies.empty() && scenario.pedestrians.empty())
        good = c.Fail("vehicles", "expected at least one vehicle, body or pedestrian");
    // Replaces whatever error held before, leaving it empty when the scenario is good.
    error = c.error;
    return good;
}

// The returned lists run parallel to the scenario's: entry i belongs to item i, and a null stays
// where the world made nothing. Their pointers refer to objects in world. A null camera is allowed
// and skips the view.
ScenarioContent BuildScenario(Simulation& world, Camera* camera, const Scenario& scenario,
                              const std::string& dataRoot)
{
    ScenarioContent content;
    if (camera)
    {
        camera->Reset();
        // Replaces the eye alone; target and up stay as Reset left them.
        if (scenario.eye)
            camera->SetLookAt(*scenario.eye, camera->target, camera->up);
    }
    // The wheels take their suspension rates from the gravity, so it is set before any vehicle.
    if (scenario.world.gravity)
        world.gravity = *scenario.world.gravity;

    if (Body* ground = world.AddBody())
    {
        SetMesh(*ground, scenario.world.mesh, scenario, dataRoot);
        ground->flags = BodyFlags::Fixed;
        if (scenario.world.poleFriction)
            ground->SetPartFriction(L"pole", *scenario.world.poleFriction);
        content.ground = ground;
    }
    // Finds things by name for the leaders and the camera. Unnamed ones overwrite each other under
    // the empty key, but an empty leader or follow is tested before any lookup.
    std::map<std::string, Body*> named;
    for (const ScenarioVehicle& vehicle : scenario.vehicles)
    {
        Car* car = BuildVehicle(world, vehicle, scenario, dataRoot);
        content.cars.push_back(car);
        named[vehicle.name] = car;
    }
    // Coupled once every vehicle stands: the trailer is moved to its leader's coupling point.
    for (size_t i = 0; i < scenario.vehicles.size(); ++i)
    {
        const std::string& leader = scenario.vehicles[i].leader;
        Car* trailer = content.cars[i];
        // Only vehicles are in the map so far. An unknown name yields a null entry, and
        // dynamic_cast passes null through, so the trailer then stays uncoupled.
        Car* towing = leader.empty() ? nullptr : dynamic_cast<Car*>(named[leader]);
        if (trailer && towing)
            trailer->SetLeader(towing);
    }
    for (const ScenarioBody& item : scenario.bodies)
    {
        Body* body = BuildBody(world, item, scenario, dataRoot);
        content.bodies.push_back(body);
        named[item.name] = body;
    }
    for (const ScenarioPedestrian& item : scenario.pedestrians)
    {
        MultiBody* pedestrian = BuildPedestrian(world, item, scenario, dataRoot);
        content.pedestrians.push_back(pedestrian);
        // Its member bodies follow it in the world's list; the camera follows the first of them.
        named[item.name] = pedestrian && IndexOf(world, pedestrian) < 0 && pedestrian->parts.count > 0
                               ? pedestrian->parts[0].body.get()
                               : pedestrian;
    }

    // Set last, as the scenes always have: the ground friction of a body is the smaller of its own
    // and the world's.
    if (scenario.world.friction)
        world.groundFriction = *scenario.world.friction;
    if (scenario.world.restitution)
        world.restitution = *scenario.world.restitution;
    if (scenario.timeStep)
        world.timeStep = *scenario.timeStep;
    if (scenario.endTime)
        world.endTime = *scenario.endTime;

    // What the reports call the bodies.
    const auto baseName = [](const std::string& mesh)
    { return mesh.empty() ? mesh : MeshBaseName(FromUtf8(mesh)); };
    if (content.ground)
        content.meshes[content.ground] = baseName(scenario.world.mesh);
    for (size_t i = 0; i < scenario.vehicles.size(); ++i)
    {
        // Nothing was built for this entry, so there is no body to file its names under.
        if (!content.cars[i])
            continue;
        content.meshes[content.cars[i]] = baseName(scenario.vehicles[i].mesh);
        content.names[content.cars[i]] = scenario.vehicles[i].name;
    }
    for (size_t i = 0; i < scenario.bodies.size(); ++i)
    {
        if (!content.bodies[i])
            continue;
        // A box has no mesh, so its entry is made with an empty name.
        content.meshes[content.bodies[i]] = baseName(scenario.bodies[i].mesh);
        content.names[content.bodies[i]] = scenario.bodies[i].name;
    }
    // Pedestrians get their scenario name only, with no entry among the meshes.
    for (size_t i = 0; i < scenario.pedestrians.size(); ++i)
        if (content.pedestrians[i])
            content.names[content.pedestrians[i]] = scenario.pedestrians[i].name;

    const Body* followed = scenario.follow.empty() ? nullptr : named[scenario.follow];
    const int32_t index = followed ? IndexOf(world, followed) : -1;
    // Index 1 stands in when nothing is to be followed, when that item was not built or when it is
    // not in the world's list.
    content.followIndex = index >= 0 ? index : 1;
    return content;
}

std::map<std::string, std::string> ScenarioMeshNames(const Scenario& scenario, const std::string& dataRoot)
{
    // Builds the whole scenario in a temporary world, without a camera, just to learn what its
    // bodies are called. The pointers in content refer to this world, so only strings leave the
    // function.
    Simulation world;
    const ScenarioContent content = BuildScenario(world, nullptr, scenario, dataRoot);
    BodyNaming naming;
    // Only the mesh names are handed over, so BodyName is not told the names the scenario gives.
    naming.meshes = content.meshes;
    std::map<std::string, std::string> names;
    // Items that were not built get no entry. Unnamed ones share the empty key, where the last one
    // added stays.
    auto add = [&](const std::string& name, const Body* body)
    {
        if (body)
            names[name] = BodyName(*body, naming);
    };
    for (size_t i = 0; i < scenario.vehicles.size(); ++i)
        add(scenario.vehicles[i].name, content.cars[i]);
    for (size_t i = 0; i < scenario.bodies.size(); ++i)
        add(scenario.bodies[i].name, content.bodies[i]);
    for (size_t i = 0; i < scenario.pedestrians.size(); ++i)
        add(scenario.pedestrians[i].name, content.pedestrians[i]);
    return names;
}
