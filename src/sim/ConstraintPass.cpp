#include "sim/ConstraintPass.h"

#include "body/Body.h"
#include "body/CollisionQuery.h"
#include "body/ContactResponse.h"
#include "foundation/Log.h"
#include "foundation/Stopwatch.h"
#include "multibody/BoxedLCP.h"
#include "multibody/CoulombLCP.h"
#include "multibody/JointRecord.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"
#include "sim/WorldValidator.h"

#include <algorithm>

namespace
{

/// Coefficient of a pair of bodies: the smaller of two set values, the one set value, else the world's.
double PairCoefficient(double a, double b, double worldValue)
{
    const bool aSet = a > UnsetValue;
    const bool bSet = b > UnsetValue;
    if (aSet && bSet)
        return std::min(a, b);
    if (aSet)
        return a;
    if (bSet)
        return b;
    return worldValue;
}

RefCounted* OwnerOf(Body* body)
{
    if (body->owner)
        return body->owner;
    return body;
}

bool IsNoContactPair(const Simulation& world, Body* a, Body* b)
{
    return world.noContactPairs.Find(BodyPair{a, b}) >= 0;
}

/// Puts {a, b, the world's time} into log once per pair and time, keeping the log ordered by time:
/// the entry goes in front of the first one at or after this time.
void LogPair(Simulation& world, Array<InteractionRecord>& log, RefCounted* a, RefCounted* b)
{
    if (!(world.time <= world.endTime))
        return;
    const InteractionRecord record{a, b, world.time};
    const InteractionRecord* from =
        std::lower_bound(log.begin(), log.end(), world.time,
                         [](const InteractionRecord& entry, double t) { return entry.time < t; });
    const int32_t index = static_cast<int32_t>(from - log.begin());
    if (log.Find(record, index) >= 0)
        return;
    log.InsertAt(record, index);
}

/// Logs the contact rows of bodies a and b (b null: the ground plane) in this step: the span of the
/// pair that ended with the last step grows, else a new span begins.
void LogContact(Simulation& world, RefCounted* a, RefCounted* b)
{
    if (!(world.time <= world.endTime))
        return;
    const double previous = world.time - 1.5 * world.timeStep;
    for (int32_t i = world.contactLog.count - 1; i >= 0; --i)
    {
        ContactSpan& span = world.contactLog[i];
        const bool pair = (span.a == a && span.b == b) || (span.a == b && span.b == a);
        if (pair && span.end >= previous)
        {
            span.end = std::max(span.end, world.time);
            return;
        }
    }
    // Spans stay ordered by start: a recomputed step may come before the last spans.
    int32_t index = world.contactLog.count;
    while (index > 0 && world.contactLog[index - 1].start > world.time)
        --index;
    world.contactLog.InsertAt(ContactSpan{a, b, world.time, world.time}, index);
}

/// Logs that a and b (their multibodies for members) touched or were joined at the world's time.
void LogInteraction(Simulation& world, Body* a, Body* b)
{
    LogPair(world, world.interactions, OwnerOf(a), OwnerOf(b));
}

/// Friction and restitution of body against the ground and fixed bodies.
void GroundCoefficients(const Simulation& world, const Body& body, double& friction, double& restitution)
{
    friction = body.groundFriction <= UnsetValue || body.groundFriction >= world.groundFriction
                   ? world.groundFriction
                   : body.groundFriction;
    restitution = body.groundRestitution > UnsetValue ? body.groundRestitution : world.restitution;
}

/// Keeps the calling thread's collision result lists allocated between its queries: a worker thread
/// holds one query for its life, as the world holds one for the stepping thread.
void HoldQueryLists()
{
    CollisionQuery::HoldListsOnThisThread();
}

/// Meshes from this many faces on are walked in pieces against their partners when the world has
/// several threads and their walks took SplitFromMicros: a car's body against the world's mesh is
/// most of a step; a figure's parts are small and many, and spread over the threads as tasks of their
/// own.
constexpr int32_t SplitFromFaces = 1000;

/// Pieces of a split walk per thread: enough that the threads finish together.
constexpr int32_t PiecesPerThread = 4;

/// The near-face search before a walk runs on one thread; left out of split walks, whose extra pairs
/// the threads share (measured: 9.1 on four threads 7,000 against 6,500 steps per second, the truck
/// and embankment crashes the same or a little faster). What the walks find is the same either way.
constexpr bool SplitWalksSearchLists = false;

/// Two threads do not pay for a split walk's lost near-face search (measured: 9.1 135 ms on two
/// threads against 101 on one, and 102 unsplit).
bool SplitsWalks(const MeshBase* mesh, int32_t workers)
{
    return workers > 2 && mesh->surface && mesh->surface->faces.count >= SplitFromFaces;
}

/// Thread time (µs) of a task's walks from which the next step splits them: below it, waking the
/// workers and the walk's lost near-face search cost more than the threads save.
constexpr double SplitFromMicros = 60.0;

/// Readies the split walk of body against partner in the task's next plan.
void PreparePlan(ContactTask& task, Body* partner, const Body* body, const Body* other, int32_t wantedPieces)
{
    const std::size_t k = static_cast<std::size_t>(task.partnerCount++);
    if (task.partners.size() <= k)
        task.partners.resize(k + 1);
    ContactTask::SplitPartner& split = task.partners[k];
    split.body = partner;
    split.plan.Prepare(body, other, wantedPieces, SplitWalksSearchLists);
}

/// A stepped body against the ground plane and every fixed body, into the task's own list: contacts
/// close to each other merge across the ground and all fixed bodies.
void CollectGroundAndFixed(const Simulation& world, ContactTask& task, double groundZ, int32_t wantedPieces)
{
    Body* body = task.a;
    Array<JointRecord>& list = task.contacts;
    double friction = 0.0;
    double restitution = 0.0;
    GroundCoefficients(world, *body, friction, restitution);

    CollisionQuery ground({0.0, 0.0, groundZ}, {1.0, 0.0, groundZ}, {0.0, 1.0, groundZ}, body);
    if (ground.Run() > 0)
    {
        task.groundTouched = true;
        AddGroundContacts(ground, body, list, 0, restitution, friction, false);
    }

    for (const Ptr<Body>& fixed : world.bodies)
    {
        if (!fixed || !fixed->Is(BodyFlags::Fixed) || IsNoContactPair(world, body, fixed.get()))
            continue;
        if (task.split)
        {
            PreparePlan(task, fixed.get(), body, fixed.get(), wantedPieces);
            continue;
        }
        CollisionQuery query(body, fixed.get());
        if (query.Run() > 0)
        {
            task.fixedTouched.Append(fixed.get());
            AddPairContacts(query, body, fixed.get(), list, 0, restitution, friction, false);
        }
    }
}

/// The contacts of a pair of bodies whose crossings are in the query's list.
void AddPairOfBodies(const Simulation& world, ContactTask& task, const CollisionQuery& query)
{
    Body* a = task.a;
    Body* b = task.b;
    task.touched = true;
    const double friction = PairCoefficient(a->pairFriction, b->pairFriction, world.pairFriction);
    const double restitution = PairCoefficient(a->pairRestitution, b->pairRestitution, world.restitution);
    AddPairContacts(query, a, b, task.contacts, 0, restitution, friction, false);
}

void CollectPair(const Simulation& world, ContactTask& task, int32_t wantedPieces)
{
    if (task.split)
    {
        PreparePlan(task, task.b, task.a, task.b, wantedPieces);
        return;
    }
    CollisionQuery query(task.a, task.b);
    if (query.Run() > 0)
        AddPairOfBodies(world, task, query);
}

/// Crossing pairs whose contacts one task finds.
constexpr int32_t PairsPerContactChunk = 64;

/// Joins the crossings of a split task's partners and lists the runs of pairs whose contacts are to
/// be found.
void JoinSplitTask(ConstraintTasks& tasks, int32_t index)
{
    ContactTask& task = tasks.contacts[static_cast<std::size_t>(index)];
    for (int32_t k = 0; k < task.partnerCount; ++k)
    {
        ContactTask::SplitPartner& partner = task.partners[static_cast<std::size_t>(k)];
        partner.hits.Resize(0, false);
        partner.found = partner.plan.Gather(partner.hits);
        partner.mergeable = 0;
        const int32_t pairs = partner.found > 0 ? partner.hits.count / 2 : 0;
        if (partner.contacts.size() < static_cast<std::size_t>(pairs))
            partner.contacts.resize(static_cast<std::size_t>(pairs));
        for (int32_t from = 0; from < pairs; from += PairsPerContactChunk)
            tasks.chunks.push_back({index, k, from, std::min(from + PairsPerContactChunk, pairs), 0});
    }
}

/// The end of a split task, once its partners' contacts are found: merged partner by partner, in the
/// order and with the coefficients of CollectGroundAndFixed and CollectPair, they are the whole
/// walks' contacts.
void FinishSplitTask(const Simulation& world, ContactTask& task)
{
    Body* body = task.a;
    for (int32_t k = 0; k < task.partnerCount; ++k)
        task.walkMicros += task.partners[static_cast<std::size_t>(k)].plan.WalkMicros();
    double friction = 0.0;
    double restitution = 0.0;
    if (task.b)
    {
        friction = PairCoefficient(body->pairFriction, task.b->pairFriction, world.pairFriction);
        restitution = PairCoefficient(body->pairRestitution, task.b->pairRestitution, world.restitution);
    }
    else
    {
        GroundCoefficients(world, *body, friction, restitution);
    }
    for (int32_t k = 0; k < task.partnerCount; ++k)
    {
        const ContactTask::SplitPartner& partner = task.partners[static_cast<std::size_t>(k)];
        if (partner.found <= 0)
            continue;
        if (task.b)
            task.touched = true;
        else
            task.fixedTouched.Append(partner.body);
        MergePairContacts(partner.contacts.data(), partner.mergeable, body, partner.body, task.contacts, 0,
                          restitution, friction, false);
    }
}

/// Which of the step's first used tasks walk in pieces, for the workers SetWorkers sized the lists for.
/// The longest task runs first, beside the others: only one longer than the threads' even share of
/// all of them is worth splitting (a car among a figure's many parts is not).
void MarkSplitTasks(ConstraintTasks& tasks, int32_t used)
{
    const int32_t workers = static_cast<int32_t>(tasks.workerHits.size());
    double total = 0.0;
    for (int32_t index = 0; index < used; ++index)
        total += tasks.contacts[static_cast<std::size_t>(index)].walkMicros;
    const double share = total / workers;
    for (int32_t index = 0; index < used; ++index)
    {
        ContactTask& task = tasks.contacts[static_cast<std::size_t>(index)];
        task.split =
            SplitsWalks(task.a, workers) && task.walkMicros >= SplitFromMicros && task.walkMicros > share;
        task.wantedPieces = PiecesPerThread * workers;
    }
}

void RunContactTask(const Simulation& world, ContactTask& task, Array<int32_t>& hits, double groundZ)
{
    const Stopwatch stopwatch;
    HoldQueryLists();
    const LentHits lent(hits);
    task.touched = false;
    task.groundTouched = false;
    task.fixedTouched.Resize(0, false);
    task.contacts.Resize(0, false);
    task.partnerCount = 0;
    if (task.b)
        CollectPair(world, task, task.wantedPieces);
    else
        CollectGroundAndFixed(world, task, groundZ, task.wantedPieces);
    // A split task adds its pieces' walks once they ran.
    task.ownMicros = stopwatch.Micros();
    task.walkMicros = task.ownMicros;
}

/// Indices 0 ... count − 1 into order, the largest cost first (ties in index order) when the world has
/// several threads; one thread keeps them in order, which spares the sort.
template <typename Cost>
void LongestFirst(Simulation& world, std::vector<int32_t>& order, int32_t count, const Cost& cost)
{
    order.resize(static_cast<std::size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        order[static_cast<std::size_t>(k)] = k;
    if (world.WorkerCount() <= 1)
        return;
    // Ties by index make the order total (std::stable_sort would allocate).
    std::sort(order.begin(), order.end(),
              [&](int32_t i, int32_t j) { return cost(i) > cost(j) || (cost(i) == cost(j) && i < j); });
}

/// What tasks of these thread times could hand to other threads (µs): all but the longest, which the
/// stepping thread runs itself.
template <typename Micros> double SpareMicros(int32_t count, const Micros& micros)
{
    double sum = 0.0;
    double longest = 0.0;
    for (int32_t k = 0; k < count; ++k)
    {
        sum += micros(k);
        longest = std::max(longest, micros(k));
    }
    return sum - longest;
}

/// The next task slot, grown when the step needs more than any step before it.
ContactTask& NextTask(ConstraintTasks& tasks, int32_t& used, Body* a, Body* b)
{
    if (static_cast<std::size_t>(used) >= tasks.contacts.size())
        tasks.contacts.resize(std::max<std::size_t>(2 * tasks.contacts.size(), 16));
    ContactTask& task = tasks.contacts[used++];
    if (task.a != a || task.b != b)
    {
        task.walkMicros = 0.0;
        task.ownMicros = 0.0;
    }
    task.a = a;
    task.b = b;
    return task;
}

/// Appends a task's contacts to the step's list, their bodies now counted on the stepping thread.
void TakeOver(Simulation& world, ContactTask& task, Array<JointRecord>& list)
{
    for (const JointRecord& found : task.contacts)
    {
        if (!list.Append(found))
            continue;
        JointRecord& record = list[list.count - 1];
        record.bodyA = task.a;
        record.bodyB = task.b;
    }
    if (task.groundTouched)
        LogContact(world, task.a, nullptr);
    for (Body* fixed : task.fixedTouched)
        LogContact(world, task.a, fixed);
    if (task.touched)
    {
        LogInteraction(world, task.a, task.b);
        LogContact(world, task.a, task.b);
    }
}

/// Island index (0-based) of a movable end whose islandMark places it among the n island bodies;
/// -1 for any other end (it has no columns).
int32_t IslandIndex(const Body* end, int32_t n)
{
    if (!JointRecord::IsMovable(end) || end->islandMark < 1 || end->islandMark > n)
        return -1;
    return end->islandMark - 1;
}

double InverseMass(const Body& body)
{
    return body.mass.mass > 0.0 ? 1.0 / body.mass.mass : 0.0;
}

/// out (6) = row (6 Jacobian entries of one body) times that body's block of M⁻¹.
void TimesInverseMass(const double* row, const Body& body, double* out)
{
    const double inverseMass = InverseMass(body);
    const Vector3 angular = TransposeMultiply(body.worldInverseInertia, {row[3], row[4], row[5]});
    out[0] = row[0] * inverseMass;
    out[1] = row[1] * inverseMass;
    out[2] = row[2] * inverseMass;
    out[3] = angular.x;
    out[4] = angular.y;
    out[5] = angular.z;
}

double Dot6(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] + a[4] * b[4] + a[5] * b[5];
}

/// Storage of one island system, laid into the shared pools (or temporary lists without them).
struct IslandStorage
{
    // Doubles.
    double* jacobian = nullptr;   ///< J, m × 6n
    double* weighted = nullptr;   ///< J M⁻¹ restricted to the (at most two) bodies of each row, m × 12
    double* system = nullptr;     ///< K, m × m
    double* rhs = nullptr;        ///< b (m)
    double* softness = nullptr;   ///< s (m)
    double* lower = nullptr;      ///< lo (m)
    double* upper = nullptr;      ///< hi (m)
    double* forces = nullptr;     ///< λ (m)
    double* slack = nullptr;      ///< w (m)
    double* free = nullptr;       ///< M⁻¹ F + V per body (6n)
    double* bodyForces = nullptr; ///< Jᵀ λ per body (6n)
    double* solver = nullptr;     ///< scratch of SolveCoulombLCP
    std::size_t solverSize = 0;
    // Ints.
    int32_t* rowCounts = nullptr;    ///< rows of each constraint (c)
    int32_t* offsets = nullptr;      ///< block of each constraint, then its first row (c)
    int32_t* links = nullptr;        ///< friction links (m)
    int32_t* rowBodies = nullptr;    ///< island indices of the two bodies of each row, -1 for none (2m)
    int32_t* bodyRowStart = nullptr; ///< first entry of each body in bodyRows (n + 1)
    int32_t* bodyRows = nullptr;     ///< rows touching each body, ascending (<= 2m)
    int32_t* solverInts = nullptr;   ///< int scratch of SolveCoulombLCP
    std::size_t solverIntCount = 0;
};

void LayDoubles(IslandStorage& storage, double* block, int32_t n, int32_t m)
{
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = 6 * static_cast<std::size_t>(n);
    double* p = block;
    auto take = [&p](std::size_t count)
    {
        double* start = p;
        p += count;
        return start;
    };
    storage.jacobian = take(rows * columns);
    storage.weighted = take(rows * 12);
    storage.system = take(rows * rows);
    storage.rhs = take(rows);
    storage.softness = take(rows);
    storage.lower = take(rows);
    storage.upper = take(rows);
    storage.forces = take(rows);
    storage.slack = take(rows);
    storage.free = take(columns);
    storage.bodyForces = take(columns);
    storage.solverSize = CoulombLCPScratchSize(m);
    storage.solver = take(storage.solverSize);
}

void LayInts(IslandStorage& storage, int32_t* block, int32_t n, int32_t c, int32_t m)
{
    storage.rowCounts = block;
    storage.offsets = storage.rowCounts + c;
    storage.links = storage.offsets + c;
    storage.rowBodies = storage.links + m;
    storage.bodyRowStart = storage.rowBodies + 2 * static_cast<std::size_t>(m);
    storage.bodyRows = storage.bodyRowStart + n + 1;
    storage.solverInts = storage.bodyRows + 2 * static_cast<std::size_t>(m);
    storage.solverIntCount = CoulombLCPIntScratchSize(m);
}

/// Island indices of the bodies of every row, and for every body the rows that touch it.
void IndexRows(const IslandStorage& s, JointRecord* const* constraints, int32_t c, int32_t n, int32_t m)
{
    for (int32_t q = 0; q < c; ++q)
    {
        const int32_t first = IslandIndex(constraints[q]->bodyA.get(), n);
        int32_t second = IslandIndex(constraints[q]->bodyB.get(), n);
        if (second == first)
            second = -1;
        for (int32_t i = s.offsets[q]; i < s.offsets[q] + s.rowCounts[q]; ++i)
        {
            s.rowBodies[2 * i] = first;
            s.rowBodies[2 * i + 1] = second;
        }
    }
    // Counting sort: counts, then end positions, then the rows filled from the back.
    std::fill(s.bodyRowStart, s.bodyRowStart + n + 1, 0);
    for (int32_t i = 0; i < 2 * m; ++i)
    {
        if (s.rowBodies[i] >= 0)
            ++s.bodyRowStart[s.rowBodies[i]];
    }
    int32_t total = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        total += s.bodyRowStart[k];
        s.bodyRowStart[k] = total;
    }
    s.bodyRowStart[n] = total;
    for (int32_t i = 2 * m - 1; i >= 0; --i)
    {
        if (s.rowBodies[i] >= 0)
            s.bodyRows[--s.bodyRowStart[s.rowBodies[i]]] = i / 2;
    }
}

/// K = J M⁻¹ Jᵀ + diag(softness), from the six columns each row has per body: two rows meet only in
/// the blocks of the bodies they share. Lower triangle accumulated, then mirrored.
void AssembleSystem(const IslandStorage& s, Body* const* bodies, int32_t n, int32_t m, MatrixView& K)
{
    const std::size_t columns = 6 * static_cast<std::size_t>(n);
    for (int32_t i = 0; i < m; ++i)
    {
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            const int32_t k = s.rowBodies[2 * i + slot];
            double* out = s.weighted + 12 * static_cast<std::size_t>(i) + 6 * slot;
            if (k < 0)
                std::fill(out, out + 6, 0.0);
            else
                TimesInverseMass(s.jacobian + i * columns + 6 * k, *bodies[k], out);
        }
    }
    // Only the lower triangle is accumulated; the mirror writes the rest.
    for (int32_t i = 0; i < m; ++i)
        std::fill(&K(i, 0), &K(i, 0) + i + 1, 0.0);
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t begin = s.bodyRowStart[k];
        const int32_t end = s.bodyRowStart[k + 1];
        for (int32_t p = begin; p < end; ++p)
        {
            const int32_t i = s.bodyRows[p];
            const int32_t slot = s.rowBodies[2 * i] == k ? 0 : 1;
            const double* weightedRow = s.weighted + 12 * static_cast<std::size_t>(i) + 6 * slot;
            for (int32_t q = begin; q <= p; ++q)
            {
                const int32_t j = s.bodyRows[q];
                K(i, j) += Dot6(weightedRow, s.jacobian + j * columns + 6 * k);
            }
        }
    }
    for (int32_t i = 0; i < m; ++i)
    {
        for (int32_t j = 0; j < i; ++j)
            K(j, i) = K(i, j);
        K(i, i) += s.softness[i];
    }
}

/// b ← b − J (M⁻¹ F + V): the rows ask for velocities after the step, the free motion is taken off.
void SubtractFreeMotion(const IslandStorage& s, const Simulation& world, Body* const* bodies, int32_t n,
                        int32_t m)
{
    const double h = world.timeStep;
    for (int32_t k = 0; k < n; ++k)
    {
        const Body& body = *bodies[k];
        const Vector3 linear = body.force * InverseMass(body) + body.velocity / h;
        const Vector3 angular = body.worldInverseInertia * body.torque + body.angularVelocity / h;
        double* a = s.free + 6 * k;
        a[0] = linear.x;
        a[1] = linear.y;
        a[2] = linear.z;
        a[3] = angular.x;
        a[4] = angular.y;
        a[5] = angular.z;
    }
    const std::size_t columns = 6 * static_cast<std::size_t>(n);
    for (int32_t i = 0; i < m; ++i)
    {
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            const int32_t k = s.rowBodies[2 * i + slot];
            if (k >= 0)
                s.rhs[i] -= Dot6(s.jacobian + i * columns + 6 * k, s.free + 6 * k);
        }
    }
}

/// F, τ += Jᵀ λ.
void ApplyForces(const IslandStorage& s, Body* const* bodies, int32_t n, int32_t m)
{
    const std::size_t columns = 6 * static_cast<std::size_t>(n);
    std::fill(s.bodyForces, s.bodyForces + columns, 0.0);
    for (int32_t i = 0; i < m; ++i)
    {
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            const int32_t k = s.rowBodies[2 * i + slot];
            if (k < 0)
                continue;
            const double* row = s.jacobian + i * columns + 6 * k;
            double* f = s.bodyForces + 6 * k;
            for (int32_t e = 0; e < 6; ++e)
                f[e] += row[e] * s.forces[i];
        }
    }
    for (int32_t k = 0; k < n; ++k)
    {
        const double* f = s.bodyForces + 6 * k;
        bodies[k]->force += Vector3(f[0], f[1], f[2]);
        bodies[k]->torque += Vector3(f[3], f[4], f[5]);
    }
}

/// Rows of one constraint go to the first block when all are equality rows, the second when some
/// are, the last when none is.
int32_t BlockOf(int32_t rows, int32_t equalityRows)
{
    if (equalityRows >= rows)
        return 0;
    return equalityRows > 0 ? 1 : 2;
}

/// Lays the island's system into the shared pools (s) and assembles K, b, lo, hi and the links of its m
/// rows, the first nub of them equality rows. False when there is nothing to solve or it cannot be
/// laid out.
bool AssembleIslandSystem(const Simulation& world, Body* const* bodies, int32_t n,
                          JointRecord* const* constraints, int32_t c, IslandScratch& local, IslandStorage& s,
                          int32_t& rowCount, int32_t& nubCount, bool shared)
{
    if (n <= 0 || c <= 0 || !bodies || !constraints || !(world.timeStep > 0.0))
        return false;
    Array<int32_t>& ints = shared && Simulation::islandIndices ? *Simulation::islandIndices : local.ints;
    Array<double>& doubles = shared && Simulation::solverScratch ? *Simulation::solverScratch : local.doubles;

    // Row counts and blocks.
    if (ints.count < 2 * c && !ints.Resize(2 * c, false))
        return false;
    int64_t blockRows[3] = {0, 0, 0};
    for (int32_t q = 0; q < c; ++q)
    {
        int32_t equality = 0;
        const int32_t rows = constraints[q]->RowCount(&equality);
        const int32_t block = BlockOf(rows, equality);
        ints[q] = rows;
        ints[c + q] = block;
        blockRows[block] += rows;
    }
    const int64_t rowTotal = blockRows[0] + blockRows[1] + blockRows[2];
    if (rowTotal == 0)
        return false;
    const std::size_t doubleCount =
        ConstraintPass::ScratchDoubles(n, static_cast<int32_t>(std::min<int64_t>(rowTotal, INT32_MAX)));
    if (rowTotal > INT32_MAX / 8 || doubleCount > ConstraintPass::MaxScratch)
    {
        LogFailure(L"ConstraintPass::SolveIsland");
        return false;
    }
    const int32_t m = static_cast<int32_t>(rowTotal);
    const std::size_t intCount = ConstraintPass::ScratchInts(n, c, m);
    if (static_cast<std::size_t>(ints.count) < intCount &&
        !ints.Resize(static_cast<int32_t>(intCount), false))
        return false;
    if (static_cast<std::size_t>(doubles.count) < doubleCount &&
        !doubles.Resize(static_cast<int32_t>(doubleCount), false))
        return false;

    LayInts(s, ints.data, n, c, m);
    LayDoubles(s, doubles.data, n, m);

    // Offsets: each block starts after the rows of the blocks before it.
    int32_t next[3] = {0, static_cast<int32_t>(blockRows[0]),
                       static_cast<int32_t>(blockRows[0] + blockRows[1])};
    for (int32_t q = 0; q < c; ++q)
    {
        const int32_t block = s.offsets[q];
        s.offsets[q] = next[block];
        next[block] += s.rowCounts[q];
    }

    for (int32_t k = 0; k < n; ++k)
        bodies[k]->islandMark = k + 1;

    // J is read only in the six columns of each of a row's (at most two) bodies, so only those are
    // zeroed; the rows write nowhere else.
    IndexRows(s, constraints, c, n, m);
    const int32_t columns = 6 * n;
    MatrixView J(s.jacobian, m, columns);
    for (int32_t i = 0; i < m; ++i)
    {
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            const int32_t k = s.rowBodies[2 * i + slot];
            if (k >= 0)
                std::fill(&J(i, 6 * k), &J(i, 6 * k) + 6, 0.0);
        }
    }
    std::fill(s.rhs, s.rhs + m, 0.0);
    std::fill(s.softness, s.softness + m, 0.0);
    std::fill(s.lower, s.lower + m, -NoLimit);
    std::fill(s.upper, s.upper + m, NoLimit);
    std::fill(s.links, s.links + m, -1);
    for (int32_t q = 0; q < c; ++q)
    {
        if (s.rowCounts[q] == 0)
            continue;
        const int32_t written =
            constraints[q]->FillRows(&world, J, s.rhs, s.softness, s.lower, s.upper, s.links, s.offsets[q]);
        if (written != s.rowCounts[q])
            return false;
    }

    // Each row keeps its own softness: the stiffest of an island (a car's) given to a light part's
    // rows would let the rows that press it from opposite sides push with forces in proportion to the
    // car.
    MatrixView K(s.system, m, m);
    AssembleSystem(s, bodies, n, m, K);
    SubtractFreeMotion(s, world, bodies, n, m);

    rowCount = m;
    nubCount = static_cast<int32_t>(blockRows[0]);
    return true;
}

bool SolveIslandSystem(const Simulation& world, Body* const* bodies, int32_t n,
                       JointRecord* const* constraints, int32_t c, IslandScratch* scratch,
                       CoulombSolveReport* report)
{
    IslandScratch temporary;
    IslandStorage s;
    int32_t m = 0;
    int32_t nub = 0;
    if (!AssembleIslandSystem(world, bodies, n, constraints, c, scratch ? *scratch : temporary, s, m, nub,
                              !scratch))
        return false;
    MatrixView K(s.system, m, m);
    if (!SolveCoulombLCP(K, s.rhs, s.lower, s.upper, s.links, nub, s.forces, s.slack, s.solver, s.solverSize,
                         s.solverInts, s.solverIntCount, report))
        return false;
    ApplyForces(s, bodies, n, m);
    return true;
}

/// Grows every island of the step from its stepped bodies, one after the other into members and
/// joined; starts receives per island its first body and first constraint, then the ends of both.
void GrowIslands(Simulation& world, Array<JointRecord>& list, Array<Body*>& members,
                 Array<JointRecord*>& joined, Array<int32_t>& starts)
{
    members.Resize(0, false);
    joined.Resize(0, false);
    starts.Resize(0, false);
#if ENGINE_VALIDATE
    WorldValidator::BeginIslands(world);
#endif
    auto resetMark = [](Body* body)
    {
        if (body)
            body->islandMark = body->Is(BodyFlags::Fixed) ? 1 : 0;
    };
    for (const Ptr<Body>& body : world.bodies)
        resetMark(body.get());
    // Ends that are not in the world's list (a drawbar) start unvisited as well.
    for (JointRecord& record : list)
    {
        record.used = 0;
        resetMark(record.bodyA.get());
        resetMark(record.bodyB.get());
    }

    // Islands grow from stepped bodies only: a replayed body of incremental mode would otherwise
    // gather joint forces that its next Integrate takes as this step's.
    for (const Ptr<Body>& root : world.bodies)
    {
        if (!root || root->islandMark != 0 || !world.IsStepped(root.get()))
            continue;
        const int32_t firstMember = members.count;
        const int32_t firstConstraint = joined.count;
        if (!members.Append(root.get()))
            continue;
        if (!starts.Append(firstMember) || !starts.Append(firstConstraint))
        {
            members.Resize(firstMember, false);
            continue;
        }
        root->islandMark = 1;
        for (int32_t k = firstMember; k < members.count; ++k)
        {
            const Body* member = members[k];
            for (JointRecord& record : list)
            {
                if (record.used || record.bodyA == record.bodyB)
                    continue;
                const bool atA = record.bodyA.get() == member;
                if (!atA && record.bodyB.get() != member)
                    continue;
                if (!joined.Append(&record))
                    continue;
                record.used = 1;
                Body* other = atA ? record.bodyB.get() : record.bodyA.get();
                if (other && other->islandMark == 0 && !other->Is(BodyFlags::Fixed) && members.Append(other))
                    other->islandMark = 1;
            }
        }
#if ENGINE_VALIDATE
        WorldValidator::AddIsland(world, members.data + firstMember, members.count - firstMember);
#endif
    }
    starts.Append(members.count);
    starts.Append(joined.count);
}

/// The split tasks of a step (among the first used slots): their walks' pieces on all threads, then
/// their crossings joined and their contacts found on all threads, then merged in task order.
void RunSplitTasks(Simulation& world, ConstraintTasks& tasks, int32_t used)
{
    // The pieces below last step's long ones first, so that none of them starts last.
    tasks.pieces.clear();
    for (const bool refined : {true, false})
    {
        for (int32_t index = 0; index < used; ++index)
        {
            const ContactTask& task = tasks.contacts[index];
            for (int32_t k = 0; task.split && k < task.partnerCount; ++k)
            {
                const PairWalkPlan& plan = task.partners[static_cast<std::size_t>(k)].plan;
                for (int32_t piece = 0; piece < plan.PieceCount(); ++piece)
                {
                    if (plan.IsRefined(piece) == refined)
                        tasks.pieces.push_back({index, k, piece});
                }
            }
        }
    }
    world.RunTasks(Simulation::TaskSite::PairPieces, static_cast<int32_t>(tasks.pieces.size()),
                   [&](int32_t index, int32_t)
                   {
                       const ConstraintTasks::PieceRef& ref = tasks.pieces[static_cast<std::size_t>(index)];
                       tasks.contacts[ref.task].partners[static_cast<std::size_t>(ref.plan)].plan.WalkPiece(
                           ref.piece);
                   });
    // Their crossings joined, their contacts found on all threads, then merged in task order.
    tasks.chunks.clear();
    for (int32_t index = 0; index < used; ++index)
    {
        if (tasks.contacts[index].split)
            JoinSplitTask(tasks, index);
    }
    world.RunTasks(Simulation::TaskSite::PairContacts, static_cast<int32_t>(tasks.chunks.size()),
                   [&](int32_t index, int32_t)
                   {
                       ConstraintTasks::ContactChunk& chunk = tasks.chunks[static_cast<std::size_t>(index)];
                       const ContactTask& task = tasks.contacts[chunk.task];
                       ContactTask::SplitPartner& partner =
                           tasks.contacts[chunk.task].partners[static_cast<std::size_t>(chunk.partner)];
                       chunk.finished =
                           FindPairContacts(task.a, partner.body, task.a, partner.body, partner.hits,
                                            chunk.from, chunk.to, partner.contacts.data() + chunk.from);
                   });
    // A partner's contacts are merged up to the first pair that could not be done, as a
    // failing AddPairContacts keeps what it found before.
    for (const ConstraintTasks::ContactChunk& chunk : tasks.chunks)
    {
        ContactTask::SplitPartner& partner =
            tasks.contacts[chunk.task].partners[static_cast<std::size_t>(chunk.partner)];
        if (partner.mergeable == chunk.from)
            partner.mergeable += chunk.finished;
    }
    for (int32_t index = 0; index < used; ++index)
    {
        if (tasks.contacts[index].split)
            FinishSplitTask(world, tasks.contacts[index]);
    }
}

} // namespace

void ConstraintTasks::SetWorkers(int32_t workers)
{
    const std::size_t count = static_cast<std::size_t>(std::max(workers, 1));
    if (workerHits.size() != count)
        workerHits.resize(count);
    if (workerScratch.size() != count)
        workerScratch.resize(count);
}

void ConstraintTasks::EqualiseWorkers()
{
    int32_t hits = 0;
    int32_t doubles = 0;
    int32_t ints = 0;
    for (std::size_t k = 0; k < workerHits.size(); ++k)
    {
        hits = std::max(hits, workerHits[k].capacity);
        doubles = std::max(doubles, workerScratch[k].doubles.count);
        ints = std::max(ints, workerScratch[k].ints.count);
    }
    // Growth only: a list that cannot grow is grown again when a task needs it.
    for (std::size_t k = 0; k < workerHits.size(); ++k)
    {
        if (workerHits[k].capacity < hits)
            workerHits[k].Reserve(hits);
        if (workerScratch[k].doubles.count < doubles)
            workerScratch[k].doubles.Resize(doubles, false);
        if (workerScratch[k].ints.count < ints)
            workerScratch[k].ints.Resize(ints, false);
    }
}

ImpactPairTask& ConstraintPass::NextImpactPair(Simulation& world, int32_t& used, Body* a, Body* b)
{
    std::vector<ImpactPairTask>& pairs = world.Tasks().impactPairs;
    if (static_cast<std::size_t>(used) >= pairs.size())
        pairs.resize(std::max<std::size_t>(2 * pairs.size(), 4));
    ImpactPairTask& pair = pairs[static_cast<std::size_t>(used++)];
    if (pair.a != a || pair.b != b)
        pair.walkMicros = 0.0;
    pair.a = a;
    pair.b = b;
    return pair;
}

void ConstraintPass::FindImpactCrossings(Simulation& world, int32_t used)
{
    ConstraintTasks& tasks = world.Tasks();
    const int32_t workers = world.WorkerCount();
    // Split only after a walk of the pair took long: the pass's pairs stay the same, step after step.
    tasks.impactWalks.clear();
    for (int32_t k = 0; k < used; ++k)
    {
        ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(k)];
        pair.split = SplitsWalks(pair.a, workers) && pair.walkMicros >= SplitFromMicros;
        if (!pair.split)
        {
            tasks.impactWalks.push_back({k, -1});
            continue;
        }
        pair.plan.Prepare(pair.a, pair.b, PiecesPerThread * workers, SplitWalksSearchLists);
    }
    // The pieces below last step's long ones first, so that none of them starts last.
    for (const bool refined : {true, false})
    {
        for (int32_t k = 0; k < used; ++k)
        {
            const ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(k)];
            for (int32_t piece = 0; pair.split && piece < pair.plan.PieceCount(); ++piece)
            {
                if (pair.plan.IsRefined(piece) == refined)
                    tasks.impactWalks.push_back({k, piece});
            }
        }
    }
    world.RunTasks(Simulation::TaskSite::PassPieces, static_cast<int32_t>(tasks.impactWalks.size()),
                   [&](int32_t index, int32_t)
                   {
                       const ConstraintTasks::WalkRef& ref =
                           tasks.impactWalks[static_cast<std::size_t>(index)];
                       ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(ref.pair)];
                       if (ref.piece >= 0)
                       {
                           pair.plan.WalkPiece(ref.piece);
                           return;
                       }
                       const Stopwatch stopwatch;
                       HoldQueryLists();
                       const LentHits lent(pair.hits);
                       CollisionQuery query(pair.a, pair.b, CollisionQuery::DefaultTolerance);
                       pair.found = query.Run();
                       pair.walkMicros = stopwatch.Micros();
                   });
    for (int32_t k = 0; k < used; ++k)
    {
        ImpactPairTask& pair = tasks.impactPairs[static_cast<std::size_t>(k)];
        if (!pair.split)
            continue;
        pair.hits.Resize(0, false);
        pair.found = pair.plan.Gather(pair.hits);
        pair.walkMicros = pair.plan.WalkMicros();
    }
}

std::size_t ConstraintPass::ScratchDoubles(int32_t n, int32_t m)
{
    const std::size_t rows = static_cast<std::size_t>(std::max(m, 0));
    const std::size_t columns = 6 * static_cast<std::size_t>(std::max(n, 0));
    return rows * columns + rows * 12 + rows * rows + 6 * rows + 2 * columns + CoulombLCPScratchSize(m);
}

std::size_t ConstraintPass::ScratchInts(int32_t n, int32_t c, int32_t m)
{
    return 2 * static_cast<std::size_t>(std::max(c, 0)) + 5 * static_cast<std::size_t>(std::max(m, 0)) +
           static_cast<std::size_t>(std::max(n, 0)) + 1 + CoulombLCPIntScratchSize(m);
}

bool ConstraintPass::AssembleIsland(const Simulation& world, Body* const* bodies, int32_t bodyCount,
                                    JointRecord* const* constraints, int32_t constraintCount,
                                    IslandSystem& system)
{
    return Guarded(L"ConstraintPass::AssembleIsland", false,
                   [&]
                   {
                       IslandScratch temporary;
                       IslandStorage s;
                       int32_t m = 0;
                       int32_t nub = 0;
                       if (!AssembleIslandSystem(world, bodies, bodyCount, constraints, constraintCount,
                                                 temporary, s, m, nub, true))
                           return false;
                       const std::size_t rows = static_cast<std::size_t>(m);
                       system.rows = m;
                       system.nub = nub;
                       system.matrix.assign(s.system, s.system + rows * rows);
                       system.rhs.assign(s.rhs, s.rhs + rows);
                       system.lower.assign(s.lower, s.lower + rows);
                       system.upper.assign(s.upper, s.upper + rows);
                       system.links.assign(s.links, s.links + rows);
                       return true;
                   });
}

bool ConstraintPass::SolveIsland(const Simulation& world, Body* const* bodies, int32_t bodyCount,
                                 JointRecord* const* constraints, int32_t constraintCount,
                                 IslandScratch* scratch, CoulombSolveReport* report)
{
    return Guarded(L"ConstraintPass::SolveIsland", false,
                   [&] {
                       return SolveIslandSystem(world, bodies, bodyCount, constraints, constraintCount,
                                                scratch, report);
                   });
}

void ConstraintPass::Collect(Simulation& world, Array<JointRecord>& list)
{
    Guarded(
        L"ConstraintPass::Collect",
        [&]
        {
            list.Resize(0, false);
            const double groundZ = world.LowestFixedZ();

            // 1. The tasks: every stepped body against the ground and the fixed bodies, then every
            //    pair of stepped bodies of which one Collides.
            ConstraintTasks& tasks = world.Tasks();
            int32_t used = 0;
            for (const Ptr<Body>& body : world.bodies)
            {
                if (world.IsStepped(body.get()))
                    NextTask(tasks, used, body.get(), nullptr);
            }
            const int32_t count = world.bodies.count;
            for (int32_t i = 0; i + 1 < count; ++i)
            {
                Body* a = world.bodies[i].get();
                if (!world.IsStepped(a))
                    continue;
                for (int32_t j = i + 1; j < count; ++j)
                {
                    Body* b = world.bodies[j].get();
                    if (!world.IsStepped(b) || !(a->Is(BodyFlags::Collides) || b->Is(BodyFlags::Collides)))
                        continue;
                    if (!IsNoContactPair(world, a, b))
                        NextTask(tasks, used, a, b);
                }
            }

            // 2. The queries on the world's threads, then their contacts in task order.
            tasks.SetWorkers(world.WorkerCount());
            MarkSplitTasks(tasks, used);
            const auto ownMicros = [&](int32_t index) { return tasks.contacts[index].ownMicros; };
            LongestFirst(world, tasks.contactOrder, used, ownMicros);
            world.RunTasks(Simulation::TaskSite::Contacts, used,
                           [&](int32_t index, int32_t worker)
                           {
                               RunContactTask(world, tasks.contacts[tasks.contactOrder[index]],
                                              tasks.workerHits[static_cast<std::size_t>(worker)], groundZ);
                           });
            world.NoteSiteWork(Simulation::TaskSite::Contacts, SpareMicros(used, ownMicros));
            tasks.EqualiseWorkers();
            RunSplitTasks(world, tasks, used);
            for (int32_t index = 0; index < used; ++index)
                TakeOver(world, tasks.contacts[index], list);

            // The bodies' own joints (trailer couplings, multibody joints).
            const int32_t firstJoint = list.count;
            for (const Ptr<Body>& body : world.bodies)
            {
                if (body)
                    body->AddConstraints(list);
            }
            for (const Ptr<MultiBody>& figure : world.multiBodies)
            {
                if (figure)
                    figure->AddConstraints(list);
            }
            for (int32_t q = firstJoint; q < list.count; ++q)
            {
                Body* a = list[q].bodyA.get();
                Body* b = list[q].bodyB.get();
                if (a && b && !a->Is(BodyFlags::Fixed) && !b->Is(BodyFlags::Fixed))
                    LogInteraction(world, a, b);
            }
        });
}

void ConstraintPass::ForEachIsland(Simulation& world, Array<JointRecord>& list, const IslandVisitor& visit)
{
    Array<Body*> localBodies;
    Array<JointRecord*> localConstraints;
    Array<Body*>& members = Simulation::islandBodies ? *Simulation::islandBodies : localBodies;
    Array<JointRecord*>& joined =
        Simulation::islandConstraints ? *Simulation::islandConstraints : localConstraints;
    Array<int32_t> starts;
    GrowIslands(world, list, members, joined, starts);
    for (int32_t island = 0; island + 1 < starts.count / 2; ++island)
    {
        const int32_t* at = starts.data + 2 * island;
        visit(members.data + at[0], at[2] - at[0], joined.data + at[1], at[3] - at[1]);
    }
}

namespace
{

/// The island solves of a step as tasks, the most constraints first. Each island touches only its own
/// bodies and writes only its own report slot, so the order changes only the time.
void SolveIslandTasks(Simulation& world, ConstraintTasks& tasks, Body* const* members,
                      JointRecord* const* joined, int32_t islands)
{
    const auto constraintsOf = [&](int32_t island)
    { return tasks.islandStarts[2 * island + 3] - tasks.islandStarts[2 * island + 1]; };
    LongestFirst(world, tasks.islandOrder, islands, constraintsOf);
    tasks.islandMicros.resize(static_cast<std::size_t>(islands));
    world.RunTasks(Simulation::TaskSite::Islands, islands,
                   [&](int32_t slot, int32_t worker)
                   {
                       const Stopwatch stopwatch;
                       const int32_t island = tasks.islandOrder[static_cast<std::size_t>(slot)];
                       thread_local IslandScratch scratch;
                       const int32_t* at = tasks.islandStarts.data + 2 * island;
                       CoulombSolveReport report;
                       const bool solved = ConstraintPass::SolveIsland(
                           world, members + at[0], at[2] - at[0], joined + at[1], at[3] - at[1],
                           worker == 0 ? nullptr : &scratch, &report);
                       tasks.islandSettled[island] = !solved || report.settled ? 1 : -report.passes;
                       tasks.islandFellBack[island] = report.fellBack ? 1 : 0;
                       tasks.islandMicros[static_cast<std::size_t>(island)] = stopwatch.Micros();
                   });
    world.NoteSiteWork(Simulation::TaskSite::Islands,
                       SpareMicros(islands, [&](int32_t island)
                                   { return tasks.islandMicros[static_cast<std::size_t>(island)]; }));
}

} // namespace

void ConstraintPass::SolveIslands(Simulation& world, Array<JointRecord>& list)
{
    Guarded(L"ConstraintPass::SolveIslands",
            [&]
            {
                Array<Body*> localBodies;
                Array<JointRecord*> localConstraints;
                Array<Body*>& members = Simulation::islandBodies ? *Simulation::islandBodies : localBodies;
                Array<JointRecord*>& joined =
                    Simulation::islandConstraints ? *Simulation::islandConstraints : localConstraints;
                ConstraintTasks& tasks = world.Tasks();
                GrowIslands(world, list, members, joined, tasks.islandStarts);

                // Each island touches only its own bodies: the solves run side by side, each writing
                // only its own report slot.
                const int32_t islands = tasks.islandStarts.count / 2 - 1;
                if ((tasks.islandSettled.count < islands && !tasks.islandSettled.Resize(islands, false)) ||
                    (tasks.islandFellBack.count < islands && !tasks.islandFellBack.Resize(islands, false)))
                    return;
                SolveIslandTasks(world, tasks, members.data, joined.data, islands);
                // Counted and logged in island order, so that every thread count logs the same.
                for (int32_t island = 0; island < islands; ++island)
                {
                    if (tasks.islandFellBack[island] != 0 && world.fullIslandSolves++ == 0)
                        LogPrintf(
                            L"ConstraintPass: the reduced system of an island of %d bodies could not be "
                            L"solved at %.3f s; the whole system was (logged once per run)",
                            tasks.islandStarts[2 * island + 2] - tasks.islandStarts[2 * island], world.time);
                    const int32_t settled = tasks.islandSettled[island];
                    if (settled > 0 || world.unsettledFriction++ != 0)
                        continue;
                    const int32_t* at = tasks.islandStarts.data + 2 * island;
                    LogPrintf(L"ConstraintPass: the friction of an island of %d bodies did not settle in %d "
                              L"passes at %.3f s; it was clamped to its bounds (logged once per run)",
                              at[2] - at[0], -settled, world.time);
                }
            });
}

void ConstraintPass::Run(Simulation& world)
{
    Guarded(L"ConstraintPass::Run",
            [&]
            {
                Array<JointRecord> local;
                Array<JointRecord>& list = Simulation::stepConstraints ? *Simulation::stepConstraints : local;
                Collect(world, list);
                SolveIslands(world, list);
                list.Resize(0, false);
            });
}
