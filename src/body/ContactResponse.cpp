#include "body/ContactResponse.h"

#include "body/Body.h"
#include "body/CollisionQuery.h"
#include "body/Primitives.h"
#include "multibody/JointRecord.h"

#include <algorithm>
#include <cmath>

namespace
{

/// Corners of face in world coordinates; false for a face or vertex index out of range.
bool WorldCorners(const Surface& surface, int32_t face, const Matrix4& placement, Vector3 corners[3])
{
    if (face < 0 || face >= surface.faces.count)
        return false;
    const SurfaceFace& f = surface.faces[face];
    const int32_t indices[3] = {f.a, f.b, f.c};
    for (int32_t i = 0; i < 3; ++i)
    {
        if (indices[i] < 0 || indices[i] >= surface.vertices.count)
            return false;
        corners[i] = TransformPoint(surface.vertices[indices[i]].position, placement).Xyz();
    }
    return true;
}

/// A record of this step at the same place with nearly the same normal stands for the new crossing
/// too; it moves to the new crossing when that lies deeper, so that the one contact of a small body
/// pushes where the body has sunk in furthest. True when there was one.
bool MergeDuplicate(Array<JointRecord>& list, int32_t first, const Vector3& point, const Vector3& normal,
                    double depth)
{
    const double distance2 = DuplicateDistance * DuplicateDistance;
    for (int32_t i = first < 0 ? 0 : first; i < list.count; ++i)
    {
        JointRecord& record = list[i];
        const Vector3 offset = record.point - point;
        if (Dot(offset, offset) < distance2 && Dot(normal, record.normal) > DuplicateNormalDot)
        {
            if (depth > record.depth)
            {
                record.point = point;
                record.depth = depth;
            }
            return true;
        }
    }
    return false;
}

/// Another face of the same surface lies back to back with face (world corners) over point: in its
/// plane, facing the other way, and covering the point. The two then lie inside the body, where two
/// of its solids meet face to face (the walls between neighbouring slabs of a ground), and are not its
/// surface there. A face covering the point is crossed by whatever crosses face there, so the
/// candidates are the faces that the same face of the other mesh crosses: in the hit pairs, faces of
/// this surface stand at index side (0 for mesh A, 1 for mesh B) and the other mesh's face at the other.
bool BackToBack(const Array<int32_t>& hits, const Surface& surface, const Matrix4& placement, int32_t face,
                const Vector3 corners[3], int32_t partner, int32_t side, const Vector3& point)
{
    const Vector3 normal = Normalize(Cross(corners[1] - corners[0], corners[2] - corners[0]));
    for (int32_t i = 0; i + 1 < hits.count; i += 2)
    {
        const int32_t other = hits[i + side];
        if (other == face || hits[i + 1 - side] != partner)
            continue;
        Vector3 g[3];
        if (!WorldCorners(surface, other, placement, g))
            continue;
        bool inPlane = true;
        for (const Vector3& corner : g)
            inPlane = inPlane && std::fabs(Dot(normal, corner - corners[0])) <= PlaneDistanceEpsilon;
        const Vector3 otherNormal = Cross(g[1] - g[0], g[2] - g[0]);
        if (!inPlane || !(Dot(otherNormal, normal) < 0.0))
            continue;
        // Over the point: on the inner side of every edge of the other face (which turns the other way
        // round normal), to within the tolerance.
        bool covers = true;
        for (int32_t k = 0; k < 3 && covers; ++k)
        {
            const Vector3 edge = g[(k + 1) % 3] - g[k];
            const double length = std::sqrt(Dot(edge, edge));
            covers = Dot(Cross(edge, point - g[k]), normal) <= PlaneDistanceEpsilon * length;
        }
        if (covers)
            return true;
    }
    return false;
}

/// How far (m) a triangle reaches behind and in front of the plane through origin with the given
/// outward normal.
struct Reach
{
    double behind = 0.0;
    double front = 0.0;
};

Reach ReachOf(const Vector3 corners[3], const Vector3& origin, const Vector3& outward)
{
    Reach reach;
    for (int32_t i = 0; i < 3; ++i)
    {
        const double d = Dot(outward, corners[i] - origin);
        reach.behind = std::max(reach.behind, -d);
        reach.front = std::max(reach.front, d);
    }
    return reach;
}

void AppendContact(Array<JointRecord>& list, Body* bodyA, Body* bodyB, const Vector3& point,
                   const Vector3& normal, double depth, double restitution, double friction, bool holdBodies)
{
    JointRecord record(JointKind::Contact);
    if (holdBodies)
    {
        record.bodyA = bodyA;
        record.bodyB = bodyB;
    }
    record.point = point;
    record.normal = normal;
    record.depth = depth;
    record.friction = friction;
    record.restitution = restitution;
    list.Append(record);
}

Vector3 VelocityAt(const Body* body, const Vector3& p)
{
    return body ? body->PointVelocity(p) : Vector3();
}

bool IsFixed(const Body* body)
{
    return body && body->Is(BodyFlags::Fixed);
}

/// −[r]× M [r]×: the velocity change at arm r that the angular part of an impulse causes.
Matrix3 ArmTerm(const Matrix3& inverseInertia, const Vector3& r)
{
    const Matrix3 cross = CrossMatrix(r);
    return cross * inverseInertia * CrossMatrix(r, true);
}

} // namespace

void AddGroundContacts(const CollisionQuery& query, Body* body, Array<JointRecord>& list, int32_t first,
                       double restitution, double friction, bool holdBodies)
{
    try
    {
        const MeshBase* mesh = query.meshA;
        if (!body || !mesh || !mesh->surface || CollisionQuery::Hits().count == 0)
            return;
        const Surface& surface = *mesh->surface;
        const Matrix4 placement = mesh->GetTransform(UnsetValue);
        const Vector3* plane = query.plane;
        const Vector3 n = Normalize(Cross(plane[1] - plane[0], plane[2] - plane[0]));
        for (int32_t i = 0; i < CollisionQuery::Hits().count; ++i)
        {
            Vector3 corners[3];
            if (!WorldCorners(surface, CollisionQuery::Hits()[i], placement, corners))
                continue;
            Vector3 start;
            Vector3 end;
            if (!TrianglePlaneSegment(plane[0], plane[1], plane[2], corners[0], corners[1], corners[2], start,
                                      end))
                continue;
            // Resting and leaving points stay in touch too: their rows hold without pushing.
            const Vector3 c = (start + end) * 0.5;
            const double depth = ReachOf(corners, plane[0], n).behind;
            if (MergeDuplicate(list, first, c, n, depth))
                continue;
            AppendContact(list, body, nullptr, c, n, depth, restitution, friction, holdBodies);
        }
    }
    catch (...)
    {
        // The records appended so far stay; the step goes on without the rest.
    }
}

namespace
{

/// The two meshes of a pair query at their current transforms.
struct PairPlacements
{
    const Surface& surfaceA;
    const Surface& surfaceB;
    Matrix4 placementA;
    Matrix4 placementB;
};

/// The contact of crossing pair i (faces hits[2i] of A and hits[2i + 1] of B); false when the pair
/// gives none.
bool ContactOfPair(const PairPlacements& pair, const Body* bodyA, const Body* bodyB,
                   const Array<int32_t>& hits, int32_t i, PairContact& contact)
{
    const Surface& surfaceA = pair.surfaceA;
    const Surface& surfaceB = pair.surfaceB;
    const Matrix4& placementA = pair.placementA;
    const Matrix4& placementB = pair.placementB;
    const int32_t faceA = hits[2 * i];
    const int32_t faceB = hits[2 * i + 1];
    Vector3 a[3];
    Vector3 b[3];
    if (!WorldCorners(surfaceA, faceA, placementA, a) || !WorldCorners(surfaceB, faceB, placementB, b))
        return false;
    Vector3 start;
    Vector3 end;
    if (!TriangleIntersectionSegment(a[0], a[1], a[2], b[0], b[1], b[2], start, end))
        return false;
    // Both candidates point from B towards A.
    const Vector3 nA = -Normalize(TransformDirection(surfaceA.faces[faceA].normal, placementA));
    const Vector3 nB = Normalize(TransformDirection(surfaceB.faces[faceB].normal, placementB));
    const Vector3 c = (start + end) * 0.5;
    const Vector3 v = VelocityAt(bodyA, c) - VelocityAt(bodyB, c);
    // A face is the touching surface when the other triangle reaches through it less far than it
    // stands out in front of it. Where two faces only graze along an edge (the slivers along the
    // edges of stacked boxes, a box overhanging a ledge) the other triangle lies wholly or
    // mostly behind the face, and pushing along that face's normal would shove the bodies
    // sideways. Against a fixed body only its own face counts. A face lying back to back with
    // another face of its own mesh is no surface at all: a body resting across such a seam of
    // the ground sinks a little into both walls, and either wall's sideways normal would push
    // it along the ground at the full correction speed until it had cleared the seam.
    const Reach reachA = ReachOf(b, a[0], -nA);
    const Reach reachB = ReachOf(a, b[0], nB);
    const bool touchA = !IsFixed(bodyB) && reachA.behind <= reachA.front &&
                        !BackToBack(hits, surfaceA, placementA, faceA, a, faceB, 0, c);
    const bool touchB = !IsFixed(bodyA) && reachB.behind <= reachB.front &&
                        !BackToBack(hits, surfaceB, placementB, faceB, b, faceA, 1, c);
    if (!touchA && !touchB)
        return false;
    // Both touching: the normal along which the bodies approach faster.
    const bool alongB = touchA && touchB ? Dot(nB, v) < Dot(nA, v) : touchB;
    contact.point = c;
    contact.normal = alongB ? nB : nA;
    contact.depth = alongB ? reachB.behind : reachA.behind;
    return true;
}

/// Merges a found contact into list, or appends it.
void TakeContact(const PairContact& contact, Body* bodyA, Body* bodyB, Array<JointRecord>& list,
                 int32_t first, double restitution, double friction, bool holdBodies)
{
    if (MergeDuplicate(list, first, contact.point, contact.normal, contact.depth))
        return;
    AppendContact(list, bodyA, bodyB, contact.point, contact.normal, contact.depth, restitution, friction,
                  holdBodies);
}

bool PairReady(const MeshBase* meshA, const MeshBase* meshB)
{
    return meshA && meshB && meshA->surface && meshB->surface;
}

} // namespace

void AddPairContacts(const CollisionQuery& query, Body* bodyA, Body* bodyB, Array<JointRecord>& list,
                     int32_t first, double restitution, double friction, bool holdBodies)
{
    try
    {
        const MeshBase* meshA = query.meshA;
        const MeshBase* meshB = query.meshB;
        const Array<int32_t>& hits = CollisionQuery::Hits();
        if (!PairReady(meshA, meshB) || hits.count < 2)
            return;
        const PairPlacements pair{*meshA->surface, *meshB->surface, meshA->GetTransform(UnsetValue),
                                  meshB->GetTransform(UnsetValue)};
        for (int32_t i = 0; 2 * i + 1 < hits.count; ++i)
        {
            PairContact contact;
            if (ContactOfPair(pair, bodyA, bodyB, hits, i, contact))
                TakeContact(contact, bodyA, bodyB, list, first, restitution, friction, holdBodies);
        }
    }
    catch (...)
    {
        // As for the ground: what was found so far stays.
    }
}

int32_t FindPairContacts(const MeshBase* meshA, const MeshBase* meshB, const Body* bodyA, const Body* bodyB,
                         const Array<int32_t>& hits, int32_t from, int32_t to, PairContact* out)
{
    int32_t i = from;
    try
    {
        if (!PairReady(meshA, meshB))
            return 0;
        const PairPlacements pair{*meshA->surface, *meshB->surface, meshA->GetTransform(UnsetValue),
                                  meshB->GetTransform(UnsetValue)};
        for (; i < to && 2 * i + 1 < hits.count; ++i)
        {
            PairContact& contact = out[i - from];
            contact.found = ContactOfPair(pair, bodyA, bodyB, hits, i, contact);
        }
    }
    catch (...)
    {
        // The pairs before the failing one stay.
    }
    return i - from;
}

void MergePairContacts(const PairContact* contacts, int32_t count, Body* bodyA, Body* bodyB,
                       Array<JointRecord>& list, int32_t first, double restitution, double friction,
                       bool holdBodies)
{
    try
    {
        for (int32_t i = 0; i < count; ++i)
        {
            if (contacts[i].found)
                TakeContact(contacts[i], bodyA, bodyB, list, first, restitution, friction, holdBodies);
        }
    }
    catch (...)
    {
        // What was merged so far stays.
    }
}

Matrix3 CollisionMatrix(const Body& bodyA, const Body* bodyB, const Vector3& point)
{
    Matrix3 k = Matrix3::Zero();
    double inverseMasses = 0.0;
    const Body* bodies[2] = {&bodyA, bodyB};
    for (const Body* body : bodies)
    {
        if (!body || !(body->mass.mass > 0.0))
            continue;
        inverseMasses += 1.0 / body->mass.mass;
        k = k + ArmTerm(body->worldInverseInertia, point - body->position);
    }
    return k + Matrix3::Diagonal(inverseMasses, inverseMasses, inverseMasses);
}

Vector3 CollisionImpulse(const Body* bodyA, const Body* bodyB, const Vector3& point, const Vector3& normal,
                         double restitution, double friction, Vector3* stickImpulse)
{
    if (stickImpulse)
        *stickImpulse = Vector3();
    if (!bodyA || !(bodyA->mass.mass > 0.0) || (bodyB && !(bodyB->mass.mass > 0.0)))
        return {};
    const Vector3 u = VelocityAt(bodyB, point) - bodyA->PointVelocity(point);
    if (!(Dot(u, u) > 0.0))
        return {};

    const Matrix3 k = CollisionMatrix(*bodyA, bodyB, point);
    Matrix3 inverse;
    if (!Inverse3(k, &inverse))
        return {};
    const Vector3 j0 = inverse * u;
    const Vector3 stick = j0 * (1.0 + restitution);
    if (stickImpulse)
        *stickImpulse = stick;

    const Vector3 jHat = Normalize(j0);
    Vector3 n = Dot(normal, normal) != 0.0 ? normal : jHat;
    if (Dot(n, Normalize(bodyA->position - point)) < 0.0)
        n = -n;
    const Vector3 d = FrictionDirection(jHat, u, n, friction);
    if (!(Dot(n, d) > 0.0))
        return {};
    const double magnitude = (1.0 + restitution) * Dot(n, u) / Dot(n, k * d);
    Vector3 impulse = d * magnitude;
    // Never more than stops the bodies at the point (with restitution).
    const double limit2 = Dot(stick, stick);
    const double length2 = Dot(impulse, impulse);
    if (length2 > limit2)
        impulse = impulse * std::sqrt(limit2 / length2);
    return impulse;
}

Vector3 FrictionDirection(const Vector3& j, const Vector3& c, const Vector3& normal, double friction)
{
    const Vector3 n = Normalize(normal);
    const Vector3 t = Cross(n, Normalize(Cross(j, n)));
    Vector3 velocity = c;
    if (Dot(j, velocity) < 0.0)
        velocity = n * (2.0 * Dot(n, velocity)) - velocity;
    double jt = Dot(t, j);
    double jn = Dot(n, j);
    const double ct = Dot(t, velocity);
    const double cn = Dot(n, velocity);
    if (jn == 0.0 || std::fabs(jt / jn) > friction)
    {
        if (cn == 0.0 || std::fabs(ct / cn) > friction)
        {
            jn = cn;
            jt = ct;
        }
        // On the cone: the tangential part as large as friction allows, on its own side.
        jt = (jt * jn >= 0.0 ? 1.0 : -1.0) * friction * jn;
    }
    return Normalize(t * jt + n * jn);
}
