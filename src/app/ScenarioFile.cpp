#include "app/ScenarioFile.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

using Json = nlohmann::ordered_json;

namespace
{

/// The format this reader knows; a file may say so in "version".
constexpr int32_t ScenarioVersion = 1;
constexpr size_t MaxTextLength = 4096;

struct ScenarioError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what)
{
    throw ScenarioError(path + ": " + what);
}

std::string Join(const std::string& path, const std::string& key)
{
    return path.empty() ? key : path + "." + key;
}

/// A key as a path shows it: as it is when it could be a field's name, else quoted.
std::string KeyText(const std::string& key)
{
    bool plain = !key.empty() && key.size() <= 80;
    for (char c : key)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    return plain ? key : QuotedText(key);
}

std::string Element(const std::string& path, size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

/// A value as an error message shows it, cut short.
std::string Got(const Json& value)
{
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return ", got " + text;
}

/// Reads values at a path and refuses what does not fit, naming the path.
class Reader
{
public:
    Reader(const std::string& folder_, const std::string& dataRoot_) : folder(folder_), dataRoot(dataRoot_) {}

    const Json& Object(const Json& value, const std::string& path,
                       std::initializer_list<const char*> known) const
    {
        if (!value.is_object())
            Fail(path.empty() ? "scenario" : path, "expected an object {...}" + Got(value));
        for (const auto& item : value.items())
        {
            bool found = false;
            for (const char* key : known)
                found = found || item.key() == key;
            if (!found)
                Fail(Join(path, KeyText(item.key())), "unknown key");
        }
        return value;
    }

    const Json& Array(const Json& value, const std::string& path) const
    {
        if (!value.is_array())
            Fail(path, "expected an array [...]" + Got(value));
        if (value.size() > MaxScenarioObjects)
            Fail(path, "more than " + std::to_string(MaxScenarioObjects) + " entries");
        return value;
    }

    double Number(const Json& value, const std::string& path, const std::string& unit) const
    {
        if (!value.is_number())
            Fail(path, "expected a number" + Unit(unit) + Got(value));
        const double number = value.get<double>();
        if (!std::isfinite(number))
            Fail(path, "expected a finite number" + Unit(unit));
        return number;
    }

    int32_t Whole(const Json& value, const std::string& path, int32_t low, int32_t high) const
    {
        const std::string what = "a whole number " + std::to_string(low) + " ... " + std::to_string(high);
        if (!value.is_number())
            Fail(path, "expected " + what + Got(value));
        const double number = value.get<double>();
        if (!(number >= low && number <= high) || number != std::floor(number))
            Fail(path, "expected " + what + Got(value));
        return static_cast<int32_t>(number);
    }

    bool Flag(const Json& value, const std::string& path) const
    {
        if (!value.is_boolean())
            Fail(path, "expected true or false" + Got(value));
        return value.get<bool>();
    }

    std::string Text(const Json& value, const std::string& path, const char* what) const
    {
        if (!value.is_string())
            Fail(path, std::string("expected ") + what + " as a string" + Got(value));
        std::string text = value.get<std::string>();
        if (text.size() > MaxTextLength)
            Fail(path, "longer than " + std::to_string(MaxTextLength) + " characters");
        return text;
    }

    Vector3 Vector(const Json& value, const std::string& path, const std::string& unit) const
    {
        if (!value.is_array() || value.size() != 3)
            Fail(path, "expected [x, y, z]" + Unit(unit) + Got(value));
        return {Number(value[0], Element(path, 0), unit), Number(value[1], Element(path, 1), unit),
                Number(value[2], Element(path, 2), unit)};
    }

    /// A file name that must name an existing file.
    std::string File(const Json& value, const std::string& path) const
    {
        const std::string name = Text(value, path, "a file name");
        if (name.empty())
            Fail(path, "expected a file name, got \"\"");
        if (ResolveScenarioFile(name, folder, dataRoot).empty())
            Fail(path, ScenarioFileProblem(name, folder, dataRoot));
        return name;
    }

    std::string folder;
    std::string dataRoot;

private:
    static std::string Unit(const std::string& unit) { return unit.empty() ? std::string() : " in " + unit; }
};

/// Calls read with the value of key and its path when the object has the key.
template <typename Read>
void Optional(const Json& object, const std::string& path, const char* key, Read read)
{
    const auto found = object.find(key);
    if (found != object.end())
        read(*found, Join(path, key));
}

void ReadWorld(const Reader& r, const Json& value, ScenarioWorld& world)
{
    const std::string at = "world";
    r.Object(value, at, {"mesh", "friction", "restitution", "poleFriction", "gravity"});
    Optional(value, at, "mesh", [&](const Json& v, const std::string& p) { world.mesh = r.File(v, p); });
    Optional(value, at, "friction",
             [&](const Json& v, const std::string& p) { world.friction = r.Number(v, p, ""); });
    Optional(value, at, "restitution",
             [&](const Json& v, const std::string& p) { world.restitution = r.Number(v, p, ""); });
    Optional(value, at, "poleFriction",
             [&](const Json& v, const std::string& p) { world.poleFriction = r.Number(v, p, ""); });
    Optional(value, at, "gravity",
             [&](const Json& v, const std::string& p) { world.gravity = r.Number(v, p, "m/s²"); });
}

ScenarioAxle ReadAxle(const Reader& r, const Json& value, const std::string& at)
{
    ScenarioAxle axle;
    r.Object(value, at, {"position", "track", "wheelRadius", "tyreWidth"});
    Optional(value, at, "position",
             [&](const Json& v, const std::string& p) { axle.position = r.Number(v, p, "m"); });
    Optional(value, at, "track",
             [&](const Json& v, const std::string& p) { axle.track = r.Number(v, p, "m"); });
    Optional(value, at, "wheelRadius",
             [&](const Json& v, const std::string& p) { axle.wheelRadius = r.Number(v, p, "m"); });
    Optional(value, at, "tyreWidth",
             [&](const Json& v, const std::string& p) { axle.tyreWidth = r.Number(v, p, "m"); });
    return axle;
}

ScenarioCoupling ReadCoupling(const Reader& r, const Json& value, const std::string& at)
{
    ScenarioCoupling c;
    r.Object(value, at, {"x", "leaderOffset", "height", "y", "leaderY"});
    Optional(value, at, "x", [&](const Json& v, const std::string& p) { c.x = r.Number(v, p, "m"); });
    Optional(value, at, "leaderOffset",
             [&](const Json& v, const std::string& p) { c.leaderOffset = r.Number(v, p, "m"); });
    Optional(value, at, "height",
             [&](const Json& v, const std::string& p) { c.height = r.Number(v, p, "m"); });
    Optional(value, at, "y", [&](const Json& v, const std::string& p) { c.y = r.Number(v, p, "m"); });
    Optional(value, at, "leaderY",
             [&](const Json& v, const std::string& p) { c.leaderY = r.Number(v, p, "m"); });
    return c;
}

std::string ReadName(const Reader& r, const Json& object, const std::string& at)
{
    const auto found = object.find("name");
    if (found == object.end())
        Fail(Join(at, "name"), "missing: every object has a name");
    const std::string name = r.Text(*found, Join(at, "name"), "a name");
    if (name.empty())
        Fail(Join(at, "name"), "expected a name, got \"\"");
    return name;
}

ScenarioVehicle ReadVehicle(const Reader& r, const Json& value, const std::string& at)
{
    ScenarioVehicle v;
    r.Object(value, at, {"name",           "mesh",
                         "type",           "suspension",
                         "mass",           "size",
                         "frontOverhang",  "groundClearance",
                         "centreHeight",   "axleCount",
                         "axles",          "coupling",
                         "position",       "roll",
                         "pitch",          "yaw",
                         "speed",          "direction",
                         "velocity",       "placeOnGround",
                         "brake",          "steering",
                         "antiLock",       "crashBody",
                         "groundFriction", "groundRestitution",
                         "leader"});
    v.name = ReadName(r, value, at);
    const auto mesh = value.find("mesh");
    if (mesh == value.end())
        Fail(Join(at, "mesh"), "missing: a vehicle needs a mesh file");
    v.mesh = r.File(*mesh, Join(at, "mesh"));
    auto number = [&](const char* key, std::optional<double>& field, const char* unit)
    { Optional(value, at, key, [&](const Json& j, const std::string& p) { field = r.Number(j, p, unit); }); };
    auto plain = [&](const char* key, double& field, const char* unit)
    { Optional(value, at, key, [&](const Json& j, const std::string& p) { field = r.Number(j, p, unit); }); };
    auto vector = [&](const char* key, std::optional<Vector3>& field, const char* unit)
    { Optional(value, at, key, [&](const Json& j, const std::string& p) { field = r.Vector(j, p, unit); }); };
    auto flag = [&](const char* key, bool& field)
    { Optional(value, at, key, [&](const Json& j, const std::string& p) { field = r.Flag(j, p); }); };
    Optional(value, at, "type", [&](const Json& j, const std::string& p) { v.type = r.Whole(j, p, 0, 6); });
    Optional(value, at, "suspension",
             [&](const Json& j, const std::string& p) { v.suspension = r.Whole(j, p, 0, 4); });
    number("mass", v.mass, "kg");
    vector("size", v.size, "m");
    number("frontOverhang", v.frontOverhang, "m");
    number("groundClearance", v.groundClearance, "m");
    number("centreHeight", v.centreHeight, "m");
    Optional(value, at, "axleCount",
             [&](const Json& j, const std::string& p) { v.axleCount = r.Whole(j, p, 0, 30); });
    Optional(value, at, "axles",
             [&](const Json& j, const std::string& p)
             {
                 r.Array(j, p);
                 for (size_t i = 0; i < j.size(); ++i)
                     v.axles.push_back(ReadAxle(r, j[i], Element(p, i)));
             });
    Optional(value, at, "coupling",
             [&](const Json& j, const std::string& p) { v.coupling = ReadCoupling(r, j, p); });
    Optional(value, at, "position",
             [&](const Json& j, const std::string& p) { v.position = r.Vector(j, p, "m"); });
    plain("roll", v.roll, "degrees");
    plain("pitch", v.pitch, "degrees");
    plain("yaw", v.yaw, "degrees");
    number("speed", v.speed, "km/h");
    vector("direction", v.direction, "");
    vector("velocity", v.velocity, "m/s");
    flag("placeOnGround", v.placeOnGround);
    number("brake", v.brake, "");
    number("steering", v.steering, "degrees");
    Optional(value, at, "antiLock", [&](const Json& j, const std::string& p) { v.antiLock = r.Flag(j, p); });
    flag("crashBody", v.crashBody);
    number("groundFriction", v.groundFriction, "");
    number("groundRestitution", v.groundRestitution, "");
    Optional(value, at, "leader",
             [&](const Json& j, const std::string& p) { v.leader = r.Text(j, p, "a vehicle's name"); });
    return v;
}

ScenarioBody ReadBody(const Reader& r, const Json& value, const std::string& at)
{
    ScenarioBody b;
    r.Object(value, at,
             {"name", "box", "mesh", "mass", "position", "rotation", "velocity", "angularVelocity",
              "placeOnGround", "crashBody", "fixed"});
    b.name = ReadName(r, value, at);
    Optional(value, at, "box", [&](const Json& j, const std::string& p) { b.box = r.Vector(j, p, "m"); });
    Optional(value, at, "mesh", [&](const Json& j, const std::string& p) { b.mesh = r.File(j, p); });
    const auto mass = value.find("mass");
    if (mass == value.end())
        Fail(Join(at, "mass"), "missing: a body needs a mass in kg");
    b.mass = r.Number(*mass, Join(at, "mass"), "kg");
    Optional(value, at, "position",
             [&](const Json& j, const std::string& p) { b.position = r.Vector(j, p, "m"); });
    Optional(value, at, "rotation",
             [&](const Json& j, const std::string& p) { b.rotation = r.Vector(j, p, "degrees"); });
    Optional(value, at, "velocity",
             [&](const Json& j, const std::string& p) { b.velocity = r.Vector(j, p, "m/s"); });
    Optional(value, at, "angularVelocity",
             [&](const Json& j, const std::string& p) { b.angularVelocity = r.Vector(j, p, "degrees/s"); });
    Optional(value, at, "placeOnGround",
             [&](const Json& j, const std::string& p) { b.placeOnGround = r.Flag(j, p); });
    Optional(value, at, "crashBody",
             [&](const Json& j, const std::string& p) { b.crashBody = r.Flag(j, p); });
    Optional(value, at, "fixed", [&](const Json& j, const std::string& p) { b.fixed = r.Flag(j, p); });
    return b;
}

ScenarioPedestrian ReadPedestrian(const Reader& r, const Json& value, const std::string& at)
{
    ScenarioPedestrian pedestrian;
    r.Object(value, at, {"name", "definition", "position", "yaw"});
    pedestrian.name = ReadName(r, value, at);
    const auto definition = value.find("definition");
    if (definition != value.end())
        pedestrian.definition = r.File(*definition, Join(at, "definition"));
    else if (ResolveScenarioFile(pedestrian.definition, r.folder, r.dataRoot).empty())
        Fail(Join(at, "definition"), ScenarioFileProblem(pedestrian.definition, r.folder, r.dataRoot));
    Optional(value, at, "position",
             [&](const Json& j, const std::string& p) { pedestrian.position = r.Vector(j, p, "m"); });
    Optional(value, at, "yaw",
             [&](const Json& j, const std::string& p) { pedestrian.yaw = r.Number(j, p, "degrees"); });
    return pedestrian;
}

template <typename Item, typename Read>
void ReadList(const Reader& r, const Json& document, const char* key, std::vector<Item>& items, Read read)
{
    Optional(document, "", key,
             [&](const Json& j, const std::string& p)
             {
                 r.Array(j, p);
                 for (size_t i = 0; i < j.size(); ++i)
                     items.push_back(read(r, j[i], Element(p, i)));
             });
}

Json VectorJson(const Vector3& v)
{
    return Json::array({v.x, v.y, v.z});
}

template <typename T> void Put(Json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = *value;
}

void PutVector(Json& object, const char* key, const std::optional<Vector3>& value)
{
    if (value)
        object[key] = VectorJson(*value);
}

Json VehicleJson(const ScenarioVehicle& v)
{
    Json j;
    j["name"] = v.name;
    j["mesh"] = v.mesh;
    Put(j, "type", v.type);
    Put(j, "suspension", v.suspension);
    Put(j, "mass", v.mass);
    PutVector(j, "size", v.size);
    Put(j, "frontOverhang", v.frontOverhang);
    Put(j, "groundClearance", v.groundClearance);
    Put(j, "centreHeight", v.centreHeight);
    Put(j, "axleCount", v.axleCount);
    if (!v.axles.empty())
    {
        Json axles = Json::array();
        for (const ScenarioAxle& axle : v.axles)
        {
            Json a = Json::object();
            Put(a, "position", axle.position);
            Put(a, "track", axle.track);
            Put(a, "wheelRadius", axle.wheelRadius);
            Put(a, "tyreWidth", axle.tyreWidth);
            axles.push_back(a);
        }
        j["axles"] = axles;
    }
    if (v.coupling)
        j["coupling"] = {{"x", v.coupling->x},
                         {"leaderOffset", v.coupling->leaderOffset},
                         {"height", v.coupling->height},
                         {"y", v.coupling->y},
                         {"leaderY", v.coupling->leaderY}};
    j["position"] = VectorJson(v.position);
    j["roll"] = v.roll;
    j["pitch"] = v.pitch;
    j["yaw"] = v.yaw;
    Put(j, "speed", v.speed);
    PutVector(j, "direction", v.direction);
    PutVector(j, "velocity", v.velocity);
    if (!v.placeOnGround)
        j["placeOnGround"] = false;
    Put(j, "brake", v.brake);
    Put(j, "steering", v.steering);
    Put(j, "antiLock", v.antiLock);
    j["crashBody"] = v.crashBody;
    Put(j, "groundFriction", v.groundFriction);
    Put(j, "groundRestitution", v.groundRestitution);
    if (!v.leader.empty())
        j["leader"] = v.leader;
    return j;
}

Json BodyJson(const ScenarioBody& b)
{
    Json j;
    j["name"] = b.name;
    PutVector(j, "box", b.box);
    if (!b.mesh.empty())
        j["mesh"] = b.mesh;
    j["mass"] = b.mass;
    PutVector(j, "position", b.position);
    PutVector(j, "rotation", b.rotation);
    PutVector(j, "velocity", b.velocity);
    PutVector(j, "angularVelocity", b.angularVelocity);
    j["placeOnGround"] = b.placeOnGround;
    j["crashBody"] = b.crashBody;
    if (b.fixed)
        j["fixed"] = true;
    return j;
}

/// A whole finite decimal number, nothing before or after it.
bool ReadDecimal(const std::string& text, double& value)
{
    const char* first = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    double parsed = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, parsed);
    if (text.empty() || result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

/// The segments of a path: "vehicles.truck.axles[1].track" gives vehicles, truck, axles, [1], track.
std::vector<std::string> PathSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::string current;
    for (size_t i = 0; i < path.size(); ++i)
    {
        const char c = path[i];
        if (c == '.' || c == '[')
        {
            if (!current.empty())
                segments.push_back(current);
            current.clear();
            if (c == '[')
            {
                const size_t close = path.find(']', i);
                if (close == std::string::npos)
                    return {};
                segments.push_back(path.substr(i, close - i + 1));
                i = close;
            }
        }
        else
            current += c;
    }
    if (!current.empty())
        segments.push_back(current);
    return segments;
}

/// The element of an array a segment names: "[2]", a name, another name of it (aliases: by the other
/// name, the scenario's; an empty value where the other name is shared), or x, y, z of a vector.
Json* ArrayElement(Json& array, const std::string& segment, const std::map<std::string, std::string>& aliases)
{
    if (segment.front() == '[')
    {
        double index = 0.0;
        if (!ReadDecimal(segment.substr(1, segment.size() - 2), index) || index < 0.0 ||
            index != std::floor(index) || index >= static_cast<double>(array.size()))
            return nullptr;
        return &array[static_cast<size_t>(index)];
    }
    if (array.size() == 3 && segment.size() == 1 && std::string("xyz").find(segment[0]) != std::string::npos)
        return &array[static_cast<size_t>(segment[0] - 'x')];
    for (Json& element : array)
        if (element.is_object() && element.contains("name") && element["name"] == segment)
            return &element;
    const auto alias = aliases.find(segment);
    if (alias != aliases.end() && !alias->second.empty())
        for (Json& element : array)
            if (element.is_object() && element.contains("name") && element["name"] == alias->second)
                return &element;
    return nullptr;
}

} // namespace

Json ScenarioToJson(const Scenario& scenario)
{
    Json document;
    document["version"] = ScenarioVersion;
    if (!scenario.title.empty())
        document["title"] = scenario.title;
    Put(document, "timeStep", scenario.timeStep);
    Put(document, "endTime", scenario.endTime);
    Json camera = Json::object();
    if (!scenario.follow.empty())
        camera["follow"] = scenario.follow;
    PutVector(camera, "eye", scenario.eye);
    if (!camera.empty())
        document["camera"] = camera;
    Json world = Json::object();
    if (!scenario.world.mesh.empty())
        world["mesh"] = scenario.world.mesh;
    Put(world, "friction", scenario.world.friction);
    Put(world, "restitution", scenario.world.restitution);
    Put(world, "poleFriction", scenario.world.poleFriction);
    Put(world, "gravity", scenario.world.gravity);
    document["world"] = world;
    document["vehicles"] = Json::array();
    for (const ScenarioVehicle& vehicle : scenario.vehicles)
        document["vehicles"].push_back(VehicleJson(vehicle));
    if (!scenario.bodies.empty())
        for (const ScenarioBody& body : scenario.bodies)
            document["bodies"].push_back(BodyJson(body));
    if (!scenario.pedestrians.empty())
        for (const ScenarioPedestrian& p : scenario.pedestrians)
        {
            Json j = {{"name", p.name}, {"definition", p.definition}};
            PutVector(j, "position", p.position);
            Put(j, "yaw", p.yaw);
            document["pedestrians"].push_back(j);
        }
    return document;
}

std::string ScenarioText(const Scenario& scenario)
{
    // Indented, with the short arrays of numbers (vectors) kept on one line.
    const std::string text = ScenarioToJson(scenario).dump(2);
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '[')
        {
            const size_t close = text.find(']', i);
            const std::string inside =
                close == std::string::npos ? std::string() : text.substr(i + 1, close - i - 1);
            if (!inside.empty() && inside.find_first_of("[{\"") == std::string::npos)
            {
                std::string line = "[";
                bool blank = false;
                for (char c : inside)
                {
                    if (c == '\n' || c == ' ')
                        blank = line.size() > 1;
                    else
                    {
                        if (blank && line.back() == ',')
                            line += ' ';
                        blank = false;
                        line += c;
                    }
                }
                result += line + "]";
                i = close;
                continue;
            }
        }
        result += text[i];
    }
    return result + "\n";
}

bool ScenarioFromJson(const Json& document, const std::string& folder, const std::string& dataRoot,
                      Scenario& scenario, std::string& error)
{
    scenario = Scenario();
    scenario.folder = folder;
    try
    {
        const Reader r(folder, dataRoot);
        r.Object(document, "",
                 {"version", "title", "timeStep", "endTime", "camera", "world", "vehicles", "bodies",
                  "pedestrians"});
        Optional(document, "", "version",
                 [&](const Json& j, const std::string& p)
                 { r.Whole(j, p, ScenarioVersion, ScenarioVersion); });
        Optional(document, "", "title",
                 [&](const Json& j, const std::string& p) { scenario.title = r.Text(j, p, "a title"); });
        Optional(document, "", "timeStep",
                 [&](const Json& j, const std::string& p) { scenario.timeStep = r.Number(j, p, "s"); });
        Optional(document, "", "endTime",
                 [&](const Json& j, const std::string& p) { scenario.endTime = r.Number(j, p, "s"); });
        Optional(
            document, "", "camera",
            [&](const Json& j, const std::string& p)
            {
                r.Object(j, p, {"follow", "eye"});
                Optional(j, p, "follow",
                         [&](const Json& f, const std::string& q)
                         { scenario.follow = r.Text(f, q, "the name of a vehicle, body or pedestrian"); });
                Optional(j, p, "eye",
                         [&](const Json& e, const std::string& q) { scenario.eye = r.Vector(e, q, "m"); });
            });
        Optional(document, "", "world",
                 [&](const Json& j, const std::string&) { ReadWorld(r, j, scenario.world); });
        ReadList(r, document, "vehicles", scenario.vehicles, ReadVehicle);
        ReadList(r, document, "bodies", scenario.bodies, ReadBody);
        ReadList(r, document, "pedestrians", scenario.pedestrians, ReadPedestrian);
    }
    catch (const ScenarioError& failure)
    {
        error = failure.what();
        return false;
    }
    catch (const std::exception& failure)
    {
        error = std::string("scenario: ") + failure.what();
        return false;
    }
    return CheckScenario(scenario, error);
}

bool ParseScenarioText(const std::string& text, Json& document, std::string& error)
{
    // A repeated key would silently replace the first: refuse it, as a typo would be refused.
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed)
    {
        if (event == Json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == Json::parse_event_t::object_end && !keys.empty())
            keys.pop_back();
        else if (event == Json::parse_event_t::key && !keys.empty() && parsed.is_string() &&
                 !keys.back().insert(parsed.get<std::string>()).second && repeated.empty())
            repeated = parsed.get<std::string>();
        return true;
    };
    try
    {
        document = Json::parse(text, callback);
    }
    catch (const Json::exception& failure) // a syntax error, or a number too large for a double
    {
        error = std::string("not JSON: ") + failure.what();
        return false;
    }
    if (!repeated.empty())
    {
        error = QuotedText(repeated) + ": key given twice in one object";
        return false;
    }
    return true;
}

namespace
{

/// What an array's elements can be called by, for an error: a built-in crash's report names its bodies
/// otherwise (car009), so the scenario's own names are shown.
std::string ElementChoices(const Json& array, const std::map<std::string, std::string>& aliases)
{
    std::string names;
    for (const Json& element : array)
    {
        const auto name = element.is_object() ? element.find("name") : element.end();
        if (!element.is_object() || name == element.end() || !name->is_string())
            continue;
        names += (names.empty() ? "" : ", ") + KeyText(name->get<std::string>());
        for (const auto& [other, own] : aliases)
            if (own == *name && other != own)
                names += " or " + KeyText(other);
    }
    std::string indices = array.empty() ? "it is empty" : "an index [0]";
    if (array.size() > 1)
        indices += " ... [" + std::to_string(array.size() - 1) + "]";
    return " (" + indices + (names.empty() ? std::string() : " or a name: " + names) + ")";
}

} // namespace

bool SetScenarioNumber(Json& document, const std::string& path, double value, std::string& error,
                       const std::map<std::string, std::string>& aliases)
{
    const std::vector<std::string> segments = PathSegments(path);
    if (segments.empty())
    {
        error = "\"" + path + "\" is not a field path (e.g. vehicles.car.speed)";
        return false;
    }
    Json* cursor = &document;
    for (size_t i = 0; i < segments.size(); ++i)
    {
        const std::string& segment = segments[i];
        const bool last = i + 1 == segments.size();
        Json* next = nullptr;
        if (cursor->is_array())
            next = ArrayElement(*cursor, segment, aliases);
        else if (cursor->is_object() && segment.front() != '[')
        {
            const auto found = cursor->find(segment);
            if (found != cursor->end())
                next = &*found;
            else if (last)
            {
                // Where a vehicle gives a velocity, its speed is set along that velocity.
                if (segment == "speed" && cursor->contains("velocity") && !cursor->contains("direction"))
                {
                    (*cursor)["direction"] = (*cursor)["velocity"];
                    cursor->erase("velocity");
                }
                (*cursor)[segment] = value;
                return true;
            }
        }
        if (!next)
        {
            error = path + ": " +
                    (cursor->is_array() ? "no element " + segment + ElementChoices(*cursor, aliases)
                                        : "no field " + segment);
            return false;
        }
        cursor = next;
    }
    if (!cursor->is_number())
    {
        error = path + ": not a numeric field";
        return false;
    }
    *cursor = value;
    return true;
}

bool ParseScenarioSetting(const std::string& text, ScenarioSetting& setting, std::string& error)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
    {
        error = "--set needs PATH=VALUE, not \"" + text + "\"";
        return false;
    }
    setting.path = text.substr(0, equals);
    if (!ReadDecimal(text.substr(equals + 1), setting.value))
    {
        error = "--set " + setting.path + ": \"" + text.substr(equals + 1) + "\" is not a number";
        return false;
    }
    return true;
}

bool ApplyScenarioSettings(Scenario& scenario, const std::vector<ScenarioSetting>& settings,
                           const std::string& dataRoot, std::string& error, bool meshNames)
{
    if (settings.empty())
        return true;
    // The report's name of an object finds it as well; a name two objects share finds neither.
    std::map<std::string, std::string> aliases;
    if (meshNames)
        for (const auto& [own, other] : ScenarioMeshNames(scenario, dataRoot))
        {
            const auto [at, added] = aliases.emplace(other, own);
            if (!added)
                at->second.clear();
        }
    Json document = ScenarioToJson(scenario);
    for (const ScenarioSetting& setting : settings)
        if (!SetScenarioNumber(document, setting.path, setting.value, error, aliases))
            return false;
    const std::string folder = scenario.folder;
    return ScenarioFromJson(document, folder, dataRoot, scenario, error);
}

bool ReadJsonFile(const std::string& path, size_t maxBytes, const std::string& what, Json& document,
                  std::string& error)
{
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code))
    {
        error = path + ": no such " + what + " file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, code);
    if (code || size > maxBytes)
    {
        error =
            path + ": " +
            (code ? code.message() : "larger than " + std::to_string(maxBytes >> 20) + " MiB, not a " + what);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
    {
        error = path + ": cannot be read";
        return false;
    }
    if (!ParseScenarioText(text, document, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool ReadScenarioFile(const std::string& path, const std::vector<ScenarioSetting>& settings,
                      const std::string& dataRoot, Scenario& scenario, std::string& error)
{
    Json document;
    if (!ReadJsonFile(path, MaxScenarioFileBytes, "scenario", document, error))
        return false;
    for (const ScenarioSetting& setting : settings)
        if (!SetScenarioNumber(document, setting.path, setting.value, error))
            return false;
    std::error_code code;
    std::string folder = std::filesystem::absolute(path, code).parent_path().string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    if (!ScenarioFromJson(document, folder, dataRoot, scenario, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool LooksLikeScenarioFile(const std::string& word)
{
    const size_t dot = word.rfind('.');
    return word.size() > 5 && dot != std::string::npos && word.substr(dot) == ".json";
}
