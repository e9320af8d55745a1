#pragma once

#include "body/Body.h"
#include "foundation/Array.h"
#include "foundation/Math.h"
#include "foundation/Ptr.h"

#include <cstdint>

class Simulation;

/// What a constraint record stands for, and so which rows it gives the island system.
enum class JointKind : int32_t
{
    /// A touching point: one inequality row along the normal and two friction rows bounded by it.
    Contact = 0,
    /// Three rows: the two anchor points coincide.
    Ball = 1,
    /// Universal joint: the ball rows, one row keeping the axes perpendicular, and a limit row for
    /// each axis whose angle is at a limit.
    TwoAxis = 2,
    /// One rotation axis: the ball rows, two rows keeping the axes aligned, and a limit row when the
    /// angle is at a limit.
    Hinge = 3,
};

/// Bits of JointRecord::TwoAxisLimitState.
enum TwoAxisLimitBits : int32_t
{
    Axis0AtLower = 1,
    Axis0AtUpper = 2,
    Axis1AtLower = 4,
    Axis1AtUpper = 8,
};

/// One constraint of a world step: a contact, or a ball, two-axis or hinge joint between two bodies
/// (either end may be missing: the world, or a fixed point in space). The world's ray query uses the
/// same record as its hit record (distance, normal, friction).
///
/// A record holds a counted reference to each present end; copies take their own references. Rows,
/// angles and limit states are computed from the live body states on every call; a record keeps no
/// state between steps apart from its set-up fields and the used mark.
///
/// An end is movable when it is present and not Fixed. Only movable ends get Jacobian entries; an end
/// that is missing or Fixed enters the rows only through its anchor point and axis.
struct JointRecord
{
    /// Correction rate of the position and angle errors, times the time step: the joint closes a gap
    /// at this many times its size per second.
    static constexpr double CorrectionRate = 5.0;
    /// Regularisation of every row, times 1/kg of the lighter movable end (of positive mass).
    static constexpr double Regularisation = 0.01;
    /// Fastest speed (m/s) at which a contact pushes overlapping surfaces apart. Below it a contact
    /// asks for CorrectionRate times its depth: the push fades as the overlap closes, so a resting body
    /// stays in touch and its friction acts in every step. (A fixed least separating speed of this
    /// size lifted resting bodies 0.5 mm off the ground every few steps, and a box crept down a slope
    /// it should hold while it was in the air.) A body placed deep inside another comes out at this
    /// speed instead of being thrown.
    static constexpr double MaxCorrectionSpeed = 0.1;

    JointRecord() = default;
    explicit JointRecord(JointKind kind_) : kind(kind_) {}

    /// Present and not Fixed: the end gets Jacobian entries.
    static bool IsMovable(const Body* body) { return body && !body->Is(BodyFlags::Fixed); }

    /// Anchors from one world point p (m), read in each present body's live frame; p itself for a
    /// missing end.
    void SetAnchors(const Vector3& p);
    /// Two-axis joint: axisA from the world direction a0, axisB from a1, each in its body's live frame
    /// (normalised), then the reference frames in which both angles are 0.
    void SetAxes(const Vector3& a0, const Vector3& a1);
    /// Hinge: both axes from the world direction a, then the reference frame (the angle is 0 now).
    void SetAxis(const Vector3& a);
    /// Angle ranges (rad) about axis 0 and axis 1.
    void SetLimits(double lower0, double upper0, double lower1, double upper1);
    /// The same range (rad) about both axes.
    void SetLimit(double lowerLimit, double upperLimit);

    /// Hinge angle (rad, in [−π, π)) of the rotation q about axis: minus the turn about axis,
    /// whichever of the two signs q has.
    static double HingeAngle(const Quaternion& q, const Vector3& axis);
    /// Angle (rad) of a hinge: bodyB turned by +α about the axis relative to bodyA reads −α. 0 without
    /// bodyA.
    double HingeJointAngle() const;
    /// Angles (rad) of a two-axis joint about axis 0 (ax2 turning about ax1, measured in bodyA) and
    /// axis 1 (ax1 turning about ax2, measured in bodyB). Either output may be null.
    void TwoAxisAngles(double* angle0, double* angle1) const;
    /// TwoAxisLimitBits of the axes at a limit; each error (angle − limit, rad) goes to its output when
    /// given and its axis is at a limit.
    int32_t TwoAxisLimitState(double* error0, double* error1) const;
    /// 0 inside the range, 1 at the lower limit, 2 at the upper limit; the error (angle − limit, rad)
    /// goes to error when given and the hinge is at a limit.
    int32_t HingeLimitState(double* error) const;

    /// Moves the movable ends of a joint so that its two anchor points meet, to first order: one
    /// displacement (kg m) shared out by the ends' inverse masses and world inverse inertias shifts and
    /// turns them, as an impulse would change their velocities; the velocities stay as they are. Two
    /// movable ends keep their common centre of mass. Returns the gap (m) before the move; 0 for a
    /// contact. A joint none of whose ends can move keeps its gap.
    double CloseGap();
    /// CloseGap as one of a sweep over many joints: of the moved ends' derived state only the rotation
    /// and world inverse inertia (what the next joints read) are brought up to date, the rest is left
    /// for Body::UpdateDerived after the sweeps. Sets moved when the ends were moved.
    double CloseGapInSweep(bool& moved);
    /// Body::UpdateDerived of the ends CloseGap moves (movable, with a mass).
    void UpdateMovedEnds() const;

    /// Rows the record contributes now; equalityRows (may be null) receives how many of them are
    /// equality rows.
    int32_t RowCount(int32_t* equalityRows = nullptr) const;
    /// Writes the record's rows from island row first on and returns their number: Jacobian entries
    /// into J (six columns per island body, found through each movable end's islandMark, 1-based),
    /// right-hand side b, regularisation s, bounds lo and hi, and friction links. The caller has zeroed
    /// J, b and s, set lo to −NoLimit, hi to NoLimit and links to −1. Without a world nothing is
    /// written; a contact also writes nothing without links. Rows that would not fit J are not
    /// written, nor entries of an end whose columns lie outside J.
    int32_t FillRows(const Simulation* world, MatrixView& J, double* b, double* s, double* lo, double* hi,
                     int32_t* links, int32_t first) const;

    JointKind kind = JointKind::Contact;
    Ptr<Body> bodyA;   ///< first end, or none
    Ptr<Body> bodyB;   ///< second end; none means the world (ground, a fixed point)
    Vector3 anchorA;   ///< joint point in bodyA's frame; a world point without bodyA (m)
    Vector3 anchorB;   ///< joint point in bodyB's frame; a world point without bodyB (m)
    Vector3 axisA;     ///< unit axis in bodyA's frame; a world direction without bodyA
    Vector3 axisB;     ///< unit axis in bodyB's frame; a world direction without bodyB
    Quaternion frameA; ///< reference rotation of the angle about axisA
    Quaternion frameB; ///< reference rotation of the angle about axisB (hinge: = frameA)
    double lower[2] = {UnsetValue, UnsetValue}; ///< lower angle limits of axis 0 and 1 (rad)
    double upper[2] = {NoLimit, NoLimit};       ///< upper angle limits of axis 0 and 1 (rad)
    Vector3 point;                              ///< contact point, world (m)
    Vector3 normal;           ///< unit contact normal, world, from bodyB (or the ground) to bodyA
    double distance = 0.0;    ///< hit parameter of a ray-cast hit; not used by the rows
    double friction = 0.5;    ///< friction coefficient of a contact or of the hit surface
    double restitution = 0.1; ///< restitution coefficient of a contact
    double depth = 0.0;       ///< how far the surfaces of a contact overlap along its normal (m)
    int32_t used = 0;         ///< mark of the island builder

private:
    /// Ends in row order: the movable one first (bodyA when it is movable).
    struct Ends
    {
        Body* first = nullptr;
        Body* second = nullptr;
        bool swapped = false; ///< first is bodyB
    };
    Ends RowEnds() const;
    double MoveEnds(bool allDerived, bool* moved);
    /// Row count, equality rows, and for joints with limits the limit state and its errors (rad).
    int32_t CountRows(int32_t* equalityRows, int32_t* limitState, double* error0, double* error1) const;
    /// Writes a limit row about world axis (angular entries only, A positive, B negative).
    void FillLimitRow(MatrixView& J, double* b, double* lo, double* hi, int32_t row, const Vector3& axis,
                      double error, bool atLower, bool equal, double rate) const;
};

/// Plain values and two counted references: a record survives a bitwise move as a Ptr does.
template <> struct IsBitwiseRelocatable<JointRecord> : std::true_type
{
};
