/*
 * Turns a computed run into a full JSON report, a shorter JSON line for a sweep, and CSV rows of
 * recorded states. The two JSON builders take body and impact figures from the recorded histories
 * and impact list, with the run's last step as the bound for body histories, and collision events
 * and vehicle figures from the analysis; their one-argument forms make that analysis first. Both
 * use the same helpers for force direction, body statistics and hash, so the outputs agree on
 * them. A run without a world still yields a valid document, with empty lists and an empty hash.
 */
#include "app/Report.h"

#include "app/BatchRun.h"
#include "app/BodyNames.h"
#include "app/RunAnalysis.h"
#include "foundation/Log.h"
#include "foundation/Matrix3.h"
#include "foundation/Version.h"
#include "sim/ImpactRecord.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

using nlohmann::json;

namespace
{

constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double KilometresPerHourPerMetrePerSecond = 3.6;

json Array3(const Vector3& v)
{
    return json::array({v.x, v.y, v.z});
}

// Euler angles are turned into degrees here, while the angular velocity stays in rad/s as
// recorded.
json Pose(const BodyState& state)
{
    return {{"time", state.time},
            {"position", Array3(state.position)},
            {"euler", Array3(QuatToEuler(state.orientation) * DegreesPerRadian)},
            {"velocity", Array3(state.velocity)},
            {"angularVelocity", Array3(state.angularVelocity)}};
}

/// A time that may be unset (negative): null then.
json OptionalTime(double t)
{
    return t >= 0.0 ? json(t) : json(nullptr);
}

/// The id of an object of an interaction: a body, or the multibody (itself a body) that owns it.
int32_t ObjectId(const RefCounted* object)
{
    // A null pointer fails the cast just as an object that is no body does, so both come out as
    // -1.
    const Body* body = dynamic_cast<const Body*>(object);
    return body ? body->id : -1;
}

/// Index of body in the world's list, -1 if it is not there.
int32_t IndexOf(const Simulation& world, const Body* body)
{
    // Compares addresses, but returns a position in the list: unlike an address, that is the same
    // in two equal runs and so can go into the hash.
    for (int32_t i = 0; i < world.bodies.count; ++i)
        if (world.bodies[i].get() == body)
            return i;
    return -1;
}

double KineticEnergy(const Body& body, const Quaternion& orientation, const Vector3& v, const Vector3& w)
{
    // The world inertia as the body had it at that moment: R I Rᵀ.
    const Matrix3 r = QuatToMatrix3(orientation);
    const Matrix3 worldInertia = (r * body.mass.inertia) * Transpose(r);
    return 0.5 * (body.mass.mass * Dot(v, v) + Dot(w, worldInertia * w));
}

/// One side of an impact: what it did to body, which received impulse.
json ImpactSide(const Body& body, double t, const Vector3& impulse, const Vector3& velocityBefore,
                const Vector3& velocityAfter, const Vector3& spinBefore, const Vector3& spinAfter,
                double crushDepth, double ees)
{
    // The change of velocity is taken from the recorded velocities, not from impulse over mass;
    // the impulse serves for the direction of force alone.
    const Vector3 deltaV = velocityAfter - velocityBefore;
    // The impulse is in world axes, so its direction on the body needs the orientation the body
    // had at the impact, not the one it has at the end of the run.
    const ForceDirection direction = PrincipalDirectionOfForce(impulse, StateBeforeStep(body, t).orientation);
    return {{"id", body.id},
            {"velocityBefore", Array3(velocityBefore)},
            {"velocityAfter", Array3(velocityAfter)},
            {"spinBefore", Array3(spinBefore)},
            {"spinAfter", Array3(spinAfter)},
            {"deltaV",
             {{"size", Length(deltaV)},
              {"sizeKmh", Length(deltaV) * KilometresPerHourPerMetrePerSecond},
              {"vector", Array3(deltaV)}}},
            {"pdof", {{"degrees", direction.degrees}, {"clock", direction.clock}}},
            {"crushDepth", crushDepth},
            {"ees", ees},
            {"eesKmh", ees * KilometresPerHourPerMetrePerSecond}};
}

// "bodies" lists two ids in any case, with -1 for a side that has no body, while the keys "a" and
// "b" are written only for bodies that exist. Readers have to test for those two keys.
json ImpactJson(const ImpactRecord& impact)
{
    json record = {{"time", impact.time},
                   {"contactStart", impact.contactStart},
                   {"bodies", json::array({impact.a ? impact.a->id : -1, impact.b ? impact.b->id : -1})},
                   {"point", Array3(impact.point)},
                   {"normal", Array3(impact.normal)},
                   {"closingVelocity", Array3(impact.closingVelocity)},
                   {"closingSpeed", Length(impact.closingVelocity)},
                   {"impulse", Array3(impact.impulse)},
                   {"stickImpulse", Array3(impact.stickImpulse)},
                   {"friction", impact.friction},
                   {"restitution", impact.restitution},
                   {"energyLost", ImpactEnergyLoss(impact)}};
    if (impact.a)
        record["a"] =
            ImpactSide(*impact.a, impact.time, impact.impulse, impact.aVelocityBefore, impact.aVelocityAfter,
                       impact.aSpinBefore, impact.aSpinAfter, impact.crushDepthA, impact.eesA);
    // The recorded impulse is the one that acts on a, so b gets its opposite. With both bodies
    // facing +x and an impulse of (-1000, 0, 0), a is pushed back from the front (0 degrees, 12
    // o'clock) and b is pushed forward from behind (180 degrees, 6 o'clock).
    if (impact.b)
        record["b"] =
            ImpactSide(*impact.b, impact.time, -impact.impulse, impact.bVelocityBefore, impact.bVelocityAfter,
                       impact.bSpinBefore, impact.bSpinAfter, impact.crushDepthB, impact.eesB);
    return record;
}

// The name is passed in because it depends on the run's naming, which the statistics do not carry.
// A restTime of -1 becomes null.
json BodyJson(const BodyStats& stats, const std::string& name)
{
    return {{"id", stats.id},
            {"name", name},
            {"kind", stats.kind},
            {"fixed", stats.fixed},
            {"crashBody", stats.crashBody},
            {"mass", stats.mass},
            {"initial", Pose(stats.initial)},
            {"final", Pose(stats.final)},
            {"pathLength", stats.pathLength},
            {"maxSpeed", stats.maxSpeed},
            {"restTime", OptionalTime(stats.restTime)}};
}

/// The inputs the run was made with: the first vehicle's speed and heading as they were set.
json InputsJson(const BatchRun& run)
{
    // The four keys start as null so that they are present even when the run has no vehicle.
    json inputs = {{"vehicle", nullptr}, {"speed", nullptr}, {"heading", nullptr}, {"yaw", nullptr}};
    if (run.vehicle)
    {
        inputs["vehicle"] = run.vehicle->id;
        // A speed that was set is given back as it was entered, in km/h; otherwise the vehicle's
        // own velocity is converted, so 10 m/s reads 36.
        inputs["speed"] = run.inputs.setSpeed
                              ? run.inputs.speed
                              : Length(run.vehicle->GetVelocity()) * KilometresPerHourPerMetrePerSecond;
        // The heading is the input value, 0 when none was set, whereas "yaw" is the vehicle's
        // actual rotation. The two can differ.
        inputs["heading"] = run.inputs.setHeading ? run.inputs.heading : 0.0;
        inputs["yaw"] = run.vehicle->GetRotation().z * DegreesPerRadian;
    }
    // Written last, so a setting whose path equals one of the keys above replaces that value.
    for (const ScenarioSetting& setting : run.inputs.settings)
        inputs[setting.path] = setting.value;
    return inputs;
}

// The running hash is updated in place, which lets calls be chained: hashing two pieces one after
// the other gives the same as hashing them joined. The exclusive or comes before the
// multiplication, as FNV-1a requires, and the unsigned product wraps at 64 bits by definition. A
// size of 0 leaves the hash as it is.
void HashBytes(uint64_t& hash, const void* data, size_t size)
{
    constexpr uint64_t Prime = 1099511628211ull;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= Prime;
    }
}

// Works on the bytes of the value, so its type counts as well as its number: an index widened to
// 64 bits would change the hash, and 0.0 and -0.0 hash differently. Meant for plain numbers, not
// for types with padding or pointers.
template <typename T> void HashValue(uint64_t& hash, const T& value)
{
    HashBytes(hash, &value, sizeof(value));
}

// Goes component by component, so the memory layout of Vector3 has no influence.
void HashVector(uint64_t& hash, const Vector3& v)
{
    HashValue(hash, v.x);
    HashValue(hash, v.y);
    HashValue(hash, v.z);
}

} // namespace

// The transposed rotation takes the impulse from world axes into the body's frame, where only x
// and y count for the angle. For a body facing +x that is pushed to its left by (0, 1000, 0), the
// force comes from (0, -1000, 0), and atan2(1000, 0) gives 90 degrees: 3 o'clock, the right side.
ForceDirection PrincipalDirectionOfForce(const Vector3& impulse, const Quaternion& orientation)
{
    const Vector3 local = TransposeMultiply(QuatToMatrix3(orientation), impulse);
    // The force comes from the side it pushes away from; clockwise seen from above is towards -y.
    const Vector3 from = -local;
    double degrees = std::atan2(-from.y, from.x) * DegreesPerRadian;
    // atan2 yields -180 to 180, so the left side comes out negative: -90 becomes 270.
    if (degrees < 0.0)
        degrees += 360.0;
    // A tiny negative angle such as -1e-15 rounds to exactly 360 in the addition above; this
    // brings it back to 0 and keeps the range below 360.
    if (degrees >= 360.0)
        degrees -= 360.0;
    ForceDirection direction;
    direction.degrees = degrees;
    // Each hour covers 30 degrees centred on itself. 44 degrees gives 1.47, rounded to 1; 350
    // gives 11.67, rounded to 12, which the remainder turns into 0 and the next lines into 12
    // again.
    direction.clock = static_cast<int32_t>(std::lround(degrees / 30.0)) % 12;
    if (direction.clock == 0)
        direction.clock = 12;
    return direction;
}

BodyState StateBeforeStep(const Body& body, double t)
{
    // A body without records yields a default state, so callers need no check of their own.
    if (body.history.count == 0)
        return BodyState();
    const int32_t step = body.world ? body.world->StepIndexAt(t) : 0;
    // The state before step n is record n - 1. The clamp covers the ends: step 0 reads record 0,
    // and with 100 records step 200 reads record 99. A body with a single record gives that one
    // for any time.
    const int32_t index = std::clamp(step - 1, 0, body.history.count - 1);
    return body.history[index];
}

double ImpactEnergyLoss(const ImpactRecord& impact)
{
    // With one body missing the balance would be incomplete, so the loss is reported as 0 and not
    // as the share of the other body.
    if (!impact.a || !impact.b)
        return 0.0;
    const Quaternion qa = StateBeforeStep(*impact.a, impact.time).orientation;
    const Quaternion qb = StateBeforeStep(*impact.b, impact.time).orientation;
    // Each body uses one orientation for both of its energies, so the difference comes from the
    // velocities and spins alone. For two bodies of 1000 kg without spin, a going from 10 to 5 m/s
    // and b from 0 to 5, the loss is (50000 - 12500) + (0 - 12500) = 25000 J.
    return (KineticEnergy(*impact.a, qa, impact.aVelocityBefore, impact.aSpinBefore) -
            KineticEnergy(*impact.a, qa, impact.aVelocityAfter, impact.aSpinAfter)) +
           (KineticEnergy(*impact.b, qb, impact.bVelocityBefore, impact.bSpinBefore) -
            KineticEnergy(*impact.b, qb, impact.bVelocityAfter, impact.bSpinAfter));
}

BodyStats ComputeBodyStats(const Body& body, int32_t lastStep)
{
    BodyStats stats;
    stats.id = body.id;
    // The test for a car comes first, so a car is called "car" even if it has an owner.
    stats.kind = body.GetKind() == 2 ? "car" : (body.owner ? "part" : "body");
    stats.fixed = body.Is(BodyFlags::Fixed);
    stats.crashBody = !stats.fixed && !body.Is(BodyFlags::Collides);
    stats.mass = body.mass.mass;
    // Without records the identity and the mass are still filled in; the states keep their
    // defaults and restTime stays -1.
    if (body.history.count == 0)
        return stats;
    // A fixed body is judged by record 0 alone. For the others lastStep is held within the
    // recorded range, so a negative or too large value cannot index outside the history.
    const int32_t last = stats.fixed ? 0 : std::clamp(lastStep, 0, body.history.count - 1);
    stats.initial = body.history[0];
    stats.final = body.history[last];
    // The distance is already accumulated in the records, so the last one holds the total.
    stats.pathLength = stats.final.pathLength;
    // Rest: the earliest step from which every later step is slower than RestSpeed.
    int32_t restStep = last + 1;
    // Each fast record moves the candidate to the step after it, so a short halt in between does
    // not count as rest. Speeds of 1, 0.02, 1, 0.01 and 0.01 m/s move it to 1 and then to 3, and
    // rest begins at record 3. If the last record is fast, the candidate ends at last + 1 and the
    // time is -1. A speed of exactly RestSpeed counts as moving.
    for (int32_t k = 0; k <= last; ++k)
    {
        const double speed = Length(body.history[k].velocity);
        stats.maxSpeed = std::max(stats.maxSpeed, speed);
        if (speed >= RestSpeed)
            restStep = k + 1;
    }
    stats.restTime = restStep <= last ? body.history[restStep].time : -1.0;
    return stats;
}

// The order of bodies, impacts and interactions is part of the result, so changing the order in
// which they are stored changes the hash even if the numbers agree. The states are cut at
// lastStep, but the impact and interaction lists go in whole.
uint64_t DeterminismHash(const Simulation& world, int32_t lastStep)
{
    uint64_t hash = 14695981039346656037ull;
    for (const Ptr<Body>& body : world.bodies)
    {
        if (!body)
            continue;
        // Steps 0 to lastStep are lastStep + 1 records, limited to those the body has. A negative
        // lastStep counts as 0.
        const int32_t count = std::min(body->history.count, std::max(lastStep, 0) + 1);
        // Takes the records as raw memory, so BodyState has to stay plain data without pointers or
        // unset gaps, or equal runs would hash differently. Adding or moving a field changes every
        // hash that covers a record.
        HashBytes(hash, body->history.data, static_cast<size_t>(count) * sizeof(BodyState));
    }
    for (const ImpactRecord& impact : world.impacts)
    {
        // Indices stand in for the pointers, whose values differ from one process to the next.
        HashValue(hash, IndexOf(world, impact.a.get()));
        HashValue(hash, IndexOf(world, impact.b.get()));
        HashValue(hash, impact.time);
        HashValue(hash, impact.contactStart);
        for (const Vector3* v :
             {&impact.point, &impact.normal, &impact.closingVelocity, &impact.impulse, &impact.stickImpulse,
              &impact.aVelocityBefore, &impact.aVelocityAfter, &impact.aSpinBefore, &impact.aSpinAfter,
              &impact.bVelocityBefore, &impact.bVelocityAfter, &impact.bSpinBefore, &impact.bSpinAfter})
            HashVector(hash, *v);
        HashValue(hash, impact.crushDepthA);
        HashValue(hash, impact.eesA);
        HashValue(hash, impact.crushDepthB);
        HashValue(hash, impact.eesB);
    }
    for (const InteractionRecord& interaction : world.interactions)
    {
        HashValue(hash, interaction.time);
        HashValue(hash, ObjectId(interaction.a));
        HashValue(hash, ObjectId(interaction.b));
    }
    return hash;
}

std::string HashText(uint64_t hash)
{
    // 16 digits and the terminator. The format pads with leading zeros, so texts have equal length
    // and can be compared as strings.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

namespace
{

/// Null for a sound run, else where it went wrong.
json DivergedJson(const RunAnalysis& analysis)
{
    return analysis.divergence.empty() ? json(nullptr) : json(analysis.divergence);
}

} // namespace

// For a caller that wants the report alone. One that also writes the sweep line can analyse once
// and pass the result to both.
json BuildReport(const BatchRun& run)
{
    return BuildReport(run, AnalyseRun(run));
}

json BuildReport(const BatchRun& run, const RunAnalysis& analysis)
{
    const Simulation* world = run.world.get();
    const int32_t lastStep = run.LastStep();
    // Without a world the time step is 0 and the hash an empty string. The rate is guarded against
    // a wall time of 0; 600 steps in 0.5 s give 1200.
    json report = {{"scene", run.scene.id},
                   {"title", run.scene.title},
                   {"description", run.scene.description},
                   {"engineVersion", EngineVersion()},
                   {"timeStep", world ? world->timeStep : 0.0},
                   {"endTime", run.EndTime()},
                   {"steps", lastStep},
                   {"wallTime", run.wallTime},
                   {"stepsPerSecond", run.wallTime > 0.0 ? lastStep / run.wallTime : 0.0},
                   {"hash", world ? HashText(DeterminismHash(*world, lastStep)) : std::string()},
                   {"diverged", DivergedJson(analysis)},
                   {"inputs", InputsJson(run)}};
    // Created as arrays up front, because a default json is null and a run without a world should
    // show empty lists.
    json bodies = json::array();
    json impacts = json::array();
    json interactions = json::array();
    if (world)
    {
        // Empty slots are left out, so the position in "bodies" need not be the index in the
        // world; entries are to be matched by id.
        for (const Ptr<Body>& body : world->bodies)
            if (body)
                bodies.push_back(
                    BodyJson(ComputeBodyStats(*body, lastStep), BodyName(*body, run.built.naming)));
        for (const ImpactRecord& impact : world->impacts)
            impacts.push_back(ImpactJson(impact));
        for (const InteractionRecord& interaction : world->interactions)
            interactions.push_back(
                {{"time", interaction.time},
                 {"objects", json::array({ObjectId(interaction.a), ObjectId(interaction.b)})}});
    }
    report["bodies"] = std::move(bodies);
    report["impacts"] = std::move(impacts);
    report["interactions"] = std::move(interactions);
    report["eventGap"] = EventGap;
    report["events"] = EventsJson(analysis);
    report["vehicles"] = VehiclesJson(run, analysis);
    report["pedestrians"] = PedestriansJson(analysis);
    report["units"] = UnitsJson();
    // A run without a world reports the outcome of a collision query instead. A negative firstHits
    // means unset and is omitted, and the point and normal appear together or not at all.
    if (!world)
    {
        json query = {{"hits", run.query.hits}};
        if (run.query.firstHits >= 0)
            query["firstHits"] = run.query.firstHits;
        if (run.query.hasPoint)
        {
            query["point"] = Array3(run.query.point);
            query["normal"] = Array3(run.query.normal);
        }
        report["collisionQuery"] = std::move(query);
    }
    // Read last, so lines logged while the sections above were built can still be included.
    json log = json::array();
    for (int32_t i = 0; i < LogLineCount(); ++i)
        log.push_back(LogLine(i));
    report["log"] = std::move(log);
    return report;
}

json BuildSweepLine(const BatchRun& run)
{
    return BuildSweepLine(run, AnalyseRun(run));
}

json BuildSweepLine(const BatchRun& run, const RunAnalysis& analysis)
{
    const Simulation* world = run.world.get();
    const int32_t lastStep = run.LastStep();
    json line = {{"scene", run.scene.id},
                 {"inputs", InputsJson(run)},
                 {"timeStep", world ? world->timeStep : 0.0},
                 {"endTime", run.EndTime()},
                 {"hash", world ? HashText(DeterminismHash(*world, lastStep)) : std::string()},
                 {"diverged", DivergedJson(analysis)}};
    // These two lists are made here from the raw records, while "events" and "vehicles" below come
    // from the analysis.
    json impacts = json::array();
    json rest = json::array();
    if (world)
    {
        for (const ImpactRecord& impact : world->impacts)
        {
            // The same direction as in the full report, taken from the orientation before the
            // impact's step, but reduced to degrees. A missing body gives null, so that both
            // entries of the pair keep their places.
            const auto pdof = [&](const Body* body, const Vector3& impulse)
            {
                return body ? json(PrincipalDirectionOfForce(impulse,
                                                             StateBeforeStep(*body, impact.time).orientation)
                                       .degrees)
                            : json(nullptr);
            };
            impacts.push_back(
                {{"time", impact.time},
                 {"bodies", json::array({impact.a ? impact.a->id : -1, impact.b ? impact.b->id : -1})},
                 {"point", Array3(impact.point)},
                 {"deltaVKmh", json::array({Length(impact.aVelocityAfter - impact.aVelocityBefore) *
                                                KilometresPerHourPerMetrePerSecond,
                                            Length(impact.bVelocityAfter - impact.bVelocityBefore) *
                                                KilometresPerHourPerMetrePerSecond})},
                 {"pdof",
                  json::array({pdof(impact.a.get(), impact.impulse), pdof(impact.b.get(), -impact.impulse)})},
                 {"eesKmh", json::array({impact.eesA * KilometresPerHourPerMetrePerSecond,
                                         impact.eesB * KilometresPerHourPerMetrePerSecond})}});
        }
        for (const Ptr<Body>& body : world->bodies)
        {
            // Fixed bodies do not move, so a place of rest would say nothing about them.
            if (!body || body->Is(BodyFlags::Fixed))
                continue;
            const BodyStats stats = ComputeBodyStats(*body, lastStep);
            rest.push_back({{"id", stats.id},
                            {"name", BodyName(*body, run.built.naming)},
                            {"kind", stats.kind},
                            {"startPosition", Array3(stats.initial.position)},
                            {"position", Array3(stats.final.position)},
                            {"yaw", QuatToEuler(stats.final.orientation).z * DegreesPerRadian},
                            {"restTime", OptionalTime(stats.restTime)}});
        }
    }
    line["impacts"] = std::move(impacts);
    line["events"] = SweepEventsJson(analysis);
    line["rest"] = std::move(rest);
    line["vehicles"] = SweepVehiclesJson(run, analysis);
    return line;
}

// Rows are ordered by step and then by body, so one body's track is spread over the file and has
// to be gathered by id.
void WriteStatesCsv(std::ostream& out, const Simulation& world, int32_t lastStep, int32_t every)
{
    out << "time,id,x,y,z,roll,pitch,yaw,vx,vy,vz,wx,wy,wz,pathLength\n";
    // At least 1, since a stride of 0 would never end the loop. With every = 5 and lastStep = 12,
    // steps 0, 5 and 10 are written; the last step appears only if it is a multiple of the stride.
    const int32_t stride = std::max(every, 1);
    char row[512];
    for (int32_t k = 0; k <= lastStep; k += stride)
    {
        for (const Ptr<Body>& body : world.bodies)
        {
            // A body whose history is shorter is passed over for this step, while the others still
            // get their rows.
            if (!body || body->Is(BodyFlags::Fixed) || k >= body->history.count)
                continue;
            const BodyState& s = body->history[k];
            const Vector3 euler = QuatToEuler(s.orientation) * DegreesPerRadian;
            // The values follow the order of the header line, and the two must be changed
            // together. A number in %.10g takes at most 17 characters, so 14 of them, an id of up
            // to 11, the commas and the newline come to 264, well within the buffer.
            std::snprintf(
                row, sizeof(row),
                "%.10g,%d,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g\n",
                s.time, body->id, s.position.x, s.position.y, s.position.z, euler.x, euler.y, euler.z,
                s.velocity.x, s.velocity.y, s.velocity.z, s.angularVelocity.x, s.angularVelocity.y,
                s.angularVelocity.z, s.pathLength);
            out << row;
        }
    }
}
