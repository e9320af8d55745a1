#include "body/PairWalkPlan.h"

#include "body/CarriedFace.h"
#include "body/PairWalk.h"
#include "body/PlacedNodes.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <cstddef>
#include <new>

using namespace collision;

namespace
{

/// Levels the descent goes down at most: far beyond where a tree's boxes part or a piece list fills.
constexpr int MaxLevels = 16;

/// A piece with more than this many times the mean share of a walk's node pairs is split the next time
/// its node pair comes: where two meshes press into each other in one place, one piece of the level
/// descent holds most of the walk, and one thread would walk it while the others wait.
constexpr int64_t HeavyShares = 2;

/// Node pairs remembered as heavy at most, and the walks after which they are forgotten.
constexpr std::size_t MaxHeavyPairs = 256;
constexpr int64_t ForgetHeavyAfter = 512;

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
        if (child && HoldsAnyOf(near, nearCount, child))
            out[count++] = child;
    }
    return count;
}

} // namespace

PairWalkPlan::PairWalkPlan() : query(std::make_unique<PairQuery>()) {}
PairWalkPlan::~PairWalkPlan() = default;
PairWalkPlan::PairWalkPlan(PairWalkPlan&& other) noexcept = default;
PairWalkPlan& PairWalkPlan::operator=(PairWalkPlan&& other) noexcept = default;

int32_t PairWalkPlan::Prepare(const MeshBase* meshA, const MeshBase* meshB_, int32_t wanted, bool searchLists)
{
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
                    query->nearFacesB = nearFaces.data;
                    query->nearLeavesA = nearLeaves.data;
                }
                frontier.assign({meshA->tree.get(), meshB->tree.get()});
                if (!Expand(wanted))
                    return;
                const std::size_t count = frontier.size() / 2;
                if (pieces.size() < count)
                    pieces.resize(count);
                for (std::size_t k = 0; k < count; ++k)
                {
                    pieces[k].a = frontier[2 * k];
                    pieces[k].b = frontier[2 * k + 1];
                }
                pieceCount = static_cast<int32_t>(count);
            });
    return pieceCount;
}

/// What the walk does with the pair (a, b), appended to out in its order: nothing when their boxes
/// part or B's faces lie off A's node, the pair itself for two leaves, else its children's pairs.
/// False when the pair stays as it is (two leaves).
bool PairWalkPlan::ExpandPair(const BoxTreeNode* a, const BoxTreeNode* b,
                              std::vector<const BoxTreeNode*>& out)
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
/// holds wanted pairs or nothing more comes apart. Then the pairs whose pieces took far more than
/// their share of an earlier walk's node pairs are replaced the same way, one by one, in place.
bool PairWalkPlan::Expand(int32_t wanted)
{
    for (int level = 0; level < MaxLevels && frontier.size() / 2 < static_cast<std::size_t>(wanted); ++level)
    {
        nextFrontier.clear();
        bool changed = false;
        for (std::size_t k = 0; k < frontier.size(); k += 2)
            changed = ExpandPair(frontier[k], frontier[k + 1], nextFrontier) || changed;
        frontier.swap(nextFrontier);
        if (!changed)
            break;
    }
    const auto isHeavy = [&](std::size_t k)
    {
        for (const HeavyPair& pair : heavy)
        {
            if (pair.a == frontier[k] && pair.b == frontier[k + 1])
                return true;
        }
        return false;
    };
    int32_t splits = 0;
    for (std::size_t k = 0; k < frontier.size() && splits < wanted;)
    {
        if (!isHeavy(k))
        {
            k += 2;
            continue;
        }
        // Its children's pairs take its place and are looked at next: one of them may be heavy too.
        nextFrontier.assign(frontier.begin(), frontier.begin() + static_cast<std::ptrdiff_t>(k));
        const bool changed = ExpandPair(frontier[k], frontier[k + 1], nextFrontier);
        nextFrontier.insert(nextFrontier.end(), frontier.begin() + static_cast<std::ptrdiff_t>(k + 2),
                            frontier.end());
        frontier.swap(nextFrontier);
        ++splits;
        if (!changed)
            k += 2;
    }
    return !frontier.empty();
}

void PairWalkPlan::WalkPiece(int32_t k)
{
    Piece& piece = pieces[static_cast<std::size_t>(k)];
    piece.hits.Resize(0, false);
    piece.found = 0;
    piece.cost = 0;
    piece.failed = true;
    // The walk's own copy: its list, its count and this thread's carried faces.
    PairQuery walk = *query;
    walk.hits = &piece.hits;
    walk.found = 0;
    walk.pairsWalked = 0;
    Guarded(L"CollectMeshPairs",
            [&]
            {
                walk.carriedFaces = BeginCarriedFaces(meshB->surface->faces.count);
                TraversePairs(walk, piece.a, piece.b);
                piece.failed = false;
            });
    piece.found = walk.found;
    piece.cost = walk.pairsWalked;
}

int32_t PairWalkPlan::Gather(Array<int32_t>& hits)
{
    int32_t found = 0;
    for (int32_t k = 0; k < pieceCount; ++k)
    {
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        found += piece.found;
        // Both entries of a pair or neither, as the walk stores them.
        const int32_t at = hits.count;
        if (hits.Resize(at + piece.hits.count, false))
            std::copy(piece.hits.data, piece.hits.data + piece.hits.count, hits.data + at);
        if (piece.failed)
            break;
    }
    Learn();
    return found;
}

void PairWalkPlan::Learn()
{
    // Forgotten now and then, so that pairs no longer pressed into each other stop being split.
    if (++gathers % ForgetHeavyAfter == 0 || heavy.size() >= MaxHeavyPairs)
        heavy.clear();
    if (pieceCount < 2)
        return;
    int64_t total = 0;
    for (int32_t k = 0; k < pieceCount; ++k)
        total += pieces[static_cast<std::size_t>(k)].cost;
    for (int32_t k = 0; k < pieceCount && heavy.size() < MaxHeavyPairs; ++k)
    {
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        const bool leaves = piece.a->IsLeaf() && piece.b->IsLeaf();
        if (leaves || piece.cost * pieceCount <= HeavyShares * total)
            continue;
        const auto same = [&](const HeavyPair& pair) { return pair.a == piece.a && pair.b == piece.b; };
        if (std::none_of(heavy.begin(), heavy.end(), same))
            heavy.push_back({piece.a, piece.b});
    }
}
