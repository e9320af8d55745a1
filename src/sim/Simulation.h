#pragma once

#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "foundation/Stopwatch.h"
#include "foundation/WorkerPool.h"
#include "multibody/JointRecord.h"
#include "sim/ImpactRecord.h"
#include "sim/SimulationRunner.h"
#include "sim/WorldLock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class Body;
class Car;
class CollisionQuery;
class MeshImpact;
class MultiBody;
class Renderer;
class Spring;
struct ConstraintTasks;

/// Two bodies that never touch each other; the order within the pair does not matter.
struct BodyPair
{
    Body* a = nullptr; ///< not a counted reference
    Body* b = nullptr;
};

/// Two crash bodies in contact, with the time (s) their contact began.
struct ContactPair
{
    Body* a = nullptr; ///< not a counted reference
    Body* b = nullptr;
    double since = 0.0; ///< (s)
};

/// Two objects (bodies, or the multibodies that own them) that touched or were joined at a time.
struct InteractionRecord
{
    RefCounted* a = nullptr; ///< not a counted reference
    RefCounted* b = nullptr;
    double time = 0.0; ///< (s)
};

/// Two bodies (not their multibodies) with contact rows in every step from start to end (s); a null b
/// is the ground plane.
struct ContactSpan
{
    RefCounted* a = nullptr; ///< not a counted reference
    RefCounted* b = nullptr;
    double start = 0.0; ///< time of the first step with contact (s)
    double end = 0.0;   ///< time of the last (s)
};

/// Pairs match in either order, in Array::Find and Array::RemoveAll.
inline bool ArrayElementsEqual(const BodyPair& element, const BodyPair& value)
{
    return (element.a == value.a && element.b == value.b) || (element.a == value.b && element.b == value.a);
}
inline bool ArrayElementsEqual(const ContactPair& element, const BodyPair& value)
{
    return (element.a == value.a && element.b == value.b) || (element.a == value.b && element.b == value.a);
}
inline bool ArrayElementsEqual(const ContactPair& element, const ContactPair& value)
{
    return ArrayElementsEqual(element, BodyPair{value.a, value.b});
}
inline bool ArrayElementsEqual(const InteractionRecord& element, const InteractionRecord& value)
{
    return (element.a == value.a && element.b == value.b) || (element.a == value.b && element.b == value.a);
}

/// The world: every body of a scene, the fixed time step and the run's clock, the global contact
/// coefficients and what happened during the run.
///
/// A run is computed step by step from time 0 to endTime; every body records its state at every step,
/// so the run can be shown at any time afterwards. The world is single-owner data guarded by lock:
/// whoever steps it on another thread holds lock around each Step, and readers on other threads take
/// it too. The world takes no lock of its own.
///
/// Every public operation catches what is raised inside it, logs "... Simulation::<Operation> failed"
/// and returns null, false or zero.
class Simulation : public RefCounted
{
public:
    /// Slots kept in every pool of the shared scratch while any world exists.
    static constexpr int32_t SolverScratchSize = 1000; ///< doubles, zero-filled
    static constexpr int32_t StepConstraintCapacity = 1000;
    static constexpr int32_t IslandConstraintCapacity = 1000;
    static constexpr int32_t IslandBodyCapacity = 100;
    static constexpr int32_t RecordCapacity = 100; ///< contact pairs and interactions
    static constexpr int32_t MaxThreads = 256;     ///< most threads a step uses

    Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    /// Releases the shared pools with the last world, then every reference the world holds.
    ~Simulation() override;

    /// Creates a body of this world with the next free id and appends it; the world holds the only
    /// reference. Null if the list cannot grow.
    Body* AddBody();
    /// Appends an existing body (a multibody's member) as it is. False if the list cannot grow.
    bool AddBody(Body* body);
    /// Creates a car of this world (two axles, the passenger car's parameters) with the next free id and
    /// appends it; the world holds the only reference. Null if the list cannot grow.
    Car* AddCar();
    /// Removes every occurrence of body, releasing each reference. True if any was removed.
    bool RemoveBody(Body* body);
    /// Creates an empty multibody of this world with the next free id and appends it to multiBodies;
    /// the world holds the only reference. Null if the list cannot grow.
    MultiBody* AddMultiBody();

    bool AddNoContactPair(const BodyPair& pair);
    /// Removes every entry equal to (a, b) or (b, a).
    void RemoveNoContactPair(const BodyPair& pair);
    void RemoveNoContactPairs(const Array<BodyPair>& pairs);

    /// A spring between body a's point pointA and body b's point pointB (body axes from the centre of
    /// mass; a world point where the body is null) with 25 N/m and 2.5 N s/m per kilogram of the two
    /// bodies, rest length 0 and extension clamped to [0, NoLimit]: it pulls and never pushes.
    Spring* AddSpring(Body* a, Body* b, const Vector3& pointA, const Vector3& pointB);

    /// The smallest id n >= 1 that no body and no multibody uses.
    int32_t NextFreeId() const;

    /// Index of the step at time t (s), and in fraction (may be null) the part of a step beyond it, cut
    /// to nine decimals. A guard of 1e-12 s keeps an exact multiple of the step from falling just below
    /// its index. 0 (fraction 0) when timeStep is 0.
    int32_t StepIndexAt(double t, double* fraction = nullptr) const;

    /// Advances the world by one time step.
    void Step();

    /// Stops the runner and restarts every body that is not Hidden from its record at t (s), at most
    /// the current time; the next Step recomputes the step at t. Impacts and interactions from t on
    /// are dropped; collisions whose contact began before t stay in progress in contactPairs.
    void Rewind(double t);
    /// Incremental mode: cuts body's record back to t (s) and, through every later impact and
    /// interaction, the records of whatever it met. False, changing nothing, outside incremental mode,
    /// for a null body or when its record does not reach beyond t.
    bool Invalidate(Body* body, double t);
    /// Computes the run on the runner thread: from the start (a Rewind to t), or in incremental mode
    /// with changedBody from t on, recomputing only what the change reaches. Returns when the run is
    /// complete or after about 50 ms, whichever is first; progress is then called on the runner
    /// thread at most every 300 ms and once at the end. Call it without holding lock: it first waits
    /// for a runner still stepping.
    void Run(SimulationRunner::ProgressFunction progress, double t, Body* changedBody);

    /// Estimate (s) of when the contact of a and b began, their meshes overlapping at step time t (s)
    /// at their live poses: the poses are interpolated back over the last step (h, s) until they part.
    double FirstContactTime(const Body* a, const Body* b, double t, double h) const;
    /// Applies record.impulse at record.point to a (and its opposite to b) and fills the record's
    /// velocities before and after, crush depths and energy-equivalent speeds.
    void ApplyImpact(ImpactRecord& record, bool flag);
    /// One impact marker per impact (MeshImpact, parts its Part bits), of size impactArrowScale, its cone
    /// showing the impact's friction and its arrows the impulse as a fraction of the stick impulse.
    void DrawImpacts(Renderer* renderer, int32_t parts);

    /// Bottom (m) of the lowest fixed body's world-aligned box: the world's ground height; 0 if none.
    double LowestFixedZ() const;
    /// Top (m) of the highest fixed body's world-aligned box; 0 if none.
    double HighestFixedZ() const;

    /// Nearest hit of a ray (testKind 0: origin + t·direction, t >= 0) or a segment (testKind non-zero:
    /// 0 <= t <= 1) on the surfaces of the fixed bodies, else on the plane z = LowestFixedZ. With cull
    /// set only faces turned towards the ray are hit. On a hit fills hit (may be null) and returns true.
    /// The hit record receives distance (the hit parameter), normal (unit, world; UnitZ for the plane)
    /// and friction (of the hit surface part, else groundFriction); its other fields are left as they are.
    bool CastRay(const Vector3& origin, const Vector3& direction, JointRecord* hit, int32_t testKind,
                 bool cull) const;

    /// The movable body (or the multibody owning it) whose root tree box, placed at time t (s), the ray
    /// enters nearest to its origin; null if it meets none.
    RefCounted* PickBody(const Vector3& origin, const Vector3& direction, double t) const;
    /// The step of body's recorded run at which the ray meets its root box: pickHint first (kind 2),
    /// else the hit among every StepIndexAt(trailInterval)-th step nearest to nearStep (kind 0).
    /// -1 if none, or without body or tree. kind may be null.
    int32_t PickStep(const Vector3& origin, const Vector3& direction, const Body* body, int32_t nearStep,
                     int32_t* kind) const;
    /// PickStep over every movable body: the higher kind wins, then the step nearer to nearStep, then the
    /// earlier body. The winner goes to body (may be null). -1 if none.
    int32_t PickStep(const Vector3& origin, const Vector3& direction, int32_t nearStep, Body** body) const;

    /// Every body without Hidden, by its mesh at time t (s).
    void Draw(Renderer* renderer, double t, int32_t option);
    /// Footprint images of every movable, non-hidden body and every multibody between t0 and
    /// t1 − timeStep (s).
    void DrawTrails(Renderer* renderer, double t0, double t1);
    /// Every body's tree boxes, bounding box or oriented box at time t (s), or its extras.
    void DrawTreeBoxes(Renderer* renderer, double t);
    void DrawBoundingBoxes(Renderer* renderer, double t);
    void DrawOrientedBoxes(Renderer* renderer, double t);
    void DrawExtras(Renderer* renderer);
    /// DrawExtras as of time until (s): the cars' tyre marks laid by then.
    void DrawExtras(Renderer* renderer, double until);

    /// Whether Step moves body this step: movable, and in incremental mode not valid beyond time.
    bool IsStepped(const Body* body) const;

    /// Number of worlds alive; the shared pools exist while it is above 0.
    static int32_t LiveCount();

    /// The places of a step that run tasks; each keeps how long its tasks took last time.
    enum class TaskSite : int32_t
    {
        Forces,
        Contacts,
        PairPieces,
        PairContacts,
        PassPieces,
        ImpactSegments,
        ImpactPoints,
        Islands,
        Count
    };
    /// Work (µs) below which a site's tasks run on the stepping thread alone: waking and joining the
    /// workers costs about that much.
    static constexpr double ParallelWorkMicros = 40.0;

    /// Runs task(index, worker) for every index in [0, count) on threadCount threads, the calling one
    /// (worker 0) among them, or inline when there is one thread, one task, or the site's last run
    /// took less than ParallelWorkMicros (or NoteSiteWork said as much). Task 0 runs on the calling
    /// thread, so a site puts its longest first. The tasks of a step are independent: each writes only its
    /// own slot or bodies, so the step gives the same result for every thread count and either way.
    template <typename Task> void RunTasks(TaskSite site, int32_t count, Task&& task)
    {
        double& last = siteMicros[static_cast<int32_t>(site)];
        WorkerPool* pool = count > 1 ? Workers() : nullptr;
        const bool parallel = pool && last >= ParallelWorkMicros;
        const Stopwatch stopwatch;
        if (parallel)
        {
            pool->ForEach(count, task);
        }
        else
        {
            for (int32_t index = 0; index < count; ++index)
                task(index, 0);
        }
        // A parallel run's wall time understates its work: scaled up by the workers it had.
        const double micros = stopwatch.Micros();
        last = parallel ? micros * std::min(count, pool->ThreadCount()) * 0.5 : micros;
    }
    /// Replaces the estimate RunTasks keeps of a site's work with what its last tasks could have
    /// handed to other threads (µs): a site whose one long task is nearly all of its work gains
    /// nothing from the workers and runs on the stepping thread alone.
    void NoteSiteWork(TaskSite site, double micros) { siteMicros[static_cast<int32_t>(site)] = micros; }
    /// Workers RunTasks uses now (its worker argument is below this).
    int32_t WorkerCount()
    {
        WorkerPool* pool = Workers();
        return pool ? pool->ThreadCount() : 1;
    }
    /// The constraint pass's task slots, kept from step to step.
    ConstraintTasks& Tasks();

    WorldLock lock;                ///< serialises stepping against readers on other threads, fairly
    SimulationRunner runner;       ///< the worker thread; its world is this world
    double timeStep = 0.005;       ///< h (s)
    double endTime = 6.0;          ///< end of the run (s)
    double time = 0.0;             ///< stepIndex · timeStep (s)
    double contactWindow = 0.03;   ///< time two crash bodies stay in contact before their impulse (s)
    double gravity = 9.80665;      ///< (m/s²), along −z
    double groundFriction = 0.78;  ///< friction of the ground plane and fixed bodies
    double pairFriction = 1.0;     ///< friction between movable bodies that set none
    double restitution = 0.1;      ///< restitution between movable bodies, and on the ground, unless set
    double skidRatio = 0.95;       ///< share of μN at which a wheel leaves a tyre mark
    double markSpacing = 0.2;      ///< least distance between two points of a tyre mark (m)
    double impactArrowScale = 4.0; ///< size of the impact markers
    int32_t trailMode = 0;         ///< 0: a trail image every trailDistance; 1: every trailInterval
    double trailDistance = 2.0;    ///< (m)
    double trailInterval = 0.1;    ///< (s)
    bool incremental = false;      ///< step only bodies whose history ends at the current time
    /// Threads that compute a step, the stepping thread included (1: it alone). Any count gives the
    /// same run bit for bit; the workers start with the first step that uses them.
    int32_t threadCount = 1;
    int32_t stepCount = 0;   ///< recorded steps of the run: ⌊endTime / timeStep⌋ + 1
    int32_t stepIndex = 0;   ///< index of the current step
    int32_t pickHint = 0;    ///< step index PickStep tries first
    double stepMicros = 0.0; ///< wall time the last Step took (µs), for the window's read-out
    // What the draw passes show; the window's display panel sets these.
    bool showTrails = true;       ///< DrawTrails draws
    bool showTyreMarks = true;    ///< DrawExtras draws
    bool markEveryImpact = true;  ///< DrawImpacts marks every impact, else only markedImpacts
    Array<int32_t> markedImpacts; ///< indices into impacts; those out of range are passed over
    Array<Ptr<Body>> bodies;      ///< every body, in stepping order
    /// Articulated figures as wholes; their parts are in bodies.
    Array<Ptr<MultiBody>> multiBodies;
    Array<Ptr<Spring>> springs; ///< springs between bodies, applied in this order
    Array<BodyPair> noContactPairs;
    Array<ContactPair> contactPairs;       ///< crash-body pairs in contact, with the start of their contact
    Array<ImpactRecord> impacts;           ///< the collisions of the run, ordered by time
    Array<InteractionRecord> interactions; ///< contacts and joints per step, ordered by time
    /// Island solves of the run whose friction had to be clamped to μ N (the first one is logged).
    int32_t unsettledFriction = 0;
    /// Island solves of the run whose reduced problem failed, so that the whole system was solved
    /// instead (the first one is logged).
    int32_t fullIslandSolves = 0;
    /// Contact rows by the bodies themselves (members, not their multibodies), including contacts with
    /// fixed bodies and with the ground plane, as spans of consecutive steps ordered by start: what
    /// the analysis of a run reads. A contact that lasts grows its span and allocates nothing. A
    /// rewind and a recomputation cut it as they cut interactions; it takes no part in the hash.
    Array<ContactSpan> contactLog;

    /// Scratch shared by every world for the constraint pass, created with the first world and
    /// released with the last (null while no world exists). It belongs to the thread that steps.
    inline static Array<double>* solverScratch = nullptr;           ///< dense island systems
    inline static Array<JointRecord*>* islandConstraints = nullptr; ///< constraints of one island
    inline static Array<Body*>* islandBodies = nullptr;             ///< bodies of one island
    inline static Array<JointRecord>* stepConstraints = nullptr;    ///< contacts and joints of the step
    inline static Array<int32_t>* islandIndices = nullptr;          ///< row links and indices of one island

private:
    /// Step parts: the activation pass of incremental mode, the impact pass between crash bodies and
    /// the spring forces.
    void ActivationPass();
    void ImpactPass();
    void SpringPass();
    /// Movable, without Collides and stepped this step: meets others in the impact pass.
    bool IsCrashBody(const Body* body) const;

    /// ⌊endTime / timeStep⌋ + 1, at least 1.
    int32_t RunStepCount() const;
    /// The step at t (s), at most the current time's: where a rewind or recomputation starts.
    int32_t RestartStep(double t) const;
    /// Whether every movable body's record reaches t (s) and ends in its live state, so that a
    /// recomputation from t can replay it.
    bool RecordsResumable(double t) const;
    /// Index of the first impact at or after t (s); the count if none.
    int32_t FirstImpactAt(double t) const;
    /// Puts the record's pair into contactPairs with its contact start, replacing an entry of the pair.
    void RestoreContact(const ImpactRecord& record);
    /// Drops body's entries of contactPairs whose contact began at or after t (s).
    void ForgetContactsFrom(const Body* body, double t);
    void InvalidateImpactsOf(Body* body, double t);
    void InvalidateInteractionsOf(RefCounted* object, double t);
    /// DrawTrails for one object whose run is recorded in records steps; moved (a, b) is how far it
    /// went between times a and b (s).
    void DrawTrail(Renderer* renderer, Body& object, int32_t records, double t0, double t1,
                   const std::function<double(double, double)>& moved) const;
    /// Cuts contactLog spans of body, or of any member of the multibody owning it, back to before t (s).
    void ForgetContactLogFrom(const Body* body, double t);

    /// Kept for the world's life so that the shared result lists of the collision queries stay
    /// allocated between the short-lived queries of the passes.
    Ptr<CollisionQuery> heldQuery;
    /// Draws the impact markers (DrawImpacts), set anew for each impact.
    Ptr<MeshImpact> impactMarker;

    /// The pool of threadCount threads, made or remade on first use; null for one thread.
    WorkerPool* Workers();
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<ConstraintTasks> tasks;
    /// Duration estimate of each site's tasks (µs); starts high so that the first run measures it.
    double siteMicros[static_cast<int32_t>(TaskSite::Count)] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
};
