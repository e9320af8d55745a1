#pragma once

#include "body/Body.h"
#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/Ptr.h"
#include "multibody/JointRecord.h"
#include "sim/Simulation.h"

#include <cstdint>
#include <type_traits>

class Renderer;
class SkinnedSurface;

/// One member of a multibody: a rigid part and where it sits in the figure.
struct PartEntry
{
    Ptr<Body> body;      ///< the member; one reference held here, one by the world
    Quaternion rotation; ///< rotation relative to the parent part (to the multibody for a root part)
    Vector3 position;    ///< centre in the multibody frame (m)
    Matrix4
        inverseBind; ///< inverse of the mesh-to-world transform at creation: the pose the skin is modelled in
    double size[4] = {}; ///< superellipsoid half sizes a, b, c (m) and shape exponent p
    int32_t parent = -1; ///< index of the parent part, -1 for none
};

/// A joint of a multibody: the constraint record that the figure hands to every step of the world.
struct JointEntry : public JointRecord
{
    JointEntry() = default;
    explicit JointEntry(const JointRecord& record) : JointRecord(record) {}

    bool gapClosed = false; ///< moved its ends in the current MultiBody::CloseJointGaps
};

template <> struct IsBitwiseRelocatable<PartEntry> : std::true_type
{
};
template <> struct IsBitwiseRelocatable<JointEntry> : std::true_type
{
};

/// An articulated figure: rigid superellipsoid parts joined by ball, two-axis and hinge joints, with
/// an optional skinned surface whose bones follow the parts.
///
/// The parts are ordinary bodies in the world's body list and are stepped like any other body; the
/// multibody's own body is never stepped. Its initial state is the frame in which Reset places the
/// parts when a run starts, and it hands copies of its joints to the constraint list of every step.
/// A part's index is its number in the definition file and the identifier of its bone in the skin.
///
/// Every public operation catches what is raised inside it and logs "... MultiBody::<Operation>
/// failed"; rotations and transforms fall back to the identity.
class MultiBody : public Body
{
public:
    /// A pedestrian has about fifteen parts; the bounds keep a bad definition file from building a
    /// figure whose set-up and drawing cost grows without end.
    static constexpr int32_t MaxParts = 1024;
    static constexpr int32_t MaxJoints = 4096;

    explicit MultiBody(Simulation* world_);
    /// Clear, then the skin and the arrays are released.
    ~MultiBody() override;

    /// Removes the parts from the world and the pairs from its no-contact list; empties the figure.
    void Clear();
    /// A new part of the given mass (kg), superellipsoid size (half sizes a, b, c in m, exponent p),
    /// centre position (multibody frame, m) and Euler angles (rad). Null when refused or failed.
    Body* AddBody(double mass, const double size[4], const Vector3& position, const Vector3& rotation);
    /// A joint of the given kind between parts first and second at the world point anchor (m); an
    /// index out of range stands for the world. With noContact the two parts never touch. Null when
    /// neither index names a part. The pointer stays valid until the next AddJoint.
    JointEntry* AddJoint(int32_t kind, int32_t first, int32_t second, const Vector3& anchor, bool noContact);
    /// Moves the second part of the joint so that the two anchors meet, then every part hanging
    /// below it. Each joint and each part is visited at most once per call, so joints that form a
    /// cycle end the walk; the first part of the joint itself never moves.
    void UpdatePosition(int32_t joint, int32_t stop = -1);
    /// Loads the skinned surface (".kbq" or ".ass" anywhere in the name, any case); the skin is
    /// released when that fails.
    void SetSurface(const wchar_t* fileName);
    using Body::SetSurface;
    /// Builds the figure from a definition file: `*body { }` blocks (items *mass, *size a b c p,
    /// *pos, *rot in degrees, *sf, *sr, *df, *dr), `*joint { }` blocks (*type 1 ball, 2 two-axis,
    /// 3 hinge; *body0, *body1, *pos, *rot, *axis0, *axis1, *limit0 and *limit1 in degrees),
    /// `*nocontact i j` and `*surface name`. Each item reads its values from the rest of its line;
    /// defaults are restored at every block, and a block cut by the end of the file is dropped. At
    /// the end the parts turn to their chain rotations and move so that the joint anchors meet; the
    /// surface is taken as named if such a file exists, else beside the definition file. False when
    /// the file cannot be opened or holds a value that is not finite (nan, inf, 1e999: logged with the
    /// file and line; nothing more is built from it, what was built stays) or the reading failed.
    bool SetDefinition(const wchar_t* fileName);

    /// Rotation of the part relative to the multibody: its parents' rotations composed down to its
    /// own. The walk up the parents ends at a root, at stop (or the part itself when stop is -1), or
    /// before a part it has already passed. Identity for an index out of range.
    Quaternion GetPartRotation(int32_t part, int32_t stop = -1) const;
    /// GetPartRotation followed by the translation to the part's position; identity without a body.
    Matrix4 GetPartTransform(int32_t part) const;
    /// Least distance (m) a part's centre moved between times t1 and t2 (s); 0 without parts.
    double MinDisplacement(double t1, double t2) const;

    /// The joints' rows hold the anchors together only to first order in the time step, so a part
    /// turning fast drifts off its joint while it is integrated. After the parts are integrated the
    /// world calls this: sweeps of JointRecord::CloseGap over the joints, until the widest gap
    /// is below GapTolerance or MaxGapSweeps sweeps are done. Velocities stay as they are. In
    /// incremental mode a joint with a replayed end is left alone, as in AddConstraints.
    void CloseJointGaps();
    static constexpr double GapTolerance = 1e-5; ///< (m)
    static constexpr int32_t MaxGapSweeps = 8;

    void AddConstraints(Array<JointRecord>& list) override;
    int32_t GetKind() const override { return 1; }
    /// Resets the own body; at the start of a run every part's initial state is placed in the
    /// multibody's frame. Then every part resets.
    void Reset(double t) override;

    /// Union of the parts' boxes placed by GetPartTransform, in the multibody frame.
    BoundingBox GetBoundingBox() const override;
    /// The skin with the bones at the parts' poses at time t (s), else the parts themselves.
    void Draw(Renderer* renderer, double time, int32_t option) override;
    void DrawFootprint(Renderer* renderer, double time) override;
    void DrawBoundingBox(Renderer* renderer, double time) override;
    void DrawOrientedBox(Renderer* renderer, double time) override;

    Array<PartEntry> parts;         ///< members in order of creation
    Array<JointEntry> joints;       ///< joints in order of creation
    Array<BodyPair> noContactPairs; ///< member pairs this figure excluded from contact in the world
    Ptr<SkinnedSurface> skin;       ///< drawn in place of the members when loaded

private:
    /// Index of the part whose body is body, -1 if none.
    int32_t PartOf(const Body* body) const;
    /// In incremental mode, an end of the joint is replayed: the step leaves the joint alone.
    bool IsReplayed(const JointEntry& joint) const;
};
