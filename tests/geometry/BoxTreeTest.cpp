/*
 * Checks a tree that splits a surface's faces into nested boxes. CheckTree tests the root's range
 * and starts Walk, which recomputes each node's bounds from the surface, repeats the split
 * decision and records which leaf holds each face. CheckTree then confirms that no face was lost
 * or stored twice. The remaining tests cover small, degenerate, empty and invalid surfaces.
 */
#include "geometry/BoxTree.h"
#include "geometry/Generators.h"
#include "support/SceneMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace
{

double Axis(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

bool Encloses(const BoundingBox& outer, const BoundingBox& inner)
{
    const Vector3 lo = outer.Min(), hi = outer.Max(), ilo = inner.Min(), ihi = inner.Max();
    for (int a = 0; a < 3; ++a)
    {
        // The small allowance absorbs rounding, since the corners are recovered from a centre and
        // a size.
        if (Axis(ilo, a) < Axis(lo, a) - 1e-12 || Axis(ihi, a) > Axis(hi, a) + 1e-12)
            return false;
    }
    return true;
}

struct TreeWalk
{
    std::vector<int> leafOfFace; ///< leaf number per face, -1 before it is found
    std::vector<const BoxTreeNode*> leaves;
    int duplicateFaces = 0;
};

/// Checks every node against the split rules and collects the leaves, depth first, left first.
void Walk(const BoxTreeNode* node, const Surface& surface, double minSize, int32_t leafSize, TreeWalk& walk)
{
    // The node must hold at least one face, because face box 0 supplies the starting bounds. A
    // failed ASSERT leaves only the current call of Walk, so its callers carry on.
    ASSERT_TRUE(node->faceBoxes);
    // The node's box is exactly the bounds of its face boxes, and each face box those of its face.
    Vector3 lo = node->FaceBoxAt(0).min, hi = node->FaceBoxAt(0).max;
    for (int32_t i = 0; i < node->count; ++i)
    {
        const FaceBox& box = node->FaceBoxAt(i);
        const SurfaceFace& face = surface.faces[box.face];
        for (int a = 0; a < 3; ++a)
        {
            const double va = Axis(surface.vertices[face.a].position, a);
            const double vb = Axis(surface.vertices[face.b].position, a);
            const double vc = Axis(surface.vertices[face.c].position, a);
            // Exact comparison is right here: min and max return one of the inputs without
            // rounding.
            ASSERT_EQ(Axis(box.min, a), std::min({va, vb, vc}));
            ASSERT_EQ(Axis(box.max, a), std::max({va, vb, vc}));
        }
        lo = {std::min(lo.x, box.min.x), std::min(lo.y, box.min.y), std::min(lo.z, box.min.z)};
        hi = {std::max(hi.x, box.max.x), std::max(hi.y, box.max.y), std::max(hi.z, box.max.z)};
    }
    EXPECT_EQ(node->box.centre, (lo + hi) * 0.5);
    EXPECT_EQ(node->box.size, hi - lo);

    // Picks the longest axis. The comparisons are strict, so a tie goes to the earlier axis: a
    // cube gives x, and size (2, 5, 5) gives y.
    int axis = 0;
    if (node->box.size.y > node->box.size.x)
        axis = 1;
    if (node->box.size.z > Axis(node->box.size, axis))
        axis = 2;
    // Either limit is enough to stop. With a leaf size of 10, ten faces make a leaf, while eleven
    // must be split if the longest side exceeds minSize.
    const bool mayStop = Axis(node->box.size, axis) <= minSize || node->count <= leafSize;

    if (node->IsLeaf())
    {
        EXPECT_TRUE(mayStop || node->count < 2) << "leaf of " << node->count << " faces";
        for (int32_t i = 0; i < node->count; ++i)
        {
            // A reference into the table, so the assignment below records the leaf. A number
            // already there means that another leaf, or this one, has listed the face before.
            int& leaf = walk.leafOfFace[node->FaceBoxAt(i).face];
            if (leaf >= 0)
                ++walk.duplicateFaces;
            // The node is appended after the loop, so the current size is this leaf's own index.
            leaf = static_cast<int>(walk.leaves.size());
        }
        walk.leaves.push_back(node);
        return;
    }

    ASSERT_TRUE(node->left && node->right);
    // Together with the leaf check this makes the decision strict: a node that may stop has to
    // stop.
    EXPECT_FALSE(mayStop);
    const BoxTreeNode& left = *node->left;
    const BoxTreeNode& right = *node->right;
    // Children own no face boxes of their own; they share the parent's array and cover adjoining
    // parts of its range. A parent with first 20 and count 50, halved, gives a left child at 20
    // and a right one at 45.
    EXPECT_EQ(left.faceBoxes.get(), node->faceBoxes.get());
    EXPECT_EQ(right.faceBoxes.get(), node->faceBoxes.get());
    EXPECT_EQ(left.first, node->first);
    EXPECT_EQ(right.first, left.first + left.count);
    EXPECT_EQ(left.count + right.count, node->count);
    EXPECT_GT(left.count, 0);
    EXPECT_GT(right.count, 0);
    EXPECT_TRUE(Encloses(node->box, left.box));
    EXPECT_TRUE(Encloses(node->box, right.box));

    // Either centres beyond the box centre went left and the others right, or everything lay on one
    // side and the range was halved.
    const double splitAt = Axis(node->box.centre, axis);
    // The finished tree may have reordered the boxes within this range, but the number beyond the
    // plane does not depend on their order. A centre exactly on the plane does not count as
    // beyond.
    int beyond = 0;
    for (int32_t i = 0; i < node->count; ++i)
        beyond += Axis(node->FaceBoxAt(i).centre, axis) > splitAt ? 1 : 0;
    if (beyond == 0 || beyond == node->count)
    {
        // Integer division puts the odd face on the right: 25 becomes 12 and 13.
        EXPECT_EQ(left.count, node->count / 2);
    }
    else
    {
        EXPECT_EQ(left.count, beyond);
        for (int32_t i = 0; i < left.count; ++i)
            EXPECT_GT(Axis(left.FaceBoxAt(i).centre, axis), splitAt);
        for (int32_t i = 0; i < right.count; ++i)
            EXPECT_LE(Axis(right.FaceBoxAt(i).centre, axis), splitAt);
    }

    // Going left first lists the leaves in the order of their ranges, which the expected leaf
    // sizes further down rely on.
    Walk(node->left.get(), surface, minSize, leafSize, walk);
    Walk(node->right.get(), surface, minSize, leafSize, walk);
}

TreeWalk CheckTree(const BoxTree& tree, const Surface& surface, double minSize, int32_t leafSize)
{
    TreeWalk walk;
    // Sized before the walk, which indexes it by face number; -1 marks a face that no leaf has
    // claimed yet.
    walk.leafOfFace.assign(surface.faces.count, -1);
    EXPECT_EQ(tree.first, 0);
    EXPECT_EQ(tree.count, surface.faces.count);
    EXPECT_EQ(tree.faceBoxes->count, surface.faces.count);
    Walk(&tree, surface, minSize, leafSize, walk);
    EXPECT_EQ(walk.duplicateFaces, 0);
    // No duplicates and no remaining -1 together mean that each face lies in exactly one leaf.
    EXPECT_EQ(std::count(walk.leafOfFace.begin(), walk.leafOfFace.end(), -1), 0);
    return walk;
}

struct SplitCase
{
    double minSize;
    int32_t leafSize;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter.
void PrintTo(const SplitCase& split, std::ostream* out)
{
    *out << "minSize " << split.minSize << ", leafSize " << split.leafSize;
}

class BoxTreeSplits : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(BoxTreeSplits, EveryFaceInOneLeafAndEveryNodeFollowsTheRules)
{
    const SplitCase split = GetParam();
    const Ptr<Surface> sphere = MakeSphereSurface(2000, 3.0);
    ASSERT_TRUE(sphere);
    const BoxTree tree(*sphere, split.minSize, split.leafSize);
    const TreeWalk walk = CheckTree(tree, *sphere, split.minSize, split.leafSize);
    // Guards against a tree that stays a single leaf, for which the rules for inner nodes would go
    // unchecked.
    EXPECT_GT(walk.leaves.size(), 1u);
}

// A minSize of 0 leaves the face count as the limit for any node with some extent; the other cases
// mix both limits.
INSTANTIATE_TEST_SUITE_P(BoxTree, BoxTreeSplits,
                         ::testing::Values(SplitCase{0.5, 10}, SplitCase{0.0, 1}, SplitCase{0.0, 10},
                                           SplitCase{2.0, 4}, SplitCase{0.1, 100}));

TEST(BoxTree, TenFacesOrFewerMakeOneLeaf)
{
    const Ptr<Surface> box = CreateBoxSurface(10, 10, 10, 1, 1, 1, false); // 12 faces
    ASSERT_TRUE(box);
    // Drops two of the twelve triangles; the ten that remain still reach the full extent of the
    // box.
    box->faces.Resize(10);
    const BoxTree tree(*box, MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    EXPECT_TRUE(tree.IsLeaf());
    EXPECT_EQ(tree.count, 10);
    EXPECT_EQ(tree.box.size, Vector3(10, 10, 10));
    EXPECT_EQ(tree.box.centre, Vector3(0, 0, 0));
}

TEST(BoxTree, CoincidentCentresAreSplitInHalves)
{
    // 100 copies of one triangle: no plane separates them, so ranges are halved down to the leaf size.
    Ptr<Surface> stack = new Surface;
    for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{4, 0, 0}, Vector3{0, 2, 0}})
    {
        SurfaceVertex v;
        v.position = p;
        stack->vertices.Append(v);
    }
    SurfaceFace face;
    face.a = 0, face.b = 1, face.c = 2;
    for (int i = 0; i < 100; ++i)
        stack->faces.Append(face);

    const BoxTree tree(*stack, 0.5, 10);
    const TreeWalk walk = CheckTree(tree, *stack, 0.5, 10);
    std::vector<int> sizes;
    for (const BoxTreeNode* leaf : walk.leaves)
        sizes.push_back(leaf->count);
    // 100 -> 2 x 50 -> 4 x 25 -> 4 x (12 + 13) -> 4 x (6 + 6 + 6 + 7)
    std::vector<int> expected;
    // The extent stays 4 in x, above 0.5, so only the face count stops the halving: 12 and 13
    // still exceed 10, while 6 and 7 do not.
    for (int quarter = 0; quarter < 4; ++quarter)
        expected.insert(expected.end(), {6, 6, 6, 7});
    EXPECT_EQ(sizes, expected);
}

TEST(BoxTree, SmallExtentStopsSplitting)
{
    // A tiny sphere: its extent is below minSize, so the root stays one leaf whatever its face count.
    const Ptr<Surface> sphere = MakeSphereSurface(500, 0.1);
    ASSERT_TRUE(sphere);
    const BoxTree tree(*sphere, 0.5, 10);
    EXPECT_TRUE(tree.IsLeaf());
    EXPECT_EQ(tree.count, sphere->faces.count);
}

TEST(BoxTree, SurfaceWithoutFacesGivesAnEmptyRoot)
{
    const Surface empty;
    // Not passed to CheckTree, because Walk reads the first face box of every node it visits.
    const BoxTree tree(empty, 0.5, 10);
    EXPECT_TRUE(tree.IsLeaf());
    EXPECT_EQ(tree.count, 0);
    EXPECT_EQ(tree.box.size, Vector3());
    EXPECT_EQ(tree.box.centre, Vector3());
}

TEST(BoxTree, FaceWithMissingVertexIsRefused)
{
    const Ptr<Surface> box = CreateBoxSurface(1, 1, 1, 1, 1, 1, false);
    ASSERT_TRUE(box);
    // The vertex count is one past the last valid index, the smallest index that is too large; -1
    // below tests the other end.
    box->faces[5].c = box->vertices.count;
    EXPECT_ANY_THROW(BoxTree(*box, 0.5, 10));
    box->faces[5].c = -1;
    EXPECT_ANY_THROW(BoxTree(*box, 0.5, 10));
}

} // namespace
