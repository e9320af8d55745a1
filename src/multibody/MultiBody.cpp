/*
 * Builds and runs an articulated figure: superellipsoid bodies tied together by joints, with an
 * optional skinned surface drawn over them. SetDefinition reads a text file block by block and
 * feeds AddBody and AddJoint, then turns the parts by their composed rotations and shifts them so
 * that the joint anchors meet. The parts and joints arrays are the shared state: a jointed part's
 * rotation is relative to its parent, while its position is in the figure's own frame. Joints name
 * parts by index, so a part has to be added before a joint refers to it. During a run Reset writes
 * the parts' starting states from these arrays, CloseJointGaps pulls drifted anchors together, and
 * AddConstraints passes the joints on as constraint records.
 */
#include "multibody/MultiBody.h"

#include "assets/ASE.h"
#include "assets/KBQ.h"
#include "assets/Parser.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/OrientedBox.h"
#include "geometry/SkinnedSurface.h"
#include "renderer/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{

/// Segments and rings of a part's generated surface, and its box tree: nodes of at most 0.1 m are not
/// split, leaves hold up to 5 faces.
constexpr int32_t PartSegments = 16;
constexpr int32_t PartRings = 10;
constexpr double PartTreeMinSize = 0.1;
constexpr int32_t PartTreeLeafSize = 5;

/// Lower case of A-Z only, so that the extension test does not depend on the locale.
std::wstring LowerAscii(const wchar_t* text)
{
    std::wstring lowered(text);
    for (wchar_t& c : lowered)
    {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lowered;
}

} // namespace

MultiBody::MultiBody(Simulation* world_) : Body(world_) {}

// Clear has to run first: it reads parts and noContactPairs to withdraw the figure from the world,
// and the lines after it would have emptied both.
MultiBody::~MultiBody()
{
    Clear();
    skin = nullptr;
    noContactPairs.Resize(0, true);
    joints.Resize(0, true);
    parts.Resize(0, true);
}

// Withdraws the figure's bodies and pairs from the world, then empties the figure. Each part entry
// still holds its counted reference while RemoveBody runs, so the pointer passed stays valid
// during the call even if the world drops its own reference.
void MultiBody::Clear()
{
    Guarded(L"MultiBody::Clear",
            [&]
            {
                for (PartEntry& part : parts)
                {
                    if (!part.body)
                        continue;
                    // The body may outlive the figure in other lists; it must not point back at it.
                    part.body->owner = nullptr;
                    if (world)
                        world->RemoveBody(part.body.get());
                }
                // The world is given the figure's own list to know which pairs to drop, so this
                // has to come before the list is emptied.
                if (world)
                    world->RemoveNoContactPairs(noContactPairs);
                noContactPairs.Resize(0, false);
                joints.Resize(0, false);
                parts.Resize(0, false);
                skin = nullptr;
            });
}

// Adds one part with half sizes size[0..2] (m), exponent size[3] and Euler angles in radians. The
// new part's index is the count before the call, which is the number joints use for it. The
// returned pointer is borrowed: the part entry holds the reference. Null means that nothing was
// added to the figure or the world.
Body* MultiBody::AddBody(double partMass, const double size[4], const Vector3& partPosition,
                         const Vector3& partRotation)
{
    return Guarded(
        L"MultiBody::AddBody", nullptr,
        [&]() -> Body*
        {
            if (!size)
                return nullptr;
            if (parts.count >= MaxParts)
            {
                LogPrintf(L"MultiBody::AddBody: part refused, the figure already has %d parts", parts.count);
                return nullptr;
            }
            const double a = size[0], b = size[1], c = size[2], p = size[3];
            // A half size of 0 is accepted, but the exponent and the mass must be above 0.
            const bool shapeOk = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && a >= 0.0 &&
                                 b >= 0.0 && c >= 0.0 && std::isfinite(p) && p > 0.0;
            if (!(std::isfinite(partMass) && partMass > 0.0) || !shapeOk || !IsFinite(partPosition) ||
                !IsFinite(partRotation))
            {
                LogPrintf(L"MultiBody::AddBody: part refused (mass %g kg, size %g %g %g m, exponent %g)",
                          partMass, a, b, c, p);
                return nullptr;
            }

            // The Ptr owns the body from here on, so the early returns below release it without
            // further work.
            Ptr<Body> body = new Body(world);
            body->owner = this;
            body->id = world ? world->NextFreeId() : -1;
            body->flags |= BodyFlags::Hidden;
            const Ptr<Surface> shape = CreateEllipsoidSurface(a, b, c, p, PartSegments, PartRings, false);
            body->SetSurface(shape.get(), PartTreeMinSize, PartTreeLeafSize);
            body->SetSuperellipsoid(partMass, a, b, c, p);
            const Matrix3& inertia = body->mass.inertia;
            // Finite sizes can still give an infinite inertia, because it grows with the square of
            // the size: 1e200 squared is 1e400, beyond the largest double (about 1.8e308). The
            // test therefore looks at the result and not at the input.
            if (!std::isfinite(inertia.m[0][0]) || !std::isfinite(inertia.m[1][1]) ||
                !std::isfinite(inertia.m[2][2]))
            {
                LogPrintf(L"MultiBody::AddBody: part refused, its inertia is not finite (size %g %g %g m)", a,
                          b, c);
                return nullptr;
            }

            const Quaternion q = QuatFromEuler(partRotation.x, partRotation.y, partRotation.z);
            body->orientation = q;
            body->position = partPosition;
            // The orientation was written directly, so the rotation derived from it is stale until
            // this call. Joints added later read that rotation to express their anchors in the
            // part's frame.
            body->UpdateDerived();

            PartEntry entry;
            entry.body = body;
            entry.rotation = q;
            entry.position = partPosition;
            // Inverse of the pose the part is added in. Draw multiplies it with the current
            // placement, so a part still in this pose gives its bone the identity. SetDefinition
            // later turns and moves the parts without renewing it, which keeps the pose of the
            // body blocks as the reference for the skin.
            entry.inverseBind = Inverse(body->GetTransform(UnsetValue));
            std::copy(size, size + 4, entry.size);
            // The part is a root until AddJoint names it as the second end of a joint with two
            // bodies.
            entry.parent = -1;
            if (!parts.Append(entry))
                return nullptr;
            // Registered last, so that a failed append leaves no body in the world that the figure
            // does not know about and could not withdraw in Clear.
            if (world)
                world->AddBody(body.get());
            return body.get();
        });
}

// Ties part first to part second at a world point. An index outside the parts, such as -1, leaves
// that end missing, which stands for the world; with both ends missing the joint is refused. The
// result points into the joints array, so finish setting it up before adding another joint:
// growing the array may move its elements.
JointEntry* MultiBody::AddJoint(int32_t kind, int32_t first, int32_t second, const Vector3& anchor,
                                bool noContact)
{
    return Guarded(L"MultiBody::AddJoint", nullptr,
                   [&]() -> JointEntry*
                   {
                       JointEntry entry;
                       entry.kind = static_cast<JointKind>(kind);
                       const bool hasA = first >= 0 && first < parts.count;
                       const bool hasB = second >= 0 && second < parts.count;
                       if (hasA)
                           entry.bodyA = parts[first].body;
                       if (hasB)
                           entry.bodyB = parts[second].body;
                       if (!entry.bodyA && !entry.bodyB)
                           return nullptr;
                       if (!IsFinite(anchor))
                       {
                           LogPrintf(L"MultiBody::AddJoint: joint refused, its anchor is not finite");
                           return nullptr;
                       }
                       if (joints.count >= MaxJoints)
                       {
                           LogPrintf(L"MultiBody::AddJoint: joint refused, the figure already has %d joints",
                                     joints.count);
                           return nullptr;
                       }
                       // Reads the live frames of both bodies, so the bodies must already be set
                       // in the entry and stand in the pose in which the anchor point is meant.
                       entry.SetAnchors(anchor);
                       if (!joints.Append(entry))
                           return nullptr;
                       if (entry.bodyA && entry.bodyB)
                       {
                           // This link is what GetPartRotation climbs. A part has one parent: when
                           // it is the second end of several two-body joints, the last one added
                           // decides. A joint to the world sets no parent.
                           parts[second].parent = first;
                           if (noContact)
                           {
                               const BodyPair pair{entry.bodyA.get(), entry.bodyB.get()};
                               // The pair goes into the figure's list before the world hears of
                               // it, because Clear withdraws pairs by that list; a pair that could
                               // not be stored is not registered.
                               if (noContactPairs.Append(pair) && world)
                                   world->AddNoContactPair(pair);
                           }
                       }
                       return &joints[joints.count - 1];
                   });
}

int32_t MultiBody::PartOf(const Body* body) const
{
    for (int32_t i = 0; i < parts.count; ++i)
    {
        if (parts[i].body.get() == body)
            return i;
    }
    return -1;
}

// Moves the second body of a joint so that the anchors meet, and carries along what hangs below
// it. Bodies are shifted, not turned. With joints 0 (A to B), 1 (B to C) and 2 (B to D), a call
// for joint 0 places B, C and D in that order; with stop 1, C and whatever hangs from it through
// joint 1 stay behind.
void MultiBody::UpdatePosition(int32_t joint, int32_t stop)
{
    Guarded(L"MultiBody::UpdatePosition",
            [&]
            {
                if (joint < 0 || joint >= joints.count || !joints[joint].bodyB)
                    return;
                // A negative stop becomes the starting joint, which is marked as taken anyway, so
                // it cuts nothing off.
                const int32_t s = stop >= 0 ? stop : joint;

                // Who hangs below whom, and which part each body is, for this walk.
                std::unordered_map<const Body*, std::vector<int32_t>> jointsByFirst;
                for (int32_t k = 0; k < joints.count; ++k)
                {
                    if (joints[k].bodyA)
                        jointsByFirst[joints[k].bodyA.get()].push_back(k);
                }
                std::unordered_map<const Body*, int32_t> partIndex;
                // Counting down lets the lowest index win if one body stands in several parts,
                // which agrees with the first match PartOf returns.
                for (int32_t i = parts.count - 1; i >= 0; --i)
                {
                    if (parts[i].body)
                        partIndex[parts[i].body.get()] = i;
                }

                // Depth first in joint order, as a recursion over the joints hanging below each moved
                // body would go; but each joint is taken once and each body placed once, so a cycle of
                // joints ends the walk instead of running around it, and the joint's first body is the
                // fixed reference of the whole walk.
                std::vector<uint8_t> taken(static_cast<size_t>(joints.count), 0);
                std::unordered_set<const Body*> placed;
                if (joints[joint].bodyA)
                    placed.insert(joints[joint].bodyA.get());
                taken[static_cast<size_t>(joint)] = 1;
                // Marking the stop joint as taken keeps it from being pushed, and so cuts off its
                // branch. An index past the last joint cuts nothing.
                if (s < joints.count)
                    taken[static_cast<size_t>(s)] = 1;
                std::vector<int32_t> pending{joint};
                while (!pending.empty())
                {
                    const JointEntry& entry = joints[pending.back()];
                    pending.pop_back();
                    Body* b = entry.bodyB.get();
                    // insert reports false for a body that was placed before. The joint that
                    // closes a loop ends here, and whatever gap it has remains.
                    if (!b || !placed.insert(b).second)
                        continue;
                    const Body* a = entry.bodyA.get();
                    // The anchor of a missing first body is already a world point. Solving
                    // position + rotation * anchorB = meeting for the position gives the next
                    // line: with the meeting point at height 1.0 m and the rotated anchorB 0.2 m
                    // above the body's origin, the body goes to height 0.8 m. Both rotations must
                    // be current, so a changed orientation needs UpdateDerived before this walk.
                    const Vector3 meeting = a ? a->position + a->rotation * entry.anchorA : entry.anchorA;
                    b->position = meeting - b->rotation * entry.anchorB;
                    const auto part = partIndex.find(b);
                    // Keeps the stored position in step with the body, since Reset and
                    // GetPartTransform start from the stored one.
                    if (part != partIndex.end())
                        parts[part->second].position = b->position;

                    const auto below = jointsByFirst.find(b);
                    if (below == jointsByFirst.end())
                        continue;
                    // The list is a stack, so pushing in reverse makes the lowest joint come out
                    // first: joints 2 and 5 are pushed as 5, 2 and taken as 2, 5.
                    for (auto k = below->second.rbegin(); k != below->second.rend(); ++k)
                    {
                        if (taken[static_cast<size_t>(*k)])
                            continue;
                        taken[static_cast<size_t>(*k)] = 1;
                        pending.push_back(*k);
                    }
                }
            });
}

// Rotation of a part in the figure's frame, or relative to the stop part when one is given, whose
// own rotation is then left out. For a chain of parts 0, 1, 2 the result for part 2 is q0 * q1 *
// q2, and with stop 0 it is q1 * q2. It reads the stored rotations and not the live bodies, so it
// describes the figure as built.
Quaternion MultiBody::GetPartRotation(int32_t part, int32_t stop) const
{
    return Guarded(L"MultiBody::GetPartRotation", Quaternion(),
                   [&]
                   {
                       if (part < 0 || part >= parts.count)
                           return Quaternion();
                       const int32_t s = stop >= 0 ? stop : part;
                       // Up the parents, composing each one's rotation in front: q_root ⊗ … ⊗ q_part.
                       // The walk ends at a root, at the stop part, or before a part it has passed,
                       // so parents that run in a circle are each counted once.
                       std::vector<uint8_t> passed(static_cast<size_t>(parts.count), 0);
                       Quaternion result = parts[part].rotation;
                       passed[static_cast<size_t>(part)] = 1;
                       for (int32_t i = part;;)
                       {
                           const int32_t p = parts[i].parent;
                           if (p == s || p < 0 || p >= parts.count || passed[static_cast<size_t>(p)])
                               break;
                           passed[static_cast<size_t>(p)] = 1;
                           result = parts[p].rotation * result;
                           i = p;
                       }
                       return result;
                   });
}

// The rotation has to be composed along the parents, but the stored position is taken as it is,
// because it is already in the figure's frame. Multiplying the parents' transforms instead would
// count their offsets twice.
Matrix4 MultiBody::GetPartTransform(int32_t part) const
{
    return Guarded(L"MultiBody::GetPartTransform", Matrix4(),
                   [&]
                   {
                       if (part < 0 || part >= parts.count || !parts[part].body)
                           return Matrix4();
                       return PoseMatrix(GetPartRotation(part, -1), parts[part].position);
                   });
}

// Distance (m) covered between two times by the part that moved least: parts that moved 0.3 m and
// 0.05 m give 0.05. The path between the two times does not count, and a figure without parts
// gives 0.
double MultiBody::MinDisplacement(double t1, double t2) const
{
    return Guarded(L"MultiBody::MinDisplacement", 0.0,
                   [&]
                   {
                       bool found = false;
                       double least = 0.0;
                       for (const PartEntry& part : parts)
                       {
                           if (!part.body)
                               continue;
                           const double d =
                               Length(part.body->StateAt(t1).position - part.body->StateAt(t2).position);
                           // The first part is taken unconditionally; compared with the initial 0,
                           // no distance could ever be smaller.
                           if (!found || d < least)
                               least = d;
                           found = true;
                       }
                       return least;
                   });
}

// Replaces the skin. The old one is dropped before the new one is read, so after a failed load the
// figure has none and Draw shows its bodies. The extension may stand anywhere in the name and in
// either case.
void MultiBody::SetSurface(const wchar_t* fileName)
{
    Guarded(L"MultiBody::SetSurface",
            [&]
            {
                skin = nullptr;
                if (!fileName)
                    return;
                const std::wstring lowered = LowerAscii(fileName);
                bool loaded = false;
                Ptr<SkinnedSurface> read;
                if (lowered.find(L".ass") != std::wstring::npos)
                    loaded = ReadASE(fileName, read);
                // The skeleton reader decides when the name has both extensions.
                if (lowered.find(L".kbq") != std::wstring::npos)
                    loaded = ReadKBQ(fileName, read);
                if (!loaded || !read)
                    return;
                read->Update(Surface::UpdateAll);
                // Assigned only after the update, so the figure does not hold a surface that was
                // read but not yet prepared.
                skin = read;
            });
    // Stands after the guarded block so that its early returns are covered too: an unknown
    // extension, a failed read or an empty result. A null name is a request for no skin and is not
    // reported.
    if (fileName && !skin)
        ReportDataFileFailure(fileName);
}

// One end with a recorded run reaching beyond the present time is enough. The comparison is
// strict: at time 2.0 a body valid until 2.5 is replayed, while one valid until 2.0 is not.
bool MultiBody::IsReplayed(const JointEntry& joint) const
{
    return world && world->incremental &&
           ((joint.bodyA && joint.bodyA->validUntil > world->time) ||
            (joint.bodyB && joint.bodyB->validUntil > world->time));
}

// Closing one joint can open its neighbours, since they share bodies, so the joints are swept
// repeatedly, each starting from the poses the previous one left. CloseGapInSweep returns the gap
// before its move, so the loop ends after a sweep that found every gap below the tolerance. An
// open joint with no movable end keeps its gap and makes the loop run to MaxGapSweeps.
void MultiBody::CloseJointGaps()
{
    Guarded(L"MultiBody::CloseJointGaps",
            [&]
            {
                // Within the sweeps a moved part keeps only what the joints read up to date; the rest
                // of its derived state follows once, from its final pose.
                for (JointEntry& joint : joints)
                    joint.gapClosed = false;
                for (int32_t sweep = 0; sweep < MaxGapSweeps; ++sweep)
                {
                    double widest = 0.0;
                    for (JointEntry& joint : joints)
                    {
                        if (!IsReplayed(joint))
                            widest = std::max(widest, joint.CloseGapInSweep(joint.gapClosed));
                    }
                    if (!(widest >= GapTolerance))
                        break;
                }
                // The flag gathers over the sweeps, so a joint that moved its ends in the first
                // sweep alone is still handled here. A part shared by two such joints is updated
                // twice from the same final pose, which gives the same result.
                for (const JointEntry& joint : joints)
                {
                    if (joint.gapClosed)
                        joint.UpdateMovedEnds();
                }
            });
}

// Appends the base record of each joint to the list, after whatever it already holds. The entries
// are copies with their own body references, so later changes to the list do not reach the
// figure's joints.
void MultiBody::AddConstraints(Array<JointRecord>& list)
{
    Guarded(L"MultiBody::AddConstraints",
            [&]
            {
                for (const JointEntry& joint : joints)
                {
                    // A replayed end keeps its recorded run: the joint is not solved this step.
                    if (!IsReplayed(joint))
                        list.Append(static_cast<const JointRecord&>(joint));
                }
            });
}

void MultiBody::Reset(double t)
{
    Guarded(L"MultiBody::Reset",
            [&]
            {
                // Comes first because the starting states below are built from the figure's own
                // position, rotation and velocity.
                Body::Reset(t);
                // At a later time the recorded states are left alone and the parts are simply
                // reset to t.
                if (world && world->StepIndexAt(t) <= 1)
                {
                    // A run starts: the parts' initial states in the multibody's frame.
                    for (int32_t i = 0; i < parts.count; ++i)
                    {
                        Body* body = parts[i].body.get();
                        if (!body || body->history.count == 0)
                            continue;
                        BodyState& start = body->history[0];
                        // Writes the start into the part's history, ahead of the parts' own reset
                        // below. With the figure at (10, 0, 0) and not turned, a part stored at
                        // (0, 1, 0) starts at (10, 1, 0). The parts share the figure's velocity
                        // and start without spin.
                        start.position = position + rotation * parts[i].position;
                        // Rounding errors gather over a product of several quaternions, so the
                        // result is brought back to unit length.
                        start.orientation = Normalize(orientation * GetPartRotation(i, -1));
                        start.velocity = velocity;
                        start.angularVelocity = Vector3();
                    }
                }
                for (PartEntry& part : parts)
                {
                    if (part.body)
                        part.body->Reset(t);
                }
            });
}

// Box around the parts in the figure's own frame, from the stored pose and not from where the
// bodies are now.
BoundingBox MultiBody::GetBoundingBox() const
{
    return Guarded(
        L"MultiBody::GetBoundingBox", BoundingBox(),
        [&]
        {
            bool found = false;
            Vector3 low, high;
            for (int32_t i = 0; i < parts.count; ++i)
            {
                if (!parts[i].body)
                    continue;
                const BoundingBox box(parts[i].body->GetBoundingBox(), GetPartTransform(i));
                const Vector3 boxLow = box.Min();
                const Vector3 boxHigh = box.Max();
                // The first box replaces low and high outright. Merging it with their initial
                // values would stretch the result to a point that no part may reach.
                if (!found)
                {
                    low = boxLow;
                    high = boxHigh;
                    found = true;
                    continue;
                }
                low = {std::min(low.x, boxLow.x), std::min(low.y, boxLow.y), std::min(low.z, boxLow.z)};
                high = {std::max(high.x, boxHigh.x), std::max(high.y, boxHigh.y),
                        std::max(high.z, boxHigh.z)};
            }
            if (!found)
                return BoundingBox();
            // The constructor takes the centre and the full size: low (-1, 0, 0) and high (3, 2,
            // 1) give centre (1, 1, 0.5) and size (4, 2, 1).
            return BoundingBox((low + high) * 0.5, high - low);
        });
}

void MultiBody::Draw(Renderer* renderer, double time, int32_t option)
{
    Guarded(L"MultiBody::Draw",
            [&]
            {
                if (!renderer)
                    return;
                if (!skin)
                {
                    for (PartEntry& part : parts)
                    {
                        if (part.body)
                            part.body->Draw(renderer, time, option);
                    }
                    return;
                }

                // Bone i follows part i from the pose the skin was modelled in. The figure is in view
                // once one part with a mesh is; the parts after it are not tested.
                bool visible = false;
                for (int32_t i = 0; i < parts.count; ++i)
                {
                    Body* body = parts[i].body.get();
                    if (!body)
                        continue;
                    const Matrix4 placement = body->GetTransform(time);
                    if (!visible && body->surface && body->tree)
                    {
                        const OrientedBox bounds(body->tree->box, placement);
                        visible = !renderer->IsBoxOutside(&bounds);
                    }
                    // Runs for each part with a body even once the figure is known to be in view,
                    // because the skin is deformed by all its bones together.
                    skin->SetBoneMatrix(i, parts[i].inverseBind * placement);
                }
                // Deforming the skin is saved when no tested part is in view. The plain pass
                // further down runs regardless, as a figure outside the view can still throw a
                // shadow into it.
                if (visible)
                {
                    skin->Skin();
                    // The bone matrices already contain the parts' placements, so the skinned
                    // vertices need no further model transform.
                    const Matrix4 identity;
                    if (skin->parts.count == 0)
                    {
                        renderer->SetModelMatrix(identity);
                        renderer->DrawSurface(skin.get(), option);
                    }
                    else
                    {
                        for (const SurfacePart& part : skin->parts)
                            renderer->AddPart(skin.get(), identity, part);
                    }
                }
                // The parts still cast the shadows.
                for (PartEntry& part : parts)
                {
                    if (part.body)
                        part.body->DrawPlain(renderer, time, option);
                }
            });
}

void MultiBody::DrawFootprint(Renderer* renderer, double time)
{
    DrawOrientedBox(renderer, time);
}

void MultiBody::DrawBoundingBox(Renderer* renderer, double time)
{
    Guarded(L"MultiBody::DrawBoundingBox",
            [&]
            {
                for (PartEntry& part : parts)
                {
                    if (part.body)
                        part.body->DrawBoundingBox(renderer, time);
                }
            });
}

void MultiBody::DrawOrientedBox(Renderer* renderer, double time)
{
    Guarded(L"MultiBody::DrawOrientedBox",
            [&]
            {
                for (PartEntry& part : parts)
                {
                    if (part.body)
                        part.body->DrawOrientedBox(renderer, time);
                }
            });
}

// ---------------------------------------------------------------------------------------------------
// Definition file

namespace
{

constexpr double DegreesToRadians = 0.017453292519943295;

/// A keyword of a block and the values it reads from the rest of its line.
struct Item
{
    const char* keyword;
    // Points into the caller's block, so the default stored there remains when the file does not
    // give the value.
    double* values;
    int32_t count;
};

bool EqualsIgnoringCase(const char* a, const char* b)
{
    // Strings of different length differ at the shorter one's terminator, so neither is read past
    // its end.
    for (;; ++a, ++b)
    {
        const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

/// Up to count values from the rest of the line, whatever the words are (a word that is no number
/// reads 0); values missing at the end of the line keep what they held. False when a value is not
/// finite (the parser logs it).
bool ReadValues(Parser& parser, double* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        // A short line is valid: "*size 0.1 0.3" changes the first two half sizes and leaves the
        // third at 0.2 and the exponent at 2.
        if (!parser.GetToken(false))
            return true;
        if (!parser.TokenNumber(values[i]))
            return false;
    }
    return true;
}

void SkipLine(Parser& parser)
{
    while (parser.GetToken(false))
    {
    }
}

// The caller treats the two failures differently. After Cut the unfinished block is dropped, but
// the figure read so far is still assembled and counts as a success; after Refused reading stops
// at once and SetDefinition returns false.
enum class BlockEnd
{
    Closed,  ///< read up to its closing brace
    Cut,     ///< the file ended first
    Refused, ///< a value is not finite
};

/// Reads the items of a block up to its closing brace.
template <size_t N> BlockEnd ReadBlock(Parser& parser, const Item (&items)[N])
{
    // Items may come in any order, and a repeated one overwrites the earlier value. Surplus words
    // after an item's values are looked up as keywords themselves; an unknown word takes the rest
    // of its line with it, including a closing brace there.
    while (parser.GetToken(true))
    {
        const char* token = Parser::Token();
        if (std::strcmp(token, "}") == 0)
            return BlockEnd::Closed;
        const Item* item = std::find_if(items, items + N,
                                        [&](const Item& i) { return EqualsIgnoringCase(token, i.keyword); });
        if (item == items + N)
            SkipLine(parser);
        else if (!ReadValues(parser, item->values, item->count))
            return BlockEnd::Refused;
    }
    return BlockEnd::Cut;
}

/// The double truncated toward zero; -1 (no part) when it does not fit an index.
int32_t ToIndex(double value)
{
    // The bounds lie one beyond the int32_t range because truncation follows: 2147483647.5 still
    // fits. Testing for the inside and negating also catches NaN, and converting a value outside
    // the range would be undefined behaviour. 2.9 becomes 2, and -0.5 becomes 0, not -1.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return -1;
    return static_cast<int32_t>(value);
}

Vector3 ToVector(const double v[3])
{
    return {v[0], v[1], v[2]};
}

/// A `*body { }` block with its defaults: masses in kg, lengths in m, angles in degrees.
struct BodyBlock
{
    double mass = 8.0;
    double size[4] = {0.2, 0.2, 0.2, 2.0}; ///< half sizes a, b, c (m) and exponent p
    double position[3] = {0.0, 0.0, 0.0};
    double rotation[3] = {0.0, 0.0, 0.0}; ///< Euler angles (degrees)
    double groundFriction = 0.8;
    double groundRestitution = 0.1;
    double pairFriction = 0.2;
    double pairRestitution = 0.1;
};

/// A `*joint { }` block with its defaults.
struct JointBlock
{
    // Kinds and indices are doubles because ReadValues writes doubles; ToIndex converts them
    // later. The defaults mean a ball joint with both ends missing, which AddJoint refuses, so a
    // joint block has to name at least one part.
    double type = 1.0;
    double body0 = -1.0;
    double body1 = -1.0;
    double anchor[3] = {0.0, 0.0, 0.0};
    double rotation[3] = {0.0, 0.0, 0.0}; ///< second part relative to the first (degrees)
    double axis0[3] = {0.0, 0.0, 0.0};
    double axis1[3] = {0.0, 0.0, 0.0};
    double limit0[2] = {UnsetValue, NoLimit}; ///< (degrees)
    double limit1[2] = {UnsetValue, NoLimit}; ///< (degrees)
};

/// Decodes UTF-8 (the 8-bit code page here); a byte that starts no valid sequence becomes U+FFFD.
std::wstring WidenUtf8(const std::string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size();)
    {
        // The high bits of the first byte give the length of the sequence, and the bits left over
        // start the code point. For C3 A9 the length is 2 and c starts as 3; the second byte adds
        // 0x29, giving 3 * 64 + 41 = 233, which is U+00E9.
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80         ? 1
                           : (lead >> 5) == 6  ? 2
                           : (lead >> 4) == 14 ? 3
                           : (lead >> 3) == 30 ? 4
                                               : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        // Checked before the loop so that a sequence cut off by the end of the text is not read
        // past it.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Smallest code point that needs this many bytes. C0 AF decodes to 0x2F, which fits one
        // byte, and is rejected as an overlong form; surrogates and values above 0x10FFFF are
        // rejected as well.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (!valid || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            wide.push_back(static_cast<wchar_t>(0xFFFD));
            // Steps over one byte only, so a good character behind a broken one survives: C3 41
            // gives U+FFFD and then the letter A.
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(c));
        i += static_cast<size_t>(length);
    }
    return wide;
}

/// The skinned surface named in a definition file: as given when such a file exists, else beside the
/// definition file. Either slash separates; the result uses '/'.
std::wstring ResolveSurfaceName(const wchar_t* definitionFile, const std::string& name)
{
    std::string given = name;
    std::replace(given.begin(), given.end(), '\\', '/');
    std::error_code error;
    // A relative name is looked up from the current directory. The overload with an error code
    // does not throw for a failed lookup; that counts as not found and leads to the second place.
    if (std::filesystem::exists(given, error))
        return WidenUtf8(given);
    std::wstring beside(definitionFile);
    const size_t cut = beside.find_last_of(L"\\/");
    // Keeps the folder with its slash: "figures/man.txt" becomes "figures/" in front of the
    // surface name. Without a slash nothing is kept. Whether the resulting file exists is not
    // tested here; SetSurface reports a failed load.
    beside.resize(cut == std::wstring::npos ? 0 : cut + 1);
    beside += WidenUtf8(given);
    std::replace(beside.begin(), beside.end(), L'\\', L'/');
    return beside;
}

} // namespace

// Adds the file's parts and joints to those the figure already has, so the file's indices count
// from the figure's first part. Indices are checked against the parts present at that moment: body
// blocks must precede the joint blocks and nocontact lines that name them. After a refusal the
// parts and joints added so far remain, but are not assembled.
bool MultiBody::SetDefinition(const wchar_t* fileName)
{
    return Guarded(
        L"MultiBody::SetDefinition", false,
        [&]
        {
            if (!fileName)
                return false;
            Parser parser(fileName, nullptr);
            if (!parser.IsOpen())
                return false;
            // One value that is not finite refuses the whole file: dropping its part would renumber
            // the parts after it and so join the figure's limbs to the wrong parts.
            const auto refuse = [&]
            {
                LogPrintf(L"MultiBody::SetDefinition: <%ls> refused, nothing more is built from it",
                          fileName);
                return false;
            };
            std::string surfaceName;
            while (parser.GetToken(true))
            {
                const char* token = Parser::Token();
                if (EqualsIgnoringCase(token, "*body"))
                {
                    if (!parser.GetToken(true))
                        break;
                    if (std::strcmp(Parser::Token(), "{") != 0)
                        continue;
                    BodyBlock block;
                    const Item items[] = {
                        {"*mass", &block.mass, 1},         {"*size", block.size, 4},
                        {"*pos", block.position, 3},       {"*rot", block.rotation, 3},
                        {"*sf", &block.groundFriction, 1}, {"*sr", &block.groundRestitution, 1},
                        {"*df", &block.pairFriction, 1},   {"*dr", &block.pairRestitution, 1},
                    };
                    const BlockEnd end = ReadBlock(parser, items);
                    if (end == BlockEnd::Refused)
                        return refuse();
                    if (end == BlockEnd::Cut)
                        break;
                    // The file gives angles in degrees, while AddBody and QuatFromEuler work in
                    // radians.
                    const Vector3 rotationRad = ToVector(block.rotation) * DegreesToRadians;
                    Body* body = AddBody(block.mass, block.size, ToVector(block.position), rotationRad);
                    if (body)
                    {
                        body->groundFriction = block.groundFriction;
                        body->groundRestitution = block.groundRestitution;
                        body->pairFriction = block.pairFriction;
                        body->pairRestitution = block.pairRestitution;
                    }
                }
                else if (EqualsIgnoringCase(token, "*joint"))
                {
                    if (!parser.GetToken(true))
                        break;
                    if (std::strcmp(Parser::Token(), "{") != 0)
                        continue;
                    JointBlock block;
                    const Item items[] = {
                        {"*type", &block.type, 1},    {"*body0", &block.body0, 1},
                        {"*body1", &block.body1, 1},  {"*pos", block.anchor, 3},
                        {"*rot", block.rotation, 3},  {"*axis0", block.axis0, 3},
                        {"*axis1", block.axis1, 3},   {"*limit0", block.limit0, 2},
                        {"*limit1", block.limit1, 2},
                    };
                    const BlockEnd end = ReadBlock(parser, items);
                    if (end == BlockEnd::Refused)
                        return refuse();
                    if (end == BlockEnd::Cut)
                        break;
                    const Vector3 axis0 = ToVector(block.axis0);
                    const Vector3 axis1 = ToVector(block.axis1);
                    const Vector3 rotationRad = ToVector(block.rotation) * DegreesToRadians;
                    const int32_t kind = ToIndex(block.type);
                    const int32_t second = ToIndex(block.body1);
                    // The anchor and the axes below are turned into the parts' frames while the
                    // parts still stand as their body blocks placed them. That is why turning the
                    // parts waits until the whole file is read: done earlier, it would falsify the
                    // frames for the joints that follow.
                    JointEntry* entry =
                        AddJoint(kind, ToIndex(block.body0), second, ToVector(block.anchor), false);
                    // A refused joint does not end the reading; its axes, limits and part rotation
                    // are skipped with it.
                    if (!entry)
                        continue;
                    if (kind == static_cast<int32_t>(JointKind::TwoAxis))
                    {
                        entry->SetAxes(axis0, axis1);
                        entry->SetLimits(
                            block.limit0[0] * DegreesToRadians, block.limit0[1] * DegreesToRadians,
                            block.limit1[0] * DegreesToRadians, block.limit1[1] * DegreesToRadians);
                    }
                    else if (kind == static_cast<int32_t>(JointKind::Hinge))
                    {
                        // A hinge uses the first axis and the first limit pair; a ball joint
                        // matches neither branch and gets no axes or limits.
                        entry->SetAxis(axis0);
                        entry->SetLimit(block.limit0[0] * DegreesToRadians,
                                        block.limit0[1] * DegreesToRadians);
                    }
                    // Replaces the rotation from the part's body block by one relative to the
                    // joint's first part. A joint block without "*rot" therefore aligns the part
                    // with its parent, even if the body block turned it. With the world as first
                    // end the part has no parent from this joint.
                    if (second >= 0 && second < parts.count)
                        parts[second].rotation = QuatFromEuler(rotationRad.x, rotationRad.y, rotationRad.z);
                }
                else if (EqualsIgnoringCase(token, "*nocontact"))
                {
                    // The -1 defaults make a line with fewer than two numbers fail the range test
                    // below, so it is ignored.
                    double pair[2] = {-1.0, -1.0};
                    if (!ReadValues(parser, pair, 2))
                        return refuse();
                    const int32_t i = ToIndex(pair[0]);
                    const int32_t j = ToIndex(pair[1]);
                    if (i < 0 || i >= parts.count || j < 0 || j >= parts.count)
                        continue;
                    const BodyPair bodies{parts[i].body.get(), parts[j].body.get()};
                    if (noContactPairs.Append(bodies) && world)
                        world->AddNoContactPair(bodies);
                }
                else if (EqualsIgnoringCase(token, "*surface"))
                {
                    // Just remembered here, so the last name given counts and loading waits until
                    // the figure is assembled.
                    if (parser.GetToken(false))
                        surfaceName = Parser::Token();
                }
                else
                {
                    SkipLine(parser);
                }
            }

            // The parts turn to the rotations composed along their joint chains, then move so that
            // every joint's anchors meet.
            for (int32_t i = 0; i < parts.count; ++i)
            {
                Body* body = parts[i].body.get();
                if (!body)
                    continue;
                // Reads the stored rotations, so the order of the parts does not matter. All
                // orientations are set before any position, because UpdatePosition places anchors
                // with the rotations that UpdateDerived renews here.
                body->orientation = GetPartRotation(i, -1);
                body->UpdateDerived();
            }
            // Each call carries along what hangs below, so a chain may be listed from its end: if
            // joint 0 ties B to C and joint 1 ties A to B, the second call moves B and takes C
            // with it.
            for (int32_t j = 0; j < joints.count; ++j)
                UpdatePosition(j, -1);
            // A skin that cannot be loaded does not make the definition fail: the figure is
            // complete without it.
            if (!surfaceName.empty())
                SetSurface(ResolveSurfaceName(fileName, surfaceName).c_str());
            return true;
        });
}
