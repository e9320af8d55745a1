#include "body/Collision.h"

#include "body/Primitives.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "geometry/OrientedBox.h"
#include "geometry/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{

struct NodePair
{
    const BoxTreeNode* a;
    const BoxTreeNode* b;
};

/// Depth-first work stacks, one set per thread. Emptied with Resize(0, false) so that their storage
/// is reused by the next query.
Array<NodePair>& PairStack()
{
    thread_local Array<NodePair> stack;
    return stack;
}

Array<const BoxTreeNode*>& NodeStack()
{
    thread_local Array<const BoxTreeNode*> stack;
    return stack;
}

template <typename T> void Push(Array<T>& stack, const T& value)
{
    if (!stack.Append(value))
        throw std::bad_alloc();
}

template <typename T> T Pop(Array<T>& stack)
{
    const T top = stack.data[stack.count - 1];
    stack.Resize(stack.count - 1, false);
    return top;
}

/// Children in the order they are to be visited: pushed right first so that left comes off first.
void PushChildren(Array<const BoxTreeNode*>& stack, const BoxTreeNode* node)
{
    if (node->right)
        Push(stack, static_cast<const BoxTreeNode*>(node->right.get()));
    if (node->left)
        Push(stack, static_cast<const BoxTreeNode*>(node->left.get()));
}

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

/// Inverse (m), remembered for the last few matrices of this thread: a step asks for the same
/// placements again and again (every wheel ray into the world mesh, every pair of a body), and the
/// general inversion costs thousands of instructions. Matrices are compared bit for bit, so the answer
/// is the one Inverse gives.
Matrix4 RecentInverse(const Matrix4& m)
{
    constexpr int Slots = 8;
    struct Entry
    {
        Matrix4 matrix;
        Matrix4 inverse;
        bool used = false;
    };
    thread_local Entry entries[Slots];
    thread_local int next = 0;
    for (const Entry& entry : entries)
    {
        if (entry.used && std::memcmp(&entry.matrix.m[0][0], &m.m[0][0], sizeof(m.m)) == 0)
            return entry.inverse;
    }
    Entry& entry = entries[next];
    next = (next + 1) % Slots;
    entry.matrix = m;
    entry.inverse = Inverse(m);
    entry.used = true;
    return entry.inverse;
}

Vector3 ComponentMin(const Vector3& a, const Vector3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vector3 ComponentMax(const Vector3& a, const Vector3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

/// The three corners of a face in surface coordinates; false for an index the surface does not hold.
bool FaceCorners(const Surface& surface, int32_t face, Vector3 corners[3])
{
    if (face < 0 || face >= surface.faces.count)
        return false;
    const SurfaceFace& f = surface.faces.data[face];
    const int32_t vertexCount = surface.vertices.count;
    if (f.a < 0 || f.a >= vertexCount || f.b < 0 || f.b >= vertexCount || f.c < 0 || f.c >= vertexCount)
        return false;
    corners[0] = surface.vertices.data[f.a].position;
    corners[1] = surface.vertices.data[f.b].position;
    corners[2] = surface.vertices.data[f.c].position;
    return true;
}

bool Ready(const MeshBase* mesh)
{
    return mesh && mesh->surface && mesh->tree;
}

/// The unit axes and scale factors that a row-vector placement gives every box it carries, as
/// OrientedBox (box, m) computes them: axes[i] = row i of m's 3x3 part normalised, scale[i] its length.
struct BoxFrame
{
    Vector3 axes[3];
    double scale[3];
};

BoxFrame FrameOf(const Matrix4& m)
{
    BoxFrame frame;
    for (int i = 0; i < 3; ++i)
    {
        const Vector3 row{m.m[i][0], m.m[i][1], m.m[i][2]};
        frame.axes[i] = Normalize(row);
        frame.scale[i] = Length(row);
    }
    return frame;
}

/// A two-mesh traversal: both surfaces, B's frame carried into A's, and where results go.
struct PairQuery
{
    const Surface* surfaceA;
    const Surface* surfaceB;
    Matrix4 placementA;   ///< A's surface to world
    Matrix4 placementB;   ///< B's surface to world
    Matrix4 bToA;         ///< B's surface coordinates to A's: placementB · placementA⁻¹
    Array<int32_t>* hits; ///< null: stop at the first crossing
    int32_t found;
    // The same for every node pair of the query, so found once: both frames and the products of
    // their axes that the oriented box test reads.
    BoxFrame frameA;
    BoxFrame frameB;
    double r[3][3];    ///< a_i · b_j
    double absR[3][3]; ///< |r| + ParallelAxesGuard
};

void PrepareFrames(PairQuery& query)
{
    query.frameA = FrameOf(query.placementA);
    query.frameB = FrameOf(query.placementB);
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            query.r[i][j] = Dot(query.frameA.axes[i], query.frameB.axes[j]);
            query.absR[i][j] = std::fabs(query.r[i][j]) + ParallelAxesGuard;
        }
    }
}

/// OrientedBoxesOverlap (OrientedBox (boxA, placementA), OrientedBox (boxB, placementB)) with the
/// query's frames, giving the same answer without rebuilding the axes of every box.
bool PlacedBoxesOverlap(const PairQuery& query, const BoundingBox& boxA, const BoundingBox& boxB)
{
    const Vector3 centreA = PlacePoint(boxA.centre, query.placementA);
    const Vector3 centreB = PlacePoint(boxB.centre, query.placementB);
    const double ea[3] = {boxA.size.x * query.frameA.scale[0] * 0.5,
                          boxA.size.y * query.frameA.scale[1] * 0.5,
                          boxA.size.z * query.frameA.scale[2] * 0.5};
    const double eb[3] = {boxB.size.x * query.frameB.scale[0] * 0.5,
                          boxB.size.y * query.frameB.scale[1] * 0.5,
                          boxB.size.z * query.frameB.scale[2] * 0.5};
    const Vector3 offset = centreB - centreA;
    const Vector3* axes = query.frameA.axes;
    const double t[3] = {Dot(offset, axes[0]), Dot(offset, axes[1]), Dot(offset, axes[2])};
    return OrientedBoxesOverlap(ea, eb, query.r, query.absR, t);
}

/// Face tests of a leaf pair. True when the query is to stop (first crossing wanted and found).
bool TestLeafPair(PairQuery& query, const BoxTreeNode* a, const BoxTreeNode* b)
{
    for (int32_t j = 0; j < b->count; ++j)
    {
        const int32_t faceB = b->FaceBoxAt(j).face;
        Vector3 cb[3];
        if (!FaceCorners(*query.surfaceB, faceB, cb))
            continue;
        for (Vector3& corner : cb)
            corner = PlacePoint(corner, query.bToA);
        if (!TriangleOverlapsBox(cb[0], cb[1], cb[2], a->box))
            continue;
        const Vector3 lowB = ComponentMin(cb[0], ComponentMin(cb[1], cb[2]));
        const Vector3 highB = ComponentMax(cb[0], ComponentMax(cb[1], cb[2]));
        for (int32_t i = 0; i < a->count; ++i)
        {
            // Triangles whose bounds are apart cannot cross; this spares most triangle tests of a leaf.
            const FaceBox& boxA = a->FaceBoxAt(i);
            if (boxA.min.x > highB.x || boxA.max.x < lowB.x || boxA.min.y > highB.y || boxA.max.y < lowB.y ||
                boxA.min.z > highB.z || boxA.max.z < lowB.z)
                continue;
            const int32_t faceA = boxA.face;
            Vector3 ca[3];
            if (!FaceCorners(*query.surfaceA, faceA, ca) ||
                !TrianglesOverlap(ca[0], ca[1], ca[2], cb[0], cb[1], cb[2]))
                continue;
            if (!query.hits)
                return true;
            ++query.found;
            // Both entries of a pair or neither, so that the list stays a sequence of pairs.
            Array<int32_t>& hits = *query.hits;
            if (hits.Resize(hits.count + 2, false))
            {
                hits.data[hits.count - 2] = faceA;
                hits.data[hits.count - 1] = faceB;
            }
        }
    }
    return false;
}

/// BoxesOverlap (a, BoundingBox (b, bToA)) without building the box: the same sums in the same order.
inline bool CarriedBoxOverlaps(const BoundingBox& a, const BoundingBox& b, const Matrix4& bToA)
{
    const Vector3 centre = PlacePoint(b.centre, bToA);
    const double edge[3] = {b.size.x, b.size.y, b.size.z};
    double extent[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            extent[j] += std::fabs(bToA.m[i][j] * edge[i]);
    }
    const Vector3 size{extent[0], extent[1], extent[2]};
    const Vector3 minA = a.Min();
    const Vector3 maxA = a.Max();
    const Vector3 minB = centre - size * 0.5;
    const Vector3 maxB = centre + size * 0.5;
    return minA.x <= maxB.x && minB.x <= maxA.x && minA.y <= maxB.y && minB.y <= maxA.y && minA.z <= maxB.z &&
           minB.z <= maxA.z;
}

/// Walks both trees pair by pair. True when stopped at a first crossing.
bool TraversePairs(PairQuery& query, const BoxTreeNode* rootA, const BoxTreeNode* rootB)
{
    Array<NodePair>& stack = PairStack();
    stack.Resize(0, false);
    Push(stack, NodePair{rootA, rootB});
    while (stack.count > 0)
    {
        const NodePair pair = Pop(stack);
        const BoxTreeNode* a = pair.a;
        const BoxTreeNode* b = pair.b;
        // 1. a's box against the axis-aligned box around b's box in A's frame.
        if (!CarriedBoxOverlaps(a->box, b->box, query.bToA))
            continue;
        // 2. Both boxes oriented in the world.
        if (!PlacedBoxesOverlap(query, a->box, b->box))
            continue;
        // 3. Faces of two leaves.
        const bool leafA = a->IsLeaf();
        const bool leafB = b->IsLeaf();
        if (leafA && leafB)
        {
            if (TestLeafPair(query, a, b))
            {
                stack.Resize(0, false);
                return true;
            }
            continue;
        }
        // 4. Descend; pushed in reverse so that the pairs come off in the order
        // (a.left, b.left), (a.left, b.right), (a.right, b.left), (a.right, b.right).
        const BoxTreeNode* childrenA[2] = {a->left.get(), a->right.get()};
        const BoxTreeNode* childrenB[2] = {b->left.get(), b->right.get()};
        if (leafA)
        {
            childrenA[0] = a;
            childrenA[1] = nullptr;
        }
        if (leafB)
        {
            childrenB[0] = b;
            childrenB[1] = nullptr;
        }
        for (int i = 1; i >= 0; --i)
        {
            for (int j = 1; j >= 0; --j)
            {
                if (childrenA[i] && childrenB[j])
                    Push(stack, NodePair{childrenA[i], childrenB[j]});
            }
        }
    }
    return false;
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

bool PairsOf(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
             const Matrix4& placementB, Array<int32_t>* hits, int32_t& found)
{
    found = 0;
    if (!Ready(meshA) || !Ready(meshB))
        return false;
    if (RootsApart(meshA->tree->box, placementA, meshB->tree->box, placementB))
        return false;
    PairQuery query{meshA->surface.get(),
                    meshB->surface.get(),
                    placementA,
                    placementB,
                    placementB * RecentInverse(placementA),
                    hits,
                    0,
                    {},
                    {},
                    {},
                    {}};
    PrepareFrames(query);
    const bool stopped = TraversePairs(query, meshA->tree.get(), meshB->tree.get());
    found = query.found;
    return stopped;
}

/// A plane traversal in the mesh's surface coordinates.
struct PlaneQuery
{
    const Surface* surface;
    Vector3 p0, p1, p2;   ///< the plane's points in surface coordinates
    Array<int32_t>* hits; ///< null: stop at the first crossing face
    int32_t found;
};

bool TraversePlane(PlaneQuery& query, const BoxTreeNode* root)
{
    Array<const BoxTreeNode*>& stack = NodeStack();
    stack.Resize(0, false);
    Push(stack, root);
    while (stack.count > 0)
    {
        const BoxTreeNode* node = Pop(stack);
        if (!PlaneOverlapsBox(query.p0, query.p1, query.p2, node->box))
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            const int32_t face = node->FaceBoxAt(i).face;
            Vector3 c[3];
            if (!FaceCorners(*query.surface, face, c) ||
                !TriangleCrossesPlane(query.p0, query.p1, query.p2, c[0], c[1], c[2]))
                continue;
            if (!query.hits)
            {
                stack.Resize(0, false);
                return true;
            }
            ++query.found;
            query.hits->Append(face);
        }
    }
    return false;
}

bool PlaneFacesOf(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                  Array<int32_t>* hits, int32_t& found)
{
    found = 0;
    if (!Ready(mesh))
        return false;
    const Matrix4 toSurface = RecentInverse(mesh->GetTransform(UnsetValue));
    PlaneQuery query{mesh->surface.get(),
                     PlacePoint(p0, toSurface),
                     PlacePoint(p1, toSurface),
                     PlacePoint(p2, toSurface),
                     hits,
                     0};
    const bool stopped = TraversePlane(query, mesh->tree.get());
    found = query.found;
    return stopped;
}

/// Nearest hit of a ray (segment when asSegment is set) in the mesh's surface frame.
double CastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                bool asSegment, int32_t* face)
{
    if (face)
        *face = -1;
    if (!Ready(mesh))
        return -1.0;
    const Matrix4 toSurface = RecentInverse(mesh->GetTransform(UnsetValue));
    const Vector3 o = PlacePoint(origin, toSurface);
    const Vector3 d = TransformDirection(direction, toSurface);
    const Surface& surface = *mesh->surface;

    double nearest = -1.0;
    int32_t nearestFace = -1;
    Array<const BoxTreeNode*>& stack = NodeStack();
    stack.Resize(0, false);
    Push(stack, static_cast<const BoxTreeNode*>(mesh->tree.get()));
    while (stack.count > 0)
    {
        const BoxTreeNode* node = Pop(stack);
        const bool reaches =
            asSegment ? SegmentOverlapsBox(o, d, node->box) : RayOverlapsBox(o, d, node->box);
        if (!reaches)
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            const int32_t index = node->FaceBoxAt(i).face;
            Vector3 c[3];
            if (!FaceCorners(surface, index, c))
                continue;
            const double t = asSegment ? SegmentTriangle(o, d, c[0], c[1], c[2], cull)
                                       : RayTriangle(o, d, c[0], c[1], c[2], cull);
            if (t >= 0.0 && (nearest < 0.0 || t < nearest))
            {
                nearest = t;
                nearestFace = index;
            }
        }
    }
    if (face)
        *face = nearestFace;
    return nearest;
}

bool EntersNode(const Vector3& p, const BoundingBox& box)
{
    const Vector3 low = box.Min();
    const Vector3 high = box.Max();
    return low.x < p.x && p.x < high.x && low.y <= p.y && p.y <= high.y && p.z < high.z;
}

} // namespace

bool MeshesIntersect(const MeshBase* meshA, const MeshBase* meshB)
{
    return Guarded(L"MeshesIntersect", false,
                   [&]
                   {
                       if (!Ready(meshA) || !Ready(meshB))
                           return false;
                       return MeshesIntersect(meshA, meshA->GetTransform(UnsetValue), meshB,
                                              meshB->GetTransform(UnsetValue));
                   });
}

bool MeshesIntersect(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                     const Matrix4& placementB)
{
    return Guarded(L"MeshesIntersect", false,
                   [&]
                   {
                       int32_t found = 0;
                       return PairsOf(meshA, placementA, meshB, placementB, nullptr, found);
                   });
}

int32_t CollectMeshPairs(const MeshBase* meshA, const MeshBase* meshB, Array<int32_t>& hits)
{
    return Guarded(L"CollectMeshPairs", 0,
                   [&]
                   {
                       if (!Ready(meshA) || !Ready(meshB))
                           return 0;
                       return CollectMeshPairs(meshA, meshA->GetTransform(UnsetValue), meshB,
                                               meshB->GetTransform(UnsetValue), hits);
                   });
}

int32_t CollectMeshPairs(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
                         const Matrix4& placementB, Array<int32_t>& hits)
{
    int32_t found = 0;
    Guarded(L"CollectMeshPairs", [&] { PairsOf(meshA, placementA, meshB, placementB, &hits, found); });
    return found;
}

bool PlaneIntersectsMesh(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh)
{
    return Guarded(L"PlaneIntersectsMesh", false,
                   [&]
                   {
                       int32_t found = 0;
                       return PlaneFacesOf(p0, p1, p2, mesh, nullptr, found);
                   });
}

int32_t CollectPlaneFaces(const Vector3& p0, const Vector3& p1, const Vector3& p2, const MeshBase* mesh,
                          Array<int32_t>& hits)
{
    int32_t found = 0;
    Guarded(L"CollectPlaneFaces", [&] { PlaneFacesOf(p0, p1, p2, mesh, &hits, found); });
    return found;
}

double RayCastMesh(const Vector3& origin, const Vector3& direction, const MeshBase* mesh, bool cull,
                   int32_t* face)
{
    return Guarded(L"RayCastMesh", -1.0,
                   [&] { return CastMesh(origin, direction, mesh, cull, false, face); });
}

double SegmentCastMesh(const Vector3& start, const Vector3& delta, const MeshBase* mesh, bool cull,
                       int32_t* face)
{
    return Guarded(L"SegmentCastMesh", -1.0, [&] { return CastMesh(start, delta, mesh, cull, true, face); });
}

int32_t CountRayCrossings(const Vector3& point, const BoxTreeNode* node, const Surface* surface)
{
    return Guarded(L"CountRayCrossings", 0,
                   [&]
                   {
                       int32_t crossings = 0;
                       if (!node || !surface)
                           return crossings;
                       Array<const BoxTreeNode*>& stack = NodeStack();
                       stack.Resize(0, false);
                       Push(stack, node);
                       while (stack.count > 0)
                       {
                           const BoxTreeNode* current = Pop(stack);
                           if (!EntersNode(point, current->box))
                               continue;
                           if (!current->IsLeaf())
                           {
                               PushChildren(stack, current);
                               continue;
                           }
                           for (int32_t i = 0; i < current->count; ++i)
                           {
                               Vector3 c[3];
                               if (FaceCorners(*surface, current->FaceBoxAt(i).face, c) &&
                                   RayTriangle(point, UnitZ, c[0], c[1], c[2], false) > 0.0)
                                   ++crossings;
                           }
                       }
                       return crossings;
                   });
}
