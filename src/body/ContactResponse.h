#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix3.h"
#include "foundation/Vector3.h"

#include <cstdint>

class Body;
class CollisionQuery;
class MeshBase;
struct JointRecord;

/// Turning detected crossings into motion: contact records for the world's constraint pass, and the
/// one impulse of a collision between two crash bodies.
///
/// A contact record is a JointRecord of kind Contact with bodyA (the body that moves into the
/// contact), bodyB (the other body, none for the ground plane), the world point, the unit normal from
/// B (or the ground) towards A, the depth of the overlap along the normal, friction and restitution.
/// Every crossing gets a record, whether the bodies approach there or not: the rows keep resting
/// bodies in touch and push only as far as the overlap asks. Records from index `first` of the list
/// on are the ones of the current step: a new contact closer than DuplicateDistance to one of them with
/// nearly the same normal is merged into it (the deeper of the two stays). Any failure inside the
/// contact generators ends them quietly; the records appended until then stay. A list that cannot
/// grow drops the record.
///
/// With holdBodies false the records are appended without their bodies (bodyA and bodyB stay null):
/// a worker thread may not count references on bodies that other threads see, so the caller sets
/// them on its own thread.

/// Contacts closer than this (m) with normals closer than DuplicateNormalDot are one contact.
inline constexpr double DuplicateDistance = 0.1;
inline constexpr double DuplicateNormalDot = 0.99;

/// For a plane query (CollisionQuery with three plane points and body's mesh) that has been Run:
/// one record per hit face crossing the plane, at the middle of the crossing, with the plane's normal
/// (p1 − p0) × (p2 − p0), normalised, and the depth of the face's lowest corner below the plane.
void AddGroundContacts(const CollisionQuery& query, Body* body, Array<JointRecord>& list, int32_t first,
                       double restitution, double friction, bool holdBodies = true);

/// For a two-mesh query (meshes of bodyA and bodyB) that has been Run: one record per crossing pair of
/// faces, at the middle of the crossing. A face can give the normal when the other triangle reaches
/// through it less far than it stands out in front of it (a crossing where neither face does only
/// grazes along an edge and gets no record). A face that another face of its own mesh covers back to
/// back at the crossing (same plane, facing the other way) lies inside that body, where two of its
/// solids meet, and gives no normal either. Against a Fixed B only B's face normal counts, against a
/// Fixed A only A's (reversed); between movable bodies, when both faces can, the one along which they
/// approach faster. The depth is how far the other triangle reaches through the chosen face. Either
/// body may be null (it then does not move).
void AddPairContacts(const CollisionQuery& query, Body* bodyA, Body* bodyB, Array<JointRecord>& list,
                     int32_t first, double restitution, double friction, bool holdBodies = true);

/// What AddPairContacts finds of one crossing pair before it merges it into the list.
struct PairContact
{
    Vector3 point;      ///< middle of the crossing (m)
    Vector3 normal;     ///< unit, from B towards A
    double depth = 0.0; ///< how far the other triangle reaches through the chosen face (m)
    bool found = false; ///< the pair gives a contact
};

/// AddPairContacts in two parts, for callers that spread the first over threads. FindPairContacts
/// finds the contacts of the crossing pairs from ... to − 1 (pair i: faces hits[2i] of meshA and
/// hits[2i + 1] of meshB, the whole list of the query) at the meshes' current transforms into
/// out[i − from]; it only reads the meshes and bodies, so any thread may run it. It returns how many
/// pairs it finished (fewer when something failed). MergePairContacts then merges count of them, in
/// order, into list as AddPairContacts does: Find over every pair and Merge give AddPairContacts'
/// list.
int32_t FindPairContacts(const MeshBase* meshA, const MeshBase* meshB, const Body* bodyA, const Body* bodyB,
                         const Array<int32_t>& hits, int32_t from, int32_t to, PairContact* out);
void MergePairContacts(const PairContact* contacts, int32_t count, Body* bodyA, Body* bodyB,
                       Array<JointRecord>& list, int32_t first, double restitution, double friction,
                       bool holdBodies = true);

/// The impulse (N s) that bodyA receives at point in a collision with bodyB (which receives its
/// opposite), with restitution and friction; bodyB may be null (an immovable partner). normal may be
/// zero: the direction that stops the relative motion is used. stickImpulse (may be null) receives
/// the impulse that stops all relative motion at the point, times (1 + restitution). Zero for bodies
/// without positive mass and for separating or tangential motion.
Vector3 CollisionImpulse(const Body* bodyA, const Body* bodyB, const Vector3& point, const Vector3& normal,
                         double restitution, double friction, Vector3* stickImpulse);

/// Unit direction of impulse j limited to the friction cone of half-angle atan(friction) around
/// normal; c is the relative velocity, used when j lies outside the cone.
Vector3 FrictionDirection(const Vector3& j, const Vector3& c, const Vector3& normal, double friction);

/// The collision matrix K: impulse J on A (and −J on B) changes the velocity of A's point relative to
/// B's point by K·J. K = (1/m_A + 1/m_B)·E − [r_A]× Iw_A⁻¹ [r_A]× − [r_B]× Iw_B⁻¹ [r_B]×, r from each
/// centre of mass to point (m). bodyB may be null; a body without positive mass adds nothing.
Matrix3 CollisionMatrix(const Body& bodyA, const Body* bodyB, const Vector3& point);
