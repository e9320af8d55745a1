#pragma once

#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"
#include "geometry/BoundingBox.h"

#include <cstdint>

class Surface;

/// Bounds of one face of a surface, in surface coordinates (m).
struct FaceBox
{
    int32_t face = 0; ///< index of the face in the surface
    Vector3 centre;   ///< (min + max)/2
    Vector3 min;      ///< component-wise minimum of the face's three vertex positions
    Vector3 max;      ///< component-wise maximum of the three positions
};

/// The face boxes of one tree, shared by all its nodes so that a node costs one small object.
using FaceBoxArray = Array<FaceBox>;

/// A node of a bounding-volume tree over the faces of a surface.
///
/// The faces of a node are the face boxes first ... first + count - 1 of the shared array. Building
/// the tree reorders that array so that every node's range is contiguous and a parent's range is the
/// union of its children's. A leaf has neither child; an inner node always has both.
///
/// Walking a tree, e.g. to collect the faces under a node:
///     if (node->IsLeaf())
///         for (int32_t i = 0; i < node->count; ++i)
///             visit(node->FaceBoxAt(i).face);
///     else
///         walk(node->left.get()), walk(node->right.get());
class BoxTreeNode : public RefCounted
{
public:
    BoxTreeNode() = default;
    /// A node over faceBoxes[first ... first + count - 1]; its box is computed at once.
    BoxTreeNode(const Ptr<FaceBoxArray>& faceBoxes_, int32_t first_, int32_t count_);

    bool IsLeaf() const { return !left && !right; }
    /// Face box i of this node (0 <= i < count), without bounds check.
    const FaceBox& FaceBoxAt(int32_t i) const { return faceBoxes->data[first + i]; }

    /// Sets box to the bounds of the node's face boxes, and boundSums and magnitude from it. Does
    /// nothing for a range outside the shared array or an empty one (the box then stays as it was).
    void ComputeBox();

    BoundingBox box;             ///< bounds of all face boxes of the node, surface coordinates (m)
    Vector3 boundSums;           ///< |box.Min()| + |box.Max()| per axis, for the walks' rounding margins (m)
    double magnitude = 0.0;      ///< largest coordinate magnitude of box.Min() and box.Max() (m)
    Ptr<BoxTreeNode> left;       ///< child over the faces whose centres lie beyond the split plane
    Ptr<BoxTreeNode> right;      ///< child over the others
    Ptr<FaceBoxArray> faceBoxes; ///< the array shared by every node of the tree
    int32_t first = 0;           ///< index of the node's first face box in faceBoxes
    int32_t count = 0;           ///< number of consecutive face boxes of the node
};

/// A bounding-volume tree over the faces of a surface. The tree object is its own root node: its box
/// bounds the whole surface and its range covers every face.
///
/// A node is split along the axis of its largest extent (x, then y, then z on ties) at the centre of
/// its box, unless that extent is at most minSize or the node holds at most leafSize faces. When all
/// face centres fall on one side, the range is split in halves instead.
///
/// The tree describes the surface as it was when the tree was built: faces appended later are not in
/// it. Building throws when a face refers to a vertex that does not exist or memory runs out.
class BoxTree : public BoxTreeNode
{
public:
    /// Builds the tree over every face of surface (minSize in m). A surface without faces gives a root
    /// without faces and with a zero box.
    BoxTree(const Surface& surface, double minSize, int32_t leafSize);

private:
    /// Splits the root and, in turn, every node it creates (an explicit stack instead of recursion,
    /// so that degenerate inputs cannot exhaust the call stack).
    void SplitAll(double minSize, int32_t leafSize);
};
