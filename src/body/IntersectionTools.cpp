#include "body/IntersectionTools.h"

#include "body/Collision.h"
#include "body/CollisionQuery.h"
#include "body/Primitives.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/MeshBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

/// A segment counts as lying along an edge of a fragment when no corner is farther than this fraction
/// of the fragment's longest edge on both sides of it.
constexpr double AlongEdgeFraction = 1e-9;
/// Triangles below this fraction of their fragment's area are slivers and are not made.
constexpr double SliverFraction = 1e-12;

/// List growth that must not silently drop an element (a dropped vertex would leave faces pointing
/// past the end).
void Must(bool grown)
{
    if (!grown)
        throw std::bad_alloc();
}

bool IsPoint(int32_t index)
{
    return index >= 0 && index < CollisionQuery::Points().count;
}

double SquaredDistance(const Vector3& a, const Vector3& b)
{
    const Vector3 d = a - b;
    return Dot(d, d);
}

/// The corners of face of surface placed by placement; false when the face or a vertex is missing.
bool FaceCorners(const Surface& surface, int32_t face, const Matrix4& placement, Vector3 corners[3])
{
    if (face < 0 || face >= surface.faces.count)
        return false;
    const SurfaceFace& f = surface.faces.data[face];
    const int32_t indices[3] = {f.a, f.b, f.c};
    for (int i = 0; i < 3; ++i)
    {
        if (indices[i] < 0 || indices[i] >= surface.vertices.count)
            return false;
        corners[i] = TransformPoint(surface.vertices.data[indices[i]].position, placement).Xyz();
    }
    return true;
}

/// Twice the area of triangle x, y, z, signed by the unit normal n.
double TwiceArea(const Vector3& n, const Vector3& x, const Vector3& y, const Vector3& z)
{
    return Dot(n, Cross(y - x, z - x));
}

/// How a segment P, Q cuts a fragment (u, v, w): the fragment's corners are taken from corner
/// `rotation` on as (a, b, c), the segment's ends in the order (P, Q) or, when swapped, (Q, P), and the
/// triangles (a, p, q), then (a, b, p) with bit 4, (a, q, c) with 8, (p, b, q) with 16 and (q, b, c)
/// with 32 cover the fragment.
struct CutPattern
{
    int rotation = 0;
    int bits = 0;
    bool swapped = false;
};

/// The pattern for segment P, Q inside the triangle of the corners. Away from the edges the
/// ends are ordered and the triangle rotated so that a lies strictly left and b strictly right of the
/// directed line p -> q: the line then enters through edge ab, before p, and leaves through bc, ca or
/// corner c, after q, and the five triangles are all counter-clockwise. An end on edge ab, bc or ca
/// makes (a, b, p), (q, b, c) or (a, q, c) empty, and those are left out. Of all orders and
/// rotations the one whose a and b are farthest from the line is taken. A segment along an edge
/// instead becomes the fan (a, b, p), (a, p, q), (a, q, c) from the opposite corner a. False for a
/// degenerate triangle or segment.
bool ChooseCut(const Vector3 corners[3], Vector3 p, Vector3 q, CutPattern& pattern)
{
    const Vector3 normal = Cross(corners[1] - corners[0], corners[2] - corners[0]);
    const double twiceArea = Length(normal);
    const double segmentLength = Length(q - p);
    if (!(twiceArea > 0.0) || !(segmentLength > 0.0))
        return false;
    const Vector3 n = normal / twiceArea;
    double longestEdge = 0.0;
    double side[3]; // signed distance of each corner from the line p -> q, left positive (m)
    for (int k = 0; k < 3; ++k)
    {
        longestEdge = std::max(longestEdge, Length(corners[(k + 1) % 3] - corners[k]));
        side[k] = TwiceArea(n, p, q, corners[k]) / segmentLength;
    }

    double clearance = -std::numeric_limits<double>::infinity();
    for (int swapped = 0; swapped < 2; ++swapped)
    {
        const double sign = swapped ? -1.0 : 1.0;
        for (int r = 0; r < 3; ++r)
        {
            const double margin = std::min(sign * side[r], -sign * side[(r + 1) % 3]);
            if (margin > clearance)
            {
                clearance = margin;
                pattern.rotation = r;
                pattern.swapped = swapped != 0;
            }
        }
    }

    const double sliver = SliverFraction * twiceArea;
    if (clearance > AlongEdgeFraction * longestEdge)
    {
        const Vector3& a = corners[pattern.rotation];
        const Vector3& b = corners[(pattern.rotation + 1) % 3];
        const Vector3& c = corners[(pattern.rotation + 2) % 3];
        if (pattern.swapped)
            std::swap(p, q);
        pattern.bits = (TwiceArea(n, a, b, p) > sliver ? 4 : 0) | (TwiceArea(n, a, q, c) > sliver ? 8 : 0) |
                       (TwiceArea(n, p, b, q) > sliver ? 16 : 0) | (TwiceArea(n, q, b, c) > sliver ? 32 : 0);
        return true;
    }

    // Along the edge bc opposite the corner farthest from the line, p taken nearer to b.
    int opposite = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(side[k]) > std::fabs(side[opposite]))
            opposite = k;
    pattern.rotation = opposite;
    const Vector3& a = corners[opposite];
    const Vector3& b = corners[(opposite + 1) % 3];
    const Vector3& c = corners[(opposite + 2) % 3];
    pattern.swapped = Dot(p - b, c - b) > Dot(q - b, c - b);
    if (pattern.swapped)
        std::swap(p, q);
    pattern.bits = (TwiceArea(n, a, b, p) > sliver ? 4 : 0) | (TwiceArea(n, a, q, c) > sliver ? 8 : 0);
    return true;
}

/// Splits fragments of one surface along crossing triangles.
class FragmentCutter
{
public:
    FragmentCutter(const Surface& surface_, double weldDistanceSquared_)
        : surface(surface_), weldDistanceSquared(weldDistanceSquared_)
    {
    }

    /// Appends to pieces the fragment itself, or the triangles into which its crossing with triangle
    /// (corners in the surface's coordinates) cuts it.
    void Cut(const SurfaceFace& fragment, const Vector3 other[3], Array<SurfaceFace>& pieces) const
    {
        const int32_t index[3] = {fragment.a, fragment.b, fragment.c};
        Vector3 corner[3];
        Vector3 start;
        Vector3 end;
        if (!Position(index[0], corner[0]) || !Position(index[1], corner[1]) ||
            !Position(index[2], corner[2]) ||
            !TriangleIntersectionSegment(corner[0], corner[1], corner[2], other[0], other[1], other[2], start,
                                         end))
        {
            pieces.Append(fragment);
            return;
        }
        const int32_t first = WeldPoint(CollisionQuery::Points(), start, weldDistanceSquared);
        const int32_t second = WeldPoint(CollisionQuery::Points(), end, weldDistanceSquared);
        int32_t p = -1 - first;
        int32_t q = -1 - second;
        const auto isCorner = [&](int32_t i) { return i == index[0] || i == index[1] || i == index[2]; };
        CutPattern pattern;
        // A touch in one point, a segment already in place as an edge, or one that cannot be stored
        // leaves the fragment as it is.
        if (first < 0 || second < 0 || first == second || (isCorner(p) && isCorner(q)) ||
            !ChooseCut(corner, CollisionQuery::Points().data[first], CollisionQuery::Points().data[second],
                       pattern))
        {
            pieces.Append(fragment);
            return;
        }
        if (pattern.swapped)
            std::swap(p, q);
        const int32_t a = index[pattern.rotation];
        const int32_t b = index[(pattern.rotation + 1) % 3];
        const int32_t c = index[(pattern.rotation + 2) % 3];
        Emit(a, p, q, pieces);
        if (pattern.bits & 4)
            Emit(a, b, p, pieces);
        if (pattern.bits & 8)
            Emit(a, q, c, pieces);
        if (pattern.bits & 16)
            Emit(p, b, q, pieces);
        if (pattern.bits & 32)
            Emit(q, b, c, pieces);
    }

private:
    /// A vertex of the surface (index >= 0) or a welded point (-1 - i).
    bool Position(int32_t index, Vector3& position) const
    {
        if (index >= 0)
        {
            if (index >= surface.vertices.count)
                return false;
            position = surface.vertices.data[index].position;
            return true;
        }
        const int64_t point = -1 - static_cast<int64_t>(index);
        if (point >= CollisionQuery::Points().count)
            return false;
        position = CollisionQuery::Points().data[point];
        return true;
    }

    static void Emit(int32_t a, int32_t b, int32_t c, Array<SurfaceFace>& pieces)
    {
        if (a == b || b == c || c == a)
            return;
        SurfaceFace face;
        face.a = a;
        face.b = b;
        face.c = c;
        pieces.Append(face);
    }

    const Surface& surface;
    double weldDistanceSquared;
};

/// Sorts the hit pairs by the face of the chosen mesh (then by the partner face), keeping each pair
/// in (A, B) order.
void SortHitPairs(bool byA)
{
    Array<int32_t>& hits = CollisionQuery::Hits();
    std::vector<std::pair<int32_t, int32_t>> pairs; // (chosen face, partner face)
    pairs.reserve(static_cast<size_t>(hits.count / 2));
    for (int32_t i = 0; i + 1 < hits.count; i += 2)
        pairs.emplace_back(byA ? hits.data[i] : hits.data[i + 1], byA ? hits.data[i + 1] : hits.data[i]);
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        hits.data[2 * i] = byA ? pairs[i].first : pairs[i].second;
        hits.data[2 * i + 1] = byA ? pairs[i].second : pairs[i].first;
    }
}

/// Appends the welded points as vertices and the cut fragments, with their point indices made vertex
/// indices, to surface. Texture faces follow the faces where the surface has one per face.
void AppendFragments(Surface& surface)
{
    const Array<Vector3>& points = CollisionQuery::Points();
    const Array<SurfaceFace>& fragments = CollisionQuery::FaceLists()[CutFaceList];
    const int32_t vertexCount = surface.vertices.count;
    const bool textured = surface.texFaces.count == surface.faces.count;
    Must(surface.vertices.Reserve(vertexCount + points.count));
    for (const Vector3& p : points)
        Must(surface.vertices.Append(SurfaceVertex{p, Vector3()}));
    int32_t texCoord = -1; // one shared zero coordinate for the fragments
    for (SurfaceFace face : fragments)
    {
        bool valid = true;
        for (int32_t* index : {&face.a, &face.b, &face.c})
        {
            if (*index < 0)
            {
                const int64_t point = -1 - static_cast<int64_t>(*index);
                valid = valid && point < points.count;
                *index = vertexCount + static_cast<int32_t>(valid ? point : 0);
            }
            else
                valid = valid && *index < vertexCount;
        }
        if (!valid)
            continue;
        Must(surface.faces.Append(face));
        if (!textured)
            continue;
        if (texCoord < 0)
        {
            Must(surface.texCoords.Append(SurfaceTexCoord{}));
            texCoord = surface.texCoords.count - 1;
        }
        Must(surface.texFaces.Append(SurfaceTexFace{texCoord, texCoord, texCoord}));
    }
}

/// The overlap of two boxes; false when they are apart.
bool Clip(const BoundingBox& a, const BoundingBox& b, BoundingBox& overlap)
{
    const Vector3 aMin = a.Min();
    const Vector3 aMax = a.Max();
    const Vector3 bMin = b.Min();
    const Vector3 bMax = b.Max();
    const Vector3 low{std::max(aMin.x, bMin.x), std::max(aMin.y, bMin.y), std::max(aMin.z, bMin.z)};
    const Vector3 high{std::min(aMax.x, bMax.x), std::min(aMax.y, bMax.y), std::min(aMax.z, bMax.z)};
    if (low.x > high.x || low.y > high.y || low.z > high.z)
        return false;
    overlap = BoundingBox((low + high) * 0.5, high - low);
    return true;
}

/// Turns face i round: first two corners swapped, normal negated, the drawn-edge flags of its second
/// and third edges exchanged (they trade places) and the back-facing bit toggled.
void TurnRound(Surface& surface, int32_t i)
{
    SurfaceFace& face = surface.faces.data[i];
    std::swap(face.a, face.b);
    face.normal = -face.normal;
    const int32_t bc = face.flags & SurfaceFace::EdgeBC;
    const int32_t ca = face.flags & SurfaceFace::EdgeCA;
    face.flags = (face.flags & ~(SurfaceFace::EdgeBC | SurfaceFace::EdgeCA)) |
                 (bc ? SurfaceFace::EdgeCA : 0) | (ca ? SurfaceFace::EdgeBC : 0);
    face.flags ^= SurfaceFace::Culled;
    if (i < surface.texFaces.count)
        std::swap(surface.texFaces.data[i].a, surface.texFaces.data[i].b);
}

} // namespace

int32_t ChainIntersectionLoops()
{
    return Guarded(
        L"ChainIntersectionLoops", 0,
        []
        {
            Array<IntersectionSegment>& segments = CollisionQuery::Segments();
            const Array<Vector3>& points = CollisionQuery::Points();
            const double reach = LoopJoinDistance * LoopJoinDistance;
            for (IntersectionSegment& segment : segments)
                segment.loop = -1;

            // Assigned segments are kept in front: the loops so far, then the current chain.
            int32_t loops = 0;
            for (int32_t start = 0; start < segments.count; ++start)
            {
                if (segments.data[start].loop >= 0)
                    continue;
                const int32_t loop = loops++;
                segments.data[start].loop = loop;
                for (int32_t current = start; IsPoint(segments.data[current].second);)
                {
                    const Vector3 end = points.data[segments.data[current].second];
                    int32_t best = -1;
                    double bestDistance = 0.0; // squared (m²)
                    for (int32_t i = current + 1; i < segments.count; ++i)
                    {
                        IntersectionSegment& candidate = segments.data[i];
                        if (candidate.loop >= 0 || !IsPoint(candidate.first) || !IsPoint(candidate.second))
                            continue;
                        const double toFirst = SquaredDistance(points.data[candidate.first], end);
                        const double toSecond = SquaredDistance(points.data[candidate.second], end);
                        const double distance = std::min(toFirst, toSecond);
                        if (distance > reach || (best >= 0 && distance >= bestDistance))
                            continue;
                        // Put in chain order at once, even if a nearer one follows.
                        if (toSecond < toFirst)
                            std::swap(candidate.first, candidate.second);
                        best = i;
                        bestDistance = distance;
                    }
                    if (best < 0)
                        break;
                    ++current;
                    std::swap(segments.data[best], segments.data[current]);
                    segments.data[current].loop = loop;
                }
            }
            return loops;
        });
}

Ptr<Surface> BuildIntersectionSurface()
{
    return Guarded(
        L"BuildIntersectionSurface", Ptr<Surface>(),
        []() -> Ptr<Surface>
        {
            const Array<Vector3>& points = CollisionQuery::Points();
            const Array<IntersectionSegment>& segments = CollisionQuery::Segments();
            if (points.count < 2 || segments.count < 1)
                return nullptr;
            Ptr<Surface> surface = new Surface;
            const auto addVertex = [&](const Vector3& p)
            {
                Must(surface->vertices.Append(SurfaceVertex{p, Vector3()}));
                Must(surface->texCoords.Append(SurfaceTexCoord{p.x, p.y}));
            };
            for (const Vector3& p : points)
                addVertex(p);

            // One fan per run of segments with the same loop number.
            for (int32_t i = 0; i < segments.count;)
            {
                const int32_t loop = segments.data[i].loop;
                if (loop < 0)
                {
                    ++i;
                    continue;
                }
                const int32_t centre = surface->vertices.count;
                Vector3 sum;
                int32_t ends = 0;
                for (; i < segments.count && (segments.data[i].loop == loop || segments.data[i].loop < 0);
                     ++i)
                {
                    const IntersectionSegment& segment = segments.data[i];
                    if (segment.loop < 0 || !IsPoint(segment.first) || !IsPoint(segment.second))
                        continue;
                    SurfaceFace face;
                    face.a = centre;
                    face.b = segment.first;
                    face.c = segment.second;
                    Must(surface->faces.Append(face));
                    Must(surface->texFaces.Append(SurfaceTexFace{centre, segment.first, segment.second}));
                    sum += points.data[segment.first] + points.data[segment.second];
                    ends += 2;
                }
                if (ends > 0)
                    addVertex(sum / static_cast<double>(ends));
            }
            if (surface->faces.count == 0)
                return nullptr;

            const double white[4] = {1.0, 1.0, 1.0, 1.0};
            Must(surface->parts.Append(SurfacePart(0, 0, surface->vertices.count, surface->faces.count,
                                                   L"deformation", 1, 0, white, white)));
            surface->Update(Surface::UpdateAll);
            return surface;
        });
}

int32_t CutFaces(const CollisionQuery& query, bool ofA)
{
    return Guarded(L"CutFaces", 0,
                   [&]
                   {
                       Array<SurfaceFace>& fragments = CollisionQuery::FaceLists()[CutFaceList];
                       Array<SurfaceFace>& current = CollisionQuery::FaceLists()[(CutFaceList + 1) % 3];
                       Array<SurfaceFace>& next = CollisionQuery::FaceLists()[(CutFaceList + 2) % 3];
                       CollisionQuery::Points().Resize(0, false);
                       fragments.Resize(0, false);
                       const MeshBase* chosen = ofA ? query.meshA : query.meshB;
                       const MeshBase* other = ofA ? query.meshB : query.meshA;
                       const Array<int32_t>& hits = CollisionQuery::Hits();
                       if (!chosen || !other || !chosen->surface || !other->surface || hits.count < 2)
                           return 0;
                       SortHitPairs(ofA);

                       const Surface& surface = *chosen->surface;
                       const Surface& partner = *other->surface;
                       const Matrix4 toChosen =
                           other->GetTransform(UnsetValue) * RecentInverse(chosen->GetTransform(UnsetValue));
                       const FragmentCutter cutter(surface, query.tolerance * query.tolerance);
                       const int32_t pairCount = hits.count / 2;
                       const int32_t own = ofA ? 0 : 1;
                       for (int32_t pair = 0; pair < pairCount;)
                       {
                           const int32_t face = hits.data[2 * pair + own];
                           int32_t last = pair;
                           while (last < pairCount && hits.data[2 * last + own] == face)
                               ++last;
                           if (face >= 0 && face < surface.faces.count)
                           {
                               current.Resize(0, false);
                               SurfaceFace whole = surface.faces.data[face];
                               whole.mark = 0;
                               current.Append(whole);
                               for (int32_t j = pair; j < last; ++j)
                               {
                                   Vector3 crossing[3];
                                   if (!FaceCorners(partner, hits.data[2 * j + 1 - own], toChosen, crossing))
                                       continue;
                                   next.Resize(0, false);
                                   for (const SurfaceFace& fragment : current)
                                       cutter.Cut(fragment, crossing, next);
                                   std::swap(current, next);
                               }
                               for (const SurfaceFace& fragment : current)
                                   fragments.Append(fragment);
                           }
                           pair = last;
                       }
                       return fragments.count;
                   });
}

int32_t MarkInsideFaces(const CollisionQuery& query, bool ofA, bool flip, const Vector3* direction)
{
    return Guarded(
        L"MarkInsideFaces", 0,
        [&]
        {
            const MeshBase* chosen = ofA ? query.meshA : query.meshB;
            const MeshBase* other = ofA ? query.meshB : query.meshA;
            if (!chosen || !other || !chosen->surface || !other->surface || !chosen->tree || !other->tree)
                return 0;
            Surface& surface = *chosen->surface;
            AppendFragments(surface);

            const Matrix4 chosenPlacement = chosen->GetTransform(UnsetValue);
            const Matrix4 otherPlacement = other->GetTransform(UnsetValue);
            const Matrix4 toOther = chosenPlacement * RecentInverse(otherPlacement);
            const Matrix4 toChosen = otherPlacement * RecentInverse(chosenPlacement);
            int32_t marked = 0;
            BoundingBox overlap;
            if (Clip(chosen->tree->box, BoundingBox(other->tree->box, toChosen), overlap))
            {
                // Welded points may stand off the faces they were cut from by rounding; a
                // margin of the welding distance keeps flat overlaps from losing them.
                overlap.size += Vector3(2.0, 2.0, 2.0) * query.tolerance;
                for (int32_t i = 0; i < surface.faces.count; ++i)
                {
                    Vector3 corner[3];
                    if (surface.faces.data[i].mark < 0 || !FaceCorners(surface, i, Matrix4(), corner) ||
                        !TriangleOverlapsBox(corner[0], corner[1], corner[2], overlap))
                        continue;
                    const Vector3 centroid = (corner[0] + corner[1] + corner[2]) / 3.0;
                    const bool inside = direction
                                            ? RayCastMesh(TransformPoint(centroid, chosenPlacement).Xyz(),
                                                          *direction, other, false) >= 0.0
                                            : CountRayCrossings(TransformPoint(centroid, toOther).Xyz(),
                                                                other->tree.get(), other->surface.get()) %
                                                      2 ==
                                                  1;
                    if (!inside)
                        continue;
                    surface.faces.data[i].mark = 1;
                    ++marked;
                    if (flip)
                        TurnRound(surface, i);
                }
            }
            surface.Update(Surface::UpdateAll);
            return marked;
        });
}

int32_t WeldPoint(Array<Vector3>& points, const Vector3& p, double weldDistanceSquared)
{
    for (int32_t i = 0; i < points.count; ++i)
        if (SquaredDistance(points.data[i], p) <= weldDistanceSquared)
            return i;
    return points.Append(p) ? points.count - 1 : -1;
}
