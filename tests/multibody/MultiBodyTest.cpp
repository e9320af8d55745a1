#include "multibody/MultiBody.h"

#include "assets/KBQ.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/SkinnedSurface.h"
#include "support/Pedestrian.h"
#include "support/RecordingRenderer.h"
#include "support/TempDir.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace
{
namespace fs = std::filesystem;

constexpr double Degree = std::numbers::pi / 180.0;
constexpr double Ball[4] = {0.2, 0.2, 0.2, 2.0};

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectSameRotation(const Quaternion& actual, const Quaternion& expected, double tolerance)
{
    EXPECT_NEAR(std::fabs(Dot4(actual, expected)), 1.0, tolerance);
}

Vector3 WorldAnchorA(const JointRecord& joint)
{
    const Body* a = joint.bodyA.get();
    return a ? a->position + a->rotation * joint.anchorA : joint.anchorA;
}

Vector3 WorldAnchorB(const JointRecord& joint)
{
    const Body* b = joint.bodyB.get();
    return b ? b->position + b->rotation * joint.anchorB : joint.anchorB;
}

class MultiBodyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogClear();
        world = MakeWorld(0.01, 1.0);
        figure = world->AddMultiBody();
        ASSERT_NE(figure, nullptr);
    }

    /// Three unit-free balls in a row along x, each hanging on the one before by a ball joint midway.
    void BuildChain(const Quaternion (&rotations)[3])
    {
        for (int i = 0; i < 3; ++i)
        {
            const Vector3 euler = QuatToEuler(rotations[i]);
            ASSERT_NE(figure->AddBody(1.0, Ball, {0.5 * i, 0.0, 1.0}, euler), nullptr);
        }
        ASSERT_NE(figure->AddJoint(1, 0, 1, {0.25, 0.0, 1.0}, true), nullptr);
        ASSERT_NE(figure->AddJoint(1, 1, 2, {0.75, 0.0, 1.0}, false), nullptr);
    }

    Body& PartBody(int32_t i) { return *figure->parts[i].body; }

    TempDir temp;
    Ptr<Simulation> world;
    MultiBody* figure = nullptr;
};

} // namespace

TEST_F(MultiBodyTest, PartsAreHiddenMembersOfTheWorldWithTheirOwnIds)
{
    ASSERT_NE(figure->AddBody(3.0, Ball, {}, {}), nullptr);
    ASSERT_NE(figure->AddBody(4.0, Ball, {1.0, 0.0, 0.0}, {}), nullptr);
    EXPECT_EQ(figure->GetKind(), 1);
    EXPECT_EQ(world->bodies.count, 2);
    const int32_t ids[] = {figure->id, PartBody(0).id, PartBody(1).id};
    EXPECT_EQ(std::count(std::begin(ids), std::end(ids), ids[0]), 1);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_GT(*std::min_element(std::begin(ids), std::end(ids)), 0);
    EXPECT_TRUE(PartBody(1).Is(BodyFlags::Hidden));
    EXPECT_TRUE(PartBody(1).Is(BodyFlags::Collides));
    EXPECT_EQ(PartBody(1).owner, figure);
    // A part's refcount: the part entry and the world.
    EXPECT_EQ(PartBody(1).refCount, 2);
}

TEST_F(MultiBodyTest, JointNeedsAtLeastOnePart)
{
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 0.0, 1.0}, {}), nullptr);
    EXPECT_EQ(figure->AddJoint(1, -1, 7, {}, true), nullptr);
    EXPECT_EQ(figure->joints.count, 0);
    EXPECT_EQ(world->noContactPairs.count, 0);

    // Hanging on the world: the missing first end keeps the world point.
    const JointEntry* joint = figure->AddJoint(1, 5, 0, {0.0, 0.0, 1.5}, true);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->bodyA, nullptr);
    ExpectNear(joint->anchorA, {0.0, 0.0, 1.5}, 0.0);
    ExpectNear(joint->anchorB, {0.0, 0.0, 0.5}, 1e-15);
    EXPECT_EQ(figure->parts[0].parent, -1);
    EXPECT_EQ(figure->noContactPairs.count, 0);
}

TEST_F(MultiBodyTest, PartRotationComposesDownTheChain)
{
    const Quaternion q[3] = {QuatFromEuler(0.1, 0.0, 0.3), QuatFromEuler(0.0, 0.5, 0.0),
                             QuatFromEuler(-0.4, 0.2, 0.0)};
    BuildChain(q);
    ExpectSameRotation(figure->GetPartRotation(0), q[0], 1e-12);
    ExpectSameRotation(figure->GetPartRotation(2), q[0] * q[1] * q[2], 1e-12);
    ExpectSameRotation(figure->GetPartRotation(2, 1), q[2], 1e-12);
    ExpectSameRotation(figure->GetPartRotation(9), Quaternion(), 0.0);

    const Matrix4 expected = PoseMatrix(q[0] * q[1], figure->parts[1].position);
    const Matrix4 actual = figure->GetPartTransform(1);
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], 1e-12);
    }
    EXPECT_EQ(world->noContactPairs.count, 1);
}

TEST_F(MultiBodyTest, UpdatePositionMovesTheChainBelowOnly)
{
    const Quaternion q[3] = {QuatFromEuler(0.0, 0.0, 0.2), Quaternion(), QuatFromEuler(0.3, 0.0, 0.0)};
    BuildChain(q);
    const Vector3 start[3] = {PartBody(0).position, PartBody(1).position, PartBody(2).position};
    const Vector3 shift(0.1, -0.2, 0.3);

    // Moving the middle part: only the part below it follows.
    PartBody(1).position += shift;
    figure->UpdatePosition(1);
    ExpectNear(PartBody(0).position, start[0], 0.0);
    ExpectNear(PartBody(1).position, start[1] + shift, 1e-15);
    ExpectNear(PartBody(2).position, start[2] + shift, 1e-12);
    ExpectNear(figure->parts[2].position, PartBody(2).position, 0.0);

    // From the top joint both come back to the root.
    figure->UpdatePosition(0);
    for (int i = 0; i < 3; ++i)
        ExpectNear(PartBody(i).position, start[i], 1e-12);
    for (const JointEntry& joint : figure->joints)
        ExpectNear(WorldAnchorA(joint), WorldAnchorB(joint), 1e-12);
}

TEST_F(MultiBodyTest, UpdatePositionOfAJointCycleKeepsItsFirstPart)
{
    const Quaternion q[3] = {Quaternion(), Quaternion(), Quaternion()};
    BuildChain(q);
    // Close the ring: part 2 back onto part 0, with an anchor that does not match.
    JointEntry* closing = figure->AddJoint(1, 2, 0, {0.5, 0.5, 1.0}, false);
    ASSERT_NE(closing, nullptr);
    closing->anchorB = closing->anchorB + Vector3(0.0, 0.1, 0.0);
    const Vector3 first = PartBody(0).position;
    figure->UpdatePosition(0);
    ExpectNear(PartBody(0).position, first, 0.0);
    figure->UpdatePosition(2);
    ExpectNear(WorldAnchorA(figure->joints[2]), WorldAnchorB(figure->joints[2]), 1e-12);
    EXPECT_NEAR(PartBody(2).position.x, 1.0, 1e-12);
}

TEST_F(MultiBodyTest, ResetPlacesThePartsInTheFiguresFrame)
{
    const Quaternion q[3] = {QuatFromEuler(0.0, 0.0, 0.5), Quaternion(), QuatFromEuler(0.0, 0.3, 0.0)};
    BuildChain(q);
    figure->SetPosition({1.0, 2.0, 3.0});
    figure->SetRotation({0.0, 0.0, std::numbers::pi / 2.0});
    figure->SetVelocity({1.0, 0.0, -2.0});
    PartBody(1).angularVelocity = {1.0, 1.0, 1.0};
    StartRun(*world);
    figure->Reset(0.0);

    const Quaternion frame = QuatFromEuler(0.0, 0.0, std::numbers::pi / 2.0);
    for (int32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const Body& body = PartBody(i);
        const Vector3 p = figure->parts[i].position;
        // A quarter turn about z takes (x, y, z) to (−y, x, z).
        ExpectNear(body.position, Vector3(1.0 - p.y, 2.0 + p.x, 3.0 + p.z), 1e-12);
        ExpectSameRotation(body.orientation, frame * figure->GetPartRotation(i), 1e-12);
        ExpectNear(body.velocity, {1.0, 0.0, -2.0}, 0.0);
        ExpectNear(body.angularVelocity, {}, 0.0);
        EXPECT_EQ(body.history.count, world->stepCount);
    }

    // Later in the run the parts reload their own records instead.
    world->stepIndex = 5;
    PartBody(0).history[4].position = {7.0, 7.0, 7.0};
    figure->Reset(0.05);
    ExpectNear(PartBody(0).position, {7.0, 7.0, 7.0}, 0.0);
}

TEST_F(MultiBodyTest, MinDisplacementIsTheLeastMoveOfAnyPart)
{
    EXPECT_EQ(figure->MinDisplacement(0.0, 1.0), 0.0);
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 0.0, 5.0}, {}), nullptr);
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 3.0, 5.0}, {}), nullptr);
    world->gravity = 0.0;
    StartRun(*world);
    figure->Reset(0.0);
    PartBody(0).velocity = {2.0, 0.0, 0.0};
    PartBody(1).velocity = {0.0, 0.0, 1.0};
    StepWorld(*world, 50);
    EXPECT_NEAR(figure->MinDisplacement(0.0, 0.5), 0.5, 1e-9);
    EXPECT_NEAR(figure->MinDisplacement(0.5, 0.1), 0.4, 1e-9);
}

TEST_F(MultiBodyTest, BoundingBoxIsTheUnionOfThePartsInTheFiguresFrame)
{
    EXPECT_EQ(figure->GetBoundingBox().size, Vector3());
    const double tall[4] = {0.1, 0.2, 0.3, 2.0};
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 0.0, 1.0}, {}), nullptr);
    // Turned a quarter about z: its 0.1 and 0.2 swap axes.
    ASSERT_NE(figure->AddBody(1.0, tall, {2.0, 0.0, 1.0}, {0.0, 0.0, std::numbers::pi / 2.0}), nullptr);
    const BoundingBox box = figure->GetBoundingBox();
    ExpectNear(box.Min(), {-0.2, -0.2, 0.7}, 1e-9);
    ExpectNear(box.Max(), {2.2, 0.2, 1.3}, 1e-9);
}

TEST_F(MultiBodyTest, ClosingJointGapsEqualsSweepsOfCloseGapBitForBit)
{
    BuildChain({Quaternion(), Quaternion(), Quaternion()});
    PartBody(1).position += Vector3(0.0, 0.02, 0.03);
    PartBody(2).position += Vector3(0.01, 0.05, -0.02);
    struct Pose
    {
        Vector3 position;
        Quaternion orientation;
    };
    Pose start[3];
    for (int i = 0; i < 3; ++i)
    {
        PartBody(i).UpdateDerived();
        start[i] = {PartBody(i).position, PartBody(i).orientation};
    }
    // The sweeps as the figure documents them, every move with the whole of Body::UpdateDerived.
    int sweeps = 0;
    for (; sweeps < MultiBody::MaxGapSweeps; ++sweeps)
    {
        double widest = 0.0;
        for (JointEntry& joint : figure->joints)
            widest = std::max(widest, joint.CloseGap());
        if (!(widest >= MultiBody::GapTolerance))
            break;
    }
    ASSERT_GT(sweeps, 1);
    struct Derived
    {
        Vector3 position;
        Quaternion orientation;
        Matrix3 rotation, rotationTranspose, rotationInverse, worldInertia, worldInverseInertia;
    };
    Derived expected[3];
    for (int i = 0; i < 3; ++i)
    {
        const Body& part = PartBody(i);
        expected[i] = {part.position,           part.orientation,     part.rotation,
                       part.rotationTranspose,  part.rotationInverse, part.worldInertia,
                       part.worldInverseInertia};
        PartBody(i).position = start[i].position;
        PartBody(i).orientation = start[i].orientation;
        PartBody(i).UpdateDerived();
    }

    figure->CloseJointGaps();
    auto same = [](const Matrix3& a, const Matrix3& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("part " + std::to_string(i));
        const Body& part = PartBody(i);
        EXPECT_EQ(part.position, expected[i].position);
        EXPECT_EQ(part.orientation, expected[i].orientation);
        EXPECT_TRUE(same(part.rotation, expected[i].rotation));
        EXPECT_TRUE(same(part.rotationTranspose, expected[i].rotationTranspose));
        EXPECT_TRUE(same(part.rotationInverse, expected[i].rotationInverse));
        EXPECT_TRUE(same(part.worldInertia, expected[i].worldInertia));
        EXPECT_TRUE(same(part.worldInverseInertia, expected[i].worldInverseInertia));
    }
}

TEST_F(MultiBodyTest, AddConstraintsHandsOverCopiesOfTheJoints)
{
    const Quaternion q[3] = {Quaternion(), Quaternion(), Quaternion()};
    BuildChain(q);
    JointEntry* hinge = figure->AddJoint(3, 0, 2, {0.5, 0.0, 1.0}, false);
    ASSERT_NE(hinge, nullptr);
    hinge->SetAxis(UnitY);
    Array<JointRecord> list;
    figure->AddConstraints(list);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list[2].kind, JointKind::Hinge);
    EXPECT_EQ(list[2].bodyB, figure->parts[2].body);
    ExpectNear(list[2].axisA, UnitY, 1e-15);
    EXPECT_EQ(PartBody(0).refCount, 2 + 2 + 2); // part, world, two joints, two copies

    // In incremental mode a joint with a part replayed beyond the current time stays out.
    world->incremental = true;
    PartBody(2).validUntil = world->time + 0.5;
    list.Resize(0);
    figure->AddConstraints(list);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list[0].bodyB, figure->parts[1].body);
}

TEST_F(MultiBodyTest, ClearTakesTheFigureOutOfTheWorld)
{
    const Quaternion q[3] = {Quaternion(), Quaternion(), Quaternion()};
    BuildChain(q);
    AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {5.0, 0.0, 0.0});
    Ptr<Body> member = figure->parts[0].body;
    figure->Clear();
    EXPECT_EQ(world->bodies.count, 1);
    EXPECT_EQ(world->noContactPairs.count, 0);
    EXPECT_EQ(figure->parts.count, 0);
    EXPECT_EQ(figure->joints.count, 0);
    EXPECT_EQ(member->owner, nullptr);
    EXPECT_EQ(member->refCount, 1);
}

TEST_F(MultiBodyTest, DrawsThePartsOrTheSkinThatFollowsThem)
{
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 0.0, 1.0}, {}), nullptr);
    ASSERT_NE(figure->AddBody(1.0, Ball, {0.0, 0.0, 1.5}, {}), nullptr);
    RecordingRenderer renderer;
    figure->Draw(&renderer, UnsetValue, 0);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 2);
    for (const RecordedCall* call : renderer.CallsOf(RendererOp::AddPart))
        EXPECT_FALSE(call->part.hidden);

    // A skin of two bones, modelled around the parts where they were created; the name's extension
    // in capitals still picks the skeleton reader.
    Ptr<SkinnedSurface> model = new SkinnedSurface;
    model->Add(*CreateBoxSurface(0.2, 0.2, 1.0, 1, 1, 1, false), Translation({0.0, 0.0, 1.25}));
    model->skin.Resize(model->vertices.count);
    for (int32_t i = 0; i < model->vertices.count; ++i)
    {
        model->skin[i].rest = model->vertices[i].position;
        model->skin[i].w0 = 1.0;
        model->skin[i].s[0] = model->vertices[i].position.z > 1.25 ? 1 : 0;
    }
    model->boneIds.Append(0);
    model->boneIds.Append(1);
    const std::string path = temp.File("skin.KBQ");
    ASSERT_TRUE(WriteKBQ(fs::path(path).wstring().c_str(), *model));
    figure->SetSurface(fs::path(path).wstring().c_str());
    ASSERT_NE(figure->skin, nullptr);

    // Part 1 lifted by 0.5 m: the upper vertices follow it, the lower ones stay.
    PartBody(1).position.z += 0.5;
    renderer.Clear();
    figure->Draw(&renderer, UnsetValue, 0);
    const auto parts = renderer.CallsOf(RendererOp::AddPart);
    ASSERT_EQ(parts.size(), 1u + 2u);
    EXPECT_EQ(parts[0]->surface, figure->skin.get());
    EXPECT_TRUE(parts[1]->part.hidden);
    EXPECT_TRUE(parts[2]->part.hidden);
    const SkinnedSurface& skin = *figure->skin;
    for (int32_t i = 0; i < skin.vertices.count; ++i)
    {
        const Vector3 rest = skin.skin[i].rest;
        ExpectNear(skin.vertices[i].position, rest + Vector3(0.0, 0.0, rest.z > 1.25 ? 0.5 : 0.0), 1e-12);
    }

    // Out of view: the skin is not handed over, the parts' shadows cull themselves.
    renderer.Clear();
    renderer.boxOutside = true;
    figure->Draw(&renderer, UnsetValue, 0);
    EXPECT_EQ(renderer.Count(RendererOp::AddPart), 0);

    figure->SetSurface(fs::path(temp.File("missing.kbq")).wstring().c_str());
    EXPECT_EQ(figure->skin, nullptr);
}

// A pedestrian dropped flat on its back from 0.5 m: it lands, stays in one piece, keeps its joints
// within their limits and comes to rest. A limit acts once the angle has reached it, so a joint that
// meets its limit at angular speed ω passes it by about ω·h in that step before the limit row pulls
// it back; landing, knees, ankles and wrists meet theirs at several rad/s, which takes a step of 2 ms
// to stay within 2° (at 5 ms they pass by up to 4°).
TEST(MultiBodyDropTest, PedestrianLandsHoldsTogetherAndSettles)
{
    TempDir temp;
    const std::string path = temp.File("pedestrian.def");
    std::ofstream(path, std::ios::binary) << PedestrianDefinition();
    Ptr<Simulation> world = MakeWorld(0.002, 3.0);
    MultiBody* figure = world->AddMultiBody();
    ASSERT_NE(figure, nullptr);
    figure->SetDefinition(fs::path(path).wstring().c_str());
    ASSERT_EQ(figure->parts.count, 15);
    ASSERT_EQ(figure->joints.count, 14);

    // Face up, head towards −x, the lowest point 0.5 m above the ground plane z = 0.
    const Quaternion supine = QuatFromEuler(0.0, -std::numbers::pi / 2.0, 0.0);
    const BoundingBox lying(figure->GetBoundingBox(), PoseMatrix(supine, {}));
    const double drop = 0.5;
    figure->SetRotation({0.0, -std::numbers::pi / 2.0, 0.0});
    figure->SetPosition({0.0, 0.0, drop - lying.Min().z});
    StartRun(*world);
    figure->Reset(0.0);

    double totalMass = 0.0;
    for (const PartEntry& part : figure->parts)
        totalMass += part.body->mass.mass;
    const double dropEnergy = totalMass * world->gravity * drop;

    double worstGap = 0.0;        // between the two anchors of any joint (m)
    double worstExcess = -1e9;    // how far any angle went past its limit (rad)
    double nearestApproach = 1e9; // how close any angle came to a limit (rad)
    double lowestCentre = 1e9;    // of any part (m)
    auto watchLimit = [&](double angle, double lower, double upper)
    {
        if (lower > -std::numbers::pi)
        {
            worstExcess = std::max(worstExcess, lower - angle);
            nearestApproach = std::min(nearestApproach, std::fabs(angle - lower));
        }
        if (upper < std::numbers::pi)
        {
            worstExcess = std::max(worstExcess, angle - upper);
            nearestApproach = std::min(nearestApproach, std::fabs(angle - upper));
        }
    };
    for (int32_t k = 1; k < world->stepCount; ++k)
    {
        world->Step();
        for (const JointEntry& joint : figure->joints)
        {
            worstGap = std::max(worstGap, Length(WorldAnchorA(joint) - WorldAnchorB(joint)));
            if (joint.kind == JointKind::Hinge)
                watchLimit(joint.HingeJointAngle(), joint.lower[0], joint.upper[0]);
            if (joint.kind == JointKind::TwoAxis)
            {
                double angle[2] = {};
                joint.TwoAxisAngles(&angle[0], &angle[1]);
                for (int axis = 0; axis < 2; ++axis)
                    watchLimit(angle[axis], joint.lower[axis], joint.upper[axis]);
            }
        }
        for (const PartEntry& part : figure->parts)
            lowestCentre = std::min(lowestCentre, part.body->position.z);
    }

    double kinetic = 0.0;
    double highestCentre = -1e9;
    for (const PartEntry& part : figure->parts)
    {
        kinetic += part.body->Energy(part.body->velocity, part.body->angularVelocity);
        highestCentre = std::max(highestCentre, part.body->position.z);
    }
    EXPECT_LT(worstGap, 0.005);
    EXPECT_LT(worstExcess, 2.0 * Degree);
    // Some limit was reached, so the check above had something to hold.
    EXPECT_LT(nearestApproach, 1.0 * Degree);
    EXPECT_GT(lowestCentre, 0.0);
    EXPECT_LT(kinetic, 0.01 * dropEnergy);
    // Landed: lying on the ground, every centre lower than the figure is thick.
    EXPECT_LT(highestCentre, 0.3);
}

// Three rods of falling mass (like an arm) hang in a row from a world pivot and are let go
// horizontally, the last one spinning: the tip whips round at tens of rad/s, the case in which the
// rows alone let the anchors drift apart by millimetres a step. The joints stay closed in every
// step, and closing them takes no energy from nowhere: kinetic plus potential never grows.
TEST(MultiBodyChainTest, WhippingChainStaysClosedWithoutGainingEnergy)
{
    Ptr<Simulation> world = MakeWorld(0.005, 4.0);
    MultiBody* chain = world->AddMultiBody();
    ASSERT_NE(chain, nullptr);
    const double rod[4] = {0.2, 0.03, 0.03, 2.5}; // half sizes (m), exponent
    const double masses[3] = {2.0, 1.2, 0.45};
    const Vector3 pivot(0.0, 0.0, 5.0);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(chain->AddBody(masses[i], rod, pivot + Vector3(0.2 + 0.4 * i, 0.0, 0.0), {}), nullptr);
    ASSERT_NE(chain->AddJoint(1, -1, 0, pivot, false), nullptr);
    ASSERT_NE(chain->AddJoint(1, 0, 1, pivot + Vector3(0.4, 0.0, 0.0), true), nullptr);
    ASSERT_NE(chain->AddJoint(1, 1, 2, pivot + Vector3(0.8, 0.0, 0.0), true), nullptr);
    StartRun(*world);
    chain->Reset(0.0);
    Body& tip = *chain->parts[2].body;
    // Spinning about the rod's own centre: the anchor at its end moves at 2 m/s sideways.
    tip.angularVelocity = {0.0, 0.0, 10.0};
    tip.velocity = {0.0, 2.0, 0.0};

    auto energy = [&]
    {
        double sum = 0.0;
        for (const PartEntry& part : chain->parts)
        {
            const Body& body = *part.body;
            sum += body.Energy(body.velocity, body.angularVelocity) +
                   body.mass.mass * world->gravity * body.position.z;
        }
        return sum;
    };
    const double start = energy();
    double widest = 0.0, gained = -1e9, fastest = 0.0;
    for (int32_t k = 1; k < world->stepCount; ++k)
    {
        world->Step();
        for (const JointEntry& joint : chain->joints)
            widest = std::max(widest, Length(WorldAnchorA(joint) - WorldAnchorB(joint)));
        gained = std::max(gained, energy() - start);
        fastest = std::max(fastest, Length(tip.angularVelocity));
    }
    EXPECT_GT(fastest, 20.0); // it did whip
    EXPECT_LT(widest, 1e-4);
    // Against the energy of a swing through the chain's length.
    EXPECT_LT(gained, 1e-3 * (masses[0] + masses[1] + masses[2]) * world->gravity * 1.2);
}
