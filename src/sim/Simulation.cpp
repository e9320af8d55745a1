/*
 * Keeps one simulated world: its lists of bodies, multibodies and springs, the clock that steps
 * them, and the ray queries and drawing that read the result. A step gathers spring, body, gravity
 * and constraint forces, integrates them, then records each stepped body's state; that history is
 * what picking by step and trails look back into. In incremental mode a body's validUntil decides
 * whether a step recomputes it or leaves it to be replayed. Solver pools are shared by the worlds
 * alive at one time, created with the first and freed with the last under one mutex.
 */
#include "sim/Simulation.h"

#include "body/Body.h"
#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "body/Primitives.h"
#include "foundation/Log.h"
#include "geometry/MeshImpact.h"
#include "multibody/JointRecord.h"
#include "multibody/MultiBody.h"
#include "multibody/Spring.h"
#include "sim/ConstraintPass.h"
#include "sim/WorldValidator.h"
#include "vehicle/Car.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

/// Guards the count of live worlds, which creates and releases the shared pools.
std::mutex poolMutex;
// Read and changed only while poolMutex is held, so two worlds starting or ending on different
// threads cannot both see themselves as the first or the last.
int32_t liveWorlds = 0;

/// Guard added to a time before it is divided into steps, so that an exact multiple of the step whose
/// quotient rounds just below an integer still counts as that step (s).
constexpr double StepGuard = 1e-12;

/// Ray and direction carried into the frame of a body placed at time t.
struct LocalRay
{
    Vector3 origin;
    Vector3 direction;
};

// Works by inverting the body's pose at t, so the boxes of its tree can be tested as stored,
// without transforming them for each time asked about. The origin is carried as a point and takes
// the translation; the direction takes none.
LocalRay RayInFrameAt(const Body& body, const Vector3& origin, const Vector3& direction, double t)
{
    const Matrix4 toBody = Inverse(body.GetTransform(t));
    return {TransformPoint(origin, toBody).Xyz(), TransformDirection(direction, toBody)};
}

// A coarse test: the ray has to meet the root box of the tree, not the surface inside it, so a
// near miss of the shape can still count. The tree is dereferenced unchecked, so callers must rule
// out a null one first, as PickStep does.
bool RayMeetsRootAt(const Body& body, const Vector3& origin, const Vector3& direction, double t)
{
    const LocalRay ray = RayInFrameAt(body, origin, direction, t);
    return RayOverlapsBox(ray.origin, ray.direction, body.tree->box);
}

/// World-aligned box around a fixed body's surface at its live pose.
BoundingBox FixedBodyBox(const Body& body)
{
    return BoundingBox(body.GetBoundingBox(), body.GetTransform(UnsetValue));
}

/// Ray (testKind 0) or segment against the plane z = height, whose front faces +z.
double CastAtPlane(const Vector3& origin, const Vector3& direction, double height, int32_t testKind,
                   bool cull)
{
    // Height changes by this much per unit of the ray parameter. With culling only a descending
    // ray can hit, since the front faces up; without it only a level ray is refused, which also
    // keeps the division below from dividing by zero.
    const double rate = direction.z;
    if (cull ? !(rate < 0.0) : rate == 0.0)
        return -1.0;
    // The result counts lengths of direction: from z = 10 with direction.z = -2 to height 0 it is
    // 5, a hit for a ray but past the end of a segment, which stops at 1. The negated comparison
    // below also turns a NaN into a miss.
    const double t = (height - origin.z) / rate;
    if (!(t >= 0.0) || (testKind != 0 && t > 1.0))
        return -1.0;
    return t;
}

} // namespace

// Reserves this world's own lists first, outside the lock, then takes poolMutex for the shared
// pools. The counter is raised in the same locked section that fills the pools, so a second world
// never finds them half built.
Simulation::Simulation()
{
#if ENGINE_VALIDATE
    WorldValidator::WorldCreated(*this);
#endif
    runner.world = this;
    heldQuery = new CollisionQuery();
    impactMarker = new MeshImpact();
    contactPairs.Reserve(RecordCapacity);
    impacts.Reserve(RecordCapacity);
    interactions.Reserve(RecordCapacity);
    contactLog.Reserve(RecordCapacity);
    const std::lock_guard<std::mutex> guard(poolMutex);
    // The old count is compared: 0 means no other world is alive and the pools do not exist yet.
    // Later worlds only raise the count and use the pools already there.
    if (liveWorlds++ == 0)
    {
        solverScratch = new Array<double>();
        solverScratch->Resize(SolverScratchSize);
        islandConstraints = new Array<JointRecord*>();
        islandConstraints->Reserve(IslandConstraintCapacity);
        islandBodies = new Array<Body*>();
        islandBodies->Reserve(IslandBodyCapacity);
        stepConstraints = new Array<JointRecord>();
        stepConstraints->Reserve(StepConstraintCapacity);
        islandIndices = new Array<int32_t>();
        islandIndices->Reserve(IslandConstraintCapacity);
    }
}

// Tears down in order: the runner, the worker threads, their tasks, the shared pools if this was
// the last world, then the lists. Springs hold their end bodies and multibodies their parts, so
// both lists are emptied before the list of bodies.
Simulation::~Simulation()
{
    // The worker steps this world: it ends before anything of the world goes.
    runner.Destroy();
    workers.reset();
    tasks.reset();
    {
        const std::lock_guard<std::mutex> guard(poolMutex);
        // The new count is compared here: reaching 0 means that no world is left to use the pools.
        // Setting the pointers to null leaves nothing stale before a later first world allocates
        // them afresh.
        if (--liveWorlds == 0)
        {
            delete solverScratch;
            delete islandConstraints;
            delete islandBodies;
            delete stepConstraints;
            delete islandIndices;
            solverScratch = nullptr;
            islandConstraints = nullptr;
            islandBodies = nullptr;
            stepConstraints = nullptr;
            islandIndices = nullptr;
        }
    }
    heldQuery = nullptr;
    impactMarker = nullptr;
    interactions.Resize(0, true);
    contactLog.Resize(0, true);
    impacts.Resize(0, true);
    contactPairs.Resize(0, true);
    noContactPairs.Resize(0, true);
    springs.Resize(0, true);
    multiBodies.Resize(0, true);
    bodies.Resize(0, true);
#if ENGINE_VALIDATE
    WorldValidator::WorldDestroyed(*this);
#endif
}

// Matches the pool to threadCount on each call, so a changed setting takes effect the next time
// workers are asked for. Null means that the caller does the work on its own thread. A pointer
// from an earlier call dangles once the count changes, so fetch it anew rather than keep it.
WorkerPool* Simulation::Workers()
{
    // Out-of-range settings are pulled in: 0 or a negative count becomes 1, which means no pool at
    // all.
    const int32_t wanted = std::clamp(threadCount, 1, MaxThreads);
    if (wanted == 1)
    {
        workers.reset();
        return nullptr;
    }
    if (!workers || workers->ThreadCount() != wanted)
    {
        // The old pool is destroyed before the new one is built, so the two do not exist side by
        // side.
        workers.reset();
        workers = std::make_unique<WorkerPool>(wanted);
    }
    return workers.get();
}

// Built on first use and kept until the destructor, so the reference stays good for the life of
// the world.
ConstraintTasks& Simulation::Tasks()
{
    if (!tasks)
        tasks = std::make_unique<ConstraintTasks>();
    return *tasks;
}

// Takes the lock although it only reads, because another thread may be constructing or destroying
// a world. The number can be out of date as soon as it is returned.
int32_t Simulation::LiveCount()
{
    const std::lock_guard<std::mutex> guard(poolMutex);
    return liveWorlds;
}

// The list holds the reference and the caller gets a plain pointer to the same body. If the append
// fails, the local Ptr drops the only reference taken here and null is returned.
Body* Simulation::AddBody()
{
    return Guarded(L"Simulation::AddBody", nullptr,
                   [&]() -> Body*
                   {
                       Ptr<Body> body = new Body(this);
                       // Chosen before the append, so the search does not meet the new body
                       // itself.
                       body->id = NextFreeId();
                       if (!bodies.Append(body))
                           return nullptr;
                       return body.get();
                   });
}

// Takes in a body made elsewhere. It keeps the id it came with, since no free one is looked up
// here, and null gives false.
bool Simulation::AddBody(Body* body)
{
    return Guarded(L"Simulation::AddBody", false, [&] { return body && bodies.Append(Ptr<Body>(body)); });
}

// A car goes into the same list as plain bodies, so stepping, picking and drawing reach it through
// the Body interface; DrawExtras finds it again with a dynamic_cast.
Car* Simulation::AddCar()
{
    return Guarded(L"Simulation::AddCar", nullptr,
                   [&]() -> Car*
                   {
                       Ptr<Car> car = new Car(this);
                       car->id = NextFreeId();
                       if (!bodies.Append(car))
                           return nullptr;
                       return car.get();
                   });
}

// Takes out each entry for this body and so drops the references the list held; the body lives on
// if something else still holds one. Only this list changes: a spring tied to the body stays in
// springs.
bool Simulation::RemoveBody(Body* body)
{
    return Guarded(L"Simulation::RemoveBody", false, [&] { return body && bodies.RemoveAll(body); });
}

// A figure has its own list because it is stepped differently: Step closes its joint gaps after
// the bodies have been integrated. Its id comes from the same number range as those of bodies and
// cars.
MultiBody* Simulation::AddMultiBody()
{
    return Guarded(L"Simulation::AddMultiBody", nullptr,
                   [&]() -> MultiBody*
                   {
                       Ptr<MultiBody> figure = new MultiBody(this);
                       figure->id = NextFreeId();
                       if (!multiBodies.Append(figure))
                           return nullptr;
                       return figure.get();
                   });
}

bool Simulation::AddNoContactPair(const BodyPair& pair)
{
    return noContactPairs.Append(pair);
}

// Drops all entries equal to the pair, so one call undoes repeated additions of it.
void Simulation::RemoveNoContactPair(const BodyPair& pair)
{
    noContactPairs.RemoveAll(pair);
}

void Simulation::RemoveNoContactPairs(const Array<BodyPair>& pairs)
{
    for (const BodyPair& pair : pairs)
        RemoveNoContactPair(pair);
}

// Tries 1, 2, 3 and so on against both lists, so an id is unique across bodies, cars and figures
// together. With 1, 2 and 4 taken it gives 3, which means the id of a removed body is handed out
// again. Null entries are skipped.
int32_t Simulation::NextFreeId() const
{
    for (int32_t n = 1;; ++n)
    {
        const bool used =
            std::any_of(bodies.begin(), bodies.end(),
                        [n](const Ptr<Body>& body) { return body && body->id == n; }) ||
            std::any_of(multiBodies.begin(), multiBodies.end(),
                        [n](const Ptr<MultiBody>& figure) { return figure && figure->id == n; });
        if (!used)
            return n;
    }
}

// Truncates toward zero, so times less than one step either side of 0 fall in step 0. The optional
// fraction is how far t lies into the step and has the sign of t; it stays 0 when the step length
// is 0, or when the quotient is NaN or out of range.
int32_t Simulation::StepIndexAt(double t, double* fraction) const
{
    if (fraction)
        *fraction = 0.0;
    if (timeStep == 0.0)
        return 0;
    // With a step of 0.1, 0.3 / 0.1 comes out as 2.9999999999999996 and would truncate to 2; the
    // guard lifts it just past 3.
    const double steps = (t + StepGuard) / timeStep;
    // Times beyond the range of step indices saturate; a time that is not a number is step 0.
    if (std::isnan(steps))
        return 0;
    if (!(std::fabs(steps) < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return steps > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    const double whole = std::trunc(steps);
    // Cut to nine decimals, which drops the trace the guard leaves: for t = 0.3 and a step of 0.1
    // the remainder is about 1e-11, and the fraction becomes exactly 0.
    if (fraction)
        *fraction = std::trunc((steps - whole) * 1e9) * 1e-9;
    return static_cast<int32_t>(whole);
}

// Decides whether the current step recomputes the body. Null and fixed bodies are never stepped.
// Outside incremental mode the others always are; within it, only those whose record ends at or
// before the present time. The answer depends on time, so the clock must be advanced before it is
// asked.
bool Simulation::IsStepped(const Body* body) const
{
    return body && !body->Is(BodyFlags::Fixed) && (!incremental || body->validUntil <= time);
}

void Simulation::Step()
{
    const Stopwatch stopwatch;
    Guarded(L"Simulation::Step",
            [&]
            {
                // 1. Clock.
                ++stepIndex;
                // Multiplied out from the index rather than summed, so rounding does not build up
                // over a long run. The validity limit set at the end of a step uses the same
                // product, which lets IsStepped compare the two exactly.
                time = stepIndex * timeStep;

                // 2. Activation pass (incremental mode only): replayed bodies that recomputed ones
                //    reach are recomputed from here on.
                ActivationPass();

                // 3. Impact pass: one impulse per collision between crash bodies.
                ImpactPass();

                // 4. Springs.
                SpringPass();

                // 5. The bodies' own forces (the wheels' rays into the fixed world among them), then
                //    gravity; each body adds to its own accumulators only.
                const Vector3 weightPerKilogram = -UnitZ * gravity;
                // Runs after the activation pass, which may have changed which bodies count as
                // stepped, and before the constraint pass, which needs the outside forces already
                // summed. The tasks index into bodies, so the list must not change while they run.
                RunTasks(TaskSite::Forces, bodies.count,
                         [&](int32_t index, int32_t)
                         {
                             Body* body = bodies[index].get();
                             if (!IsStepped(body))
                                 return;
                             body->AddForces();
                             body->force += weightPerKilogram * body->mass.mass;
                         });

                // 6. Constraint pass: contacts and joints, solved per island, into F and τ.
                ConstraintPass::Run(*this);

                // 7. Integration, the multibodies' joints closed again, then recording.
                for (const Ptr<Body>& body : bodies)
                {
                    if (IsStepped(body.get()))
                        body->Integrate();
                }
                // Waits until all bodies have been integrated, because a figure's joints tie
                // several parts together and each part has to be at its new pose first.
                for (const Ptr<MultiBody>& figure : multiBodies)
                {
                    if (figure)
                        figure->CloseJointGaps();
                }
                // A loop of its own, so that the state recorded is the one after the joints were
                // closed. Recording right after Integrate would store the parts with their gaps.
                for (const Ptr<Body>& body : bodies)
                {
                    if (IsStepped(body.get()))
                        body->RecordState();
                }

                // 8. Validity of incremental mode: every stepped body's record now reaches into the next
                //    step; replayed bodies keep their later validUntil.
                if (incremental)
                {
                    // With a step of 0.01, step 5 sets 0.06. Step 6 then finds validUntil equal to
                    // time, and the body is stepped again. A body replayed up to 0.2 keeps 0.2
                    // through the max and stays out until then.
                    const double validTo = (stepIndex + 1) * timeStep;
                    for (const Ptr<Body>& body : bodies)
                    {
                        if (body)
                            body->validUntil = std::max(body->validUntil, validTo);
                    }
                    for (const Ptr<MultiBody>& figure : multiBodies)
                    {
                        if (figure)
                            figure->validUntil = std::max(figure->validUntil, validTo);
                    }
                }
            });
    // Covers the whole step but not the validator below, so builds with validation report
    // comparable times.
    stepMicros = stopwatch.Micros();
#if ENGINE_VALIDATE
    WorldValidator::AfterStep(*this);
#endif
}

// Has to follow the activation pass, whose result it relies on, and to come before the constraint
// pass, which works with the forces applied here.
void Simulation::SpringPass()
{
    for (const Ptr<Spring>& spring : springs)
    {
        if (!spring)
            continue;
        // In incremental mode a spring with a replayed end waits: the activation pass has made both
        // ends recomputed or both replayed.
        const auto replayed = [this](const Body* body)
        { return body && !body->Is(BodyFlags::Fixed) && body->validUntil > time; };
        // A null or fixed end does not count as replayed, so a spring from a recomputed body to
        // the ground still pulls. A spring whose end is valid until 0.8 is left out at time 0.5
        // and acts again once the clock reaches 0.8.
        if (incremental && (replayed(spring->bodyA.get()) || replayed(spring->bodyB.get())))
            continue;
        spring->ApplyForce();
    }
}

// The new spring gets the constant settings written here and, unlike a body, no id. The springs
// list holds it; on a failed append it is released and null is returned.
Spring* Simulation::AddSpring(Body* a, Body* b, const Vector3& pointA, const Vector3& pointB)
{
    return Guarded(L"Simulation::AddSpring", nullptr,
                   [&]() -> Spring*
                   {
                       Ptr<Spring> spring =
                           new Spring(this, a, b, pointA, pointB, 25.0, 2.5, 0.0, 0.0, NoLimit);
                       if (!springs.Append(spring))
                           return nullptr;
                       return spring.get();
                   });
}

// Takes the bottom of each fixed surface's world box, so a tilted body counts with the box around
// its rotated shape. CastRay uses the result as the height of its fallback ground; with no fixed
// surface it is 0.
double Simulation::LowestFixedZ() const
{
    return Guarded(L"Simulation::LowestFixedZ", 0.0,
                   [&]
                   {
                       bool found = false;
                       double lowest = 0.0;
                       for (const Ptr<Body>& body : bodies)
                       {
                           if (!body || !body->Is(BodyFlags::Fixed) || !body->surface)
                               continue;
                           const BoundingBox box = FixedBodyBox(*body);
                           const double bottom = box.centre.z - box.size.z * 0.5;
                           // The flag is needed because 0 is also a valid height: with a single
                           // surface whose bottom is at 3, comparing against the initial 0 would
                           // wrongly keep 0.
                           if (!found || bottom < lowest)
                               lowest = bottom;
                           found = true;
                       }
                       return lowest;
                   });
}

// Mirrors LowestFixedZ with the tops of the boxes. Ground lying wholly below zero, with its top at
// -2, gives -2 and not 0, again thanks to the found flag.
double Simulation::HighestFixedZ() const
{
    return Guarded(L"Simulation::HighestFixedZ", 0.0,
                   [&]
                   {
                       bool found = false;
                       double highest = 0.0;
                       for (const Ptr<Body>& body : bodies)
                       {
                           if (!body || !body->Is(BodyFlags::Fixed) || !body->surface)
                               continue;
                           const BoundingBox box = FixedBodyBox(*body);
                           const double top = box.centre.z + box.size.z * 0.5;
                           if (!found || top > highest)
                               highest = top;
                           found = true;
                       }
                       return highest;
                   });
}

// Looks for the nearest hit on the surfaces of fixed bodies and, failing that, on a level plane at
// the lowest fixed point. Moving bodies are ignored. testKind 0 casts an endless ray, any other
// value a segment. hit may be null when only the answer matters, and it is left untouched on a
// miss.
bool Simulation::CastRay(const Vector3& origin, const Vector3& direction, JointRecord* hit, int32_t testKind,
                         bool cull) const
{
    return Guarded(L"Simulation::CastRay", false,
                   [&]
                   {
                       const Body* nearestBody = nullptr;
                       int32_t nearestFace = -1;
                       double nearest = -1.0;
                       for (const Ptr<Body>& body : bodies)
                       {
                           if (!body || !body->Is(BodyFlags::Fixed) || !body->surface)
                               continue;
                           int32_t face = -1;
                           const double t = testKind == 0
                                                ? RayCastMesh(origin, direction, body.get(), cull, &face)
                                                : SegmentCastMesh(origin, direction, body.get(), cull, &face);
                           // Negative values mean no hit, both from the cast and in nearest. The
                           // strict comparison keeps the body listed first when two are equally
                           // near.
                           if (t >= 0.0 && (nearest < 0.0 || t < nearest))
                           {
                               nearest = t;
                               nearestBody = body.get();
                               nearestFace = face;
                           }
                       }
                       // These start as the answer for the plane: straight up, with the world's
                       // ground friction. A mesh hit replaces them where it has something better.
                       double distance = nearest;
                       double friction = groundFriction;
                       Vector3 normal = UnitZ;
                       if (nearestBody)
                       {
                           const Array<SurfaceFace>& faces = nearestBody->surface->faces;
                           // A face index outside the list leaves the normal pointing straight up
                           // instead of reading past the end.
                           if (nearestFace >= 0 && nearestFace < faces.count)
                           {
                               // Face normals are stored in the body's frame and have to be turned
                               // into world directions.
                               const Matrix4 placement = nearestBody->GetTransform(UnsetValue);
                               normal = Normalize(TransformDirection(faces[nearestFace].normal, placement));
                           }
                           // A negative value means that the face sets no friction of its own, so
                           // the world's ground friction stands.
                           const double partFriction = nearestBody->GetFaceFriction(nearestFace);
                           if (partFriction >= 0.0)
                               friction = partFriction;
                       }
                       else
                       {
                           distance = CastAtPlane(origin, direction, LowestFixedZ(), testKind, cull);
                           if (distance < 0.0)
                               return false;
                       }
                       if (hit)
                       {
                           hit->distance = distance;
                           hit->normal = normal;
                           hit->friction = friction;
                       }
                       return true;
                   });
}

// Compares the distances to the root boxes of the moving bodies at time t and takes the nearest.
// Hidden bodies are tested as well, and a hit on a body that has an owner returns the owner in its
// place. Bodies without a tree cannot be picked.
RefCounted* Simulation::PickBody(const Vector3& origin, const Vector3& direction, double t) const
{
    return Guarded(L"Simulation::PickBody", nullptr,
                   [&]() -> RefCounted*
                   {
                       const Body* picked = nullptr;
                       double nearest = -1.0;
                       for (const Ptr<Body>& body : bodies)
                       {
                           if (!body || body->Is(BodyFlags::Fixed) || !body->tree)
                               continue;
                           const LocalRay ray = RayInFrameAt(*body, origin, direction, t);
                           const double distance = RayBoxDistance(ray.origin, ray.direction, body->tree->box);
                           if (distance >= 0.0 && (!picked || distance < nearest))
                           {
                               picked = body.get();
                               nearest = distance;
                           }
                       }
                       if (!picked)
                           return nullptr;
                       if (picked->owner)
                           return picked->owner;
                       return const_cast<Body*>(picked);
                   });
}

// Finds a past step at which the ray meets the body's root box, as close to nearStep as possible,
// or -1. The pick hint is tried first and wins wherever nearStep lies; kind then reports 2,
// otherwise 0.
int32_t Simulation::PickStep(const Vector3& origin, const Vector3& direction, const Body* body,
                             int32_t nearStep, int32_t* kind) const
{
    return Guarded(L"Simulation::PickStep", -1,
                   [&]
                   {
                       if (kind)
                           *kind = 0;
                       const int32_t n = StepIndexAt(time);
                       if (!body || !body->tree)
                           return -1;
                       if (pickHint >= 0 && pickHint < n &&
                           RayMeetsRootAt(*body, origin, direction, pickHint * timeStep))
                       {
                           if (kind)
                               *kind = 2;
                           return pickHint;
                       }
                       // The same stride as in DrawTrail, so for a trail from time 0 the steps
                       // tried are those at which an image may stand. With a step of 0.01, an
                       // interval of 0.1 and 0.35 elapsed, steps 0, 10, 20 and 30 are tried.
                       const int32_t stride = std::max(StepIndexAt(trailInterval), 1);
                       int32_t best = -1;
                       // Counted in 64 bits because the stride can be as large as the int32_t
                       // maximum, and adding it to a narrower counter could overflow.
                       for (int64_t k = 0; k < n; k += stride)
                       {
                           const int32_t step = static_cast<int32_t>(k);
                           if (!RayMeetsRootAt(*body, origin, direction, step * timeStep))
                               continue;
                           // For nearStep 24 and hits at 20 and 30, the gaps are 4 and 6, so 20
                           // wins. On a tie the earlier step stays. The subtraction is widened
                           // because nearStep may be any int32_t.
                           if (best < 0 ||
                               std::llabs(int64_t{step} - nearStep) < std::llabs(int64_t{best} - nearStep))
                               best = step;
                       }
                       return best;
                   });
}

// Asks the other overload about each body that is not fixed and keeps the best answer. body
// receives the part that was hit, not its owner as in PickBody, and null if nothing was.
int32_t Simulation::PickStep(const Vector3& origin, const Vector3& direction, int32_t nearStep,
                             Body** body) const
{
    return Guarded(L"Simulation::PickStep", -1,
                   [&]
                   {
                       if (body)
                           *body = nullptr;
                       int32_t best = -1;
                       int32_t bestKind = -1;
                       for (const Ptr<Body>& candidate : bodies)
                       {
                           if (!candidate || candidate->Is(BodyFlags::Fixed))
                               continue;
                           int32_t kind = 0;
                           const int32_t step = PickStep(origin, direction, candidate.get(), nearStep, &kind);
                           if (step < 0)
                               continue;
                           // Kind outranks closeness: a body met at the hinted step 12 beats one
                           // met exactly at nearStep 40 without the hint. Only between equal kinds
                           // does the distance to nearStep decide, and a full tie keeps the
                           // earlier body.
                           const bool better = best < 0 || kind > bestKind ||
                                               (kind == bestKind && std::llabs(int64_t{step} - nearStep) <
                                                                        std::llabs(int64_t{best} - nearStep));
                           if (!better)
                               continue;
                           best = step;
                           bestKind = kind;
                           if (body)
                               *body = candidate.get();
                       }
                       return best;
                   });
}

// Bodies flagged as hidden are passed over here. Springs are drawn without a time, unlike bodies
// and figures.
void Simulation::Draw(Renderer* renderer, double t, int32_t option)
{
    if (!renderer)
        return;
    Guarded(L"Simulation::Draw",
            [&]
            {
                for (const Ptr<Body>& body : bodies)
                {
                    if (body && !body->Is(BodyFlags::Hidden))
                        body->Draw(renderer, t, option);
                }
                for (const Ptr<MultiBody>& figure : multiBodies)
                {
                    if (figure)
                        figure->Draw(renderer, t, option);
                }
                for (const Ptr<Spring>& spring : springs)
                {
                    if (spring)
                        spring->Draw(renderer);
                }
            });
}

// Brings the time range within the recorded run, then hands each body and figure to DrawTrail with
// a function that measures how far it moved between two times. An empty or reversed range draws
// nothing.
void Simulation::DrawTrails(Renderer* renderer, double t0, double t1)
{
    if (!renderer || !showTrails)
        return;
    Guarded(L"Simulation::DrawTrails",
            [&]
            {
                if (t0 < 0.0)
                    t0 = 0.0;
                // An unset end time means the whole run, and a later one is cut to it.
                if (t1 <= UnsetValue || t1 > endTime)
                    t1 = endTime;
                for (const Ptr<Body>& body : bodies)
                {
                    if (!body || body->Is(BodyFlags::Fixed) || body->Is(BodyFlags::Hidden))
                        continue;
                    const Body& b = *body;
                    DrawTrail(renderer, *body, body->history.count, t0, t1,
                              [&b](double from, double to)
                              { return Length(b.StateAt(to).position - b.StateAt(from).position); });
                }
                // A figure's parts are hidden: the figure draws them, spaced by its slowest part.
                for (const Ptr<MultiBody>& figure : multiBodies)
                {
                    if (!figure || figure->parts.count == 0)
                        continue;
                    // The shortest history limits the figure, since an image needs all of its
                    // parts: 120, 118 and 120 records give 118. An entry without a body counts as
                    // 0.
                    int32_t records = std::numeric_limits<int32_t>::max();
                    for (const PartEntry& part : figure->parts)
                        records = std::min(records, part.body ? part.body->history.count : 0);
                    const MultiBody& f = *figure;
                    DrawTrail(renderer, *figure, records, t0, t1,
                              [&f](double from, double to) { return f.MinDisplacement(from, to); });
                }
            });
}

// Spaces the images in one of two ways: mode 1 purely by time, the other modes by steps and by
// distance moved as well. records bounds both, so a time without recorded state is not asked for
// beyond the single image mode 1 allows an empty history.
void Simulation::DrawTrail(Renderer* renderer, Body& object, int32_t records, double t0, double t1,
                           const std::function<double(double, double)>& moved) const
{
    // Images only where the run is recorded: at most one per history record.
    if (trailMode == 1)
    {
        const double interval = std::max(trailInterval, timeStep);
        for (int32_t i = 0; i < std::max(records, 1); ++i)
        {
            // From 0 to 1 with an interval of 0.25 and a step of 0.01, images stand at 0, 0.25,
            // 0.5 and 0.75; the one at 1 is dropped because it lies beyond 0.99.
            const double t = t0 + i * interval;
            if (!(t <= t1 - timeStep))
                break;
            object.DrawFootprint(renderer, t);
            // With a zero interval each further pass would draw the same image again, so one is
            // enough.
            if (!(interval > 0.0))
                break;
        }
        return;
    }
    const int32_t first = StepIndexAt(t0);
    const int32_t end = std::min(StepIndexAt(t1), records);
    const int32_t stride = std::max(StepIndexAt(trailInterval), 1);
    int32_t lastDrawn = -1;
    for (int64_t k = first; k < end; k += stride)
    {
        const int32_t step = static_cast<int32_t>(k);
        // The first step is always drawn, so lastDrawn is valid before it is used. Movement is
        // measured from the last image, not the last step tried, so slow motion adds up: at 0.4
        // per stride and a trailDistance of 1, the third stride draws.
        if (step != first && moved(lastDrawn * timeStep, step * timeStep) < trailDistance)
            continue;
        object.DrawFootprint(renderer, step * timeStep);
        lastDrawn = step;
    }
    // Shows where the range ends even if the spacing rules skipped that step. The test avoids
    // drawing it twice and does nothing for an empty range.
    if (end - 1 >= first && lastDrawn != end - 1)
        object.DrawFootprint(renderer, (end - 1) * timeStep);
}

// Unlike Draw, this does not test the hidden flag, so a figure's parts show their boxes too. The
// same holds for the two methods below.
void Simulation::DrawTreeBoxes(Renderer* renderer, double t)
{
    if (!renderer)
        return;
    Guarded(L"Simulation::DrawTreeBoxes",
            [&]
            {
                for (const Ptr<Body>& body : bodies)
                {
                    if (body)
                        body->DrawTreeBoxes(renderer, t);
                }
            });
}

void Simulation::DrawBoundingBoxes(Renderer* renderer, double t)
{
    if (!renderer)
        return;
    Guarded(L"Simulation::DrawBoundingBoxes",
            [&]
            {
                for (const Ptr<Body>& body : bodies)
                {
                    if (body)
                        body->DrawBoundingBox(renderer, t);
                }
            });
}

void Simulation::DrawOrientedBoxes(Renderer* renderer, double t)
{
    if (!renderer)
        return;
    Guarded(L"Simulation::DrawOrientedBoxes",
            [&]
            {
                for (const Ptr<Body>& body : bodies)
                {
                    if (body)
                        body->DrawOrientedBox(renderer, t);
                }
            });
}

// Infinity stands for no limit. The value is written into the wheels, so this call also lifts a
// limit set by an earlier one.
void Simulation::DrawExtras(Renderer* renderer)
{
    DrawExtras(renderer, std::numeric_limits<double>::infinity());
}

// The tyre mark switch governs the extras of all bodies, not just cars. The limit remains in the
// wheels after the call returns, until the next call overwrites it.
void Simulation::DrawExtras(Renderer* renderer, double until)
{
    if (!renderer || !showTyreMarks)
        return;
    Guarded(L"Simulation::DrawExtras",
            [&]
            {
                for (const Ptr<Body>& body : bodies)
                {
                    // The wheels keep the limit: the renderer calls their marks back when it flushes.
                    if (Car* car = dynamic_cast<Car*>(body.get()))
                        for (const Ptr<DampedWheel>& wheel : car->wheels)
                            if (wheel)
                                wheel->marksDrawnUntil = until;
                    // Comes after the wheels have received their limit, so nothing is drawn with
                    // the one from a previous call.
                    if (body)
                        body->DrawExtras(renderer);
                }
            });
}
