#include "body/NearFaceSearch.h"

#include "body/FaceTests.h"
#include "body/Primitives.h"

namespace collision
{

NearLeaves& NearLeafList()
{
    thread_local NearLeaves leaves;
    return leaves;
}

bool FaceOffTreeA(CarriedFace& face, const BoxTreeNode* rootA, NearLeaves& nearLeaves)
{
    NodeWalkStack& stack = NodeStackA();
    stack.Clear();
    stack.Push(rootA);
    bool off = true;
    const FacePlane& plane = PlaneOf(face);
    face.nearLeafCount = 0;
    face.leavesKnown = false;
    bool allKept = true; // every near leaf so far is in face.nearLeaves
    while (!stack.Empty())
    {
        if (nearLeaves.complete && --nearLeaves.budget < 0)
            nearLeaves.complete = false; // from here on, the first near leaf ends the walk
        const BoxTreeNode* node = stack.Pop();
        const bool leaf = node->IsLeaf();
        if (NodeApartBeyond(*node, node->box.Min(), node->box.Max(), face, leaf ? 1e-9 : 2e-9) ||
            PlaneClearlyOff(plane, node->box, node->box.size * 0.5, node->magnitude) ||
            (leaf && !TriangleOverlapsBox(face.corners[0], face.corners[1], face.corners[2], node->box)))
            continue;
        if (leaf)
        {
            off = false;
            if (nearLeaves.complete && nearLeaves.list.count < NearLeaves::MaxNearLeaves &&
                nearLeaves.list.Resize(nearLeaves.list.count + 1, false))
            {
                nearLeaves.list.data[nearLeaves.list.count - 1] = node->first;
                if (face.nearLeafCount < CarriedFace::MaxKnownLeaves)
                    face.nearLeaves[face.nearLeafCount++] = node;
                else
                    allKept = false;
                continue;
            }
            nearLeaves.complete = false;
            stack.Clear();
            return false;
        }
        PushChildren(stack, node);
    }
    face.leavesKnown = allKept && nearLeaves.complete;
    return off;
}

bool NodeOffTreeA(const PlacedNodeB& placed, const Vector3& sums, const BoxTreeNode* rootA)
{
    NodeWalkStack& stack = NodeStackA();
    stack.Clear();
    stack.Push(rootA);
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
        const bool leaf = node->IsLeaf();
        if (NodeApartBeyond(*node, node->box.Min(), node->box.Max(), placed.low, placed.high, sums,
                            leaf ? 3e-9 : 6e-9))
            continue;
        if (leaf)
        {
            stack.Clear();
            return false;
        }
        PushChildren(stack, node);
    }
    return true;
}

Array<int32_t>& NearFaceList()
{
    thread_local Array<int32_t> list;
    return list;
}

bool CollectFacesOfBNearA(const PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB,
                          const RootInB& rootInB, Array<int32_t>& near, NearLeaves& nearLeaves)
{
    near.Resize(0, false);
    nearLeaves.list.Resize(0, false);
    nearLeaves.complete = true;
    nearLeaves.budget = NearLeaves::NodeBudget;
    const Vector3 lowA = rootA->box.Min();
    const Vector3 highA = rootA->box.Max();
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(rootB);
    bool candidate = false; // a face of B was found near A's root box
    // Leaves of B are screened against A's tree only where a small mesh meets a large one (a figure's
    // part inside a car's box, clear of its leaves): a small tree of A is walked to its leaves by a
    // face about as fast as by a whole leaf of B, and a large B (the ground under a car) mostly has
    // leaves that do meet a leaf of A.
    const bool screenLeavesOfB = rootA->count >= LargeTreeFaces && rootB->count < LargeTreeFaces;
    const int32_t nearFaceLimit = NearFaceLimit(rootA, rootB);
    while (!stack.Empty())
    {
        // Up to the first face near A's root box this is the walk any near-miss test needs; after it,
        // nodes and faces of B count against the budget as nodes of A do.
        if (candidate && nearLeaves.complete && --nearLeaves.budget < 0)
            nearLeaves.complete = false;
        const BoxTreeNode* node = stack.Pop();
        // Either frame may tell first: flat nodes of a world against a tilted part in B's, a car's
        // nodes against a car in A's.
        if (rootInB.Apart(node->box.Min(), node->box.Max()))
            continue;
        PlacedNodeB placed;
        PlaceNodeB(query, node, placed);
        const Vector3 sums{std::fabs(placed.low.x) + std::fabs(placed.high.x),
                           std::fabs(placed.low.y) + std::fabs(placed.high.y),
                           std::fabs(placed.low.z) + std::fabs(placed.high.z)};
        if (NodeApartBeyond(*rootA, lowA, highA, placed.low, placed.high, sums, 2e-9))
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        if (screenLeavesOfB && NodeOffTreeA(placed, sums, rootA))
            continue;
        for (int32_t j = 0; j < node->count; ++j)
        {
            const FaceBox& box = node->FaceBoxAt(j);
            if (!rootInB.FaceNear(*query.surfaceB, box))
                continue;
            CarriedFace local;
            CarriedFace* carried = CarriedFaceOf(query, box.face, local);
            if (!carried || NodeApartBeyond(*rootA, lowA, highA, *carried, 1e-9))
                continue;
            candidate = true;
            if (nearLeaves.complete && --nearLeaves.budget < 0)
                nearLeaves.complete = false;
            if (FaceOffTreeA(*carried, rootA, nearLeaves))
                continue;
            if (nearLeaves.complete && near.count < nearFaceLimit && near.Resize(near.count + 1, false))
            {
                near.data[near.count - 1] = node->first + j;
                continue;
            }
            nearLeaves.complete = false;
            stack.Clear();
            return true;
        }
    }
    if (near.count == 0)
        return false;
    if (nearLeaves.complete)
    {
        std::sort(near.data, near.data + near.count);
        std::sort(nearLeaves.list.data, nearLeaves.list.data + nearLeaves.list.count);
    }
    return true;
}

NearSearchOutcome& NearSearchOutcomeOf(const MeshBase* meshA, const MeshBase* meshB)
{
    constexpr int Slots = 64;
    thread_local NearSearchOutcome outcomes[Slots];
    thread_local int next = 0;
    for (NearSearchOutcome& outcome : outcomes)
    {
        if (outcome.meshA == meshA && outcome.meshB == meshB)
            return outcome;
    }
    NearSearchOutcome& outcome = outcomes[next];
    next = (next + 1) % Slots;
    outcome = {meshA, meshB, 0};
    return outcome;
}

bool AnyFaceOfBNearRootA(const RootInB& root, const MeshBase* meshB)
{
    const Surface& surfaceB = *meshB->surface;
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(meshB->tree.get());
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
        if (root.Apart(node->box.Min(), node->box.Max()))
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        for (int32_t j = 0; j < node->count; ++j)
        {
            if (root.FaceNear(surfaceB, node->FaceBoxAt(j)))
            {
                stack.Clear();
                return true;
            }
        }
    }
    return false;
}

} // namespace collision
