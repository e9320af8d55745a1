/*
 * Turns the contact log and impact records of a computed run into collision events between
 * objects, and those into figures for struck pedestrians. RunObjects comes first: events and
 * figures refer to objects by their index in its list, where 0 is the world. FindCollisionEvents
 * cuts both logs into contact pieces, sorts them by pair and time and merges neighbours, and
 * MakeSide reads each object's motion from the recorded body states. FindPedestrianFigures needs
 * the events made from the same list and the same last step.
 */
#include "app/CollisionEvents.h"

#include "body/Body.h"
#include "multibody/MultiBody.h"
#include "sim/ImpactRecord.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace
{

constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

// An index outside the records gives the first or last one. The body must have at least one
// record, or the clamp bounds would be reversed; RunObjects ensures this by admitting only such
// bodies as members.
const BodyState& RecordOf(const Body& body, int32_t k)
{
    return body.history[std::clamp(k, 0, body.history.count - 1)];
}

/// One stretch of contact between two objects: an impact from its contact start to its impulse, or
/// the step of a contact row.
struct ContactPiece
{
    // Indices into the object list, not body ids; once ordered, only b can be 0.
    int32_t a = 0;
    int32_t b = 0;
    double t0 = 0.0;
    double t1 = 0.0;
    // Null for a contact row, which carries no impulse of its own.
    const ImpactRecord* impact = nullptr;
};

// Maps each member body to its object's index. Whatever is not a member gives 0, the world: fixed
// bodies, null, bodies without records, and a figure's MultiBody itself, since only its parts are
// members.
class ObjectLookup
{
public:
    explicit ObjectLookup(const std::vector<RunObject>& objects)
    {
        for (size_t i = 1; i < objects.size(); ++i)
            for (const Body* member : objects[i].members)
                index[member] = static_cast<int32_t>(i);
    }
    int32_t operator()(const RefCounted* object) const
    {
        const auto found = index.find(dynamic_cast<const Body*>(object));
        return found == index.end() ? 0 : found->second;
    }

private:
    std::unordered_map<const Body*, int32_t> index;
};

/// Record index at or before time t (s).
int32_t RecordBefore(double t, double h, int32_t lastStep)
{
    // The small tolerance makes up for rounding: 0.3 / 0.1 comes out just under 3 and would
    // otherwise give record 2 instead of 3.
    return std::clamp(static_cast<int32_t>(std::floor(t / h + 1e-6)), 0, lastStep);
}

/// The side of an impact object belongs to: +1 for a, -1 for b, 0 for neither.
int32_t ImpactSign(const ImpactRecord& impact, const ObjectLookup& lookup, int32_t object)
{
    // The recorded impulse counts as acting on a, so b receives it with the opposite sign.
    if (lookup(impact.a.get()) == object)
        return 1;
    if (lookup(impact.b.get()) == object)
        return -1;
    return 0;
}

EventSide MakeSide(const std::vector<RunObject>& objects, const ObjectLookup& lookup, int32_t object,
                   const CollisionEvent& event, const std::vector<const ImpactRecord*>& impacts, double h)
{
    EventSide side;
    side.object = object;
    const RunObject& that = objects[object];
    // The world has no members and no motion, so its side holds only the index.
    if (!that.body || that.members.empty())
        return side;
    side.velocityBefore = ObjectVelocity(that, event.startRecord);
    side.velocityAfter = ObjectVelocity(that, event.endRecord);
    side.deltaV = side.velocityAfter - side.velocityBefore;
    double eesSquared = 0.0;
    for (const ImpactRecord* impact : impacts)
    {
        const int32_t sign = ImpactSign(*impact, lookup, object);
        if (sign == 0)
            continue;
        side.impulse += impact->impulse * static_cast<double>(sign);
        side.impulseFromImpacts = true;
        const double ees = sign > 0 ? impact->eesA : impact->eesB;
        // The deepest single impact counts; depths are not added up.
        side.crushDepth = std::max(side.crushDepth, sign > 0 ? impact->crushDepthA : impact->crushDepthB);
        // The values combine as energies do, by their squares: impacts of 3 and 4 give 5.
        eesSquared += ees * ees;
    }
    side.ees = std::sqrt(eesSquared);
    // With contact rows alone the momentum change stands in for the impulse: 1000 kg changed by 2
    // m/s gives 2000 N s. It includes whatever else acted on the object during the event.
    if (!side.impulseFromImpacts)
        side.impulse = side.deltaV * that.mass;
    // The direction of a nearly zero vector would be noise, so pdof is then left unset. The
    // impulse limit is scaled by the mass to match the velocity limit. The orientation is that of
    // the first member at the start of the event.
    if (Length(side.deltaV) >= NegligibleDeltaV || Length(side.impulse) >= NegligibleDeltaV * that.mass)
        side.pdof = PrincipalDirectionOfForce(side.impulse,
                                              RecordOf(*that.members.front(), event.startRecord).orientation);
    const double duration = event.end - event.start;
    const double g = 9.80665;
    // In units of g: 10 m/s lost in 0.1 s is 100 m/s², about 10.2. An event without duration gives
    // 0 instead of a division by zero.
    side.meanAcceleration = duration > 0.0 ? Length(side.deltaV) / duration / g : 0.0;
    Vector3 previous = side.velocityBefore;
    // Each step's acceleration is the change between two neighbouring records, and peakTime is the
    // end of that step. With equal start and end records nothing is compared.
    for (int32_t k = event.startRecord + 1; k <= event.endRecord; ++k)
    {
        const Vector3 v = ObjectVelocity(that, k);
        const double a = Length(v - previous) / h / g;
        if (a > side.peakAcceleration)
        {
            side.peakAcceleration = a;
            side.peakTime = k * h;
        }
        previous = v;
    }
    return side;
}

} // namespace

std::vector<RunObject> RunObjects(const Simulation& world, const BodyNaming& naming)
{
    // Entry 0 is reserved for the world, so that index 0 can mean "no movable object" everywhere
    // else.
    std::vector<RunObject> objects(1);
    objects[0].name = "world";
    for (const Ptr<Body>& body : world.bodies)
    {
        // The MultiBody itself is skipped because its parts lead to it through their owner.
        if (!body || body->Is(BodyFlags::Fixed) || dynamic_cast<const MultiBody*>(body.get()))
            continue;
        const MultiBody* figure = dynamic_cast<const MultiBody*>(body->owner);
        const Body* whole = figure ? static_cast<const Body*>(figure) : body.get();
        // Each part of a figure leads to the same whole, which must be listed only once.
        if (std::any_of(objects.begin(), objects.end(), [&](const RunObject& o) { return o.body == whole; }))
            continue;
        RunObject object;
        object.body = whole;
        object.id = whole->id;
        object.name = BodyName(*whole, naming);
        object.figure = figure != nullptr;
        object.vehicle = !figure && whole->GetKind() == 2;
        if (figure)
        {
            // Parts without records are left out, since the velocity and position averages read a
            // record of each member.
            for (const PartEntry& part : figure->parts)
                if (part.body && part.body->history.count > 0)
                    object.members.push_back(part.body.get());
        }
        else if (whole->history.count > 0)
            object.members.push_back(whole);
        // Only the listed members are weighed, so dividing by this mass gives a true average.
        for (const Body* member : object.members)
            object.mass += member->mass.mass;
        objects.push_back(std::move(object));
    }
    return objects;
}

int32_t ObjectIndexOf(const std::vector<RunObject>& objects, const Body* body)
{
    // This builds the whole lookup for one answer; for many queries keep one ObjectLookup, as
    // FindCollisionEvents does.
    return ObjectLookup(objects)(body);
}

// Mass-weighted mean of the members: 1 kg at 4 m/s and 3 kg at rest give 1 m/s. Without mass the
// division is left out.
Vector3 ObjectVelocity(const RunObject& object, int32_t k)
{
    Vector3 sum;
    for (const Body* member : object.members)
        sum += RecordOf(*member, k).velocity * member->mass.mass;
    return object.mass > 0.0 ? sum / object.mass : sum;
}

// The common centre of mass, weighted in the same way as the velocity.
Vector3 ObjectPosition(const RunObject& object, int32_t k)
{
    Vector3 sum;
    for (const Body* member : object.members)
        sum += RecordOf(*member, k).position * member->mass.mass;
    return object.mass > 0.0 ? sum / object.mass : sum;
}

std::vector<CollisionEvent> FindCollisionEvents(const Simulation& world,
                                                const std::vector<RunObject>& objects, int32_t lastStep)
{
    std::vector<CollisionEvent> events;
    const double h = world.timeStep;
    if (!(h > 0.0) || objects.empty())
        return events;
    // Half a step of slack absorbs rounding: with 100 steps of 0.01 s the limit is 1.005 s, which
    // takes in a contact at 1.00 s but not one at 1.01 s.
    const double endTime = lastStep * h + 0.5 * h;
    const ObjectLookup lookup(objects);
    // The world is always the second of a pair; two movable objects go in the order of the list.
    const auto ordered = [](int32_t a, int32_t b, double t0, double t1, const ImpactRecord* impact)
    {
        // (0, 3) becomes (3, 0) and (5, 2) becomes (2, 5), so each pair has one spelling and its
        // pieces sort together. ImpactSign looks at the record's own a and b, so the swap does not
        // upset signs.
        if (a == 0 || (b != 0 && b < a))
            std::swap(a, b);
        return ContactPiece{a, b, t0, t1, impact};
    };
    std::vector<ContactPiece> pieces;
    // Contact inside one object, such as between two parts of a figure, has equal indices and is
    // dropped. A row stands for the step that ends at its time, hence the start one step earlier:
    // a single row at 0.50 s with a step of 0.01 s covers 0.49 to 0.50 s.
    for (const ContactSpan& span : world.contactLog)
    {
        const int32_t a = lookup(span.a);
        const int32_t b = lookup(span.b);
        if (a != b && span.start <= endTime)
            pieces.push_back(ordered(a, b, span.start - h, std::min(span.end, endTime), nullptr));
    }
    // An impact piece lasts at least one step, even when its contact began later than that.
    for (const ImpactRecord& impact : world.impacts)
    {
        const int32_t a = lookup(impact.a.get());
        const int32_t b = lookup(impact.b.get());
        if (a != b && impact.time <= endTime)
            pieces.push_back(
                ordered(a, b, std::min(impact.contactStart, impact.time - h), impact.time, &impact));
    }
    // The merging below looks only at neighbours, so pieces must be grouped by pair and rise in
    // start time within it.
    std::sort(pieces.begin(), pieces.end(),
              [](const ContactPiece& x, const ContactPiece& y)
              {
                  if (x.a != y.a)
                      return x.a < y.a;
                  if (x.b != y.b)
                      return x.b < y.b;
                  return x.t0 < y.t0;
              });
    // Each turn takes the pieces from i on that share one pair and follow within EventGap of the
    // end reached so far. That end moves with every piece, so a chain of short contacts becomes
    // one long event.
    for (size_t i = 0; i < pieces.size();)
    {
        CollisionEvent event;
        event.start = pieces[i].t0;
        event.end = pieces[i].t1;
        std::vector<const ImpactRecord*> impacts;
        double covered = -1.0e300; // contact rows counted up to here (s)
        size_t j = i;
        for (; j < pieces.size() && pieces[j].a == pieces[i].a && pieces[j].b == pieces[i].b &&
               pieces[j].t0 <= event.end + EventGap + 1e-9;
             ++j)
        {
            event.end = std::max(event.end, pieces[j].t1);
            if (pieces[j].impact)
                impacts.push_back(pieces[j].impact);
            else if (pieces[j].t1 > covered)
            {
                // Several members of one object touching in a step make one contact step.
                const double from = std::max(pieces[j].t0, covered);
                // Only time not yet covered is counted: with a step of 0.01 s, rows over 0.00 to
                // 0.03 s and 0.01 to 0.05 s add 3 and 2 steps. Rounding is needed because the
                // quotient is rarely exact.
                event.contactSteps += static_cast<int32_t>(std::lround((pieces[j].t1 - from) / h));
                covered = pieces[j].t1;
            }
        }
        event.impacts = static_cast<int32_t>(impacts.size());
        for (const ImpactRecord* impact : impacts)
        {
            // The result is an index into world.impacts, taken from the pointer's offset, so the
            // impacts must lie in one block. Of equally strong ones the first is kept, and without
            // impacts the index stays negative.
            if (event.strongestImpact < 0 ||
                Length(impact->impulse) > Length(world.impacts[event.strongestImpact].impulse))
                event.strongestImpact = static_cast<int32_t>(impact - &world.impacts[0]);
        }
        // The start goes down to the record before contact and the end to the nearest one, but
        // never before the start. The times are then replaced by those of the records, so that
        // they agree with the velocities MakeSide reads.
        event.startRecord = RecordBefore(event.start, h, lastStep);
        event.endRecord =
            std::clamp(static_cast<int32_t>(std::lround(event.end / h)), event.startRecord, lastStep);
        event.start = event.startRecord * h;
        event.end = event.endRecord * h;
        event.sides[0] = MakeSide(objects, lookup, pieces[i].a, event, impacts, h);
        event.sides[1] = MakeSide(objects, lookup, pieces[i].b, event, impacts, h);
        events.push_back(event);
        i = j;
    }
    // The list was ordered by pair until now; events with equal starts keep that order.
    std::stable_sort(events.begin(), events.end(),
                     [](const CollisionEvent& x, const CollisionEvent& y) { return x.start < y.start; });
    return events;
}

std::vector<PedestrianFigures> FindPedestrianFigures(const Simulation& world,
                                                     const std::vector<RunObject>& objects,
                                                     const std::vector<CollisionEvent>& events,
                                                     int32_t lastStep)
{
    std::vector<PedestrianFigures> list;
    const double h = world.timeStep;
    for (size_t f = 1; f < objects.size(); ++f)
    {
        const RunObject& figure = objects[f];
        if (!figure.figure || figure.members.empty())
            continue;
        const CollisionEvent* first = nullptr;
        for (const CollisionEvent& event : events)
        {
            const bool involved = event.sides[0].object == static_cast<int32_t>(f) ||
                                  event.sides[1].object == static_cast<int32_t>(f);
            // Contact with the world does not count as being struck. Testing the second side is
            // enough, because the world is always put there.
            if (involved && event.sides[1].object != 0 && (!first || event.start < first->start))
                first = &event;
        }
        // A figure that no other object touched gets no entry.
        if (!first)
            continue;
        PedestrianFigures figures;
        figures.object = static_cast<int32_t>(f);
        figures.struckBy =
            first->sides[0].object == figures.object ? first->sides[1].object : first->sides[0].object;
        const RunObject& striker = objects[figures.struckBy];
        figures.firstContactTime = first->start;
        // The speed is read at the record where the event starts, before the contact can slow the
        // striker.
        figures.vehicleSpeed = Length(ObjectVelocity(striker, first->startRecord));
        figures.contactPosition = ObjectPosition(figure, first->startRecord);
        figures.restPosition = ObjectPosition(figure, lastStep);
        const Vector3 thrown = figures.restPosition - figures.contactPosition;
        // Only the horizontal distance counts: a displacement of (3, 4, -1) gives 5 m.
        figures.throwDistance = std::hypot(thrown.x, thrown.y);
        // Launch is the velocity at the end of the first event; 3 m/s upwards with 3 m/s along the
        // ground is an angle of 45 degrees.
        const Vector3 launch = ObjectVelocity(figure, first->endRecord);
        figures.launchSpeed = Length(launch);
        figures.launchAngle = std::atan2(launch.z, std::hypot(launch.x, launch.y)) * DegreesPerRadian;
        // The search goes back from the end while the figure is slower than RestSpeed, so an
        // earlier pause does not count as rest. If it is slow from record 80 to the last, 100,
        // rest becomes 80; if it still moves at the end, rest stays at lastStep + 1 and the time
        // is -1.
        int32_t rest = lastStep + 1;
        for (int32_t k = lastStep; k >= 0 && Length(ObjectVelocity(figure, k)) < RestSpeed; --k)
            rest = k;
        figures.restTime = rest <= lastStep ? rest * h : -1.0;

        // The head: the part highest at the start.
        for (size_t p = 0; p < figure.members.size(); ++p)
            if (figures.headPart < 0 || figure.members[p]->history[0].position.z >
                                            figure.members[figures.headPart]->history[0].position.z)
                figures.headPart = static_cast<int32_t>(p);
        const Body* head = figure.members[figures.headPart];
        // Gives the striker's member that is this object, or null, so that head contacts with the
        // ground or other objects are passed over.
        const auto strikerMember = [&](const RefCounted* object) -> const Body*
        {
            for (const Body* member : striker.members)
                if (member == object)
                    return member;
            return nullptr;
        };
        const Body* touched = nullptr;
        double when = -1.0;
        // The search stops at the first match, which is the earliest contact as long as the log is
        // in time order.
        for (const ContactSpan& span : world.contactLog)
        {
            const Body* other = span.a == head   ? strikerMember(span.b)
                                : span.b == head ? strikerMember(span.a)
                                                 : nullptr;
            if (other && span.start <= lastStep * h + 0.5 * h)
            {
                touched = other;
                when = span.start;
                break;
            }
        }
        for (const ImpactRecord& impact : world.impacts)
        {
            const Body* other = impact.a.get() == head   ? strikerMember(impact.b.get())
                                : impact.b.get() == head ? strikerMember(impact.a.get())
                                                         : nullptr;
            const double t = std::min(impact.contactStart, impact.time - h);
            if (other && (when < 0.0 || t < when))
            {
                touched = other;
                // A span starts at its first row, one step after the contact piece begins; adding
                // h puts an impact on the same footing for the subtraction below.
                when = t + h;
            }
        }
        if (touched)
        {
            // One step back gives the states before the contact changed them.
            const int32_t k = RecordBefore(when - h, h, lastStep);
            const BodyState& headState = RecordOf(*head, k);
            const BodyState& carState = RecordOf(*touched, k);
            // Velocity of the striking body at the head's position, its rotation included: turning
            // at 2 rad/s about z, a point 1 m ahead in x gains 2 m/s in y.
            const Vector3 pointVelocity =
                carState.velocity + Cross(carState.angularVelocity, headState.position - carState.position);
            figures.headContactTime = k * h;
            figures.headRelativeSpeed = Length(headState.velocity - pointVelocity);
        }
        list.push_back(figures);
    }
    return list;
}
