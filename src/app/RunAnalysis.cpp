/*
 * Derives collision events, pedestrian figures and vehicle figures from a finished run and writes
 * them as JSON for the full report and the sweep line. The analysis is made once, each stage using
 * the results of those before it, and the writers then only read it. Event sides, pedestrians and
 * vehicles refer to objects by their index in analysis.objects, so that list must keep its order
 * once it is filled. Vehicle figures are not stored in the analysis: they are computed on demand
 * from its events and the recorded histories. A run without a world gives an empty analysis and
 * therefore empty lists.
 */
#include "app/RunAnalysis.h"

#include "app/BatchRun.h"
#include "app/Report.h"
#include "body/Body.h"
#include "foundation/Quaternion.h"
#include "sim/WorldValidator.h"

#include <cmath>
#include <numbers>

using nlohmann::json;

namespace
{

constexpr double Kmh = 3.6;
constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

json Array3(const Vector3& v)
{
    return json::array({v.x, v.y, v.z});
}

// A negative time means unset and becomes null; 0 is a real time and is kept.
json OptionalTime(double t)
{
    return t >= 0.0 ? json(t) : json(nullptr);
}

json SideJson(const RunAnalysis& analysis, const EventSide& side)
{
    const RunObject& object = analysis.objects[side.object];
    json record = {{"id", object.id}, {"name", object.name}};
    // An object without a body, such as the world, has no motion to report. Its side ends here
    // with id and name, so readers must not expect the other keys on each side.
    if (!object.body)
        return record;
    record["velocityBefore"] = Array3(side.velocityBefore);
    record["velocityAfter"] = Array3(side.velocityAfter);
    record["deltaV"] = {{"size", Length(side.deltaV)},
                        {"sizeKmh", Length(side.deltaV) * Kmh},
                        {"vector", Array3(side.deltaV)}};
    record["impulse"] = Array3(side.impulse);
    // Tells the reader how the impulse was obtained, as the flag set with the event says: from the
    // recorded impacts or from the change of momentum.
    record["impulseFrom"] = side.impulseFromImpacts ? "impacts" : "momentum";
    // A side may have no direction of force; the key is then present with null instead of a
    // misleading 0 degrees, which would mean straight ahead.
    record["pdof"] =
        side.pdof ? json{{"degrees", side.pdof->degrees}, {"clock", side.pdof->clock}} : json(nullptr);
    record["meanAcceleration"] = side.meanAcceleration;
    record["peakAcceleration"] = side.peakAcceleration;
    record["peakTime"] = side.peakTime;
    record["crushDepth"] = side.crushDepth;
    record["ees"] = side.ees;
    record["eesKmh"] = side.ees * Kmh;
    return record;
}

} // namespace

// The order is fixed by what each call takes: events need the objects, and pedestrian figures need
// both. All stages share one lastStep, so they describe the same stretch of the run.
RunAnalysis AnalyseRun(const BatchRun& run)
{
    RunAnalysis analysis;
    if (!run.world)
        return analysis;
    const int32_t lastStep = run.LastStep();
    analysis.objects = RunObjects(*run.world, run.built.naming);
    analysis.events = FindCollisionEvents(*run.world, analysis.objects, lastStep);
    analysis.pedestrians = FindPedestrianFigures(*run.world, analysis.objects, analysis.events, lastStep);
    analysis.divergence = WorldValidator::Divergence(*run.world, lastStep);
    return analysis;
}

// "objects", "names" and "sides" run in parallel: entry 0 of each belongs to the same side of the
// event. The duration is derived, so an event from 1.20 to 1.35 s shows 0.15.
json EventsJson(const RunAnalysis& analysis)
{
    json events = json::array();
    for (const CollisionEvent& event : analysis.events)
        events.push_back({{"start", event.start},
                          {"end", event.end},
                          {"duration", event.end - event.start},
                          {"objects", json::array({analysis.objects[event.sides[0].object].id,
                                                   analysis.objects[event.sides[1].object].id})},
                          {"names", json::array({analysis.objects[event.sides[0].object].name,
                                                 analysis.objects[event.sides[1].object].name})},
                          {"impacts", event.impacts},
                          {"contactSteps", event.contactSteps},
                          {"sides", json::array({SideJson(analysis, event.sides[0]),
                                                 SideJson(analysis, event.sides[1])})}});
    return events;
}

json PedestriansJson(const RunAnalysis& analysis)
{
    json list = json::array();
    for (const PedestrianFigures& p : analysis.pedestrians)
    {
        // Both indices are used without a check, so an entry in the pedestrian list must name a
        // valid figure and a valid striker.
        const RunObject& figure = analysis.objects[p.object];
        const RunObject& striker = analysis.objects[p.struckBy];
        json head = {{"part", p.headPart}, {"name", figure.name + " part " + std::to_string(p.headPart)}};
        // A negative contact time means that the head touched nothing. The time and both speeds
        // are then null, so that a speed of 0 is not mistaken for a measured one; otherwise 5 m/s
        // is also given as 18 km/h.
        head["contactTime"] = OptionalTime(p.headContactTime);
        head["relativeSpeed"] = p.headContactTime >= 0.0 ? json(p.headRelativeSpeed) : json(nullptr);
        head["relativeSpeedKmh"] = p.headContactTime >= 0.0 ? json(p.headRelativeSpeed * Kmh) : json(nullptr);
        list.push_back({{"id", figure.id},
                        {"name", figure.name},
                        {"struckBy", {{"id", striker.id}, {"name", striker.name}}},
                        {"firstContactTime", p.firstContactTime},
                        {"vehicleSpeed", p.vehicleSpeed},
                        {"vehicleSpeedKmh", p.vehicleSpeed * Kmh},
                        {"contactPosition", Array3(p.contactPosition)},
                        {"restPosition", Array3(p.restPosition)},
                        {"restTime", OptionalTime(p.restTime)},
                        {"throwDistance", p.throwDistance},
                        {"launchSpeed", p.launchSpeed},
                        {"launchSpeedKmh", p.launchSpeed * Kmh},
                        {"launchAngle", p.launchAngle},
                        {"head", std::move(head)}});
    }
    return list;
}

// The result holds pointers into analysis.events. It is valid only as long as that analysis lives
// and its event list is not changed, so it must not be kept beyond the analysis or made from a
// temporary one.
std::vector<VehicleFigures> ComputeVehicleFigures(const BatchRun& run, const RunAnalysis& analysis)
{
    std::vector<VehicleFigures> list;
    const int32_t lastStep = run.LastStep();
    // Starts at 1 because index 0 is the world, which is no vehicle; the test on sides[1] below
    // relies on the same convention.
    for (size_t i = 1; i < analysis.objects.size(); ++i)
    {
        const RunObject& object = analysis.objects[i];
        if (!object.vehicle || object.members.empty())
            continue;
        VehicleFigures figures;
        figures.object = static_cast<int32_t>(i);
        // The same statistics as in the report's body list, so the rest time and path length of a
        // vehicle agree with those of its body.
        const BodyStats stats = ComputeBodyStats(*object.body, lastStep);
        figures.initialSpeed = Length(stats.initial.velocity);
        figures.pathLength = stats.pathLength;
        figures.restPosition = stats.final.position;
        figures.restHeading = QuatToEuler(stats.final.orientation).z * DegreesPerRadian;
        figures.restTime = stats.restTime;
        // Below any possible size, so that even an event with a delta-V of 0 becomes the principal
        // one if there is no larger.
        double largest = -1.0;
        for (const CollisionEvent& event : analysis.events)
        {
            for (int32_t s = 0; s < 2; ++s)
            {
                // The vehicle can be on either side of an event, so both are tried and the
                // matching one is remembered in principalSide.
                if (event.sides[s].object != figures.object)
                    continue;
                // Contact with the world does not count as first contact, though it can still be
                // the principal event. The first match in the list is taken and later ones are
                // ignored, so the list's order decides which event this is.
                if (event.sides[1].object != 0 && figures.firstContactTime < 0.0)
                {
                    figures.firstContactTime = event.start;
                    figures.speedAtFirstContact = Length(event.sides[s].velocityBefore);
                }
                const double size = Length(event.sides[s].deltaV);
                // Strictly larger, so a tie keeps the earlier entry: with 8, 12 and 12 m/s the
                // second event is chosen.
                if (size > largest)
                {
                    largest = size;
                    figures.principal = &event;
                    figures.principalSide = s;
                }
            }
        }
        list.push_back(figures);
    }
    return list;
}

json VehiclesJson(const BatchRun& run, const RunAnalysis& analysis)
{
    json list = json::array();
    for (const VehicleFigures& v : ComputeVehicleFigures(run, analysis))
    {
        const RunObject& object = analysis.objects[v.object];
        // A vehicle that met no other object has a negative first contact time, and both the time
        // and the speed there are null. "principalEvent" starts as null and is replaced only if an
        // event was found.
        json record = {{"id", object.id},
                       {"name", object.name},
                       {"initialSpeedKmh", v.initialSpeed * Kmh},
                       {"firstContactTime", OptionalTime(v.firstContactTime)},
                       {"speedAtFirstContactKmh",
                        v.firstContactTime >= 0.0 ? json(v.speedAtFirstContact * Kmh) : json(nullptr)},
                       {"pathLength", v.pathLength},
                       {"restPosition", Array3(v.restPosition)},
                       {"restHeading", v.restHeading},
                       {"restTime", OptionalTime(v.restTime)},
                       {"principalEvent", nullptr}};
        if (v.principal)
        {
            // The figures are those of the vehicle's own side; 1 - principalSide picks the
            // partner, 1 for 0 and 0 for 1.
            const EventSide& side = v.principal->sides[v.principalSide];
            record["principalEvent"] = {
                {"start", v.principal->start},
                {"with", analysis.objects[v.principal->sides[1 - v.principalSide].object].name},
                {"deltaVKmh", Length(side.deltaV) * Kmh},
                {"pdof", side.pdof ? json(side.pdof->degrees) : json(nullptr)},
                {"eesKmh", side.ees * Kmh}};
        }
        list.push_back(std::move(record));
    }
    return list;
}

json SweepEventsJson(const RunAnalysis& analysis)
{
    json list = json::array();
    for (const CollisionEvent& event : analysis.events)
    {
        json deltaV = json::array();
        json pdof = json::array();
        for (const EventSide& side : event.sides)
        {
            // The world is recognised by its missing body. Its places are filled with null and not
            // dropped, so that each pair lines up with "objects"; a side with a body but no
            // direction of force gets null for "pdof" alone.
            const bool world = analysis.objects[side.object].body == nullptr;
            deltaV.push_back(world ? json(nullptr) : json(Length(side.deltaV) * Kmh));
            pdof.push_back(world || !side.pdof ? json(nullptr) : json(side.pdof->degrees));
        }
        list.push_back({{"start", event.start},
                        {"end", event.end},
                        {"objects", json::array({analysis.objects[event.sides[0].object].id,
                                                 analysis.objects[event.sides[1].object].id})},
                        {"deltaVKmh", std::move(deltaV)},
                        {"pdof", std::move(pdof)}});
    }
    return list;
}

// Uses the same figures as the full report, cut down to a few fields, so both outputs name the
// same principal event. A vehicle without any event has a null delta-V.
json SweepVehiclesJson(const BatchRun& run, const RunAnalysis& analysis)
{
    json list = json::array();
    for (const VehicleFigures& v : ComputeVehicleFigures(run, analysis))
    {
        const RunObject& object = analysis.objects[v.object];
        list.push_back(
            {{"id", object.id},
             {"name", object.name},
             {"firstContactTime", OptionalTime(v.firstContactTime)},
             {"deltaVKmh",
              v.principal ? json(Length(v.principal->sides[v.principalSide].deltaV) * Kmh) : json(nullptr)}});
    }
    return list;
}

// Each inner pair starts with a string, which makes the library build one object from the list. A
// dotted name narrows a field to its parent: "pdof.degrees" is for the nested form and "pdof" for
// places where the angle stands alone. Nothing ties this table to the writers, so a field that is
// added, renamed or given another unit there has to be changed here by hand.
json UnitsJson()
{
    // Field name (as it appears anywhere in the report, CSV header or sweep line) to its unit.
    return {{"angles", "deg"},
            {"time", "s"},
            {"timeStep", "s"},
            {"endTime", "s"},
            {"wallTime", "s"},
            {"stepsPerSecond", "1/s"},
            {"mass", "kg"},
            {"position", "m"},
            {"steps", "steps"},
            {"contactSteps", "steps"},
            {"events.impacts", "count"},
            {"friction", "1 (coefficient)"},
            {"restitution", "1 (coefficient)"},
            {"pdof.degrees", "deg clockwise from the body's front, seen from above; an event's is null where "
                             "its delta-V and impulse are negligible"},
            {"head.contactTime", "s"},
            {"startPosition", "m"},
            {"euler", "deg (roll, pitch, yaw)"},
            {"yaw", "deg"},
            {"heading", "deg, positive to the left"},
            {"speed", "km/h"},
            {"velocity", "m/s"},
            {"angularVelocity", "rad/s"},
            {"pathLength", "m"},
            {"maxSpeed", "m/s"},
            {"restTime", "s"},
            {"contactStart", "s"},
            {"point", "m"},
            {"normal", "unit vector"},
            {"closingVelocity", "m/s"},
            {"closingSpeed", "m/s"},
            {"impulse", "N s"},
            {"stickImpulse", "N s"},
            {"energyLost", "J"},
            {"velocityBefore", "m/s"},
            {"velocityAfter", "m/s"},
            {"spinBefore", "rad/s"},
            {"spinAfter", "rad/s"},
            {"deltaV.size", "m/s"},
            {"deltaV.sizeKmh", "km/h"},
            {"deltaV.vector", "m/s"},
            {"deltaVKmh", "km/h"},
            {"pdof", "deg clockwise from the body's front, seen from above; an event's is null where its "
                     "delta-V and impulse are negligible"},
            {"pdof.clock", "clock hour"},
            {"crushDepth", "m"},
            {"ees", "m/s"},
            {"eesKmh", "km/h"},
            {"start", "s"},
            {"end", "s"},
            {"duration", "s"},
            {"meanAcceleration", "g (9.80665 m/s²)"},
            {"peakAcceleration", "g (9.80665 m/s²)"},
            {"peakTime", "s"},
            {"firstContactTime", "s"},
            {"vehicleSpeed", "m/s"},
            {"vehicleSpeedKmh", "km/h"},
            {"contactPosition", "m"},
            {"restPosition", "m"},
            {"restHeading", "deg"},
            {"throwDistance", "m"},
            {"launchSpeed", "m/s"},
            {"launchSpeedKmh", "km/h"},
            {"launchAngle", "deg above the horizontal"},
            {"relativeSpeed", "m/s"},
            {"relativeSpeedKmh", "km/h"},
            {"initialSpeedKmh", "km/h"},
            {"speedAtFirstContactKmh", "km/h"},
            {"eventGap", "s"}};
}
