/*
 * Cuts one walk of two trees into node pairs that can be walked apart and joined again. Prepare
 * runs the near-face search once, expands the root pair level by level, splits further what was
 * slow last time and stores the resulting frontier as pieces. WalkPiece then walks a piece with
 * its own copy of the shared query, and Gather joins the lists in frontier order. The times
 * WalkPiece records feed back into the next Prepare, so the order of calls is Prepare, WalkPiece
 * for all pieces, Gather.
 */
#include "body/PairWalkPlan.h"

#include "body/CarriedFace.h"
#include "body/PairWalk.h"
#include "body/PlacedNodes.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "foundation/Stopwatch.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <new>

using namespace collision;

namespace
{

/// Levels the descent goes down at most: far beyond where a tree's boxes part or a piece list fills.
constexpr int MaxLevels = 16;

/// Refined pairs a plan keeps at most, per wanted piece.
constexpr std::size_t RefinedPerPiece = 4;

/// Children of a node in the walk's order, those the near-face lists leave out skipped; a leaf stands
/// for itself.
int ChildrenOf(const BoxTreeNode* node, const int32_t* near, int32_t nearCount, const BoxTreeNode* out[2])
{
    if (node->IsLeaf())
    {
        out[0] = node;
        return 1;
    }
    int count = 0;
    for (const BoxTreeNode* child : {node->left.get(), node->right.get()})
    {
        // Both children may be skipped: the count is then 0 and the pair gives no further pairs.
        if (child && HoldsAnyOf(near, nearCount, child))
            out[count++] = child;
    }
    return count;
}

} // namespace

// Construction, destruction and moves are defined here because the header only declares PairQuery,
// and unique_ptr needs the whole type to delete it. A moved-from plan holds no query, so it must
// be assigned to before it can be prepared again.
PairWalkPlan::PairWalkPlan() : query(std::make_unique<PairQuery>()) {}
PairWalkPlan::~PairWalkPlan() = default;
PairWalkPlan::PairWalkPlan(PairWalkPlan&& other) noexcept = default;
PairWalkPlan& PairWalkPlan::operator=(PairWalkPlan&& other) noexcept = default;

int32_t PairWalkPlan::Prepare(const MeshBase* meshA, const MeshBase* meshB_, int32_t wanted, bool searchLists)
{
    // Must come first: it reads the last walk's pieces, their count and their times, which the
    // rest of Prepare overwrites.
    ChooseRefined(meshA, meshB_, wanted);
    // Stays 0 on an early return or a throw below, so such a plan has no pieces and leaves nothing
    // to refine next time.
    pieceCount = 0;
    meshB = meshB_;
    Guarded(L"CollectMeshPairs",
            [&]
            {
                if (!Ready(meshA) || !Ready(meshB))
                    return;
                // A list asks for every crossing, as CollectMeshPairs does; the pieces have their own.
                if (!PreparePairQuery(meshA, meshA->GetTransform(UnsetValue), meshB,
                                      meshB->GetTransform(UnsetValue), &noHits, searchLists, *query))
                    return;
                // The lists are the thread's: kept here for the other threads' walks.
                if (query->nearFacesB)
                {
                    if (!nearFaces.Resize(query->nearFaceCountB, false) ||
                        !nearLeaves.Resize(query->nearLeafCountA, false))
                        throw std::bad_alloc();
                    std::copy(query->nearFacesB, query->nearFacesB + query->nearFaceCountB, nearFaces.data);
                    std::copy(query->nearLeavesA, query->nearLeavesA + query->nearLeafCountA,
                              nearLeaves.data);
                    // From here the query points into the plan's own arrays, which must stay
                    // unchanged until the last piece is walked.
                    query->nearFacesB = nearFaces.data;
                    query->nearLeavesA = nearLeaves.data;
                }
                // The frontier is flat, two entries to a pair: A's node at 2k, B's node at 2k + 1.
                frontier.assign({meshA->tree.get(), meshB->tree.get()});
                if (!Expand(wanted))
                    return;
                Refine();
                const std::size_t count = frontier.size() / 2;
                // Never shrunk, so that pieces beyond the count keep the storage of their hit
                // lists for a later Prepare.
                if (pieces.size() < count)
                    pieces.resize(count);
                for (std::size_t k = 0; k < count; ++k)
                {
                    pieces[k].a = frontier[2 * k];
                    pieces[k].b = frontier[2 * k + 1];
                    // Only the time is cleared here; hits, found and failed are reset by
                    // WalkPiece, so Gather must wait until the pieces are walked.
                    pieces[k].micros = 0.0;
                    pieces[k].parent = parents[k];
                }
                pieceCount = static_cast<int32_t>(count);
                lastMeshA = meshA;
                lastMeshB = meshB;
            });
    return pieceCount;
}

// Makes the same tests in the same order as a turn of TraversePairs, so a pair dropped here is one
// the walk would drop too.
bool PairWalkPlan::Descend(const BoxTreeNode* a, const BoxTreeNode* b,
                           std::vector<const BoxTreeNode*>& out) const
{
    const PairQuery& q = *query;
    PlacedNodeA placedA;
    PlacedNodeB placedB;
    PlaceNodeA(a, placedA);
    PlaceNodeB(q, b, placedB);
    if (!CarriedBoxOverlaps(placedA, placedB) || !PlacedBoxesOverlap(q, placedA, placedB))
        return true;
    const PairStep step = StepOf(q, placedA, placedB.node);
    if (step == PairStep::Leaves)
    {
        // The face tests are left to the piece's walk; false tells Expand that this pair cannot
        // come apart further.
        out.push_back(a);
        out.push_back(b);
        return false;
    }
    if (step == PairStep::Off)
        return true;
    const BoxTreeNode* childrenA[2];
    const BoxTreeNode* childrenB[2];
    const int countA = ChildrenOf(a, q.nearLeavesA, q.nearLeafCountA, childrenA);
    const int countB = ChildrenOf(b, q.nearFacesB, q.nearFaceCountB, childrenB);
    // Forward order, where TraversePairs pushes in reverse: this list is read from the front, a
    // stack from its end. Two inner nodes give up to 4 pairs, a leaf and an inner node up to 2.
    for (int i = 0; i < countA; ++i)
    {
        for (int j = 0; j < countB; ++j)
        {
            out.push_back(childrenA[i]);
            out.push_back(childrenB[j]);
        }
    }
    return true;
}

/// Level by level, every pair of the list is replaced by what the walk does with it, until the list
/// holds wanted pairs or nothing more comes apart.
bool PairWalkPlan::Expand(int32_t wanted)
{
    // The count is checked between levels only, so it may be overshot: with wanted 8 and all
    // children kept, the list goes 1, 4, 16 and stops.
    for (int level = 0; level < MaxLevels && frontier.size() / 2 < static_cast<std::size_t>(wanted); ++level)
    {
        nextFrontier.clear();
        bool changed = false;
        // Descend stands before the || because a changed already true would otherwise skip the
        // call and lose the pair.
        for (std::size_t k = 0; k < frontier.size(); k += 2)
            changed = Descend(frontier[k], frontier[k + 1], nextFrontier) || changed;
        frontier.swap(nextFrontier);
        // Only pairs of leaves are left, or none at all.
        if (!changed)
            break;
    }
    parents.assign(frontier.size() / 2, -1);
    return !frontier.empty();
}

void PairWalkPlan::ChooseRefined(const MeshBase* meshA, const MeshBase* meshB_, int32_t wanted)
{
    // The last pieces' nodes are compared, never read: their meshes may be gone.
    nextRefined.clear();
    if (meshA == lastMeshA && meshB_ == lastMeshB && pieceCount > 0 && wanted > 0)
    {
        // A refined pair stays while a piece below it is long: the descent must reach it again.
        const double longFrom = 2.0 * WalkMicros() / wanted;
        const std::size_t most = RefinedPerPiece * static_cast<std::size_t>(wanted);
        for (Refined& pair : refined)
            pair.kept = false;
        for (int32_t k = 0; k < pieceCount; ++k)
        {
            const Piece& piece = pieces[static_cast<std::size_t>(k)];
            // With 800 µs in all and 8 wanted pieces, a piece is long above 200 µs. If no time was
            // recorded the limit is 0 and nothing passes.
            if (!(piece.micros > longFrom))
                continue;
            // Climbs from the long piece through the pairs it came from. A pair already kept ends
            // the climb, since those above it were marked then.
            for (int32_t up = piece.parent; up >= 0 && !refined[static_cast<std::size_t>(up)].kept;)
            {
                refined[static_cast<std::size_t>(up)].kept = true;
                up = refined[static_cast<std::size_t>(up)].parent;
            }
            // The long piece itself is to be split next. Its parent starts at -1 because the old
            // indices refer to the list being replaced; Refine sets it anew.
            if (nextRefined.size() < most)
                nextRefined.push_back({piece.a, piece.b, -1, false, false});
        }
        for (const Refined& pair : refined)
        {
            if (pair.kept && nextRefined.size() < most)
                nextRefined.push_back({pair.a, pair.b, -1, false, false});
        }
    }
    // Also done when the meshes differ or there was no last walk: refined is then empty and Refine
    // does nothing.
    refined.swap(nextRefined);
}

// Children take the place of their pair in the frontier, which keeps the joined lists in the
// walk's order.
void PairWalkPlan::Refine()
{
    for (int level = 0; level < MaxLevels && !refined.empty(); ++level)
    {
        nextFrontier.clear();
        nextParents.clear();
        bool changed = false;
        for (std::size_t k = 0; k < frontier.size(); k += 2)
        {
            const BoxTreeNode* a = frontier[k];
            const BoxTreeNode* b = frontier[k + 1];
            int32_t found = -1;
            for (std::size_t r = 0; r < refined.size() && found < 0; ++r)
            {
                if (refined[r].a == a && refined[r].b == b && !refined[r].taken)
                    found = static_cast<int32_t>(r);
            }
            if (found < 0)
            {
                nextFrontier.push_back(a);
                nextFrontier.push_back(b);
                nextParents.push_back(parents[k / 2]);
                continue;
            }
            Refined& pair = refined[static_cast<std::size_t>(found)];
            // An entry is used once. A pair of leaves descends to itself and would otherwise match
            // again at the next level and become its own parent.
            pair.taken = true;
            pair.parent = parents[k / 2];
            changed = true;
            Descend(a, b, nextFrontier);
            // Fills only the slots of the pairs just appended, from none to 4, so parents stay in
            // step with the frontier.
            nextParents.resize(nextFrontier.size() / 2, found);
        }
        frontier.swap(nextFrontier);
        parents.swap(nextParents);
        if (!changed)
            break;
    }
}

// Shares the query and the trees read-only with the other threads and writes its results to its
// own piece, so different pieces need no lock.
void PairWalkPlan::WalkPiece(int32_t k)
{
    const Stopwatch stopwatch;
    Piece& piece = pieces[static_cast<std::size_t>(k)];
    piece.hits.Resize(0, false);
    piece.found = 0;
    // Cleared only after the walk returns, so a throw on the way leaves it set.
    piece.failed = true;
    // The walk's own copy: its list, its count and this thread's carried faces.
    PairQuery walk = *query;
    walk.hits = &piece.hits;
    walk.found = 0;
    Guarded(L"CollectMeshPairs",
            [&]
            {
                walk.carriedFaces = BeginCarriedFaces(meshB->surface->faces.count);
                TraversePairs(walk, piece.a, piece.b);
                piece.failed = false;
            });
    // Taken outside the guarded part so that crossings counted before a failure still reach
    // Gather.
    piece.found = walk.found;
    piece.micros = stopwatch.Micros();
}

double PairWalkPlan::WalkMicros() const
{
    double micros = 0.0;
    for (int32_t k = 0; k < pieceCount; ++k)
        micros += pieces[static_cast<std::size_t>(k)].micros;
    return micros;
}

int32_t PairWalkPlan::Gather(Array<int32_t>& hits) const
{
    int32_t found = 0;
    for (int32_t k = 0; k < pieceCount; ++k)
    {
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        // Counted before storing: if the list cannot grow, the piece's crossings are in the
        // returned number but not in hits.
        found += piece.found;
        // Both entries of a pair or neither, as the walk stores them.
        const int32_t at = hits.count;
        if (hits.Resize(at + piece.hits.count, false))
            std::copy(piece.hits.data, piece.hits.data + piece.hits.count, hits.data + at);
        // Later pieces are neither counted nor listed, even if their walks succeeded, because a
        // single walk would not have reached them.
        if (piece.failed)
            break;
    }
    return found;
}
