/*
 * Turns a fit target document into a checked FitTarget, then compares a run's sweep line with its
 * measurements. While reading, the helpers report a mistake by throwing through Fail, and
 * FitTargetFromJson catches it and turns it into a false return with one line of error text.
 * ReadFitTarget adds the file access and puts the path in front of target errors. On the other
 * side, MeasureLine looks up the computed figure for one measurement and MeasurementError gives
 * its distance from the measured one. The caller links the two and has to look at found in
 * between.
 */
#include "app/FitTarget.h"

#include "app/ScenarioFile.h"

#include <cmath>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace
{

/// A mistake in the target: its message is "path: what was expected".
struct TargetError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Does not return, so the readers below can go on after a failed check without a return of their
// own. The exception ends the whole read at the first mistake.
[[noreturn]] void Fail(const std::string& path, const std::string& what)
{
    throw TargetError(path + ": " + what);
}

/// What the measurement key names, and how many numbers its value holds.
struct MeasurementKey
{
    // Doubles as the JSON field name looked up in the measurement and as the last part of the path
    // in error messages.
    const char* key;
    MeasurementKind kind;
    // True for an [x, y] pair, false for a single number. It has to agree with
    // FitMeasurement::IsPoint, which later decides how many of the values are compared.
    bool point;
};

// A new quantity needs an entry here and also its name in the known keys of ReadMeasurement, plus
// a case in Label, in MeasureLine and, unless it is in metres, in Unit. Table order also fixes
// which key an error names first when a measurement holds two.
constexpr MeasurementKey MeasurementKeys[] = {
    {"restPosition", MeasurementKind::RestPosition, true},
    {"restHeading", MeasurementKind::RestHeading, false},
    {"firstContactTime", MeasurementKind::FirstContactTime, false},
    {"deltaVKmh", MeasurementKind::DeltaV, false},
    {"impactPoint", MeasurementKind::ImpactPoint, true},
};

// The optional text replaces the start of the error message, so a caller with a stricter rule,
// such as the tolerance, can state it for a wrong type as well.
double Number(const Json& value, const std::string& path, const char* what = "expected a number")
{
    // Infinity and NaN also count as numbers in a document built in memory. Refusing them here
    // lets the later range comparisons rely on ordinary ordering.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        Fail(path, std::string(what) + ", got " + value.dump());
    return value.get<double>();
}

// An empty string is refused along with the wrong types, so a name that was read has at least one
// character.
std::string Text(const Json& value, const std::string& path)
{
    if (!value.is_string() || value.get<std::string>().empty())
        Fail(path, "expected a name, got " + value.dump());
    return value.get<std::string>();
}

// Makes a misspelt optional field an error instead of a silent default: with "strat" for "start"
// in the first input, the message is "inputs[0].strat: unknown field". The callers check
// beforehand that the value is an object.
void RefuseUnknownKeys(const Json& object, const std::string& path, std::initializer_list<const char*> known)
{
    for (const auto& [key, value] : object.items())
    {
        bool found = false;
        for (const char* name : known)
            found = found || key == name;
        if (!found)
            Fail(path + "." + key, "unknown field");
    }
}

FitInput ReadInput(const Json& object, const std::string& path)
{
    if (!object.is_object())
        Fail(path, "expected an object {\"path\", \"min\", \"max\"}");
    RefuseUnknownKeys(object, path, {"path", "min", "max", "start"});
    // These checks must come before the reads below: operator[] on a const JSON object requires
    // the key to exist.
    for (const char* key : {"path", "min", "max"})
        if (!object.contains(key))
            Fail(path, std::string("missing \"") + key + "\"");
    FitInput input;
    input.path = Text(object["path"], path + ".path");
    input.low = Number(object["min"], path + ".min");
    input.high = Number(object["max"], path + ".max");
    // Equal bounds are refused too, so the search range of an input has a width above zero.
    if (!(input.high > input.low))
        Fail(path + ".max", "must be above min (" + object["min"].dump() + ")");
    if (object.contains("start"))
    {
        input.hasStart = true;
        input.start = Number(object["start"], path + ".start");
        // Both bounds are allowed as a start: with min 10 and max 20, a start of 10 or 20 passes
        // and 20.5 fails.
        if (input.start < input.low || input.start > input.high)
            Fail(path + ".start", "must lie within min ... max");
    }
    return input;
}

// Finds the one quantity first, because its kind decides the shape of the value, which vehicle
// fields are allowed and the unit named when the tolerance is missing.
FitMeasurement ReadMeasurement(const Json& object, const std::string& path)
{
    if (!object.is_object())
        Fail(path, "expected an object");
    RefuseUnknownKeys(object, path,
                      {"vehicle", "vehicles", "tolerance", "restPosition", "restHeading", "firstContactTime",
                       "deltaVKmh", "impactPoint"});
    FitMeasurement measurement;
    const MeasurementKey* which = nullptr;
    // Goes through the whole table rather than stopping at the first hit, so that a second
    // quantity in the same object is noticed.
    for (const MeasurementKey& key : MeasurementKeys)
    {
        if (!object.contains(key.key))
            continue;
        if (which)
            Fail(path, std::string("one quantity per measurement, not both \"") + which->key + "\" and \"" +
                           key.key + "\"");
        which = &key;
    }
    if (!which)
        Fail(path, "no quantity (restPosition, restHeading, firstContactTime, deltaVKmh or impactPoint)");
    measurement.kind = which->kind;
    const Json& value = object[which->key];
    const std::string valuePath = path + "." + which->key;
    if (which->point)
    {
        if (!value.is_array() || value.size() != 2)
            Fail(valuePath, "expected [x, y] in m, got " + value.dump());
        measurement.value[0] = Number(value[0], valuePath + "[0]");
        measurement.value[1] = Number(value[1], valuePath + "[1]");
    }
    else
        measurement.value[0] = Number(value, valuePath);

    if (measurement.kind == MeasurementKind::ImpactPoint)
    {
        // The two naming fields exclude each other: an impact point takes only "vehicles", the
        // other kinds only "vehicle". A field of the wrong sort is an error, not ignored.
        if (object.contains("vehicle"))
            Fail(path + ".vehicle", "an impact point names its two vehicles in \"vehicles\"");
        // Optional: without it, between stays empty and the measurement accepts an impact of any
        // two bodies. After this block it holds either no names or two, which Label and
        // FirstImpactPoint rely on.
        if (object.contains("vehicles"))
        {
            const Json& names = object["vehicles"];
            if (!names.is_array() || names.size() != 2)
                Fail(path + ".vehicles", "expected two names, got " + names.dump());
            for (size_t i = 0; i < 2; ++i)
                measurement.between.push_back(Text(names[i], path + ".vehicles[" + std::to_string(i) + "]"));
        }
    }
    else
    {
        if (object.contains("vehicles"))
            Fail(path + ".vehicles", "only an impact point names two vehicles");
        if (!object.contains("vehicle"))
            Fail(path, "missing \"vehicle\" (the name of the vehicle measured)");
        measurement.vehicle = Text(object["vehicle"], path + ".vehicle");
    }
    // Unit depends on the kind, which was set above, so the message can say for example (in km/h).
    if (!object.contains("tolerance"))
        Fail(path, std::string("missing \"tolerance\" (in ") + measurement.Unit() + ")");
    measurement.tolerance = Number(object["tolerance"], path + ".tolerance", "expected a number above 0");
    // Zero is refused as well as negative values, which keeps the tolerance usable as a divisor.
    if (!(measurement.tolerance > 0.0))
        Fail(path + ".tolerance", "expected a number above 0, got " + object["tolerance"].dump());
    return measurement;
}

// Reads each element with the given reader and hands it a path such as "inputs[2]" for its
// messages. An empty list is refused, so a target that was read has at least one input and one
// measurement.
template <typename T, typename Reader>
std::vector<T> ReadList(const Json& document, const char* key, size_t limit, Reader read)
{
    if (!document.contains(key))
        Fail(key, "missing");
    const Json& list = document[key];
    if (!list.is_array() || list.empty())
        Fail(key, "expected a list of at least one");
    // Checked before the first element is read, so an oversized list costs no further work.
    if (list.size() > limit)
        Fail(key, "more than " + std::to_string(limit));
    std::vector<T> items;
    for (size_t i = 0; i < list.size(); ++i)
        items.push_back(read(list[i], std::string(key) + "[" + std::to_string(i) + "]"));
    return items;
}

/// The sweep line's record with the given name in one of its lists; null when there is none.
const nlohmann::json* Named(const nlohmann::json& line, const char* list, const std::string& name)
{
    if (!line.contains(list) || !line[list].is_array())
        return nullptr;
    // The first record with the name wins; later ones with the same name are not looked at. The
    // pointer leads into line and is valid only as long as line is neither changed nor destroyed.
    for (const nlohmann::json& item : line[list])
        if (item.is_object() && item.value("name", std::string()) == name)
            return &item;
    return nullptr;
}

// Leaves value untouched when it returns false, so the caller keeps its initial zero.
bool NumberAt(const nlohmann::json& object, const char* key, double& value)
{
    if (!object.contains(key) || !object[key].is_number())
        return false;
    value = object[key].get<double>();
    return true;
}

// First means first in the order of the line's impacts list; the times are not compared. Impacts
// name their bodies by id, so the measurement's names are first translated through the "rest"
// records.
MeasuredValue FirstImpactPoint(const FitMeasurement& measurement, const nlohmann::json& line)
{
    MeasuredValue computed;
    std::vector<int64_t> ids;
    for (const std::string& name : measurement.between)
    {
        // One unknown name is enough to give up, since the pair could then not be matched.
        const nlohmann::json* body = Named(line, "rest", name);
        if (!body)
            return computed;
        ids.push_back(body->value("id", int64_t(-1)));
    }
    if (!line.contains("impacts") || !line["impacts"].is_array())
        return computed;
    for (const nlohmann::json& impact : line["impacts"])
    {
        // value returns a copy or the default by value; binding it to a const reference keeps it
        // alive until the end of this pass.
        const nlohmann::json& bodies = impact.value("bodies", nlohmann::json::array());
        const nlohmann::json& point = impact.value("point", nlohmann::json::array());
        // An entry of the wrong shape is passed over and the search goes on. The point may have
        // more than two coordinates; only x and y are used.
        if (!bodies.is_array() || bodies.size() != 2 || !point.is_array() || point.size() < 2)
            continue;
        // The pair matches in either order: ids 3 and 5 accept bodies [5, 3] as well as [3, 5].
        // With no names given, the first well-formed impact is taken.
        if (!ids.empty() &&
            !((bodies[0] == ids[0] && bodies[1] == ids[1]) || (bodies[0] == ids[1] && bodies[1] == ids[0])))
            continue;
        // The search ends at the matching impact even if its coordinates are not numbers; the
        // result then counts as not found.
        computed.found = point[0].is_number() && point[1].is_number();
        computed.value[0] = point[0].is_number() ? point[0].get<double>() : 0.0;
        computed.value[1] = point[1].is_number() ? point[1].get<double>() : 0.0;
        return computed;
    }
    return computed;
}

} // namespace

std::string FitMeasurement::Label() const
{
    switch (kind)
    {
    case MeasurementKind::RestPosition:
        return vehicle + " rest position";
    case MeasurementKind::RestHeading:
        return vehicle + " rest heading";
    case MeasurementKind::FirstContactTime:
        return vehicle + " first contact";
    case MeasurementKind::DeltaV:
        return vehicle + " delta-V";
    case MeasurementKind::ImpactPoint:
        // between[1] is read without a check of its own, because a measurement that was read names
        // two vehicles or none.
        return between.empty() ? "impact point" : "impact point of " + between[0] + " and " + between[1];
    }
    return {};
}

const char* FitMeasurement::Unit() const
{
    switch (kind)
    {
    case MeasurementKind::RestHeading:
        return "deg";
    case MeasurementKind::FirstContactTime:
        return "s";
    case MeasurementKind::DeltaV:
        return "km/h";
    // Covers both point kinds, whose tolerance and error are distances.
    default:
        return "m";
    }
}

bool FitTargetFromJson(const Json& document, FitTarget& target, std::string& error)
{
    try
    {
        if (!document.is_object())
            Fail("target", "expected an object with \"inputs\" and \"measurements\"");
        RefuseUnknownKeys(document, "target", {"version", "inputs", "measurements"});
        // The version may be left out; when present it has to equal 1.
        if (document.contains("version") && document["version"] != 1)
            Fail("version", "only version 1 is read, got " + document["version"].dump());
        // Filled separately and moved into target at the end, so a failed read leaves the caller's
        // target as it was.
        FitTarget read;
        read.inputs = ReadList<FitInput>(document, "inputs", MaxFitInputs, ReadInput);
        // Compares each path with those before it, so the error names the later of two equal
        // inputs. The limit on inputs keeps this to at most 190 comparisons.
        for (size_t i = 0; i < read.inputs.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (read.inputs[i].path == read.inputs[j].path)
                    Fail("inputs[" + std::to_string(i) + "].path",
                         "\"" + read.inputs[i].path + "\" is searched twice");
        read.measurements =
            ReadList<FitMeasurement>(document, "measurements", MaxFitMeasurements, ReadMeasurement);
        target = std::move(read);
        return true;
    }
    catch (const TargetError& failure)
    {
        error = failure.what();
        return false;
    }
}

bool ReadFitTarget(const std::string& path, FitTarget& target, std::string& error)
{
    Json document;
    if (!ReadJsonFile(path, MaxFitTargetBytes, "target", document, error))
        return false;
    if (!FitTargetFromJson(document, target, error))
    {
        // Gives messages such as "fit.json: inputs[0].max: must be above min (5)". Errors from
        // ReadJsonFile are passed on unchanged.
        error = path + ": " + error;
        return false;
    }
    return true;
}

// A missing record or figure is a normal outcome, reported by found staying false rather than by
// an error.
MeasuredValue MeasureLine(const FitMeasurement& measurement, const nlohmann::json& line)
{
    MeasuredValue computed;
    if (measurement.kind == MeasurementKind::ImpactPoint)
        return FirstImpactPoint(measurement, line);
    const bool atRest =
        measurement.kind == MeasurementKind::RestPosition || measurement.kind == MeasurementKind::RestHeading;
    // Resting figures come from the "rest" list, contact time and delta-V from "vehicles". The
    // name has to be in the list that belongs to the kind.
    const nlohmann::json* record = Named(line, atRest ? "rest" : "vehicles", measurement.vehicle);
    if (!record)
        return computed;
    switch (measurement.kind)
    {
    case MeasurementKind::RestPosition:
    {
        const nlohmann::json& position = record->value("position", nlohmann::json::array());
        computed.found =
            position.is_array() && position.size() >= 2 && position[0].is_number() && position[1].is_number();
        if (computed.found)
        {
            computed.value[0] = position[0].get<double>();
            computed.value[1] = position[1].get<double>();
        }
        break;
    }
    case MeasurementKind::RestHeading:
        computed.found = NumberAt(*record, "yaw", computed.value[0]);
        break;
    case MeasurementKind::FirstContactTime:
        computed.found = NumberAt(*record, "firstContactTime", computed.value[0]);
        break;
    case MeasurementKind::DeltaV:
        computed.found = NumberAt(*record, "deltaVKmh", computed.value[0]);
        break;
    default:
        break;
    }
    return computed;
}

// Does not look at found. A value that was not found would be compared as zero, so callers have to
// check it first.
double MeasurementError(const FitMeasurement& measurement, const MeasuredValue& computed)
{
    if (measurement.IsPoint())
        return std::hypot(computed.value[0] - measurement.value[0], computed.value[1] - measurement.value[1]);
    const double difference = computed.value[0] - measurement.value[0];
    if (measurement.kind == MeasurementKind::RestHeading)
        return std::fabs(std::remainder(difference, 360.0));
    return std::fabs(difference);
}
