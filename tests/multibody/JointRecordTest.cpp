#include "multibody/JointRecord.h"

#include "body/Body.h"
#include "sim/Simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace
{

Quaternion AxisAngle(const Vector3& axis, double angle)
{
    const Vector3 a = Normalize(axis) * std::sin(angle * 0.5);
    return {a.x, a.y, a.z, std::cos(angle * 0.5)};
}

/// A free body with box inertia at a live pose; not part of a world.
Ptr<Body> MakeBody(double mass, const Vector3& position, const Quaternion& orientation)
{
    Ptr<Body> body = new Body(nullptr);
    body->SetBox(mass, 0.4, 0.6, 0.8);
    body->position = position;
    body->orientation = orientation;
    body->UpdateDerived();
    return body;
}

void Turn(Body& body, const Vector3& axis, double angle)
{
    body.orientation = Normalize(AxisAngle(axis, angle) * body.orientation);
    body.UpdateDerived();
}

/// One semi-implicit pose update of length dt with the live velocities.
void Advance(Body& body, double dt)
{
    body.position += body.velocity * dt;
    const double w = Length(body.angularVelocity);
    if (w > 0.0)
        body.orientation = Normalize(AxisAngle(body.angularVelocity, w * dt) * body.orientation);
    body.UpdateDerived();
}

/// The rows of one record in an island of the given bodies (island index = position in the list).
struct Rows
{
    explicit Rows(const JointRecord& record, const std::vector<Body*>& islandBodies, double timeStep = 0.01)
    {
        world->timeStep = timeStep;
        for (size_t k = 0; k < islandBodies.size(); ++k)
            islandBodies[k]->islandMark = static_cast<int32_t>(k) + 1;
        count = record.RowCount(&equality);
        const int32_t columns = 6 * static_cast<int32_t>(islandBodies.size());
        jacobian.assign(static_cast<size_t>(count * columns), 0.0);
        b.assign(count, 0.0);
        s.assign(count, 0.0);
        lo.assign(count, -NoLimit);
        hi.assign(count, NoLimit);
        links.assign(count, -1);
        J = MatrixView(jacobian.data(), count, columns);
        written = record.FillRows(world.get(), J, b.data(), s.data(), lo.data(), hi.data(), links.data(), 0);
    }

    /// Row i times the velocities of the island bodies.
    double Times(int32_t i, const std::vector<Body*>& islandBodies) const
    {
        double sum = 0.0;
        for (size_t k = 0; k < islandBodies.size(); ++k)
        {
            const Vector3& v = islandBodies[k]->velocity;
            const Vector3& w = islandBodies[k]->angularVelocity;
            const int32_t c = 6 * static_cast<int32_t>(k);
            sum += J(i, c) * v.x + J(i, c + 1) * v.y + J(i, c + 2) * v.z + J(i, c + 3) * w.x +
                   J(i, c + 4) * w.y + J(i, c + 5) * w.z;
        }
        return sum;
    }

    Ptr<Simulation> world = new Simulation;
    int32_t count = 0;
    int32_t equality = 0;
    int32_t written = 0;
    std::vector<double> jacobian, b, s, lo, hi;
    std::vector<int32_t> links;
    MatrixView J;
};

TEST(JointRecordTest, NewRecordHasItsDefaults)
{
    const JointRecord record;
    EXPECT_EQ(record.kind, JointKind::Contact);
    EXPECT_FALSE(record.bodyA);
    EXPECT_FALSE(record.bodyB);
    EXPECT_EQ(record.frameA, Quaternion());
    EXPECT_EQ(record.lower[0], -NoLimit);
    EXPECT_EQ(record.upper[1], NoLimit);
    EXPECT_EQ(record.friction, 0.5);
    EXPECT_EQ(record.restitution, 0.1);
    EXPECT_EQ(record.used, 0);
    EXPECT_EQ(JointRecord(JointKind::Hinge).kind, JointKind::Hinge);
}

TEST(JointRecordTest, HingeAngleIsMinusTheTurnAboutTheAxisForEitherSign)
{
    const Vector3 axis = Normalize({1.0, 2.0, -0.5});
    struct Case
    {
        Vector3 turnAxis;
        double turn;
        double angle;
    };
    const Case cases[] = {
        {axis, 0.3, -0.3}, {-axis, 0.3, 0.3}, {axis, -2.0, 2.0}, {axis, 3.0, -3.0}, {axis, 0.0, 0.0}};
    for (const Case& c : cases)
    {
        const Quaternion q = AxisAngle(c.turnAxis, c.turn);
        EXPECT_NEAR(JointRecord::HingeAngle(q, axis), c.angle, 1e-12) << c.turn;
        EXPECT_NEAR(JointRecord::HingeAngle(q * -1.0, axis), c.angle, 1e-12) << c.turn;
    }
}

TEST(JointRecordTest, HingeAngleSignsFollowWhichBodyTurns)
{
    const Quaternion start = Normalize(Quaternion(0.2, -0.4, 0.1, 0.9));
    const Vector3 axis = Normalize({0.3, 1.0, 0.2});
    for (const bool turnB : {true, false})
    {
        Ptr<Body> a = MakeBody(2.0, {0.0, 0.0, 1.0}, start);
        Ptr<Body> b = MakeBody(3.0, {1.0, 0.0, 1.0}, start);
        JointRecord hinge(JointKind::Hinge);
        hinge.bodyA = a;
        hinge.bodyB = b;
        hinge.SetAnchors({0.5, 0.0, 1.0});
        hinge.SetAxis(axis);
        EXPECT_NEAR(hinge.HingeJointAngle(), 0.0, 1e-12);
        Turn(turnB ? *b : *a, axis, 0.3);
        EXPECT_NEAR(hinge.HingeJointAngle(), turnB ? -0.3 : 0.3, 1e-12);
    }
}

TEST(JointRecordTest, TwoAxisAnglesStartAtZeroAndFollowTheTurns)
{
    const Vector3 ax1 = UnitY;
    const Vector3 ax2 = UnitZ;
    Ptr<Body> a = MakeBody(2.0, {0.0, 0.0, 1.0}, AxisAngle({1.0, 1.0, 0.0}, 0.4));
    Ptr<Body> b = MakeBody(3.0, {1.0, 0.0, 1.0}, AxisAngle({0.0, 1.0, 1.0}, -0.7));
    JointRecord joint(JointKind::TwoAxis);
    joint.bodyA = a;
    joint.bodyB = b;
    joint.SetAnchors({0.5, 0.0, 1.0});
    joint.SetAxes(ax1, ax2);
    double angle0 = 1.0;
    double angle1 = 1.0;
    joint.TwoAxisAngles(&angle0, &angle1);
    EXPECT_NEAR(angle0, 0.0, 1e-12);
    EXPECT_NEAR(angle1, 0.0, 1e-12);
    // B turning about axis 0 moves axis 0's angle only; A turning about axis 1 moves axis 1's.
    Turn(*b, ax1, 0.2);
    joint.TwoAxisAngles(&angle0, &angle1);
    EXPECT_NEAR(angle0, -0.2, 1e-12);
    EXPECT_NEAR(angle1, 0.0, 1e-12);
    Turn(*a, b->rotation * joint.axisB, 0.3);
    joint.TwoAxisAngles(&angle0, &angle1);
    EXPECT_NEAR(angle0, -0.2, 1e-12);
    EXPECT_NEAR(angle1, 0.3, 1e-12);
}

TEST(JointRecordTest, LimitStatesFollowTheRange)
{
    struct Case
    {
        double lower;
        double upper;
        double turnOfA; ///< rad; the hinge angle becomes this
        int32_t state;
        double error;
    };
    const Case cases[] = {
        {-NoLimit, NoLimit, 3.0, 0, 0.0}, // the default range never limits
        {-4.0, 4.0, 3.0, 0, 0.0},         // more than a whole turn: not active
        {-4.0, 3.0, 3.1, 2, 0.1},         // active, only its upper limit can be reached
        {-4.0, 3.0, -3.1, 0, 0.0},        {1.0, 0.0, 0.5, 0, 0.0}, // empty range: not active
        {-NoLimit, 0.5, 0.7, 2, 0.2},                              // half open
        {-0.2, 0.5, -0.3, 1, -0.1},       {-0.2, 0.5, 0.1, 0, 0.0},
        {-0.5, -0.5, -0.9, 1, -0.4}, // one angle: always at a limit
        {-0.5, -0.5, 0.2, 2, 0.7},
    };
    for (const Case& c : cases)
    {
        Ptr<Body> a = MakeBody(1.0, {}, Quaternion());
        Ptr<Body> b = MakeBody(1.0, {1.0, 0.0, 0.0}, Quaternion());
        JointRecord hinge(JointKind::Hinge);
        hinge.bodyA = a;
        hinge.bodyB = b;
        hinge.SetAxis(UnitZ);
        hinge.SetLimit(c.lower, c.upper);
        Turn(*a, UnitZ, c.turnOfA);
        double error = 9.0;
        EXPECT_EQ(hinge.HingeLimitState(&error), c.state) << c.lower << " " << c.upper << " " << c.turnOfA;
        EXPECT_NEAR(error, c.error, 1e-12);
        int32_t equality = 0;
        EXPECT_EQ(hinge.RowCount(&equality), c.state != 0 ? 6 : 5);
        EXPECT_EQ(equality, 5);

        JointRecord twoAxis(JointKind::TwoAxis);
        twoAxis.bodyA = a;
        twoAxis.bodyB = b;
        twoAxis.SetAxes(UnitX, UnitZ);
        twoAxis.SetLimits(-NoLimit, NoLimit, c.lower, c.upper);
        Turn(*a, UnitZ, c.turnOfA);
        const int32_t bits = twoAxis.TwoAxisLimitState(nullptr, &error);
        EXPECT_EQ(bits, c.state == 0 ? 0 : (c.state == 1 ? Axis1AtLower : Axis1AtUpper));
        EXPECT_EQ(twoAxis.RowCount(), c.state != 0 ? 5 : 4);
    }
}

TEST(JointRecordTest, EqualLimitsGiveAnUnboundedRowTowardsTheAngle)
{
    const double h = 0.01;
    for (const double angle : {-1.0, -0.5, 0.0, 0.8})
    {
        Ptr<Body> a = MakeBody(1.0, {}, Quaternion());
        JointRecord hinge(JointKind::Hinge);
        hinge.bodyA = a;
        hinge.SetAxis(UnitZ);
        hinge.SetLimit(-0.5, -0.5);
        Turn(*a, UnitZ, angle);
        const Rows rows(hinge, {a.get()}, h);
        ASSERT_EQ(rows.count, 6) << angle;
        EXPECT_EQ(rows.written, 6);
        EXPECT_EQ(rows.lo[5], -NoLimit);
        EXPECT_EQ(rows.hi[5], NoLimit);
        // Asked angle rate (J v' = h b) closes the error at the correction rate.
        EXPECT_NEAR(rows.b[5] * h, -JointRecord::CorrectionRate * (angle + 0.5), 1e-9);
    }
}

/// The angle rows must measure the rate of the angles they limit, or limits would push the wrong way.
/// The hinge turns about its axis only (its other rows hold the rest); the two-axis joint's axes are
/// perpendicular, where any turn moves its angles at the rates of the rows.
TEST(JointRecordTest, LimitRowsMeasureTheRateOfTheirAngles)
{
    const double dt = 1e-6;
    for (const JointKind kind : {JointKind::Hinge, JointKind::TwoAxis})
    {
        Ptr<Body> a = MakeBody(2.0, {0.0, 0.0, 1.0}, AxisAngle({1.0, -1.0, 0.5}, 0.6));
        Ptr<Body> b = MakeBody(3.0, {1.0, 0.0, 1.0}, AxisAngle({0.2, 1.0, 1.0}, -0.4));
        JointRecord joint(kind);
        joint.bodyA = a;
        joint.bodyB = b;
        joint.SetAnchors({0.5, 0.0, 1.0});
        if (kind == JointKind::Hinge)
            joint.SetAxis(UnitY);
        else
            joint.SetAxes(UnitY, UnitZ);
        // Limits of one angle each, so that every angle has its limit row, away from the angle 0.
        joint.SetLimit(0.0, 0.0);
        const Vector3 common(0.3, -0.8, 0.5);
        const Vector3 ax1 = a->rotation * joint.axisA;
        Turn(*b, ax1, 0.4);
        if (kind == JointKind::Hinge)
        {
            a->angularVelocity = common + ax1 * 0.7;
            b->angularVelocity = common - ax1 * 0.5;
        }
        else
        {
            a->angularVelocity = common;
            b->angularVelocity = {-0.6, 0.4, 0.9};
        }
        const Rows rows(joint, {a.get(), b.get()});
        double before0 = 0.0;
        double before1 = 0.0;
        if (kind == JointKind::Hinge)
            before0 = joint.HingeJointAngle();
        else
            joint.TwoAxisAngles(&before0, &before1);
        Advance(*a, dt);
        Advance(*b, dt);
        double after0 = 0.0;
        double after1 = 0.0;
        if (kind == JointKind::Hinge)
            after0 = joint.HingeJointAngle();
        else
            joint.TwoAxisAngles(&after0, &after1);
        // The rows were taken before the move: compare with the pose they were taken in.
        Advance(*a, -dt);
        Advance(*b, -dt);
        if (kind == JointKind::Hinge)
        {
            ASSERT_EQ(rows.count, 6);
            EXPECT_NEAR(rows.Times(5, {a.get(), b.get()}), (after0 - before0) / dt, 1e-4);
        }
        else
        {
            ASSERT_EQ(rows.count, 6);
            EXPECT_NEAR(rows.Times(4, {a.get(), b.get()}), (after0 - before0) / dt, 1e-4);
            EXPECT_NEAR(rows.Times(5, {a.get(), b.get()}), (after1 - before1) / dt, 1e-4);
        }
    }
}

/// A ball joint at pinned between a 2 kg box A and a 4 kg box B (an end left out is the pinned world
/// point), its ends then pulled apart and set moving.
struct PulledBall
{
    Ptr<Body> a;
    Ptr<Body> b;
    JointRecord ball{JointKind::Ball};
};

PulledBall PullBallApart(const Vector3& pinned, bool withA, bool withB, bool fixedA = false,
                         bool fixedB = false)
{
    PulledBall j;
    j.a = MakeBody(2.0, {0.1, 0.2, 1.0}, AxisAngle({1.0, 0.0, 1.0}, 0.5));
    j.b = MakeBody(4.0, {1.0, -0.3, 1.5}, AxisAngle({0.0, 1.0, 1.0}, -0.3));
    if (fixedA)
        j.a->flags = j.a->flags | BodyFlags::Fixed;
    if (fixedB)
        j.b->flags = j.b->flags | BodyFlags::Fixed;
    if (withA)
        j.ball.bodyA = j.a;
    if (withB)
        j.ball.bodyB = j.b;
    j.ball.SetAnchors(pinned);
    j.a->position += Vector3(0.01, 0.0, -0.02);
    j.b->position += Vector3(0.0, 0.03, 0.0);
    j.a->velocity = {0.5, -1.0, 0.2};
    j.a->angularVelocity = {1.0, 0.3, -0.7};
    j.b->velocity = {-0.2, 0.4, 0.1};
    j.b->angularVelocity = {-0.5, 0.9, 0.2};
    return j;
}

/// The ball rows give the velocity of A's anchor relative to B's and ask to close the gap.
TEST(JointRecordTest, BallRowsGiveTheRelativeAnchorVelocity)
{
    const double h = 0.01;
    const Vector3 pinned(0.0, 0.0, 2.0);
    struct Case
    {
        bool withA;
        bool withB;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}})
    {
        PulledBall joint = PullBallApart(pinned, c.withA, c.withB);
        const Ptr<Body>& a = joint.a;
        const Ptr<Body>& b = joint.b;
        JointRecord& ball = joint.ball;
        std::vector<Body*> island;
        if (c.withA)
            island.push_back(a.get());
        if (c.withB)
            island.push_back(b.get());
        const Rows rows(ball, island, h);
        ASSERT_EQ(rows.count, 3);
        EXPECT_EQ(rows.equality, 3);
        // First end: A when present; a missing end is the pinned world point.
        Body* first = c.withA ? a.get() : b.get();
        Body* second = c.withA && c.withB ? b.get() : nullptr;
        const Vector3 p1 = first->position + first->rotation * (c.withA ? ball.anchorA : ball.anchorB);
        const Vector3 p2 = second ? second->position + second->rotation * ball.anchorB : pinned;
        const Vector3 v = first->PointVelocity(p1) - (second ? second->PointVelocity(p2) : Vector3());
        const Vector3 gap = p2 - p1;
        const double expectedRate[3] = {v.x, v.y, v.z};
        const double expectedGap[3] = {gap.x, gap.y, gap.z};
        for (int32_t i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(rows.Times(i, island), expectedRate[i], 1e-12);
            EXPECT_NEAR(rows.b[i] * h, JointRecord::CorrectionRate * expectedGap[i], 1e-12);
            EXPECT_EQ(rows.lo[i], -NoLimit);
            EXPECT_EQ(rows.links[i], -1);
        }
    }
}

TEST(JointRecordTest, RowCountsDependOnTheEnds)
{
    Ptr<Body> movable = MakeBody(1.0, {}, Quaternion());
    Ptr<Body> fixed = MakeBody(1.0, {}, Quaternion());
    fixed->flags = BodyFlags::Fixed;
    struct Case
    {
        JointKind kind;
        Body* a;
        Body* b;
        int32_t rows;
    };
    const Case cases[] = {
        {JointKind::Contact, fixed.get(), nullptr, 0},
        {JointKind::Contact, fixed.get(), movable.get(), 3},
        {JointKind::Ball, nullptr, nullptr, 0},
        {JointKind::Ball, nullptr, movable.get(), 3},
        {JointKind::TwoAxis, nullptr, movable.get(), 4},
        {JointKind::Hinge, nullptr, movable.get(), 0},
        {JointKind::Hinge, movable.get(), nullptr, 5},
        {static_cast<JointKind>(7), movable.get(), nullptr, 0},
    };
    for (const Case& c : cases)
    {
        JointRecord record(c.kind);
        record.bodyA = c.a;
        record.bodyB = c.b;
        record.normal = UnitZ;
        EXPECT_EQ(record.RowCount(), c.rows) << static_cast<int>(c.kind);
    }
}

TEST(JointRecordTest, TwoAxisJointWithOnlyBodyBWritesItsColumnsAlone)
{
    Ptr<Body> b = MakeBody(2.0, {0.0, 0.0, 1.0}, AxisAngle(UnitX, 0.2));
    JointRecord joint(JointKind::TwoAxis);
    joint.bodyB = b;
    joint.SetAnchors({0.0, 0.0, 1.5});
    joint.SetAxes(UnitX, UnitY);
    b->velocity = {1.0, 2.0, 3.0};
    const Rows rows(joint, {b.get()});
    ASSERT_EQ(rows.written, 4);
    // First end is B: its anchor moves with its velocity (no rotation here).
    EXPECT_NEAR(rows.Times(0, {b.get()}), 1.0, 1e-12);
    EXPECT_NEAR(rows.Times(2, {b.get()}), 3.0, 1e-12);
    // The perpendicularity row turns B's axis negatively.
    b->velocity = {};
    b->angularVelocity = Normalize(Cross(UnitX, b->rotation * joint.axisB));
    EXPECT_NEAR(rows.Times(3, {b.get()}), -1.0, 1e-12);
}

TEST(JointRecordTest, ContactRowsTakeTheMovableEndFirst)
{
    const double h = 0.005;
    Ptr<Body> fixed = MakeBody(1.0, {}, Quaternion());
    fixed->flags = BodyFlags::Fixed;
    Ptr<Body> movable = MakeBody(2.0, {0.0, 0.0, 1.0}, Quaternion());
    struct Case
    {
        double approach; ///< m/s
        double depth;    ///< overlap (m)
        double separate; ///< asked separating speed (m/s)
    };
    const Case cases[] = {
        {2.0, 0.0, 0.2},    // restitution 0.1 of the approach
        {0.1, 0.004, 0.02}, // the overlap closes at 5/s, faster than the bounce of 0.01 m/s
        {0.0, 0.5, JointRecord::MaxCorrectionSpeed}, // a deep overlap comes apart no faster than this
        {-1.0, 0.0, 0.0}, // leaving without overlap: free to go, not to come closer
    };
    for (const Case c : cases)
    {
        // The normal points from B (movable) to A (fixed): roles swap and the normal turns.
        JointRecord contact;
        contact.bodyA = fixed;
        contact.bodyB = movable;
        contact.point = {0.0, 0.0, 0.5};
        contact.normal = -UnitZ;
        contact.friction = 0.4;
        contact.restitution = 0.1;
        contact.depth = c.depth;
        movable->velocity = {0.0, 0.0, -c.approach};
        const Rows rows(contact, {movable.get()}, h);
        ASSERT_EQ(rows.written, 3);
        EXPECT_NEAR(rows.J(0, 2), 1.0, 1e-15);
        EXPECT_NEAR(rows.Times(0, {movable.get()}), -c.approach, 1e-12);
        EXPECT_NEAR(rows.b[0] * h, c.separate, 1e-12) << c.approach;
        EXPECT_EQ(rows.lo[0], 0.0);
        EXPECT_EQ(rows.hi[0], NoLimit);
        for (int32_t i = 1; i < 3; ++i)
        {
            EXPECT_EQ(rows.lo[i], -0.4);
            EXPECT_EQ(rows.hi[i], 0.4);
            EXPECT_EQ(rows.links[i], 0);
            EXPECT_EQ(rows.b[i], 0.0);
        }
        EXPECT_DOUBLE_EQ(rows.s[0], JointRecord::Regularisation / 2.0);
    }
}

TEST(JointRecordTest, RegularisationFollowsTheLighterMovableEnd)
{
    Ptr<Body> light = MakeBody(2.0, {}, Quaternion());
    Ptr<Body> heavy = MakeBody(8.0, {1.0, 0.0, 0.0}, Quaternion());
    JointRecord ball(JointKind::Ball);
    ball.bodyA = heavy;
    ball.bodyB = light;
    EXPECT_DOUBLE_EQ(Rows(ball, {heavy.get(), light.get()}).s[2], JointRecord::Regularisation / 2.0);
    ball.bodyA = light;
    ball.bodyB = heavy;
    EXPECT_DOUBLE_EQ(Rows(ball, {light.get(), heavy.get()}).s[2], JointRecord::Regularisation / 2.0);
    heavy->flags = BodyFlags::Fixed;
    EXPECT_DOUBLE_EQ(Rows(ball, {light.get()}).s[2], JointRecord::Regularisation / 2.0);
}

TEST(JointRecordTest, NothingIsWrittenWithoutWorldOrLinks)
{
    Ptr<Body> body = MakeBody(1.0, {}, Quaternion());
    body->islandMark = 1;
    JointRecord contact;
    contact.bodyA = body;
    contact.normal = UnitZ;
    std::vector<double> j(18, 0.0), b(3, 0.0), s(3, 0.0), lo(3, -NoLimit), hi(3, NoLimit);
    std::vector<int32_t> links(3, -1);
    MatrixView J(j.data(), 3, 6);
    const Ptr<Simulation> world = new Simulation;
    EXPECT_EQ(contact.FillRows(nullptr, J, b.data(), s.data(), lo.data(), hi.data(), links.data(), 0), 3);
    EXPECT_EQ(contact.FillRows(world.get(), J, b.data(), s.data(), lo.data(), hi.data(), nullptr, 0), 3);
    for (const double e : j)
        EXPECT_EQ(e, 0.0);
    EXPECT_EQ(lo[0], -NoLimit);
}

TEST(JointRecordTest, CopiesHoldTheirOwnReferences)
{
    Ptr<Body> body = MakeBody(1.0, {}, Quaternion());
    {
        JointRecord record(JointKind::Ball);
        record.bodyA = body;
        Array<JointRecord> list;
        ASSERT_TRUE(list.Append(record));
        ASSERT_TRUE(list.Append(record));
        EXPECT_EQ(body->refCount, 4);
        list.Resize(0, false);
        EXPECT_EQ(body->refCount, 2);
    }
    EXPECT_EQ(body->refCount, 1);
}

/// Closing a gap moves the movable ends as an impulse at the anchors would, but on their poses: the
/// anchors meet to first order at once and exactly after a few calls, two movable ends keep their
/// common centre of mass, an end that is Fixed or missing stays, and no velocity changes.
TEST(JointRecordTest, ClosingAGapMovesOnlyThePosesOfTheMovableEnds)
{
    const Vector3 pinned(0.0, 0.0, 2.0);
    struct Case
    {
        bool withA;
        bool withB;
        bool fixedA;
        bool fixedB;
    };
    for (const Case c :
         {Case{true, true, false, false}, Case{true, true, false, true}, Case{true, false, false, false},
          Case{false, true, false, false}, Case{true, true, true, true}})
    {
        SCOPED_TRACE(testing::Message() << c.withA << c.withB << c.fixedA << c.fixedB);
        PulledBall joint = PullBallApart(pinned, c.withA, c.withB, c.fixedA, c.fixedB);
        const Ptr<Body>& a = joint.a;
        const Ptr<Body>& b = joint.b;
        JointRecord& ball = joint.ball;
        auto gap = [&]
        {
            const Vector3 pa = c.withA ? a->position + a->rotation * ball.anchorA : ball.anchorA;
            const Vector3 pb = c.withB ? b->position + b->rotation * ball.anchorB : ball.anchorB;
            return Length(pb - pa);
        };
        const double before = gap();
        const Vector3 centre = a->position * 2.0 + b->position * 4.0;
        struct State
        {
            Vector3 position;
            Quaternion orientation;
            Vector3 velocity, angularVelocity;
        };
        const State sa{a->position, a->orientation, a->velocity, a->angularVelocity};
        const State sb{b->position, b->orientation, b->velocity, b->angularVelocity};

        EXPECT_DOUBLE_EQ(ball.CloseGap(), before);
        const bool moves = (c.withA && !c.fixedA) || (c.withB && !c.fixedB);
        if (!moves)
        {
            EXPECT_DOUBLE_EQ(gap(), before);
            continue;
        }
        EXPECT_LT(gap(), 0.1 * before);
        for (int i = 0; i < 4; ++i)
            ball.CloseGap();
        EXPECT_LT(gap(), 1e-12);
        if (c.withA && c.withB && !c.fixedA && !c.fixedB)
        {
            EXPECT_LT(Length(a->position * 2.0 + b->position * 4.0 - centre), 1e-12);
        }
        for (const auto& [body, start, stays] :
             {std::tuple{a.get(), &sa, !c.withA || c.fixedA}, std::tuple{b.get(), &sb, !c.withB || c.fixedB}})
        {
            if (stays)
            {
                EXPECT_EQ(body->position, start->position);
                EXPECT_EQ(body->orientation, start->orientation);
            }
            EXPECT_EQ(body->velocity, start->velocity);
            EXPECT_EQ(body->angularVelocity, start->angularVelocity);
        }
    }
}

/// With both anchors at the centres of mass the ends only shift, each by the other's share of the
/// mass; a contact record has no gap to close.
TEST(JointRecordTest, GapAtTheCentresIsSharedByTheMasses)
{
    Ptr<Body> a = MakeBody(2.0, {0.0, 0.0, 1.0}, AxisAngle({1.0, 0.0, 1.0}, 0.5));
    Ptr<Body> b = MakeBody(6.0, {0.0, 0.0, 1.0}, AxisAngle({0.0, 1.0, 1.0}, -0.3));
    JointRecord ball(JointKind::Ball);
    ball.bodyA = a;
    ball.bodyB = b;
    ball.SetAnchors({0.0, 0.0, 1.0});
    b->position += Vector3(0.0, 0.04, 0.0);
    const Quaternion qa = a->orientation;
    EXPECT_DOUBLE_EQ(ball.CloseGap(), 0.04);
    EXPECT_NEAR(a->position.y, 0.03, 1e-15);
    EXPECT_NEAR(b->position.y, 0.03, 1e-15);
    EXPECT_EQ(a->orientation, qa);

    JointRecord contact(JointKind::Contact);
    contact.bodyA = a;
    contact.SetAnchors({1.0, 0.0, 0.0});
    const Vector3 before = a->position;
    EXPECT_EQ(contact.CloseGap(), 0.0);
    EXPECT_EQ(a->position, before);
}

} // namespace
