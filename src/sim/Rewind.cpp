#include "body/Body.h"
#include "body/Collision.h"
#include "foundation/Log.h"
#include "multibody/MultiBody.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

/// The guard of StepIndexAt: an exact multiple of the step whose quotient rounds just below an
/// integer still counts as that step (s).
constexpr double StepGuard = 1e-12;

/// Erases, keeping the order of the rest, every element for which erase says so.
template <typename T, typename Predicate> void EraseIf(Array<T>& array, Predicate erase)
{
    for (int32_t i = array.count - 1; i >= 0; --i)
    {
        if (erase(array[i]))
            array.EraseAt(i);
    }
}

bool Involves(const ContactPair& pair, const Body* body)
{
    return pair.a == body || pair.b == body;
}

} // namespace

int32_t Simulation::RunStepCount() const
{
    if (timeStep == 0.0)
        return 1;
    const double steps = std::floor(endTime / timeStep) + 1.0;
    if (!(steps >= 1.0))
        return 1;
    if (!(steps < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(steps);
}

int32_t Simulation::RestartStep(double t) const
{
    if (timeStep == 0.0)
        return 0;
    // Never beyond the current time: the records end there. A time that is not a number is no time.
    const double from = t < time ? t : time;
    const double k = std::floor((from + StepGuard) / timeStep);
    if (!(k >= 1.0))
        return 0;
    if (!(k < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(k);
}

bool Simulation::RecordsResumable(double t) const
{
    for (const Ptr<Body>& body : bodies)
    {
        if (!body || body->Is(BodyFlags::Fixed) || body->Is(BodyFlags::Hidden))
            continue;
        if (body->validUntil < t || body->history.count == 0)
            return false;
        // A replayed body is stepped again from its live state once its record ends, so that state
        // must be the last valid record (it is not after a run outside incremental mode).
        const int32_t last = std::clamp(StepIndexAt(body->validUntil) - 1, 0, body->history.count - 1);
        const BodyState& record = body->history[last];
        if (!(record.position == body->position) || !(record.orientation == body->orientation) ||
            !(record.velocity == body->velocity) || !(record.angularVelocity == body->angularVelocity))
            return false;
    }
    return true;
}

int32_t Simulation::FirstImpactAt(double t) const
{
    for (int32_t i = 0; i < impacts.count; ++i)
    {
        if (impacts[i].time >= t)
            return i;
    }
    return impacts.count;
}

void Simulation::RestoreContact(const ImpactRecord& record)
{
    const BodyPair pair{record.a.get(), record.b.get()};
    contactPairs.RemoveAll(pair);
    contactPairs.Append({pair.a, pair.b, record.contactStart});
}

void Simulation::ForgetContactsFrom(const Body* body, double t)
{
    EraseIf(contactPairs, [&](const ContactPair& pair) { return Involves(pair, body) && pair.since >= t; });
}

/// Cuts the spans for which involved says so back to the steps before t (s), dropping those that begin
/// at or after t.
template <typename Predicate> void CutSpans(Array<ContactSpan>& spans, double t, double h, Predicate involved)
{
    EraseIf(spans, [&](const ContactSpan& span) { return span.start >= t && involved(span); });
    for (ContactSpan& span : spans)
        if (span.end >= t && involved(span))
            span.end = std::max(span.start, t - h);
}

void Simulation::ForgetContactLogFrom(const Body* body, double t)
{
    const auto member = [body](const RefCounted* end)
    {
        const Body* other = dynamic_cast<const Body*>(end);
        return other && (other == body || (body->owner && other->owner == body->owner));
    };
    CutSpans(contactLog, t, timeStep,
             [&](const ContactSpan& span) { return member(span.a) || member(span.b); });
}

void Simulation::Rewind(double t)
{
    Guarded(L"Simulation::Rewind",
            [&]
            {
                runner.Stop();
                stepCount = RunStepCount();
                const int32_t k = RestartStep(t);
                stepIndex = k;
                time = k * timeStep;
                for (const Ptr<Body>& body : bodies)
                {
                    if (body && !body->Is(BodyFlags::Hidden))
                        body->Reset(time);
                }
                for (const Ptr<MultiBody>& figure : multiBodies)
                {
                    if (figure)
                        figure->Reset(time);
                }
                if (k == 0)
                {
                    contactPairs.Resize(0, false);
                    impacts.Resize(0, false);
                    interactions.Resize(0, false);
                    unsettledFriction = 0;
                    fullIslandSolves = 0;
                    contactLog.Resize(0, false);
                }
                else
                {
                    const double from = time;
                    EraseIf(contactPairs, [from](const ContactPair& pair) { return pair.since >= from; });
                    // Collisions that began before the rewind point are still in progress there.
                    const int32_t first = FirstImpactAt(from);
                    for (int32_t i = first; i < impacts.count; ++i)
                    {
                        if (impacts[i].contactStart < from)
                            RestoreContact(impacts[i]);
                    }
                    impacts.Resize(first, false);
                    for (int32_t i = 0; i < interactions.count; ++i)
                    {
                        if (interactions[i].time >= from)
                        {
                            interactions.Resize(i, false);
                            break;
                        }
                    }
                    CutSpans(contactLog, from, timeStep, [](const ContactSpan&) { return true; });
                }
                // The next Step computes step k again.
                stepIndex = std::max(k - 1, 0);
                time = stepIndex * timeStep;
            });
}

bool Simulation::Invalidate(Body* body, double t)
{
    return Guarded(L"Simulation::Invalidate", false,
                   [&]
                   {
                       if (!incremental || !body || !(body->validUntil > t))
                           return false;
                       RefCounted* object = body;
                       // Contacts that began from t on are found again by the recomputation.
                       ForgetContactsFrom(body, t);
                       if (body->owner)
                       {
                           // A member of a compound object: the whole object is recomputed.
                           object = body->owner;
                           Body* whole = dynamic_cast<Body*>(body->owner);
                           if (whole)
                               whole->Reset(t);
                           else
                               body->Reset(t);
                       }
                       else
                       {
                           body->Reset(t);
                           InvalidateImpactsOf(body, t);
                       }
                       InvalidateInteractionsOf(object, t);
                       ForgetContactLogFrom(body, t);
                       return true;
                   });
}

void Simulation::InvalidateImpactsOf(Body* body, double t)
{
    // The list shrinks and the recursion may remove further records: search again after each.
    for (;;)
    {
        int32_t found = -1;
        for (int32_t i = FirstImpactAt(t); i < impacts.count && found < 0; ++i)
        {
            if (impacts[i].a.get() == body || impacts[i].b.get() == body)
                found = i;
        }
        if (found < 0)
            return;
        const ImpactRecord record = impacts[found];
        impacts.EraseAt(found);
        Body* other = record.a.get() == body ? record.b.get() : record.a.get();
        Invalidate(other, record.time);
        // The contact stays in progress only if it began before both bodies are recomputed; a later
        // start depends on the recomputed motion and is found again.
        if (record.a && record.b &&
            record.contactStart < std::min(record.a->validUntil, record.b->validUntil))
            RestoreContact(record);
        else
            contactPairs.RemoveAll(BodyPair{record.a.get(), record.b.get()});
    }
}

void Simulation::InvalidateInteractionsOf(RefCounted* object, double t)
{
    for (;;)
    {
        int32_t found = -1;
        for (int32_t i = 0; i < interactions.count && found < 0; ++i)
        {
            const InteractionRecord& record = interactions[i];
            if (record.time >= t && (record.a == object || record.b == object))
                found = i;
        }
        if (found < 0)
            return;
        const InteractionRecord record = interactions[found];
        interactions.RemoveAll(record, found);
        RefCounted* other = record.a == object ? record.b : record.a;
        Body* otherBody = dynamic_cast<Body*>(other);
        if (otherBody)
            Invalidate(otherBody, record.time);
    }
}

void Simulation::ActivationPass()
{
    if (!incremental)
        return;
    const auto replayed = [this](const Body* body) { return body->validUntil > time; };
    bool changed = true;
    while (changed)
    {
        changed = false;
        for (const Ptr<Spring>& spring : springs)
        {
            Body* a = spring ? spring->bodyA.get() : nullptr;
            Body* b = spring ? spring->bodyB.get() : nullptr;
            if (!a || !b || a->Is(BodyFlags::Fixed) || b->Is(BodyFlags::Fixed) || replayed(a) == replayed(b))
                continue;
            const bool cutA = Invalidate(a, time);
            const bool cutB = Invalidate(b, time);
            changed = changed || cutA || cutB;
        }
        for (int32_t i = 0; i + 1 < bodies.count; ++i)
        {
            Body* a = bodies[i].get();
            if (!a || a->Is(BodyFlags::Fixed))
                continue;
            for (int32_t j = i + 1; j < bodies.count; ++j)
            {
                Body* b = bodies[j].get();
                if (!b || b->Is(BodyFlags::Fixed) || replayed(a) == replayed(b) ||
                    noContactPairs.Find(BodyPair{a, b}) >= 0)
                    continue;
                // Where both stood at the end of the last step: the recomputed body's new record and
                // the replayed body's old one.
                const double before = time - timeStep;
                if (!MeshesIntersect(a, a->GetTransform(before), b, b->GetTransform(before)))
                    continue;
                // A contact record of the pair began before the replayed body's cut (Invalidate drops
                // later ones) and stays, so that a collision in progress keeps its start.
                const bool cutA = Invalidate(a, time);
                const bool cutB = Invalidate(b, time);
                changed = changed || cutA || cutB;
            }
        }
    }
}
