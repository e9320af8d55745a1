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
#include <limits>
#include <new>
#include <vector>

namespace
{

/// Depth-first work stack of the single-tree walks. Its storage only grows, so that a walk that needs no
/// more room than an earlier one allocates nothing; the walks' inner loops are mostly pushes and pops.
class NodeWalkStack
{
public:
    void Clear() { count = 0; }
    bool Empty() const { return count == 0; }
    /// Throws std::bad_alloc when the storage cannot grow.
    void Push(const BoxTreeNode* node)
    {
        if (count == storage.size())
            storage.resize(std::max<std::size_t>(64, 2 * storage.size()));
        storage[count++] = node;
    }
    const BoxTreeNode* Pop() { return storage[--count]; }

private:
    std::vector<const BoxTreeNode*> storage;
    std::size_t count = 0;
};

/// The stack of the single-tree walks, one per thread, kept from query to query.
NodeWalkStack& NodeStack()
{
    thread_local NodeWalkStack stack;
    return stack;
}

/// Children in the order they are to be visited: pushed right first so that left comes off first.
void PushChildren(NodeWalkStack& stack, const BoxTreeNode* node)
{
    if (node->right)
        stack.Push(node->right.get());
    if (node->left)
        stack.Push(node->left.get());
}

/// TransformPoint (p, m).Xyz(): the same sums, without the w the walks never read.
inline Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    const auto& e = m.m;
    return {p.x * e[0][0] + p.y * e[1][0] + p.z * e[2][0] + e[3][0],
            p.x * e[0][1] + p.y * e[1][1] + p.z * e[2][1] + e[3][1],
            p.x * e[0][2] + p.y * e[1][2] + p.z * e[2][2] + e[3][2]};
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

struct CarriedFace;

struct CarriedFaceSpan
{
    CarriedFace* faces;
    int32_t count;
    uint32_t generation;
};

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
    double r[3][3];       ///< a_i · b_j
    double absR[3][3];    ///< |r| + ParallelAxesGuard
    double absBToA[3][3]; ///< |bToA| of the 3x3 part (|m·e| = |m|·|e| exactly)
    /// B's faces carried into A's frame (the thread's cache, null when it could not grow), its
    /// number of entries and the generation that marks this query's entries.
    CarriedFaceSpan carriedFaces;
    /// Positions in B's face box array (ascending) of the faces that come near a leaf of A; a node of
    /// B holding none of them cannot give a crossing. Null: every node of B is walked.
    const int32_t* nearFacesB;
    int32_t nearFaceCountB;
    /// Where the leaves of A that some face of B comes near start in A's face box array (ascending,
    /// repeats allowed); a node of A holding none of them cannot give a crossing. Null: every node of
    /// A is walked.
    const int32_t* nearLeavesA;
    int32_t nearLeafCountA;
};

/// True when the node's range of face boxes holds one of the positions (ascending), or there is no
/// such list.
inline bool HoldsAnyOf(const int32_t* positions, int32_t count, const BoxTreeNode* node)
{
    if (!positions)
        return true;
    const int32_t* end = positions + count;
    const int32_t* next = std::lower_bound(positions, end, node->first);
    return next != end && *next < node->first + node->count;
}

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
            query.absBToA[i][j] = std::fabs(query.bToA.m[i][j]);
        }
    }
}

/// A node of A with what every pair test reads of it, found once instead of once per pair: its bounds
/// when the node is reached; its centre in the world and the parts of the oriented box test's radii
/// that only A's box and the two frames decide (OrientedBoxesOverlap with the same products in the
/// same order, split where they add up) when a pair of it first passes the first box test.
struct PlacedNodeA
{
    const BoxTreeNode* node;
    Vector3 low;              ///< box minimum, A's surface coordinates (m)
    Vector3 high;             ///< box maximum, A's surface coordinates (m)
    bool oriented;            ///< the members below are set
    Vector3 worldCentre;      ///< box centre placed by placementA (m)
    double halfEdges[3];      ///< ea: half edges of the box oriented by placementA (m)
    double radiusOnB[3];      ///< Σ_i ea_i·|r_ij|: A's radius on B's axis j (m)
    double crossRadius[3][3]; ///< A's radius on a_i × b_j (m)
};

/// A node of B likewise: the axis-aligned box around it in A's frame, found when the node is reached,
/// and its world centre and half edges, found when a pair of it first passes that box test. Walks
/// below a leaf of A meet every node of B once, so B's radii are summed per pair, where the test can
/// stop at the first separating axis.
struct PlacedNodeB
{
    const BoxTreeNode* node;
    Vector3 low;         ///< minimum of the box around the node's box carried by bToA (m)
    Vector3 high;        ///< its maximum (m)
    bool oriented;       ///< worldCentre and halfEdges are set
    Vector3 worldCentre; ///< box centre placed by placementB (m)
    double halfEdges[3]; ///< eb: half edges of the box oriented by placementB (m)
};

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

/// Written in place: the oriented members, most of the entry, are filled only for nodes that get that far.
void PlaceNodeA(const BoxTreeNode* node, PlacedNodeA& placed)
{
    placed.node = node;
    placed.low = node->box.Min();
    placed.high = node->box.Max();
    placed.oriented = false;
}

void OrientNodeA(const PairQuery& query, PlacedNodeA& placed)
{
    const BoundingBox& box = placed.node->box;
    placed.worldCentre = PlacePoint(box.centre, query.placementA);
    double* ea = placed.halfEdges;
    ea[0] = box.size.x * query.frameA.scale[0] * 0.5;
    ea[1] = box.size.y * query.frameA.scale[1] * 0.5;
    ea[2] = box.size.z * query.frameA.scale[2] * 0.5;
    const auto& absR = query.absR;
    for (int j = 0; j < 3; ++j)
        placed.radiusOnB[j] = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
    // Radius on a_i × b_j: ea_i1·|r_i2j| + ea_i2·|r_i1j| with (i1, i2) = (1, 2), (2, 0), (0, 1).
    for (int j = 0; j < 3; ++j)
    {
        placed.crossRadius[0][j] = ea[1] * absR[2][j] + ea[2] * absR[1][j];
        placed.crossRadius[1][j] = ea[2] * absR[0][j] + ea[0] * absR[2][j];
        placed.crossRadius[2][j] = ea[0] * absR[1][j] + ea[1] * absR[0][j];
    }
    placed.oriented = true;
}

/// The box carried into A's frame is BoundingBox (b, bToA) without building it: the same sums in the
/// same order.
void PlaceNodeB(const PairQuery& query, const BoxTreeNode* node, PlacedNodeB& placed)
{
    const BoundingBox& box = node->box;
    const Vector3 carried = PlacePoint(box.centre, query.bToA);
    // Σ_i |m_ij·e_i| = Σ_i |m_ij|·|e_i| summed from i = 0, as BoundingBox (b, bToA) sums it.
    const auto& m = query.absBToA;
    const Vector3 e{std::fabs(box.size.x), std::fabs(box.size.y), std::fabs(box.size.z)};
    const Vector3 size{m[0][0] * e.x + m[1][0] * e.y + m[2][0] * e.z,
                       m[0][1] * e.x + m[1][1] * e.y + m[2][1] * e.z,
                       m[0][2] * e.x + m[1][2] * e.y + m[2][2] * e.z};
    placed.node = node;
    placed.low = carried - size * 0.5;
    placed.high = carried + size * 0.5;
    placed.oriented = false;
}

void OrientNodeB(const PairQuery& query, PlacedNodeB& placed)
{
    const BoundingBox& box = placed.node->box;
    placed.worldCentre = PlacePoint(box.centre, query.placementB);
    placed.halfEdges[0] = box.size.x * query.frameB.scale[0] * 0.5;
    placed.halfEdges[1] = box.size.y * query.frameB.scale[1] * 0.5;
    placed.halfEdges[2] = box.size.z * query.frameB.scale[2] * 0.5;
    placed.oriented = true;
}

/// 1. a's box against the axis-aligned box around b's box in A's frame.
inline bool CarriedBoxOverlaps(const PlacedNodeA& a, const PlacedNodeB& b)
{
    return a.low.x <= b.high.x && b.low.x <= a.high.x && a.low.y <= b.high.y && b.low.y <= a.high.y &&
           a.low.z <= b.high.z && b.low.z <= a.high.z;
}

/// True when the axis a_i × b_j separates the two boxes (t: B's centre from A's along A's axes).
/// The indices are constants so that the nine tests unroll.
template <int I, int J>
inline bool CrossSeparates(const PlacedNodeA& a, const double eb[3], const double t[3],
                           const double (&r)[3][3], const double (&absR)[3][3])
{
    constexpr int i1 = (I + 1) % 3;
    constexpr int i2 = (I + 2) % 3;
    constexpr int j1 = (J + 1) % 3;
    constexpr int j2 = (J + 2) % 3;
    const double rb = eb[j1] * absR[I][j2] + eb[j2] * absR[I][j1];
    const double distance = t[i2] * r[i1][J] - t[i1] * r[i2][J];
    return std::fabs(distance) > a.crossRadius[I][J] + rb;
}

/// 2. OrientedBoxesOverlap (OrientedBox (boxA, placementA), OrientedBox (boxB, placementB)) on B's axes
/// and the nine cross axes of the separating-axis test, A's radii found once per node.
inline bool PlacedBoxesOverlap(const PairQuery& query, PlacedNodeA& a, PlacedNodeB& b)
{
    if (!a.oriented)
        OrientNodeA(query, a);
    if (!b.oriented)
        OrientNodeB(query, b);
    const Vector3 offset = b.worldCentre - a.worldCentre;
    const Vector3* axes = query.frameA.axes;
    const double t[3] = {Dot(offset, axes[0]), Dot(offset, axes[1]), Dot(offset, axes[2])};
    const auto& r = query.r;
    const auto& absR = query.absR;
    const double* eb = b.halfEdges;
    // A's own three axes are left out: on them the test is the carried box test that every pair has
    // passed before, in world units (both bound B's box along A's axes by the same sums).
    for (int j = 0; j < 3; ++j)
    {
        const double distance = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(distance) > a.radiusOnB[j] + eb[j])
            return false;
    }
    return !CrossSeparates<0, 0>(a, eb, t, r, absR) && !CrossSeparates<0, 1>(a, eb, t, r, absR) &&
           !CrossSeparates<0, 2>(a, eb, t, r, absR) && !CrossSeparates<1, 0>(a, eb, t, r, absR) &&
           !CrossSeparates<1, 1>(a, eb, t, r, absR) && !CrossSeparates<1, 2>(a, eb, t, r, absR) &&
           !CrossSeparates<2, 0>(a, eb, t, r, absR) && !CrossSeparates<2, 1>(a, eb, t, r, absR) &&
           !CrossSeparates<2, 2>(a, eb, t, r, absR);
}

/// A carried face's plane as PlaneClearlyOff reads it.
struct FacePlane
{
    Vector3 corner;      ///< the face's first corner (m)
    Vector3 normal;      ///< (c1 − c0) × (c2 − c1), not normalised (m²)
    double magnitude;    ///< largest coordinate magnitude of the face's bounds (m)
    double normalTerm;   ///< |normal|·1e-6
    double roundingTerm; ///< 1e3·eps·longest edge (m)
};

/// What PlaneClearlyOff reads of a face (corners c, bounds low ... high), found once per face instead
/// of once per node.
FacePlane PlaneOf(const Vector3 c[3], const Vector3& low, const Vector3& high)
{
    const Vector3 e0 = c[1] - c[0];
    const Vector3 e1 = c[2] - c[1];
    const Vector3 e2 = c[0] - c[2];
    FacePlane plane;
    plane.corner = c[0];
    plane.normal = Cross(e0, e1);
    plane.magnitude = std::max({std::fabs(low.x), std::fabs(low.y), std::fabs(low.z), std::fabs(high.x),
                                std::fabs(high.y), std::fabs(high.z)});
    plane.normalTerm = Length(plane.normal) * 1e-6;
    const double longest = std::sqrt(std::max({Dot(e0, e0), Dot(e1, e1), Dot(e2, e2)}));
    plane.roundingTerm = 1e3 * std::numeric_limits<double>::epsilon() * longest;
    return plane;
}

/// Corners of the faces of B carried into A's frame, kept for the whole query: a face of B is met in
/// many leaf pairs (every leaf of A its leaf's box reaches) and carrying it costs nine products per
/// corner. Entries are valid for the query whose generation they carry, so nothing is cleared between
/// queries; the storage grows to the largest surface B met and is kept.
struct CarriedFace
{
    Vector3 corners[3];  ///< in A's surface coordinates (m)
    Vector3 low;         ///< their component-wise minimum
    Vector3 high;        ///< their component-wise maximum
    Vector3 boundSums;   ///< |low| + |high| per axis, for the rounding margins (m)
    TriangleSide side;   ///< what the triangle test finds of the face alone
    FacePlane plane;     ///< what the plane tests read, once planeFound
    uint32_t generation; ///< query generation the entry was filled in
    bool valid;          ///< false for a face whose indices the surface does not hold
    bool sideFound;      ///< side is set
    bool planeFound;     ///< plane is set
};

/// The face's side for the triangle test, found on first use.
const TriangleSide& SideOf(CarriedFace& face)
{
    if (!face.sideFound)
    {
        face.side = SideOf(face.corners[0], face.corners[1], face.corners[2]);
        face.sideFound = true;
    }
    return face.side;
}

/// The face's plane, found on first use.
const FacePlane& PlaneOf(CarriedFace& face)
{
    if (!face.planeFound)
    {
        face.plane = PlaneOf(face.corners, face.low, face.high);
        face.planeFound = true;
    }
    return face.plane;
}

struct CarriedFaces
{
    Array<CarriedFace> faces;
    uint32_t generation = 0;
};

CarriedFaces& CarriedFaceCache()
{
    thread_local CarriedFaces cache;
    return cache;
}

/// Starts a query whose B surface has faceCount faces. Without the storage for them the query carries
/// every corner itself (an empty span).
CarriedFaceSpan BeginCarriedFaces(int32_t faceCount)
{
    CarriedFaces& cache = CarriedFaceCache();
    if (cache.faces.count < faceCount && !cache.faces.Resize(faceCount, false))
        return {nullptr, 0, 0};
    if (++cache.generation == 0)
    {
        for (CarriedFace& face : cache.faces)
            face.generation = 0;
        cache.generation = 1;
    }
    return {cache.faces.data, cache.faces.count, cache.generation};
}

/// Face b of B in A's frame; null for a face the surface does not hold.
CarriedFace* CarriedFaceOf(const PairQuery& query, int32_t face, CarriedFace& local)
{
    const CarriedFaceSpan& cache = query.carriedFaces;
    const bool cached = face >= 0 && face < cache.count;
    CarriedFace& entry = cached ? cache.faces[face] : local;
    if (!cached || entry.generation != cache.generation)
    {
        entry.generation = cache.generation;
        entry.valid = FaceCorners(*query.surfaceB, face, entry.corners);
        if (entry.valid)
        {
            for (Vector3& corner : entry.corners)
                corner = PlacePoint(corner, query.bToA);
            entry.low = ComponentMin(entry.corners[0], ComponentMin(entry.corners[1], entry.corners[2]));
            entry.high = ComponentMax(entry.corners[0], ComponentMax(entry.corners[1], entry.corners[2]));
            entry.boundSums = {std::fabs(entry.low.x) + std::fabs(entry.high.x),
                               std::fabs(entry.low.y) + std::fabs(entry.high.y),
                               std::fabs(entry.low.z) + std::fabs(entry.high.z)};
            entry.sideFound = false;
            entry.planeFound = false;
        }
    }
    return entry.valid ? &entry : nullptr;
}

/// True when bounds lowB ... highB lie so far off the node's box (bounds lowA ... highA, its Min() and
/// Max()) on some axis, both in A's frame, that no rounding of the walk's tests can bring them
/// together: the gap exceeds factor times the sum of the four magnitudes on that axis (the node's two
/// kept in its boundSums, B's two in sumsB).
inline bool NodeApartBeyond(const BoxTreeNode& node, const Vector3& lowA, const Vector3& highA,
                            const Vector3& lowB, const Vector3& highB, const Vector3& sumsB, double factor)
{
    const double la[3] = {lowA.x, lowA.y, lowA.z};
    const double ha[3] = {highA.x, highA.y, highA.z};
    const double sa[3] = {node.boundSums.x, node.boundSums.y, node.boundSums.z};
    const double lb[3] = {lowB.x, lowB.y, lowB.z};
    const double hb[3] = {highB.x, highB.y, highB.z};
    const double sb[3] = {sumsB.x, sumsB.y, sumsB.z};
    for (int i = 0; i < 3; ++i)
    {
        const double margin = factor * (sa[i] + sb[i]);
        if (lb[i] > ha[i] + margin || hb[i] < la[i] - margin)
            return true;
    }
    return false;
}

/// The same for a carried face of B.
inline bool NodeApartBeyond(const BoxTreeNode& node, const Vector3& lowA, const Vector3& highA,
                            const CarriedFace& face, double factor)
{
    return NodeApartBeyond(node, lowA, highA, face.low, face.high, face.boundSums, factor);
}

/// True when the carried face's plane lies so far off the box that the plane test of
/// TriangleOverlapsBox rejects the face against this box and against every box inside it (half: the
/// box's half size; boxMagnitude: the largest coordinate magnitude of its bounds, as BoxTreeNode keeps
/// it). The margin covers that the walk finds the normal from corners shifted by each leaf's centre,
/// which rounds differently (about eps·size²·longest edge, as a distance times |n|), and the rounding
/// of the boxes' centres and sizes; faces that come within a micrometre of the box are never called off.
bool PlaneClearlyOff(const FacePlane& plane, const BoundingBox& box, const Vector3& half, double boxMagnitude)
{
    const Vector3& n = plane.normal;
    const double size = 1.0 + std::max(plane.magnitude, boxMagnitude);
    const double margin = plane.normalTerm * size + plane.roundingTerm * size * size;
    const double apart = std::fabs(Dot(n, plane.corner - box.centre)) -
                         (half.x * std::fabs(n.x) + half.y * std::fabs(n.y) + half.z * std::fabs(n.z));
    return apart > margin;
}

/// True when no face of B's node b comes near enough to A's node a to pass the first face tests of a
/// leaf pair below them (the margins of FaceOffTreeA's inner nodes): the pair and every pair under it
/// find nothing. A large face of B, tilted in A's frame, meets many of A's boxes on its bounds but
/// few on its plane.
bool FacesOffNode(const PairQuery& query, const PlacedNodeA& a, const BoxTreeNode* b)
{
    // What the plane test reads of A's node alone, found once for all of b's faces.
    constexpr double factor = 2e-9;
    const BoundingBox& box = a.node->box;
    const Vector3 half = box.size * 0.5;
    const double magnitudeA = a.node->magnitude;
    for (int32_t j = 0; j < b->count; ++j)
    {
        CarriedFace local;
        CarriedFace* carried = CarriedFaceOf(query, b->FaceBoxAt(j).face, local);
        if (!carried)
            continue;
        const bool apart = NodeApartBeyond(*a.node, a.low, a.high, *carried, factor);
        if (apart || PlaneClearlyOff(PlaneOf(*carried), box, half, magnitudeA))
            continue;
        return false;
    }
    return true;
}

/// Inner nodes of B up to this many faces are tested face by face against inner nodes of A, as B's
/// leaves are (measured: 40 spares the most in the sliding and rolling cars, more costs the figure's
/// parts on the ground more than it spares).
constexpr int32_t FacesTestedAgainstNodes = 40;

/// Face tests of a leaf pair. True when the query is to stop (first crossing wanted and found).
bool TestLeafPair(PairQuery& query, const PlacedNodeA& placedA, const BoxTreeNode* b)
{
    const BoxTreeNode* a = placedA.node;
    for (int32_t j = 0; j < b->count; ++j)
    {
        const int32_t faceB = b->FaceBoxAt(j).face;
        CarriedFace local;
        CarriedFace* carried = CarriedFaceOf(query, faceB, local);
        // Bounds so far outside the leaf's box that TriangleOverlapsBox's first test (the same bounds,
        // less the box centre) must say no.
        if (!carried || NodeApartBeyond(*a, placedA.low, placedA.high, *carried, 1e-9))
            continue;
        // Most faces that reach this far lie off the leaf's box on their plane, which the face's
        // kept plane tells more cheaply than the triangle-box test finds it.
        const Vector3* cb = carried->corners;
        if (PlaneClearlyOff(PlaneOf(*carried), a->box, a->box.size * 0.5, a->magnitude) ||
            !TriangleOverlapsBox(cb[0], cb[1], cb[2], a->box))
            continue;
        const Vector3& lowB = carried->low;
        const Vector3& highB = carried->high;
        const TriangleSide& side = SideOf(*carried);
        const Vector3& k = side.normal;
        const Vector3 absK{std::fabs(k.x), std::fabs(k.y), std::fabs(k.z)};
        const double kSum = absK.x + absK.y + absK.z;
        // The leaf's box bounds every face box in it, so one margin from its magnitude serves them all.
        const double margin = 1e-9 * kSum * (1.0 + a->magnitude);
        for (int32_t i = 0; i < a->count; ++i)
        {
            // Triangles whose bounds are apart cannot cross; this spares most triangle tests of a leaf.
            const FaceBox& boxA = a->FaceBoxAt(i);
            if (boxA.min.x > highB.x || boxA.max.x < lowB.x || boxA.min.y > highB.y || boxA.max.y < lowB.y ||
                boxA.min.z > highB.z || boxA.max.z < lowB.z)
                continue;
            // Nor can a face whose box lies wholly on one side of B's plane, which the triangle test's
            // first axis would find from the corners; the margin is far beyond the rounding of either.
            const Vector3 half = (boxA.max - boxA.min) * 0.5;
            const double onK = Dot(k, boxA.centre);
            const double radius = absK.x * half.x + absK.y * half.y + absK.z * half.z;
            if (onK - radius - margin > side.high || onK + radius + margin < side.low)
                continue;
            const int32_t faceA = boxA.face;
            Vector3 ca[3];
            if (!FaceCorners(*query.surfaceA, faceA, ca) ||
                !TrianglesOverlap(ca[0], ca[1], ca[2], cb[0], cb[1], cb[2], side))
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
        const bool leafA = a->IsLeaf();
        const bool leafB = b->IsLeaf();
        if (leafA && leafB)
        {
            if (TestLeafPair(query, placedA, b))
                return true;
            continue;
        }
        if ((leafB || (!leafA && b->count <= FacesTestedAgainstNodes)) && FacesOffNode(query, placedA, b))
            continue;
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

/// Second stack of the single-tree walks, for A's tree while a walk of B's tree is under way.
NodeWalkStack& NodeStackA()
{
    thread_local NodeWalkStack stack;
    return stack;
}

/// Where a leaf of A's tree starts in A's face box array, for each leaf some face of B comes near, with
/// the budget of the search that finds them; false complete when the lists were given up (see
/// CollectFacesOfBNearA).
struct NearLeaves
{
    static constexpr int32_t MaxNearLeaves = 256;
    /// Nodes of A the walks of one query may visit: beyond it the near-miss search costs more than
    /// the pair walk it could spare (many faces of B near a large tree of A, each one off it), and the
    /// query goes to the pair walk.
    static constexpr int32_t NodeBudget = 4096;
    Array<int32_t> list;
    bool complete = true;
    int32_t budget = NodeBudget; ///< visits left
};

NearLeaves& NearLeafList()
{
    thread_local NearLeaves leaves;
    return leaves;
}

/// True when the carried face meets no leaf of A's tree closely enough to pass the leaf's first face
/// tests in the pair walk (its bounds against the leaf box, then the plane test of TriangleOverlapsBox).
/// Nodes are left with a margin twice the leaves' for the rounding of their stored bounds. The leaves it does
/// come near are added to nearLeaves.
bool FaceOffTreeA(CarriedFace& face, const BoxTreeNode* rootA, NearLeaves& nearLeaves)
{
    NodeWalkStack& stack = NodeStackA();
    stack.Clear();
    stack.Push(rootA);
    bool off = true;
    const FacePlane& plane = PlaneOf(face);
    while (!stack.Empty())
    {
        if (nearLeaves.complete && --nearLeaves.budget < 0)
            nearLeaves.complete = false; // from here on, the first near leaf ends the walk
        const BoxTreeNode* node = stack.Pop();
        const bool leaf = node->IsLeaf();
        if (NodeApartBeyond(*node, node->box.Min(), node->box.Max(), face, leaf ? 1e-9 : 2e-9) ||
            PlaneClearlyOff(plane, node->box, node->box.size * 0.5, node->magnitude))
            continue;
        if (leaf)
        {
            off = false;
            if (nearLeaves.complete && nearLeaves.list.count < NearLeaves::MaxNearLeaves &&
                nearLeaves.list.Resize(nearLeaves.list.count + 1, false))
            {
                nearLeaves.list.data[nearLeaves.list.count - 1] = node->first;
                continue;
            }
            nearLeaves.complete = false;
            stack.Clear();
            return false;
        }
        PushChildren(stack, node);
    }
    return off;
}

/// Distance from A's root box, taken in B's frame, within which a face of B counts as near it (m): far
/// beyond the rounding of the walk's own tests in A's frame, so a face it calls off cannot cross a
/// face of A there.
double NearRootMargin(double magnitude)
{
    return 1e-6 + 1e-9 * magnitude;
}

/// A's box tree down to its grandchildren taken into B's frame, where B's tree and face boxes are
/// axis-aligned and need not be carried: each of the (up to four) nodes as a parallelepiped (centre
/// and half-edge vectors) with the axis-aligned box around it widened by the near margin. Together
/// they hold every face of A, and they hug a car lying on its side much closer than its root box does;
/// a small tree (a figure's part) is taken by its root box alone.
struct RootInB
{
    static constexpr int MaxPieces = 4;
    static constexpr int32_t PiecesFromFaces = 1000;
    struct Piece
    {
        Vector3 centre;
        Vector3 edges[3];
        Vector3 extent; ///< half size of the axis-aligned box around it (m)
        Vector3 low;    ///< that box, widened by the margin
        Vector3 high;
    };
    Piece pieces[MaxPieces];
    int count = 0;
    double margin = 0.0;

    RootInB(const BoxTreeNode* root, const Matrix4& aToB)
    {
        const BoxTreeNode* nodes[MaxPieces];
        int n = 0;
        const BoxTreeNode* children[2] = {root->left.get(), root->right.get()};
        // A small tree (a figure's part) gains less from its pieces than their extra tests cost.
        if (root->IsLeaf() || !children[0] || !children[1] || root->count < PiecesFromFaces)
            nodes[n++] = root;
        else
        {
            for (const BoxTreeNode* child : children)
            {
                if (child->IsLeaf() || !child->left || !child->right)
                    nodes[n++] = child;
                else
                {
                    nodes[n++] = child->left.get();
                    nodes[n++] = child->right.get();
                }
            }
        }
        // One margin for all, from the root's placed box, which bounds the others.
        const Piece whole = Placed(root->box, aToB);
        margin = NearRootMargin(
            1.0 +
            std::max({std::fabs(whole.centre.x), std::fabs(whole.centre.y), std::fabs(whole.centre.z)}) +
            std::max({whole.extent.x, whole.extent.y, whole.extent.z}));
        const Vector3 widening{margin, margin, margin};
        for (int k = 0; k < n; ++k)
        {
            Piece& piece = pieces[count++];
            piece = nodes[k] == root ? whole : Placed(nodes[k]->box, aToB);
            piece.low = piece.centre - piece.extent - widening;
            piece.high = piece.centre + piece.extent + widening;
        }
    }

    /// The box placed by aToB: its centre, half-edge vectors and extent.
    static Piece Placed(const BoundingBox& box, const Matrix4& aToB)
    {
        Piece p;
        p.centre = PlacePoint(box.centre, aToB);
        const double halves[3] = {box.size.x * 0.5, box.size.y * 0.5, box.size.z * 0.5};
        for (int i = 0; i < 3; ++i)
        {
            p.edges[i] = Vector3{aToB.m[i][0], aToB.m[i][1], aToB.m[i][2]} * halves[i];
            p.extent =
                p.extent + Vector3{std::fabs(p.edges[i].x), std::fabs(p.edges[i].y), std::fabs(p.edges[i].z)};
        }
        return p;
    }

    static bool Apart(const Piece& piece, const Vector3& lowB, const Vector3& highB)
    {
        return lowB.x > piece.high.x || highB.x < piece.low.x || lowB.y > piece.high.y ||
               highB.y < piece.low.y || lowB.z > piece.high.z || highB.z < piece.low.z;
    }

    /// Bounds lowB ... highB (B's frame) clear of every piece's widened box.
    bool Apart(const Vector3& lowB, const Vector3& highB) const
    {
        for (int k = 0; k < count; ++k)
        {
            if (!Apart(pieces[k], lowB, highB))
                return false;
        }
        return true;
    }

    /// The face (its box in B's tree) comes near a piece, first on bounds, then on its plane.
    bool FaceNear(const Surface& surfaceB, const FaceBox& box) const
    {
        Vector3 c[3];
        if (Apart(box.min, box.max) || !FaceCorners(surfaceB, box.face, c))
            return false;
        const Vector3 n = Cross(c[1] - c[0], c[2] - c[0]);
        const double length = Length(n);
        // A degenerate face has no plane to call it off by.
        if (!(length > 0.0))
            return true;
        for (int k = 0; k < count; ++k)
        {
            const Piece& piece = pieces[k];
            if (Apart(piece, box.min, box.max))
                continue;
            const double radius = std::fabs(Dot(n, piece.edges[0])) + std::fabs(Dot(n, piece.edges[1])) +
                                  std::fabs(Dot(n, piece.edges[2]));
            if (std::fabs(Dot(n, piece.centre - c[0])) - radius <= margin * length)
                return true;
        }
        return false;
    }
};

/// Positions of B's near faces, one list per thread, kept from query to query.
Array<int32_t>& NearFaceList()
{
    thread_local Array<int32_t> list;
    return list;
}

/// Collects (ascending, into near) the positions in B's face box array of the faces of B that,
/// carried into A's frame, come near a leaf of A's tree, and those leaves (into nearLeaves). Any other
/// face fails its first tests against every leaf of A (its bounds, or the box axes or the
/// plane of TriangleOverlapsBox), so the pair walk finds nothing in a node of B without a near face or
/// a node of A without a near leaf, and nothing at all when no face is near: most queries of a step
/// are such near misses (a part of the pedestrian above the ground, a car body above the road on its
/// wheels; the ground's large faces, tilted in A's frame, reach A's box on their bounds but not on
/// their plane), and the parts that do touch the ground touch it with a few faces. Carried node boxes
/// of B are widened by twice the face margin for their own rounding.
/// Finding every near face and leaf takes whole walks of A's tree per face; where many faces are near
/// or A's tree is large (cars pressed into each other, a car over a detailed road) that costs more
/// than the pruning spares. Beyond MaxNearFaces or the node budget, or when a list could not grow, the
/// lists are given up (nearLeaves.complete false, the walk then keeps every node) and the search only
/// asks whether any face is near, ending at the first.
/// True when some face of B is near.
constexpr int32_t MaxNearFaces = 64;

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
        if (NodeApartBeyond(*rootA, lowA, highA, placed.low, placed.high,
                            {std::fabs(placed.low.x) + std::fabs(placed.high.x),
                             std::fabs(placed.low.y) + std::fabs(placed.high.y),
                             std::fabs(placed.low.z) + std::fabs(placed.high.z)},
                            2e-9))
            continue;
        if (!node->IsLeaf())
        {
            PushChildren(stack, node);
            continue;
        }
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
            if (nearLeaves.complete && near.count < MaxNearFaces && near.Resize(near.count + 1, false))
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

/// What the near-face search of the last query of a pair of meshes came to: the number of queries
/// in a row whose lists were given up (or skipped), 0 after a complete search. Only how much work a
/// query spares depends on it, never what it finds.
struct NearSearchOutcome
{
    const MeshBase* meshA = nullptr;
    const MeshBase* meshB = nullptr;
    int32_t givenUp = 0;
};

/// A pair whose lists were given up skips the search but tries it again every this many queries.
constexpr int32_t NearSearchRetry = 8;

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

/// True when some face of B comes near A's boxes in B's frame (RootInB). Stops at the first near face.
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

bool PairsOf(const MeshBase* meshA, const Matrix4& placementA, const MeshBase* meshB,
             const Matrix4& placementB, Array<int32_t>* hits, int32_t& found)
{
    found = 0;
    if (!Ready(meshA) || !Ready(meshB))
        return false;
    if (RootsApart(meshA->tree->box, placementA, meshB->tree->box, placementB))
        return false;
    const RootInB rootInB(meshA->tree.get(), placementA * RecentInverse(placementB));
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
    if (!hits)
    {
        // Only whether they cross is asked, of bodies mostly known to be touching (the impact pass and
        // its search for the first contact): the walk ends at the first crossing, long before the
        // lists would pay for the search that finds them.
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
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(root);
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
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
                stack.Clear();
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
    NodeWalkStack& stack = NodeStack();
    stack.Clear();
    stack.Push(static_cast<const BoxTreeNode*>(mesh->tree.get()));
    while (!stack.Empty())
    {
        const BoxTreeNode* node = stack.Pop();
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

// A step asks for the same placements again and again (every wheel ray into the world mesh, every
// pair of a body), and the general inversion costs thousands of instructions.
Matrix4 RecentInverse(const Matrix4& m)
{
    constexpr int Slots = 32;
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
                       NodeWalkStack& stack = NodeStack();
                       stack.Clear();
                       stack.Push(node);
                       while (!stack.Empty())
                       {
                           const BoxTreeNode* current = stack.Pop();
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
