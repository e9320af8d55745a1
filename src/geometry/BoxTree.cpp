/*
 * Builds a bounding-volume tree over a surface's triangles. The constructor makes one FaceBox per
 * face in an array that the nodes share, bounds the root and hands over to SplitAll. Splitting
 * only swaps entries inside a node's own range, so boxes already computed for its ancestors stay
 * right. Children bound themselves when constructed, so a range must be partitioned before they
 * are made.
 */
#include "geometry/BoxTree.h"

#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

double Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

Vector3 ComponentMin(const Vector3& a, const Vector3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vector3 ComponentMax(const Vector3& a, const Vector3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

/// x, then y if strictly larger, then z if strictly larger than the axis taken so far.
int LongestAxis(const Vector3& size)
{
    int axis = 0;
    if (size.y > size.x)
        axis = 1;
    if (size.z > Component(size, axis))
        axis = 2;
    return axis;
}

FaceBox MakeFaceBox(const Surface& surface, int32_t faceIndex)
{
    const SurfaceFace& face = surface.faces[faceIndex];
    const int32_t vertexCount = surface.vertices.count;
    for (const int32_t index : {face.a, face.b, face.c})
    {
        // Tested before the positions are read, because the indices come straight from the
        // surface.
        if (index < 0 || index >= vertexCount)
            throw std::out_of_range("face refers to a missing vertex");
    }
    const Vector3& a = surface.vertices[face.a].position;
    const Vector3& b = surface.vertices[face.b].position;
    const Vector3& c = surface.vertices[face.c].position;
    FaceBox box;
    box.face = faceIndex;
    box.min = ComponentMin(ComponentMin(a, b), c);
    box.max = ComponentMax(ComponentMax(a, b), c);
    // Midpoint of the bounds, not the mean of the corners: x values 0, 0 and 3 give 1.5, not 1.
    box.centre = (box.min + box.max) * 0.5;
    return box;
}

} // namespace

BoxTreeNode::BoxTreeNode(const Ptr<FaceBoxArray>& faceBoxes_, int32_t first_, int32_t count_)
    : faceBoxes(faceBoxes_), first(first_), count(count_)
{
    ComputeBox();
}

void BoxTreeNode::ComputeBox()
{
    // Summed in 64 bits so that a large first plus count cannot overflow and slip past the check.
    if (!faceBoxes || first < 0 || count <= 0 || static_cast<int64_t>(first) + count > faceBoxes->count)
        return;
    Vector3 low = faceBoxes->data[first].min;
    Vector3 high = faceBoxes->data[first].max;
    for (int32_t i = first + 1; i < first + count; ++i)
    {
        low = ComponentMin(low, faceBoxes->data[i].min);
        high = ComponentMax(high, faceBoxes->data[i].max);
    }
    box.centre = (low + high) * 0.5;
    box.size = high - low;
    // Read back from the box instead of reusing low and high, because rounding in centre and size
    // can shift the bounds slightly.
    const Vector3 min = box.Min();
    const Vector3 max = box.Max();
    boundSums = {std::fabs(min.x) + std::fabs(max.x), std::fabs(min.y) + std::fabs(max.y),
                 std::fabs(min.z) + std::fabs(max.z)};
    magnitude = std::max({std::fabs(min.x), std::fabs(min.y), std::fabs(min.z), std::fabs(max.x),
                          std::fabs(max.y), std::fabs(max.z)});
}

BoxTree::BoxTree(const Surface& surface, double minSize, int32_t leafSize)
{
    faceBoxes = new FaceBoxArray;
    const int32_t faceCount = surface.faces.count;
    if (!faceBoxes->Reserve(faceCount))
        throw std::bad_alloc();
    for (int32_t f = 0; f < faceCount; ++f)
        faceBoxes->Append(MakeFaceBox(surface, f));
    first = 0;
    count = faceCount;
    ComputeBox();
    SplitAll(minSize, leafSize);
}

void BoxTree::SplitAll(double minSize, int32_t leafSize)
{
    std::vector<BoxTreeNode*> pending{this};
    while (!pending.empty())
    {
        BoxTreeNode* node = pending.back();
        pending.pop_back();

        const int axis = LongestAxis(node->box.size);
        if (Component(node->box.size, axis) <= minSize || node->count <= leafSize)
            continue;

        // Faces whose centres lie beyond the box centre go to the front of the range.
        FaceBox* boxes = faceBoxes->data;
        const double splitAt = Component(node->box.centre, axis);
        const int32_t end = node->first + node->count;
        int32_t mid = node->first;
        for (int32_t i = node->first; i < end; ++i)
        {
            // boxes[first ... mid - 1] holds the faces found beyond the plane so far. Centres 1,
            // 5, 3, 9 split at 4 become 5, 9, 3, 1 with mid two past first.
            if (Component(boxes[i].centre, axis) > splitAt)
                std::swap(boxes[i], boxes[mid++]);
        }
        // All on one side (e.g. coincident centres): halve the range so that the split still helps.
        if (mid == node->first || mid == end)
            mid = node->first + node->count / 2;
        // Reached with a single face when leafSize is below 1: half of 1 is 0, so the node stays a
        // leaf.
        if (mid <= node->first || mid >= end)
            continue;

        node->left = new BoxTreeNode(faceBoxes, node->first, mid - node->first);
        node->right = new BoxTreeNode(faceBoxes, mid, end - mid);
        // The raw pointers on the stack stay valid because the parent's left and right own the
        // children. The left child is pushed last and so split first.
        pending.push_back(node->right.get());
        pending.push_back(node->left.get());
    }
}
