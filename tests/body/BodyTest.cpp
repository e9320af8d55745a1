#include "body/Body.h"
#include "body/CollisionQuery.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{

Vector3 AngularMomentum(const Body& body)
{
    return body.worldInertia * body.angularVelocity;
}

/// Relative change of the angular momentum of a torque-free asymmetric box spun for duration s.
double AngularMomentumDrift(double timeStep, double duration)
{
    Ptr<Simulation> world = MakeWorld(timeStep, duration);
    world->gravity = 0.0;
    // Clear of the ground plane at z = 0, whose contacts would take the spin.
    Body* body = AddBox(*world, {1.0, 2.0, 3.0}, 12.0, {0.0, 0.0, 10.0}); // I = diag(13, 10, 5) kg m²
    body->SetAngularVelocity({0.4, -0.3, 2.0});
    StartRun(*world);
    const Vector3 start = AngularMomentum(*body);
    StepWorld(*world, world->stepCount - 1);
    return Length(AngularMomentum(*body) - start) / Length(start);
}

bool SameBits(const BodyState& a, const BodyState& b)
{
    return std::memcmp(&a, &b, sizeof(BodyState)) == 0;
}

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

bool LogHas(const std::string& text)
{
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

/// A world of one spinning, drifting box without gravity, run for steps steps.
struct RecordedSpin
{
    Ptr<Simulation> world;
    Body* body = nullptr;
};

RecordedSpin RecordSpin(int32_t steps)
{
    RecordedSpin run;
    run.world = MakeWorld(0.01, 1.0);
    run.world->gravity = 0.0;
    run.body = AddBox(*run.world, {1.0, 2.0, 3.0}, 5.0, {1.0, 2.0, 3.0});
    run.body->SetVelocity({1.0, -2.0, 0.5});
    run.body->SetAngularVelocity({0.5, 1.5, -1.0});
    StartRun(*run.world);
    StepWorld(*run.world, steps);
    return run;
}

} // namespace

TEST(BodyTest, TorqueFreeSpinKeepsAngularMomentumToFirstOrder)
{
    // Semi-implicit Euler is first order: over a fixed time the drift of L is proportional to h. The
    // measured drift is 6.6e-4 at h = 2 ms over 2 s; the bound leaves 50 % room. Without the gyroscopic
    // torque L would turn with the body and change by tens of percent.
    const double coarse = AngularMomentumDrift(0.002, 2.0);
    const double fine = AngularMomentumDrift(0.001, 2.0);
    EXPECT_LT(coarse, 1e-3);
    EXPECT_NEAR(coarse / fine, 2.0, 0.2);
}

TEST(BodyTest, MassSettersGiveAnalyticInertia)
{
    struct Case
    {
        const char* shape;
        void (*set)(Body&);
        double mass;
        Vector3 diagonal; // expected Ixx, Iyy, Izz (kg m²)
    };
    const Case cases[] = {
        {"box 1 x 2 x 3", [](Body& b) { b.SetBox(12.0, 1.0, 2.0, 3.0); }, 12.0, {13.0, 10.0, 5.0}},
        {"sphere r = 0.5", [](Body& b) { b.SetSphere(10.0, 0.5); }, 10.0, {1.0, 1.0, 1.0}},
        // p = 2 is the solid ellipsoid: m (b² + c²) / 5, ...
        {"ellipsoid 1, 2, 3",
         [](Body& b) { b.SetSuperellipsoid(5.0, 1.0, 2.0, 3.0, 2.0); },
         5.0,
         {13.0, 10.0, 5.0}},
        // A large exponent tends to the box of edges 2a, 2b, 2c: m ((2b)² + (2c)²) / 12, ...
        {"superellipsoid p = 1e6",
         [](Body& b) { b.SetSuperellipsoid(3.0, 1.0, 2.0, 3.0, 1e6); },
         3.0,
         {13.0, 10.0, 5.0}},
        {"vehicle yaw",
         [](Body& b) { b.SetVehicleYaw(1000.0, 4.0, 2.5); },
         1000.0,
         {0.3 * 1269.0, 1269.0, 1269.0}},
        {"vehicle box", [](Body& b) { b.SetVehicleBox(1200.0, 4.0, 2.0); }, 1200.0, {800.0, 2000.0, 2000.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shape);
        Body body(nullptr);
        body.AddRef();
        body.mass.centreOffset = {1.0, 1.0, 1.0};
        body.mass.inertia.m[0][1] = 0.25; // off-diagonal elements are the caller's
        c.set(body);
        const Matrix3& inertia = body.mass.inertia;
        EXPECT_EQ(body.mass.mass, c.mass);
        EXPECT_NEAR(inertia.m[0][0], c.diagonal.x, 1e-9 * c.diagonal.x);
        EXPECT_NEAR(inertia.m[1][1], c.diagonal.y, 1e-9 * c.diagonal.y);
        EXPECT_NEAR(inertia.m[2][2], c.diagonal.z, 1e-9 * c.diagonal.z);
        EXPECT_EQ(inertia.m[0][1], 0.25);
        EXPECT_EQ(body.mass.centreOffset, Vector3());
        const Matrix3 product = inertia * body.mass.inverseInertia;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(product.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
    }
    EXPECT_DOUBLE_EQ(SuperellipsoidInertiaFactor(2.0), 0.2);
}

TEST(BodyTest, StateAtInterpolatesTheHistoryAndClampsToItsEnds)
{
    const RecordedSpin run = RecordSpin(100);
    const Body& body = *run.body;
    const Array<BodyState>& history = body.history;
    ASSERT_EQ(history.count, 101);
    const double h = run.world->timeStep;

    const BodyState& a = history[40];
    const BodyState& b = history[41];
    const BodyState mid = body.StateAt(40.25 * h);
    EXPECT_NEAR(mid.time, a.time + 0.25 * (b.time - a.time), 1e-12);
    EXPECT_NEAR(mid.pathLength, a.pathLength + 0.25 * (b.pathLength - a.pathLength), 1e-12);
    ExpectNear(mid.position, Lerp(a.position, b.position, 0.25), 1e-12);
    ExpectNear(mid.velocity, Lerp(a.velocity, b.velocity, 0.25), 1e-12);
    const Quaternion q = Slerp(a.orientation, b.orientation, 0.25);
    EXPECT_NEAR(Dot4(mid.orientation, q), 1.0, 1e-12);

    EXPECT_TRUE(SameBits(body.StateAt(40.0 * h), a));
    EXPECT_TRUE(SameBits(body.StateAt(-3.0), history[0]));
    EXPECT_TRUE(SameBits(body.StateAt(100.0 * h), history[100]));
    EXPECT_TRUE(SameBits(body.StateAt(50.0), history[100]));

    // The unset time is the live state.
    const BodyState live = body.StateAt(UnsetValue);
    EXPECT_EQ(live.position, body.position);
    EXPECT_EQ(live.orientation, body.orientation);
}

TEST(BodyTest, OneRecordHistoryAnswersEveryTime)
{
    Ptr<Simulation> world = MakeWorld();
    Body* floor = AddFixedFloor(*world, 1.5);
    ASSERT_EQ(floor->history.count, 1);
    for (double t : {-1.0, 0.0, 0.0125, 3.0, 100.0})
        EXPECT_TRUE(SameBits(floor->StateAt(t), floor->history[0]));
}

TEST(BodyTest, ResetInsideARecordedRunRecomputesItBitForBit)
{
    RecordedSpin run = RecordSpin(60);
    Body& body = *run.body;
    Simulation& world = *run.world;
    const std::vector<BodyState> recorded(body.history.begin(), body.history.end());
    const double h = world.timeStep;

    // Back to t = 25 h: the state recorded one step before it is reloaded.
    body.Reset(25.0 * h);
    EXPECT_EQ(body.validUntil, 25.0 * h);
    EXPECT_EQ(body.position, recorded[24].position);
    EXPECT_EQ(body.angularVelocity, recorded[24].angularVelocity);
    EXPECT_EQ(body.history.count, world.stepCount);

    // Stepping on from there repeats the run exactly.
    world.stepIndex = 24;
    world.time = 24 * h;
    StepWorld(world, 36);
    for (int32_t k = 25; k <= 60; ++k)
        EXPECT_TRUE(SameBits(body.history[k], recorded[k])) << "step " << k;
}

TEST(BodyTest, RecordStateWritesOnlyInsideTheHistory)
{
    Ptr<Simulation> world = MakeWorld(0.01, 0.05);
    Body* body = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {});
    StartRun(*world);
    ASSERT_EQ(body->history.count, 6);
    const BodyState initial = body->history[0];
    body->position = {7.0, 7.0, 7.0};
    world->stepIndex = 0; // the initial record belongs to the scene
    body->RecordState();
    EXPECT_TRUE(SameBits(body->history[0], initial));
    world->stepIndex = 6; // one past the last record
    body->RecordState();
    world->stepIndex = 2;
    world->time = 0.02;
    body->RecordState();
    EXPECT_EQ(body->history[2].position, body->position);
    EXPECT_EQ(body->history[2].time, 0.02);
    // The path runs from record 1, still at the origin.
    EXPECT_DOUBLE_EQ(body->history[2].pathLength, std::sqrt(3.0) * 7.0);
}

TEST(BodyTest, ZeroLengthOrientationIntegratesToIdentity)
{
    Ptr<Simulation> world = MakeWorld();
    Body* body = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {});
    body->orientation = Quaternion(0.0, 0.0, 0.0, 0.0);
    body->Integrate();
    EXPECT_EQ(body->orientation, Quaternion());
    EXPECT_EQ(body->rotation.m[0][0], 1.0);
}

TEST(BodyTest, ImpulseChangesMomentumByItselfAndAngularMomentumByItsMoment)
{
    Ptr<Simulation> world = MakeWorld();
    Body* body = AddBox(*world, {1.0, 2.0, 3.0}, 6.0, {1.0, 0.0, 0.0});
    body->SetRotation({0.3, -0.2, 1.1});
    body->SetAngularVelocity({0.1, 0.2, 0.3});
    StartRun(*world);
    const Vector3 impulse(2.0, -1.0, 4.0);
    const Vector3 point(1.5, 0.5, -0.5);
    const Vector3 momentum = body->velocity * body->mass.mass;
    const Vector3 spin = AngularMomentum(*body);
    body->ApplyImpulse(impulse, point);
    ExpectNear(body->velocity * body->mass.mass - momentum, impulse, 1e-12);
    ExpectNear(AngularMomentum(*body) - spin, Cross(point - body->position, impulse), 1e-12);

    // The point velocity is the rigid motion's, whether the point is given in world or in body axes.
    const Vector3 local(0.2, -0.4, 0.6);
    const Vector3 world_point = body->position + body->rotation * local;
    ExpectNear(body->PointVelocity(world_point), body->LocalPointVelocity(local), 1e-12);
    const double energy = 0.5 * (body->mass.mass * Dot(body->velocity, body->velocity) +
                                 Dot(body->angularVelocity, AngularMomentum(*body)));
    EXPECT_NEAR(body->Energy(body->velocity, body->angularVelocity), energy, 1e-12);
}

TEST(BodyTest, TransformAtATimePlacesMeshThenPose)
{
    RecordedSpin run = RecordSpin(10);
    Body& body = *run.body;
    body.transform = Translation({0.0, 0.0, -0.25}); // mesh origin below the centre of mass
    const double t = 7.5 * run.world->timeStep;
    const BodyState state = body.StateAt(t);
    const Vector3 meshPoint(0.5, -1.0, 1.5);
    const Vector3 placed = TransformPoint(meshPoint, body.GetTransform(t)).Xyz();
    ExpectNear(placed,
               QuatToMatrix3(state.orientation) * (meshPoint + Vector3(0.0, 0.0, -0.25)) + state.position,
               1e-12);
}

TEST(BodyTest, PlaceOnGroundRestsTheUndersideOnWhatLiesBelow)
{
    struct Case
    {
        const char* ground;
        double floorTop; // NaN: no fixed body, the plane z = 0
    };
    for (const Case& c : {Case{"plane", NAN}, Case{"floor at 2 m", 2.0}})
    {
        SCOPED_TRACE(c.ground);
        Ptr<Simulation> world = MakeWorld();
        if (!std::isnan(c.floorTop))
            AddFixedFloor(*world, c.floorTop);
        const double groundZ = std::isnan(c.floorTop) ? 0.0 : c.floorTop;
        Body* body = AddBox(*world, {2.0, 1.0, 0.5}, 100.0, {3.0, -1.0, 10.0});
        body->SetRotation({0.2, -0.1, 0.7});
        body->PlaceOnGround();
        const Vector3 euler = body->GetRotation();
        EXPECT_NEAR(euler.x, 0.0, 1e-12);
        EXPECT_NEAR(euler.y, 0.0, 1e-12);
        EXPECT_NEAR(euler.z, 0.7, 1e-12);
        ExpectNear(body->GetPosition(), {3.0, -1.0, groundZ + 0.25}, 1e-12);
        EXPECT_EQ(body->position, body->GetPosition());
    }
}

TEST(BodyTest, PlaceOnGroundWithoutAnyHitPutsTheBoxBottomAtZero)
{
    // A box so deep that, hung one metre above the ground, its underside is below the plane: no ray
    // from the underside meets the plane, and the fallback sets the bottom at height 0.
    Ptr<Simulation> world = MakeWorld();
    Body* body = AddBox(*world, {1.0, 1.0, 4.0}, 10.0, {0.0, 0.0, 3.0});
    body->PlaceOnGround();
    EXPECT_NEAR(body->GetPosition().z, 2.0, 1e-12);
}

TEST(BodyTest, DistributeFGBalancesTheLoadAboutThePivot)
{
    struct Case
    {
        std::vector<double> positions; // sorted
        double pivot;
    };
    const Case cases[] = {
        {{0.0, 2.0}, 0.5},
        {{0.0, 1.0, 3.0}, 1.2},
        {{-1.5, 0.0, 2.5, 2.9}, 0.4},
        {{0.0, 0.0, 2.0}, 0.5}, // two axles at one position
        {{0.0, 2.0, 2.0, 2.0}, 1.5},
        {{1.0, 1.0, 1.0}, 1.0},                 // all at one position: the old recursion never ended here
        {{1.0, std::nextafter(1.0, 2.0)}, 1.0}, // neighbouring doubles, pivot on the lower one
        {{0.0, 4.0}, 7.0},                      // pivot beyond every support
    };
    const double total = 100.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.positions) + " pivot " + std::to_string(c.pivot));
        std::vector<double> out(c.positions.size(), -1.0);
        DistributeFG(c.positions.data(), static_cast<int32_t>(c.positions.size()), total, c.pivot,
                     out.data());
        double sum = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            sum += out[i];
            if (i > 0 && c.positions[i] == c.positions[i - 1])
            {
                EXPECT_EQ(out[i], out[i - 1]) << "coincident supports share equally";
            }
        }
        EXPECT_NEAR(sum, total, 1e-12);
    }
    // The lever rule: the support nearer the pivot carries more.
    const double positions[] = {0.0, 2.0};
    double out[2] = {};
    DistributeFG(positions, 2, total, 0.5, out);
    EXPECT_DOUBLE_EQ(out[0], 75.0);
    EXPECT_DOUBLE_EQ(out[1], 25.0);
    // Loads balance about the pivot when it lies between the supports.
    const double axles[] = {-1.5, 0.0, 2.5, 2.9};
    double loads[4] = {};
    DistributeFG(axles, 4, total, 0.4, loads);
    double moment = 0.0;
    for (int i = 0; i < 4; ++i)
        moment += loads[i] * (axles[i] - 0.4);
    EXPECT_NEAR(moment, 0.0, 1e-12);
}

TEST(BodyTest, DistributeFGRefusesUnsortedPositions)
{
    LogClear();
    const double positions[] = {0.0, 5.0, 0.0};
    double out[3] = {-1.0, -1.0, -1.0};
    DistributeFG(positions, 3, 100.0, 0.0, out);
    EXPECT_TRUE(LogHas("... DistributeFGrecurse failed"));
    for (double load : out)
        EXPECT_EQ(load, -1.0);
    DistributeFG(positions, 0, 100.0, 0.0, out); // nothing to share: no message, no write
    DistributeFG(nullptr, 3, 100.0, 0.0, out);
    EXPECT_EQ(out[0], -1.0);
}

TEST(BodyTest, MatrixHelpers)
{
    const Vector3 r(1.0, -2.0, 3.0);
    const Vector3 v(-0.5, 4.0, 2.0);
    ExpectNear(CrossMatrix(r) * v, Cross(r, v), 0.0);
    ExpectNear(CrossMatrix(r, true) * v, Cross(v, r), 0.0);
    // S(r) v = r × (v × r): the inertia of a unit point mass at r.
    ExpectNear(ShiftMatrix(r) * v, Cross(r, Cross(v, r)), 1e-12);
}

TEST(BodyTest, ImpactNormalOfTwoBodiesPointsTowardsTheFirst)
{
    // Two unit cubes overlapping by 0.2 m along y: the crossing curve is spread along x and z, the
    // centres are separated along y, so the normal is ±y and points from the contact towards a.
    Ptr<Simulation> world = MakeWorld();
    Body* a = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.0});
    Body* b = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.3, 0.8, 0.0});
    StartRun(*world);
    for (const auto& [first, second, sign] : {std::tuple{a, b, -1.0}, std::tuple{b, a, 1.0}})
    {
        CollisionQuery query(first, second);
        ASSERT_GT(query.Run(), 0);
        Vector3 point;
        Vector3 normal;
        ASSERT_TRUE(ImpactPointAndNormal(query, first, second, point, normal, true, false));
        ExpectNear(normal, {0.0, sign, 0.0}, 1e-9);
        EXPECT_NEAR(point.y, 0.4, 1e-9);
    }
}
