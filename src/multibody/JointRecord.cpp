#include "multibody/JointRecord.h"

#include "foundation/Log.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double Pi = 3.14159265358979323846;

/// First Jacobian column of a movable end, or -1 when the end gets no entries (missing, Fixed, or
/// columns outside J).
int32_t FirstColumn(const Body* end, const MatrixView& J)
{
    if (!JointRecord::IsMovable(end) || end->islandMark < 1)
        return -1;
    const int64_t column = 6 * int64_t{end->islandMark} - 6;
    if (column + 6 > J.columns)
        return -1;
    return static_cast<int32_t>(column);
}

/// Writes v into the three linear (offset 0) or angular (offset 3) columns of end in row.
void WriteEntries(MatrixView& J, int32_t row, const Body* end, int32_t offset, const Vector3& v)
{
    const int32_t column = FirstColumn(end, J);
    if (column < 0)
        return;
    J(row, column + offset) = v.x;
    J(row, column + offset + 1) = v.y;
    J(row, column + offset + 2) = v.z;
}

void Linear(MatrixView& J, int32_t row, const Body* end, const Vector3& v)
{
    WriteEntries(J, row, end, 0, v);
}

void Angular(MatrixView& J, int32_t row, const Body* end, const Vector3& v)
{
    WriteEntries(J, row, end, 3, v);
}

/// Body point at anchor (body frame, m) relative to the centre of mass, world axes; 0 without body.
Vector3 Arm(const Body* body, const Vector3& anchor)
{
    return body ? body->rotation * anchor : Vector3();
}

/// World position (m) of anchor: a body point, or the anchor itself without body.
Vector3 WorldPoint(const Body* body, const Vector3& anchor)
{
    return body ? body->position + body->rotation * anchor : anchor;
}

Vector3 WorldAxis(const Body* body, const Vector3& axis)
{
    return body ? body->rotation * axis : axis;
}

/// Orientation of an end; a missing end is the world, whose rotation is the identity.
Quaternion OrientationOf(const Body* body)
{
    return body ? body->orientation : Quaternion();
}

/// A range limits the angle unless it spans more than a whole turn or is empty.
bool RangeIsActive(double lower, double upper)
{
    return !((lower < -Pi && upper > Pi) || lower > upper);
}

/// 0 inside the range, 1 at or below lower, 2 at or above upper; error = angle − limit (0 inside).
int32_t RangeState(double lower, double upper, double angle, double& error)
{
    error = 0.0;
    if (angle <= lower)
    {
        error = angle - lower;
        return 1;
    }
    if (angle >= upper)
    {
        error = angle - upper;
        return 2;
    }
    return 0;
}

/// Inverse mass (1/kg) of an end that a joint may move; 0 for one that stays.
double MovableInverseMass(const Body* body)
{
    return JointRecord::IsMovable(body) && body->mass.mass > 0.0 ? 1.0 / body->mass.mass : 0.0;
}

/// The mass (kg) of the lighter of a row's two ends, for its softness: an end without positive mass
/// counts only when the other has none either.
double LighterEndMass(double first, double second)
{
    if (!(first > 0.0))
        return second > first ? second : first;
    return second > 0.0 && second < first ? second : first;
}

/// Shifts body by displacement/m and turns it by Iw⁻¹ (arm × displacement): the move of an impulse
/// applied at arm, as a change of pose instead of velocity. Without allDerived only the rotation and
/// the world inverse inertia follow (the same expressions as Body::UpdateDerived), which is all a
/// joint reads of its ends.
void MoveEnd(Body& body, const Vector3& displacement, const Vector3& arm, bool allDerived)
{
    body.position += displacement / body.mass.mass;
    const Vector3 turn = body.worldInverseInertia * Cross(arm, displacement);
    const double angle = Length(turn);
    if (angle > 0.0)
    {
        const Vector3 axis = turn * (std::sin(0.5 * angle) / angle);
        body.orientation =
            Normalize(Quaternion(axis.x, axis.y, axis.z, std::cos(0.5 * angle)) * body.orientation);
    }
    if (allDerived)
    {
        body.UpdateDerived();
        return;
    }
    body.rotation = QuatToMatrix3(body.orientation);
    body.rotationTranspose = Transpose(body.rotation);
    body.worldInverseInertia = (body.rotation * body.mass.inverseInertia) * body.rotationTranspose;
}

/// Reference frame of two world axes: x along first, y along the part of second perpendicular to it.
Quaternion AxesFrame(const Vector3& first, const Vector3& second)
{
    return QuatFromMatrix(FrameFromAxes(first, second));
}

} // namespace

void JointRecord::SetAnchors(const Vector3& p)
{
    anchorA = bodyA ? bodyA->rotationInverse * (p - bodyA->position) : p;
    anchorB = bodyB ? bodyB->rotationInverse * (p - bodyB->position) : p;
}

void JointRecord::SetAxes(const Vector3& a0, const Vector3& a1)
{
    axisA = Normalize(bodyA ? bodyA->rotationInverse * a0 : a0);
    axisB = Normalize(bodyB ? bodyB->rotationInverse * a1 : a1);
    const Vector3 ax1 = WorldAxis(bodyA.get(), axisA);
    const Vector3 ax2 = WorldAxis(bodyB.get(), axisB);
    // Each frame expressed in its own body, so that both angles read 0 in this pose.
    frameA = Conjugate(OrientationOf(bodyA.get())) * AxesFrame(ax1, ax2);
    frameB = Conjugate(OrientationOf(bodyB.get())) * AxesFrame(ax2, ax1);
}

void JointRecord::SetAxis(const Vector3& a)
{
    axisA = Normalize(bodyA ? bodyA->rotationInverse * a : a);
    axisB = Normalize(bodyB ? bodyB->rotationInverse * a : a);
    if (!bodyA)
    {
        frameA = Quaternion();
        frameB = Quaternion();
        return;
    }
    // The relative rotation of the two bodies now: the angle is measured from it.
    frameA = Conjugate(bodyA->orientation) * OrientationOf(bodyB.get());
    frameB = frameA;
}

void JointRecord::SetLimits(double lower0, double upper0, double lower1, double upper1)
{
    lower[0] = lower0;
    lower[1] = lower1;
    upper[0] = upper0;
    upper[1] = upper1;
}

void JointRecord::SetLimit(double lowerLimit, double upperLimit)
{
    SetLimits(lowerLimit, upperLimit, lowerLimit, upperLimit);
}

double JointRecord::HingeAngle(const Quaternion& q, const Vector3& axis)
{
    const Vector3 v(q.x, q.y, q.z);
    // Both signs of q are the same rotation: the scalar part follows the side of the axis.
    const double c = Dot(v, axis) >= 0.0 ? q.w : -q.w;
    const double phi = 2.0 * std::atan2(Length(v), c);
    return phi <= Pi ? -phi : 2.0 * Pi - phi;
}

double JointRecord::HingeJointAngle() const
{
    if (!bodyA)
        return 0.0;
    const Quaternion relative = Conjugate(bodyA->orientation) * OrientationOf(bodyB.get());
    return HingeAngle(relative * Conjugate(frameA), axisA);
}

void JointRecord::TwoAxisAngles(double* angle0, double* angle1) const
{
    const Vector3 ax1 = WorldAxis(bodyA.get(), axisA);
    const Vector3 ax2 = WorldAxis(bodyB.get(), axisB);
    const Quaternion u0 = Conjugate(OrientationOf(bodyA.get())) * AxesFrame(ax1, ax2) * Conjugate(frameA);
    const Quaternion u1 = Conjugate(OrientationOf(bodyB.get())) * AxesFrame(ax2, ax1) * Conjugate(frameB);
    if (angle0)
        *angle0 = HingeAngle(u0, axisA);
    if (angle1)
        *angle1 = -HingeAngle(u1, axisB);
}

int32_t JointRecord::TwoAxisLimitState(double* error0, double* error1) const
{
    if (error0)
        *error0 = 0.0;
    if (error1)
        *error1 = 0.0;
    const bool active0 = RangeIsActive(lower[0], upper[0]);
    const bool active1 = RangeIsActive(lower[1], upper[1]);
    if (!active0 && !active1)
        return 0;
    double angle0 = 0.0;
    double angle1 = 0.0;
    TwoAxisAngles(&angle0, &angle1);
    int32_t bits = 0;
    double error = 0.0;
    if (active0)
    {
        const int32_t state = RangeState(lower[0], upper[0], angle0, error);
        if (state != 0)
        {
            bits |= state == 1 ? Axis0AtLower : Axis0AtUpper;
            if (error0)
                *error0 = error;
        }
    }
    if (active1)
    {
        const int32_t state = RangeState(lower[1], upper[1], angle1, error);
        if (state != 0)
        {
            bits |= state == 1 ? Axis1AtLower : Axis1AtUpper;
            if (error1)
                *error1 = error;
        }
    }
    return bits;
}

int32_t JointRecord::HingeLimitState(double* error) const
{
    if (error)
        *error = 0.0;
    if (!RangeIsActive(lower[0], upper[0]))
        return 0;
    double e = 0.0;
    const int32_t state = RangeState(lower[0], upper[0], HingeJointAngle(), e);
    if (error)
        *error = e;
    return state;
}

double JointRecord::CloseGap()
{
    return Guarded(L"JointRecord::CloseGap", 0.0, [&] { return MoveEnds(true, nullptr); });
}

double JointRecord::CloseGapInSweep(bool& moved)
{
    return Guarded(L"JointRecord::CloseGapInSweep", 0.0, [&] { return MoveEnds(false, &moved); });
}

void JointRecord::UpdateMovedEnds() const
{
    Guarded(L"JointRecord::UpdateMovedEnds",
            [&]
            {
                for (Body* end : {bodyA.get(), bodyB.get()})
                {
                    if (MovableInverseMass(end) > 0.0)
                        end->UpdateDerived();
                }
            });
}

double JointRecord::MoveEnds(bool allDerived, bool* moved)
{
    if (kind == JointKind::Contact)
        return 0.0;
    Body* a = bodyA.get();
    Body* b = bodyB.get();
    const Vector3 armA = Arm(a, anchorA);
    const Vector3 armB = Arm(b, anchorB);
    const Vector3 gap = WorldPoint(b, anchorB) - WorldPoint(a, anchorA);
    const double size = Length(gap);
    const double inverseA = MovableInverseMass(a);
    const double inverseB = MovableInverseMass(b);
    if (!(size > 0.0) || (inverseA == 0.0 && inverseB == 0.0))
        return size;

    // How far anchor A moves relative to anchor B per unit of displacement.
    Matrix3 k = Matrix3::Diagonal(inverseA + inverseB, inverseA + inverseB, inverseA + inverseB);
    if (inverseA > 0.0)
        k = k + CrossMatrix(armA) * a->worldInverseInertia * CrossMatrix(armA, true);
    if (inverseB > 0.0)
        k = k + CrossMatrix(armB) * b->worldInverseInertia * CrossMatrix(armB, true);
    Matrix3 inverse;
    if (!Inverse3(k, &inverse))
        return size;
    const Vector3 displacement = inverse * gap;
    if (inverseA > 0.0)
        MoveEnd(*a, displacement, armA, allDerived);
    if (inverseB > 0.0)
        MoveEnd(*b, -displacement, armB, allDerived);
    if (moved)
        *moved = true;
    return size;
}

int32_t JointRecord::CountRows(int32_t* equalityRows, int32_t* limitState, double* error0,
                               double* error1) const
{
    int32_t rows = 0;
    int32_t equality = 0;
    int32_t state = 0;
    switch (kind)
    {
    case JointKind::Contact:
        if (IsMovable(bodyA.get()) || IsMovable(bodyB.get()))
            rows = 3;
        break;
    case JointKind::Ball:
        if (bodyA || bodyB)
            rows = equality = 3;
        break;
    case JointKind::TwoAxis:
        if (bodyA || bodyB)
        {
            state = TwoAxisLimitState(error0, error1);
            rows = 4 + ((state & (Axis0AtLower | Axis0AtUpper)) ? 1 : 0) +
                   ((state & (Axis1AtLower | Axis1AtUpper)) ? 1 : 0);
            equality = 4;
        }
        break;
    case JointKind::Hinge:
        if (bodyA)
        {
            state = HingeLimitState(error0);
            rows = state != 0 ? 6 : 5;
            equality = 5;
        }
        break;
    }
    if (equalityRows)
        *equalityRows = equality;
    if (limitState)
        *limitState = state;
    return rows;
}

int32_t JointRecord::RowCount(int32_t* equalityRows) const
{
    return Guarded(L"JointRecord::RowCount", 0,
                   [&] { return CountRows(equalityRows, nullptr, nullptr, nullptr); });
}

JointRecord::Ends JointRecord::RowEnds() const
{
    if (IsMovable(bodyA.get()))
        return {bodyA.get(), bodyB.get(), false};
    return {bodyB.get(), bodyA.get(), true};
}

void JointRecord::FillLimitRow(MatrixView& J, double* b, double* lo, double* hi, int32_t row,
                               const Vector3& axis, double error, bool atLower, bool equal, double rate) const
{
    Angular(J, row, bodyA.get(), axis);
    Angular(J, row, bodyB.get(), -axis);
    b[row] = -rate * error;
    if (equal)
    {
        // A range of one angle holds the joint there from either side.
        lo[row] = -NoLimit;
        hi[row] = NoLimit;
    }
    else if (atLower)
    {
        lo[row] = 0.0;
        hi[row] = NoLimit;
    }
    else
    {
        lo[row] = -NoLimit;
        hi[row] = 0.0;
    }
}

int32_t JointRecord::FillRows(const Simulation* world, MatrixView& J, double* b, double* s, double* lo,
                              double* hi, int32_t* links, int32_t first) const
{
    return Guarded(L"JointRecord::FillRows", 0,
                   [&]
                   {
                       int32_t state = 0;
                       double error0 = 0.0;
                       double error1 = 0.0;
                       const int32_t count = CountRows(nullptr, &state, &error0, &error1);
                       if (!world || count == 0 || (kind == JointKind::Contact && !links))
                           return count;
                       if (first < 0 || int64_t{first} + count > J.rows || !b || !s || !lo || !hi)
                           return count;

                       const double h = world->timeStep;
                       // A step of no length has no rates; its rows only hold the ends together as they are.
                       const double rate = h > 0.0 ? CorrectionRate / h : 0.0;
                       const Ends ends = RowEnds();
                       const Body* e1 = ends.first;
                       const Body* e2 = ends.second;
                       const bool secondMoves = IsMovable(e2);

                       // One regularisation for all rows, scaled by the lighter movable end: a row's
                       // response is that of its lighter end, and rows that cannot all be met (a part
                       // pressed between two faces of a car) push with about their target over this
                       // softness, which must stay in proportion to the part, not to the car.
                       double lightest = e1 ? e1->mass.mass : 0.0;
                       if (secondMoves)
                           lightest = LighterEndMass(lightest, e2->mass.mass);
                       const double regularisation =
                           lightest > 0.0 ? Regularisation / lightest : Regularisation * lightest;
                       for (int32_t i = 0; i < count; ++i)
                           s[first + i] = regularisation;

                       const int32_t r = first;
                       if (kind == JointKind::Contact)
                       {
                           const Vector3 n = ends.swapped ? -normal : normal;
                           const Vector3 r1 = point - e1->position;
                           double u = Dot(n, e1->velocity) + Dot(Cross(r1, n), e1->angularVelocity);
                           Vector3 r2;
                           if (secondMoves)
                           {
                               r2 = point - e2->position;
                               u -= Dot(n, e2->velocity) + Dot(Cross(r2, n), e2->angularVelocity);
                           }
                           Vector3 t1;
                           Vector3 t2;
                           PerpendicularBasis(n, &t1, &t2);
                           const Vector3 directions[3] = {n, t1, t2};
                           for (int32_t i = 0; i < 3; ++i)
                           {
                               const Vector3& d = directions[i];
                               Linear(J, r + i, e1, d);
                               Angular(J, r + i, e1, Cross(r1, d));
                               Linear(J, r + i, e2, -d);
                               Angular(J, r + i, e2, Cross(r2, -d));
                           }
                           // Close the overlap at the correction rate, or part at restitution times the
                           // approach speed when that is faster; a contact without overlap that is not
                           // approaching may separate but not approach.
                           const double correction = std::min(CorrectionRate * depth, MaxCorrectionSpeed);
                           b[r] = h > 0.0 ? std::max(correction, -restitution * u) / h : 0.0;
                           lo[r] = 0.0;
                           hi[r] = NoLimit;
                           for (int32_t i = 1; i < 3; ++i)
                           {
                               b[r + i] = 0.0;
                               lo[r + i] = -friction;
                               hi[r + i] = friction;
                               links[r + i] = r;
                           }
                           return count;
                       }

                       // Ball rows: the anchor of the first end follows that of the second.
                       const Vector3& anchor1 = ends.swapped ? anchorB : anchorA;
                       const Vector3& anchor2 = ends.swapped ? anchorA : anchorB;
                       const Vector3 a1 = Arm(e1, anchor1);
                       const Vector3 a2 = Arm(e2, anchor2);
                       const Vector3 gap = WorldPoint(e2, anchor2) - WorldPoint(e1, anchor1);
                       const Matrix3 angular1 = CrossMatrix(a1, true);
                       const Matrix3 angular2 = CrossMatrix(a2);
                       const Vector3 units[3] = {UnitX, UnitY, UnitZ};
                       const double gaps[3] = {gap.x, gap.y, gap.z};
                       for (int32_t i = 0; i < 3; ++i)
                       {
                           Linear(J, r + i, e1, units[i]);
                           Angular(J, r + i, e1, angular1.Row(i));
                           Linear(J, r + i, e2, -units[i]);
                           Angular(J, r + i, e2, angular2.Row(i));
                           b[r + i] = rate * gaps[i];
                       }
                       if (kind == JointKind::Ball)
                           return count;

                       // Axis rows use the ends in the record's own order.
                       const Vector3 ax1 = WorldAxis(bodyA.get(), axisA);
                       const Vector3 ax2 = WorldAxis(bodyB.get(), axisB);
                       if (kind == JointKind::TwoAxis)
                       {
                           const double d = Dot(ax1, ax2);
                           const Vector3 p = Normalize(Cross(ax1, ax2 - ax1 * d));
                           Angular(J, r + 3, bodyA.get(), p);
                           Angular(J, r + 3, bodyB.get(), -p);
                           b[r + 3] = -rate * d;
                           int32_t row = r + 4;
                           if (state & (Axis0AtLower | Axis0AtUpper))
                               FillLimitRow(J, b, lo, hi, row++, ax1, error0, (state & Axis0AtLower) != 0,
                                            lower[0] == upper[0], rate);
                           if (state & (Axis1AtLower | Axis1AtUpper))
                               FillLimitRow(J, b, lo, hi, row, ax2, error1, (state & Axis1AtLower) != 0,
                                            lower[1] == upper[1], rate);
                           return count;
                       }

                       Vector3 p;
                       Vector3 q;
                       PerpendicularBasis(ax1, &p, &q);
                       const Vector3 c = Cross(ax1, ax2);
                       Angular(J, r + 3, bodyA.get(), p);
                       Angular(J, r + 3, bodyB.get(), -p);
                       b[r + 3] = rate * Dot(c, p);
                       Angular(J, r + 4, bodyA.get(), q);
                       Angular(J, r + 4, bodyB.get(), -q);
                       b[r + 4] = rate * Dot(c, q);
                       if (state != 0)
                           FillLimitRow(J, b, lo, hi, r + 5, ax1, error0, state == 1, lower[0] == upper[0],
                                        rate);
                       return count;
                   });
}
