#include "body/PairWalk.h"

#include "body/Collision.h"
#include "body/FaceTests.h"
#include "body/NearFaceSearch.h"
#include "body/PlacedNodes.h"
#include "body/TreeWalk.h"
#include "geometry/BoundingBox.h"

#include <cstddef>
#include <vector>

namespace collision
{

namespace
{

/// A pair still to be tested: the positions of its nodes in the placed-node stacks, and the heights
/// of those stacks when it was pushed (everything above belongs to pairs already done when it comes
/// off).
struct NodePair
{
    int32_t a;
    int32_t b;
    int32_t heightA;
    int32_t heightB;
};

/// A stack over storage that only grows: entries are written where they go, and a query that needs no
/// more room than an earlier one allocates nothing.
template <typename T> struct WorkStack
{
    std::vector<T> storage;
    std::size_t count = 0;

    /// Room for n more entries (throws std::bad_alloc when there is none).
    void Reserve(std::size_t n)
    {
        if (count + n > storage.size())
            storage.resize(std::max<std::size_t>(2 * storage.size(), std::max<std::size_t>(count + n, 64)));
    }
    /// After Reserve.
    std::size_t Push(const T& value)
    {
        storage[count] = value;
        return count++;
    }
    /// The next entry, to be written in place (after Reserve).
    T& Next() { return storage[count++]; }
    T& operator[](std::size_t i) { return storage[i]; }
};

/// Depth-first work stacks of the pair walk, one set per thread, kept from query to query.
struct PairStacks
{
    WorkStack<NodePair> pairs;
    WorkStack<PlacedNodeA> nodesA;
    WorkStack<PlacedNodeB> nodesB;
};

PairStacks& PairStack()
{
    thread_local PairStacks stacks;
    return stacks;
}

/// Gap between the world boxes of two roots beyond which no face of one can reach a face of the
/// other, however the box tests below round (m).
constexpr double RootGap = 1e-6;

/// Most pairs of a step are far apart: their world boxes tell so without inverting a placement.
bool RootsApart(const BoundingBox& rootA, const Matrix4& placementA, const BoundingBox& rootB,
                const Matrix4& placementB)
{
    const BoundingBox a(rootA, placementA);
    const BoundingBox b(rootB, placementB);
    const Vector3 lowA = a.Min();
    const Vector3 highA = a.Max();
    const Vector3 lowB = b.Min();
    const Vector3 highB = b.Max();
    return lowA.x > highB.x + RootGap || lowB.x > highA.x + RootGap || lowA.y > highB.y + RootGap ||
           lowB.y > highA.y + RootGap || lowA.z > highB.z + RootGap || lowB.z > highA.z + RootGap;
}

} // namespace

PairStep StepOf(const PairQuery& query, const PlacedNodeA& placedA, const BoxTreeNode* b)
{
    const bool leafA = placedA.node->IsLeaf();
    const bool leafB = b->IsLeaf();
    if (leafA && leafB)
        return PairStep::Leaves;
    if ((leafB || (!leafA && b->count <= FacesTestedAgainstNodes)) && FacesOffNode(query, placedA, b))
        return PairStep::Off;
    return PairStep::Descend;
}

/// Walks both trees pair by pair. True when stopped at a first crossing.
bool TraversePairs(PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB)
{
    PairStacks& stacks = PairStack();
    WorkStack<NodePair>& pairs = stacks.pairs;
    WorkStack<PlacedNodeA>& nodesA = stacks.nodesA;
    WorkStack<PlacedNodeB>& nodesB = stacks.nodesB;
    pairs.count = 0;
    nodesA.count = 0;
    nodesB.count = 0;
    pairs.Reserve(1);
    nodesA.Reserve(1);
    nodesB.Reserve(1);
    PlaceNodeA(rootA, nodesA.Next());
    PlaceNodeB(query, rootB, nodesB.Next());
    pairs.Push(NodePair{0, 0, 1, 1});
    while (pairs.count > 0)
    {
        const NodePair pair = pairs[--pairs.count];
        nodesA.count = static_cast<std::size_t>(pair.heightA);
        nodesB.count = static_cast<std::size_t>(pair.heightB);
        PlacedNodeA& placedA = nodesA[static_cast<std::size_t>(pair.a)];
        PlacedNodeB& placedB = nodesB[static_cast<std::size_t>(pair.b)];
        if (!CarriedBoxOverlaps(placedA, placedB) || !PlacedBoxesOverlap(query, placedA, placedB))
            continue;
        // 3. Faces of two leaves.
        const BoxTreeNode* a = placedA.node;
        const BoxTreeNode* b = placedB.node;
        const PairStep step = StepOf(query, placedA, b);
        if (step == PairStep::Leaves)
        {
            if (TestLeafPair(query, placedA, b))
                return true;
            continue;
        }
        if (step == PairStep::Off)
            continue;
        const bool leafA = a->IsLeaf();
        const bool leafB = b->IsLeaf();
        // 4. Descend; pushed in reverse so that the pairs come off in the order
        // (a.left, b.left), (a.left, b.right), (a.right, b.left), (a.right, b.right). A leaf stands
        // for itself and keeps what was found of it. (Growing a stack may move placedA and placedB.)
        const int32_t pairA = pair.a;
        const int32_t pairB = pair.b;
        int32_t childrenA[2];
        int32_t childrenB[2];
        int countA = 0;
        int countB = 0;
        nodesA.Reserve(2);
        nodesB.Reserve(2);
        pairs.Reserve(4);
        if (leafA)
            childrenA[countA++] = pairA;
        else
        {
            for (const BoxTreeNode* child : {a->left.get(), a->right.get()})
            {
                if (child && HoldsAnyOf(query.nearLeavesA, query.nearLeafCountA, child))
                {
                    childrenA[countA++] = static_cast<int32_t>(nodesA.count);
                    PlaceNodeA(child, nodesA.Next());
                }
            }
        }
        if (leafB)
            childrenB[countB++] = pairB;
        else
        {
            for (const BoxTreeNode* child : {b->left.get(), b->right.get()})
            {
                if (child && HoldsAnyOf(query.nearFacesB, query.nearFaceCountB, child))
                {
                    childrenB[countB++] = static_cast<int32_t>(nodesB.count);
                    PlaceNodeB(query, child, nodesB.Next());
                }
            }
        }
        const int32_t heightA = static_cast<int32_t>(nodesA.count);
        const int32_t heightB = static_cast<int32_t>(nodesB.count);
        for (int i = countA - 1; i >= 0; --i)
        {
            for (int j = countB - 1; j >= 0; --j)
                pairs.Push(NodePair{childrenA[i], childrenB[j], heightA, heightB});
        }
    }
    return false;
}

bool PreparePairQuery(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                      const Matrix4& placementB, Array<int32_t>* hits, bool searchLists, PairQuery& query)
{
    if (!Ready(meshA) || !Ready(meshB))
        return false;
    if (RootsApart(meshA->tree->box, placementA, meshB->tree->box, placementB))
        return false;
    const RootInB rootInB(meshA->tree.get(), placementA * RecentInverse(placementB));
    query = PairQuery{meshA->surface.get(),
                      meshB->surface.get(),
                      placementA,
                      placementB,
                      placementB * RecentInverse(placementA),
                      hits,
                      0,
                      {},
                      {},
                      {},
                      {},
                      {},
                      BeginCarriedFaces(meshB->surface->faces.count),
                      nullptr,
                      0,
                      nullptr,
                      0};
    PrepareFrames(query);
    Array<int32_t>& near = NearFaceList();
    NearLeaves& nearLeaves = NearLeafList();
    NearSearchOutcome& outcome = NearSearchOutcomeOf(meshA, meshB);
    if (!searchLists)
    {
        // Only whether they cross is asked, of bodies mostly known to be touching (the impact pass and
        // its search for the first contact): the walk ends at the first crossing, long before the
        // lists would pay for the search that finds them. (Or the walk is shared among threads, which
        // take its extra pairs sooner than one thread finds the lists.)
        nearLeaves.complete = false;
        if (!AnyFaceOfBNearRootA(rootInB, meshB))
            return false;
    }
    else if (outcome.givenUp > 0 && outcome.givenUp % NearSearchRetry != 0)
    {
        // The lists were given up for this pair last time (the bodies press into each other): the search
        // would likely spend its budget again, so the walk goes without it.
        ++outcome.givenUp;
        nearLeaves.complete = false;
        if (!AnyFaceOfBNearRootA(rootInB, meshB))
            return false;
    }
    else
    {
        const bool anyNear =
            CollectFacesOfBNearA(query, meshA->tree.get(), meshB->tree.get(), rootInB, near, nearLeaves);
        outcome.givenUp = anyNear && !nearLeaves.complete ? outcome.givenUp + 1 : 0;
        if (!anyNear)
            return false;
    }
    if (nearLeaves.complete)
    {
        query.nearFacesB = near.data;
        query.nearFaceCountB = near.count;
        query.nearLeavesA = nearLeaves.list.data;
        query.nearLeafCountA = nearLeaves.list.count;
    }
    return true;
}

bool PairsOf(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
             const Matrix4& placementB, Array<int32_t>* hits, int32_t& found)
{
    found = 0;
    PairQuery query;
    if (!PreparePairQuery(meshA, placementA, meshB, placementB, hits, hits != nullptr, query))
        return false;
    const bool stopped = TraversePairs(query, meshA->tree.get(), meshB->tree.get());
    found = query.found;
    return stopped;
}

} // namespace collision
