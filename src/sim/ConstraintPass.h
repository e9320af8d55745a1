#pragma once

#include "body/CollisionQuery.h"
#include "body/ContactResponse.h"
#include "body/PairWalkPlan.h"
#include "foundation/Array.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "multibody/JointRecord.h"

class Body;
class CollisionQuery;
class Simulation;
struct CoulombSolveReport;

/// One collision task of the constraint pass: a stepped body against the ground plane and every fixed
/// body (b null), or a pair of bodies. It runs on any of the world's threads and writes only here;
/// the pass then takes the contacts over in task order, so that the step's list is the same for every
/// thread count.
struct ContactTask
{
    Body* a = nullptr;           ///< not a counted reference
    Body* b = nullptr;           ///< not a counted reference; null for the ground and the fixed bodies
    bool touched = false;        ///< a pair whose meshes met (logged as an interaction)
    bool groundTouched = false;  ///< the body's mesh met the ground plane
    Array<Body*> fixedTouched;   ///< the fixed bodies its mesh met, in the world's order
    Array<JointRecord> contacts; ///< found contacts, without their bodies (set when taken over)
    /// With several threads, the walks of a large mesh against its partners (each fixed body, or b)
    /// are split into pieces that every thread takes (body/PairWalkPlan.h), and so is finding the
    /// contacts of their crossings: the task ends once both are done, with the partners' contacts
    /// merged in the partners' order.
    struct SplitPartner
    {
        Body* body = nullptr;              ///< a fixed body, or b; not a counted reference
        PairWalkPlan plan;                 ///< the walk against it
        Array<int32_t> hits;               ///< its crossing pairs, joined from the plan's pieces
        int32_t found = 0;                 ///< their number, as a whole walk counts them
        std::vector<PairContact> contacts; ///< per crossing pair, its contact before merging
        int32_t mergeable = 0;             ///< leading pairs whose contacts were found without failure
    };
    bool split = false;
    int32_t wantedPieces = 1; ///< pieces a split walk is cut into
    /// Thread time (µs) this slot's walks took last step, for the same a and b: a split costs a
    /// dispatch and a longer walk (without the near-face search), so only a long walk is split.
    double walkMicros = 0.0;
    /// Thread time (µs) of the task itself last step (a split walk's pieces left out): the next step
    /// hands out the longest tasks first.
    double ownMicros = 0.0;
    int32_t partnerCount = 0;
    std::vector<SplitPartner> partners; ///< the first partnerCount are this step's
};

/// A pair of crash bodies whose crossings the impact pass needs this step, and what it finds of them:
/// the pairs' walks and impact points run side by side on the world's threads (the bodies' placements
/// do not change within the pass), their impulses after them in pair order.
struct ImpactPairTask
{
    Body* a = nullptr;   ///< not a counted reference
    Body* b = nullptr;   ///< not a counted reference
    double since = 0.0;  ///< start of their contact (s)
    Array<int32_t> hits; ///< crossing pairs, face of A then face of B
    int32_t found = 0;   ///< their number, as CollisionQuery::Run counts them
    bool split = false;  ///< walked in pieces (plan) on all threads
    PairWalkPlan plan;
    /// Thread time (µs) of the walk of the same pair last step: only a long one is split.
    double walkMicros = 0.0;
    HitSegments segments; ///< the crossing segments, found in pieces when the hits are many
    int32_t segmentPieces = 0;
    bool located = false; ///< an impact point and normal were found
    Vector3 point;
    Vector3 normal;
};

/// Scratch of one island solve.
struct IslandScratch
{
    Array<double> doubles;
    Array<int32_t> ints;
};

/// What the constraint pass and the impact pass keep for their tasks from step to step, so that a
/// steady state allocates nothing: task slots are reused, never freed.
struct ConstraintTasks
{
    std::vector<ContactTask> contacts; ///< slots; a step uses the first ones
    /// The order the step's contact tasks are handed out in: the longest of the last step first, so
    /// that no long one is left to start when the others are done. Each task writes only its slot,
    /// so the order changes only the time.
    std::vector<int32_t> contactOrder;
    Array<int32_t> islandStarts; ///< per island its first body, then its first constraint, in order
    /// The islands in the order they are solved: the most constraints first, as for contactOrder.
    std::vector<int32_t> islandOrder;
    std::vector<double> islandMicros; ///< per island the thread time (µs) of its solve
    Array<int32_t> islandSettled;     ///< per island 1 when its friction settled, else -(solves made)
    Array<int32_t> islandFellBack;    ///< per island 1 when its reduced problem failed, else 0
    /// Per worker: the hit list lent to its collision queries and its island solver scratch. After
    /// each pass every worker's storage is grown to the largest any of them needed, so that a worker
    /// meeting a task for the first time finds room as one thread would: a steady state allocates
    /// nothing whichever worker takes which task.
    std::vector<Array<int32_t>> workerHits;
    std::vector<IslandScratch> workerScratch;
    /// The pieces of the split walks of a step: task, plan of the task, piece of the plan.
    struct PieceRef
    {
        int32_t task;
        int32_t plan;
        int32_t piece;
    };
    std::vector<PieceRef> pieces;
    /// Runs of crossing pairs of a split task's partner whose contacts one task finds.
    struct ContactChunk
    {
        int32_t task;
        int32_t partner;
        int32_t from;     ///< first pair
        int32_t to;       ///< one past the last pair
        int32_t finished; ///< pairs done (fewer than to − from after a failure)
    };
    std::vector<ContactChunk> chunks;
    /// The impact pass's pairs; a step uses the first ones.
    std::vector<ImpactPairTask> impactPairs;
    /// The walks of a step's impact pairs: pair, and piece of its plan (-1: the whole walk).
    struct WalkRef
    {
        int32_t pair;
        int32_t piece;
    };
    std::vector<WalkRef> impactWalks;
    std::vector<WalkRef> impactSegmentPieces; ///< pair, and piece of its crossing segments

    /// Sizes the per-worker storage for workers.
    void SetWorkers(int32_t workers);
    /// Grows every worker's hit list and scratch to the largest among them.
    void EqualiseWorkers();
};

/// The world's constraint pass: resting contact (on the ground plane, on fixed bodies, between bodies
/// flagged Collides) and every joint of the step, solved per island as one bounded complementarity
/// problem whose forces go into the bodies' F and τ before they are integrated.
///
/// The lists live in the world's shared pools (Simulation::stepConstraints, islandBodies,
/// islandConstraints, islandIndices, solverScratch): they are emptied, not freed, from step to step,
/// and grown outside the solve, so a steady state allocates nothing. Without the pools (no world
/// alive) temporary lists are used.
///
/// The collision queries and the island solves run as tasks on the world's threads (threadCount):
/// each query task writes its own slot and each island solve touches only its own bodies, and the
/// slots are taken over in a fixed order, so every thread count gives the same forces bit for bit.
/// Each worker has its own hit list and solver scratch (ConstraintTasks).
///
/// Every operation catches what is raised inside it and logs "... ConstraintPass::<Operation> failed".
class ConstraintPass
{
public:
    /// Scratch an island may take at most (doubles); a larger island gets no forces and is logged.
    static constexpr std::size_t MaxScratch = std::size_t{1} << 26;

    /// One pass of the world's step: Collect, then SolveIslands. The step's list is emptied at the
    /// end, so that it holds no references to bodies between steps.
    static void Run(Simulation& world);

    /// Empties list (keeping its storage) and fills it with the step's constraints: for every stepped
    /// body its ground-plane contacts and its contacts with fixed bodies, then the contacts of body
    /// pairs of which one Collides, then every body's and every multibody's own constraints (AddConstraints).
    /// Pairs in the world's noContactPairs are skipped; pairs in contact and joints between movable bodies
    /// are logged in the world's interactions while time <= endTime.
    static void Collect(Simulation& world, Array<JointRecord>& list);

    /// The impact pair task of the step's next pair (a, b), its storage kept from step to step.
    static ImpactPairTask& NextImpactPair(Simulation& world, int32_t& used, Body* a, Body* b);
    /// The crossings of the step's first used impact pairs (hits and found, as query.Run() of their
    /// meshes gives them), the pairs side by side on the world's threads and a long walk in pieces
    /// on all of them: the same hits in the same order for every thread count.
    static void FindImpactCrossings(Simulation& world, int32_t used);

    /// Splits the bodies into islands connected by the constraints of list (Fixed bodies join none)
    /// and solves each one.
    static void SolveIslands(Simulation& world, Array<JointRecord>& list);

    using IslandVisitor = std::function<void(Body* const* bodies, int32_t bodyCount,
                                             JointRecord* const* constraints, int32_t constraintCount)>;
    /// The islands of SolveIslands, grown the same way from the same marks, each handed to visit
    /// (which may solve or assemble it) before the next is grown. Throws what visit throws.
    static void ForEachIsland(Simulation& world, Array<JointRecord>& list, const IslandVisitor& visit);

    /// Assembles and solves one island (SolveCoulombLCP: friction within μ times the normal forces it
    /// returns) and adds the constraint forces (N) and torques (N m) to its bodies' accumulators. Sets
    /// each body's islandMark to its 1-based index. True when forces were added; false when there was
    /// nothing to solve or the solve failed (no force is then added). scratch null: the world's shared
    /// pools (the stepping thread only). report (may be null) receives the solve's passes.
    static bool SolveIsland(const Simulation& world, Body* const* bodies, int32_t bodyCount,
                            JointRecord* const* constraints, int32_t constraintCount,
                            IslandScratch* scratch = nullptr, CoulombSolveReport* report = nullptr);

    /// One island's complementarity problem as SolveIsland hands it to SolveCoulombLCP.
    struct IslandSystem
    {
        int32_t rows = 0;           ///< m
        int32_t nub = 0;            ///< leading equality rows
        std::vector<double> matrix; ///< K = J M⁻¹ Jᵀ + the regularisation, m × m row-major
        std::vector<double> rhs;    ///< b: the rows' target velocities less the free motion, per time step
        std::vector<double> lower;  ///< lo
        std::vector<double> upper;  ///< hi (a friction coefficient on linked rows)
        std::vector<int32_t> links; ///< normal row of each friction row, -1 for none
    };

    /// The system SolveIsland would solve for this island, copied out without solving it and without
    /// touching the bodies' forces (it sets their islandMark as SolveIsland does). For benchmarks and
    /// checks of the assembly. False when there is nothing to solve.
    static bool AssembleIsland(const Simulation& world, Body* const* bodies, int32_t bodyCount,
                               JointRecord* const* constraints, int32_t constraintCount,
                               IslandSystem& system);

    /// Doubles and ints of scratch that SolveIsland takes for an island of n bodies, c constraints and
    /// m rows.
    static std::size_t ScratchDoubles(int32_t n, int32_t m);
    static std::size_t ScratchInts(int32_t n, int32_t c, int32_t m);
};
