#pragma once

#include "foundation/Array.h"

#include <cstdint>
#include <memory>
#include <vector>

class BoxTreeNode;
class MeshBase;

namespace collision
{
struct PairQuery;
}

/// CollectMeshPairs of two meshes at their current transforms, split into pieces that any threads may
/// walk side by side: a large mesh against the world's mesh is most of a step, and one walk would
/// keep one thread busy while the others wait.
///
/// Prepare does what comes before the walk (the near-face search) on the calling thread and descends
/// both trees a few levels, in the walk's own order, to a list of node pairs. The walk of two nodes
/// lists the crossings of its children's walks one after the other, so walking every piece into its
/// own list and joining the lists in piece order gives the pairs of CollectMeshPairs in its order,
/// bit for bit, however the pieces were spread over threads.
///
/// Where two bodies press into each other in one place, one node pair of the descent holds most of
/// the walk. A piece that took more than twice its share of the last walk of the same two meshes is
/// taken further down on the next Prepare (consecutive steps descend to the same node pairs), and so
/// are its pieces in turn while they stay long: any list of pairs the descent gives joins to the same
/// crossings, so this moves only where the pieces part.
///
/// A plan keeps its storage from one Prepare to the next, so a steady state allocates nothing.
class PairWalkPlan
{
public:
    PairWalkPlan();
    ~PairWalkPlan();
    PairWalkPlan(PairWalkPlan&& other) noexcept;
    PairWalkPlan& operator=(PairWalkPlan&& other) noexcept;

    /// Readies the walk of meshA against meshB, in about pieces pieces (fewer where the trees end or
    /// their boxes part early). Returns the number of pieces: 0 when nothing can cross. Without
    /// searchLists the near-face search that spares the walk nodes is left out (it runs on the
    /// preparing thread alone): the walk is longer but spread, and finds the same pairs.
    int32_t Prepare(const MeshBase* meshA, const MeshBase* meshB, int32_t pieces, bool searchLists = true);
    int32_t PieceCount() const { return pieceCount; }
    /// Walks piece k (0 <= k < PieceCount) into its own list. Any thread; each piece once per Prepare,
    /// and no two threads on one piece.
    void WalkPiece(int32_t k);
    /// Whether piece k lies below a piece that was long last time: such pieces are best started first.
    bool IsRefined(int32_t k) const { return pieces[static_cast<std::size_t>(k)].parent >= 0; }
    /// Appends the crossing pairs of every piece, in order, to hits and returns their number, as
    /// CollectMeshPairs does (pairs that could not be stored counted, not listed). A piece whose walk
    /// failed ends the list with what it found, as a failing walk of the whole ends it.
    int32_t Gather(Array<int32_t>& hits) const;
    /// Thread time (µs) the walks of this Prepare's pieces took together: what the walk would cost
    /// one thread, so that a caller can tell whether the next one is worth splitting.
    double WalkMicros() const;

private:
    struct Piece
    {
        const BoxTreeNode* a = nullptr;
        const BoxTreeNode* b = nullptr;
        Array<int32_t> hits; ///< face of A, face of B, for every crossing of this piece
        int32_t found = 0;
        bool failed = false;
        double micros = 0.0; ///< time its walk took
        int32_t parent = -1; ///< the refined pair it comes from, if any
    };
    /// A node pair that the descent takes further down than the wanted count of pieces asks.
    struct Refined
    {
        const BoxTreeNode* a = nullptr;
        const BoxTreeNode* b = nullptr;
        int32_t parent = -1; ///< the refined pair it came from this time
        bool taken = false;  ///< descended this time
        bool kept = false;   ///< to be descended again next time
    };

    /// Appends what the walk does with the pair (a, b) to out: nothing when its boxes part or its faces
    /// lie off, itself for two leaves, else its children's pairs in the walk's order. True unless it
    /// was kept as it is.
    bool Descend(const BoxTreeNode* a, const BoxTreeNode* b, std::vector<const BoxTreeNode*>& out) const;
    bool Expand(int32_t wanted);
    /// Which pairs to refine this time, from the last walk's pieces of the same meshes.
    void ChooseRefined(const MeshBase* meshA, const MeshBase* meshB, int32_t wanted);
    /// Descends the refined pairs of the frontier, and theirs in turn.
    void Refine();

    std::unique_ptr<collision::PairQuery> query;
    const MeshBase* meshB = nullptr;
    /// The near-face search's lists, copied from the preparing thread's.
    Array<int32_t> nearFaces;
    Array<int32_t> nearLeaves;
    std::vector<Piece> pieces; ///< the first pieceCount are this plan's
    std::vector<const BoxTreeNode*> frontier;
    std::vector<const BoxTreeNode*> nextFrontier;
    std::vector<int32_t> parents; ///< per frontier pair, the refined pair it comes from (-1: none)
    std::vector<int32_t> nextParents;
    std::vector<Refined> refined;
    std::vector<Refined> nextRefined;
    const MeshBase* lastMeshA = nullptr; ///< the meshes of the pieces' last walk
    const MeshBase* lastMeshB = nullptr;
    int32_t pieceCount = 0;
    Array<int32_t> noHits; ///< the list the query is readied with; never written
};
