#include "body/Body.h"
#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "body/ContactResponse.h"
#include "foundation/Log.h"
#include "geometry/MeshImpact.h"
#include "renderer/Renderer.h"
#include "sim/ConstraintPass.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>

namespace
{

/// Bisection of FirstContactTime: it ends when the step (in units of a time step) falls below this.
constexpr double ContactTolerance = 0.01;

/// Rays that measure crush depths start this far (m) outside the contact point.
constexpr double CrushRayLength = 1000.0;

/// The mesh of body placed at the pose s of the way from its live state back to the state earlier.
Matrix4 PlacementBetween(const Body& body, const BodyState& earlier, double s)
{
    const Vector3 position = Lerp(body.position, earlier.position, s);
    const Quaternion orientation = Slerp(body.orientation, earlier.orientation, s);
    return body.transform * PoseMatrix(orientation, position);
}

/// Distance (m) from point to where a ray from origin along direction first meets body's mesh; 0 when
/// the ray misses. The ray is unbounded: a hit beyond the point counts.
double CrushDepth(const Vector3& point, const Vector3& origin, const Vector3& direction, const Body& body)
{
    const double t = RayCastMesh(origin, direction, &body, false);
    if (!(t >= 0.0))
        return 0.0;
    return Length(origin + direction * t - point);
}

/// Hit pairs of a piece of the impact point search: its crossing segments outweigh handing it out.
constexpr int32_t PairsPerPiece = 64;

/// Pieces of the search per thread: enough that the threads finish together.
constexpr int32_t SegmentPiecesPerThread = 4;

/// ImpactPointAndNormal of each crossing pair's query (collect set, extra clear), the pairs side by
/// side on the world's threads. Where a pair's hits are many, their crossing segments are first found
/// in pieces on all threads, then welded in pair order by the pair's task, which gives the points of
/// the one-thread collection bit for bit.
void LocateImpacts(Simulation& world, ConstraintTasks& tasks, int32_t used)
{
    const int32_t workers = world.WorkerCount();
    tasks.impactSegmentPieces.clear();
    for (int32_t k = 0; k < used; ++k)
    {
        ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(k)];
        pair.located = false;
        pair.segmentPieces = 0;
        const int32_t hitPairs = pair.found > 0 ? pair.hits.count / 2 : 0;
        if (hitPairs == 0 || workers <= 1 || hitPairs < 2 * PairsPerPiece)
            continue;
        const LentHits lent(pair.hits);
        if (!pair.segments.Prepare(CollisionQuery(pair.a, pair.b, CollisionQuery::DefaultTolerance)))
            continue;
        pair.segmentPieces =
            std::min(SegmentPiecesPerThread * workers, (hitPairs + PairsPerPiece - 1) / PairsPerPiece);
        for (int32_t piece = 0; piece < pair.segmentPieces; ++piece)
            tasks.impactSegmentPieces.push_back({k, piece});
    }
    world.RunTasks(
        Simulation::TaskSite::ImpactSegments, static_cast<int32_t>(tasks.impactSegmentPieces.size()),
        [&](int32_t index, int32_t)
        {
            const ConstraintTasks::WalkRef& ref = tasks.impactSegmentPieces[static_cast<std::size_t>(index)];
            ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(ref.pair)];
            const int64_t count = pair.segments.PairCount();
            const int32_t pieces = pair.segmentPieces;
            pair.segments.Find(static_cast<int32_t>(count * ref.piece / pieces),
                               static_cast<int32_t>(count * (ref.piece + 1) / pieces));
        });
    world.RunTasks(Simulation::TaskSite::ImpactPoints, used,
                   [&](int32_t k, int32_t)
                   {
                       ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(k)];
                       if (pair.found <= 0)
                           return;
                       CollisionQuery::HoldListsOnThisThread();
                       const LentHits lent(pair.hits);
                       CollisionQuery query(pair.a, pair.b, CollisionQuery::DefaultTolerance);
                       const bool found = pair.segmentPieces > 0;
                       if (found)
                           pair.segments.Weld(query.tolerance);
                       pair.located = ::ImpactPointAndNormal(query, pair.a, pair.b, pair.point, pair.normal,
                                                             !found, false);
                   });
}

} // namespace

bool Simulation::IsCrashBody(const Body* body) const
{
    return IsStepped(body) && !body->Is(BodyFlags::Collides);
}

void Simulation::ImpactPass()
{
    // 1. The pairs whose impulse is due, in pair order: the others are passed over or start their
    //    contact window here, as they come.
    int32_t used = 0;
    for (int32_t i = 0; i + 1 < bodies.count; ++i)
    {
        Body* a = bodies[i].get();
        if (!IsCrashBody(a))
            continue;
        for (int32_t j = i + 1; j < bodies.count; ++j)
        {
            Body* b = bodies[j].get();
            const BodyPair pair{a, b};
            if (!IsCrashBody(b) || noContactPairs.Find(pair) >= 0)
                continue;
            double since = time;
            if (contactWindow > 0.0)
            {
                if (!MeshesIntersect(a, b))
                {
                    contactPairs.RemoveAll(pair);
                    continue;
                }
                // The bodies run into each other for contactWindow before the impulse resolves it.
                const int32_t known = contactPairs.Find(pair);
                if (known >= 0)
                {
                    since = contactPairs[known].since;
                    if (time - since < contactWindow)
                        continue;
                }
                else
                {
                    since = FirstContactTime(a, b, time, timeStep);
                    if (time - since < contactWindow)
                    {
                        contactPairs.Append({a, b, since});
                        continue;
                    }
                }
            }
            ConstraintPass::NextImpactPair(*this, used, a, b).since = since;
        }
    }
    if (used == 0)
        return;

    // 2. Their crossings and impact points, side by side: an impulse changes the bodies' velocities,
    //    never their placements, so no pair's geometry waits for another's impulse.
    ConstraintTasks& tasks = Tasks();
    ConstraintPass::FindImpactCrossings(*this, used);
    LocateImpacts(*this, tasks, used);

    // 3. The impulses in pair order. New records go before the first later one, which keeps the list
    //    ordered by time.
    int32_t first = FirstImpactAt(time);
    for (int32_t k = 0; k < used; ++k)
    {
        const ImpactPairTask& found = tasks.impactPairs[static_cast<std::size_t>(k)];
        Body* a = found.a;
        Body* b = found.b;
        const BodyPair pair{a, b};
        if (found.found == 0 || !found.located)
        {
            contactPairs.RemoveAll(pair);
            continue;
        }
        ImpactRecord record;
        record.time = time;
        record.contactStart = found.since;
        record.point = found.point;
        record.normal = found.normal;
        record.a = a;
        record.b = b;
        record.friction = pairFriction;
        record.restitution = restitution;
        record.impulse = CollisionImpulse(a, b, record.point, record.normal, record.restitution,
                                          record.friction, &record.stickImpulse);
        // A zero impulse (the bodies already part at the point) keeps the pair for the next step.
        if (!(Dot(record.impulse, record.impulse) > 0.0))
            continue;
        ApplyImpact(record, false);
        if (record.time <= endTime && impacts.InsertAt(record, first))
            ++first;
        contactPairs.RemoveAll(pair);
    }
}

double Simulation::FirstContactTime(const Body* a, const Body* b, double t, double h) const
{
    return Guarded(L"Simulation::FirstContactTime", t,
                   [&]
                   {
                       if (!a || !b || !a->surface || !b->surface || !a->tree || !b->tree)
                           return t;
                       // The live states are those of the last step, t − h; the search runs back one
                       // step further, to t − 2h (s = 1).
                       const BodyState earlierA = a->StateAt(t - 2.0 * h);
                       const BodyState earlierB = b->StateAt(t - 2.0 * h);
                       double s = 0.0;
                       double step = 0.5;
                       while (step * 10.0 > ContactTolerance)
                       {
                           if (s >= 1.0)
                           {
                               step *= 0.5;
                               s -= step;
                           }
                           const bool overlap = MeshesIntersect(a, PlacementBetween(*a, earlierA, s), b,
                                                                PlacementBetween(*b, earlierB, s));
                           if (!overlap)
                           {
                               s -= step;
                               step *= 0.5;
                               if (step < ContactTolerance)
                                   break;
                           }
                           s += step;
                       }
                       return t - h - s * h;
                   });
}

void Simulation::ApplyImpact(ImpactRecord& record, bool flag)
{
    Guarded(L"Simulation::ApplyImpact",
            [&]
            {
                Body* a = record.a.get();
                Body* b = record.b.get();
                if (!a || !b)
                    return;
                record.applied = flag;
                record.aVelocityBefore = a->velocity;
                record.aSpinBefore = a->angularVelocity;
                record.bVelocityBefore = b->velocity;
                record.bSpinBefore = b->angularVelocity;
                record.closingVelocity = a->PointVelocity(record.point) - b->PointVelocity(record.point);

                // Depth of the point inside each body along the normal, from a's face on b's side and
                // b's face on a's side (the normal points towards a).
                const Vector3 reach = record.normal * CrushRayLength;
                record.crushDepthA = CrushDepth(record.point, record.point - reach, reach, *a);
                record.crushDepthB = CrushDepth(record.point, record.point + reach, -reach, *b);

                a->ApplyImpulse(record.impulse, record.point);
                b->ApplyImpulse(-record.impulse, record.point);
                record.aVelocityAfter = a->velocity;
                record.aSpinAfter = a->angularVelocity;
                record.bVelocityAfter = b->velocity;
                record.bSpinAfter = b->angularVelocity;

                const double lost = (a->Energy(record.aVelocityBefore, record.aSpinBefore) -
                                     a->Energy(record.aVelocityAfter, record.aSpinAfter)) +
                                    (b->Energy(record.bVelocityBefore, record.bSpinBefore) -
                                     b->Energy(record.bVelocityAfter, record.bSpinAfter));
                // The loss is shared in proportion to the crush depths: a smaller face punching into a
                // larger one leaves the larger uncrushed, and the smaller takes all of it. Only when
                // neither shows a depth is it shared equally. An energy-equivalent speed is the speed
                // whose kinetic energy ½ m v² equals the body's share.
                const double depths = record.crushDepthA + record.crushDepthB;
                const double shareA = lost * (depths > 0.0 ? record.crushDepthA / depths : 0.5);
                const double shareB = lost * (depths > 0.0 ? record.crushDepthB / depths : 0.5);
                const double squareA = 2.0 * shareA / a->mass.mass;
                const double squareB = 2.0 * shareB / b->mass.mass;
                record.eesA = squareA > 0.0 ? std::sqrt(squareA) : 0.0;
                record.eesB = squareB > 0.0 ? std::sqrt(squareB) : 0.0;
            });
}

void Simulation::DrawImpacts(Renderer* renderer, int32_t parts)
{
    if (!renderer || !impactMarker)
        return;
    Guarded(L"Simulation::DrawImpacts",
            [&]
            {
                // The arrows show |J| / |stick impulse| times the marker size: full length means sticking.
                const auto mark = [&](const ImpactRecord& record)
                {
                    const double stick = Length(record.stickImpulse);
                    if (!(stick > 0.0))
                        return;
                    const Vector3 arrow = Normalize(record.impulse) * (Length(record.impulse) / stick);
                    impactMarker->Set(record.point, record.normal, arrow, record.friction, impactArrowScale);
                    impactMarker->Draw(renderer, parts);
                };
                if (markEveryImpact)
                {
                    for (const ImpactRecord& record : impacts)
                        mark(record);
                    return;
                }
                for (const int32_t index : markedImpacts)
                {
                    if (index >= 0 && index < impacts.count)
                        mark(impacts[index]);
                }
            });
}
