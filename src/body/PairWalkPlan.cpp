#include "body/PairWalkPlan.h"

#include "body/CarriedFace.h"
#include "body/PairWalk.h"
#include "body/PlacedNodes.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <chrono>
#include <new>

using namespace collision;

namespace
{

/// Levels the descent goes down at most: far beyond where a tree's boxes part or a piece list fills.
constexpr int MaxLevels = 16;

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
                    pieces[k].micros = 0.0;
                }
                pieceCount = static_cast<int32_t>(count);
            });
    return pieceCount;
}

/// Level by level, every pair of the list is replaced by what the walk does with it: nothing when its
/// boxes part or its faces lie off, itself for two leaves, else its children's pairs in the walk's
/// order. Until the list holds wanted pairs or nothing more comes apart.
bool PairWalkPlan::Expand(int32_t wanted)
{
    const PairQuery& q = *query;
    for (int level = 0; level < MaxLevels && frontier.size() / 2 < static_cast<std::size_t>(wanted); ++level)
    {
        nextFrontier.clear();
        bool changed = false;
        for (std::size_t k = 0; k < frontier.size(); k += 2)
        {
            PlacedNodeA placedA;
            PlacedNodeB placedB;
            PlaceNodeA(frontier[k], placedA);
            PlaceNodeB(q, frontier[k + 1], placedB);
            if (!CarriedBoxOverlaps(placedA, placedB) || !PlacedBoxesOverlap(q, placedA, placedB))
            {
                changed = true;
                continue;
            }
            const PairStep step = StepOf(q, placedA, placedB.node);
            if (step == PairStep::Leaves)
            {
                nextFrontier.push_back(placedA.node);
                nextFrontier.push_back(placedB.node);
                continue;
            }
            changed = true;
            if (step == PairStep::Off)
                continue;
            const BoxTreeNode* childrenA[2];
            const BoxTreeNode* childrenB[2];
            const int countA = ChildrenOf(placedA.node, q.nearLeavesA, q.nearLeafCountA, childrenA);
            const int countB = ChildrenOf(placedB.node, q.nearFacesB, q.nearFaceCountB, childrenB);
            for (int i = 0; i < countA; ++i)
            {
                for (int j = 0; j < countB; ++j)
                {
                    nextFrontier.push_back(childrenA[i]);
                    nextFrontier.push_back(childrenB[j]);
                }
            }
        }
        frontier.swap(nextFrontier);
        if (!changed)
            break;
    }
    return !frontier.empty();
}

void PairWalkPlan::WalkPiece(int32_t k)
{
    const auto start = std::chrono::steady_clock::now();
    Piece& piece = pieces[static_cast<std::size_t>(k)];
    piece.hits.Resize(0, false);
    piece.found = 0;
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
    piece.found = walk.found;
    piece.micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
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
        found += piece.found;
        // Both entries of a pair or neither, as the walk stores them.
        const int32_t at = hits.count;
        if (hits.Resize(at + piece.hits.count, false))
            std::copy(piece.hits.data, piece.hits.data + piece.hits.count, hits.data + at);
        if (piece.failed)
            break;
    }
    return found;
}
