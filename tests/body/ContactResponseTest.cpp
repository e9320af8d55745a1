#include "body/ContactResponse.h"

#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "body/CollisionQuery.h"
#include "geometry/Generators.h"
#include "multibody/JointRecord.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace
{

constexpr double GroundRestitution = 0.2;
constexpr double GroundFriction = 0.6;

/// A 1 m cube whose underside lies depth (m) below the plane z = 0, moving with velocity.
struct SinkingBox
{
    explicit SinkingBox(double depth, const Vector3& velocity)
    {
        box = AddBox(*world, {1.0, 1.0, 1.0}, 2.0, {0.0, 0.0, 0.5 - depth});
        box->SetVelocity(velocity);
        StartRun(*world);
    }

    /// Ground contacts of the box against the plane z = 0.
    void Collect(Array<JointRecord>& list, int32_t first = 0) const
    {
        CollisionQuery query({0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, box);
        query.Run();
        AddGroundContacts(query, box, list, first, GroundRestitution, GroundFriction);
    }

    Ptr<Simulation> world = MakeWorld();
    Body* box = nullptr;
};

TEST(ContactResponseTest, GroundContactsSitOnThePlaneWhereTheBodySinksIn)
{
    const SinkingBox scene(0.01, {0.0, 0.0, -0.5});
    Array<JointRecord> list;
    scene.Collect(list);
    ASSERT_GT(list.count, 0);
    for (int32_t i = 0; i < list.count; ++i)
    {
        const JointRecord& contact = list[i];
        EXPECT_EQ(contact.kind, JointKind::Contact);
        EXPECT_EQ(contact.bodyA.get(), scene.box);
        EXPECT_FALSE(contact.bodyB);
        EXPECT_EQ(contact.normal, UnitZ);
        EXPECT_NEAR(contact.point.z, 0.0, 1e-12);
        EXPECT_NEAR(contact.depth, 0.01, 1e-9);
        EXPECT_LE(std::fabs(contact.point.x), 0.5 + 1e-12);
        EXPECT_EQ(contact.friction, GroundFriction);
        EXPECT_EQ(contact.restitution, GroundRestitution);
        for (int32_t j = 0; j < i; ++j)
        {
            const Vector3 d = contact.point - list[j].point;
            EXPECT_GE(Dot(d, d), DuplicateDistance * DuplicateDistance);
        }
    }
}

TEST(ContactResponseTest, EveryCrossingOfThePlaneGetsAContactWithItsDepth)
{
    struct Case
    {
        double depth;
        Vector3 velocity;
        bool contacts;
    };
    const Case cases[] = {
        {0.0, {}, true},                  // resting exactly on the ground
        {0.01, {}, true},                 // sunk in, at rest
        {0.01, {0.0, 0.0, 0.3}, true},    // leaving
        {0.01, {2.0, 0.0, 0.0}, true},    // sliding along the plane
        {0.01, {0.0, 0.0, -0.01}, true},  // sinking
        {-0.01, {0.0, 0.0, -3.0}, false}, // above the plane
    };
    for (const Case& c : cases)
    {
        const SinkingBox scene(c.depth, c.velocity);
        Array<JointRecord> list;
        scene.Collect(list);
        EXPECT_EQ(list.count > 0, c.contacts) << c.depth << " " << c.velocity.x << " " << c.velocity.z;
        for (const JointRecord& contact : list)
            EXPECT_NEAR(contact.depth, c.depth, 1e-9);
    }
}

TEST(ContactResponseTest, TheSameCrossingTwiceGivesOneRecord)
{
    const SinkingBox scene(0.01, {0.0, 0.0, -1.0});
    Array<JointRecord> list;
    scene.Collect(list);
    const int32_t once = list.count;
    ASSERT_GT(once, 0);
    // Every crossing found again, within the records of this step: nothing new.
    scene.Collect(list);
    EXPECT_EQ(list.count, once);
    // From a later first index on, the earlier records no longer count.
    scene.Collect(list, list.count);
    EXPECT_EQ(list.count, 2 * once);
    // Sunk in further, the same crossings deepen the records they merge into: the first ones found.
    scene.box->position.z = 0.48;
    scene.box->UpdateDerived();
    scene.Collect(list);
    EXPECT_EQ(list.count, 2 * once);
    for (int32_t i = 0; i < list.count; ++i)
        EXPECT_NEAR(list[i].depth, i < once ? 0.02 : 0.01, 1e-9) << i;
}

TEST(ContactResponseTest, ABodyAgainstAFixedOneTakesTheFixedFaceNormal)
{
    Ptr<Simulation> world = MakeWorld();
    Body* floor = AddFixedFloor(*world);
    // Tilted and moving down and sideways into the floor: its own faces point every way.
    Body* box = AddBox(*world, {1.0, 1.0, 1.0}, 2.0, {0.0, 0.0, 0.55});
    box->SetRotation({0.3, 0.2, 0.1});
    box->SetVelocity({1.0, 0.5, -2.0});
    box->SetAngularVelocity({0.0, 0.0, 1.0});
    StartRun(*world);
    for (const bool fixedFirst : {false, true})
    {
        Body* a = fixedFirst ? floor : box;
        Body* b = fixedFirst ? box : floor;
        CollisionQuery query(a, b);
        ASSERT_GT(query.Run(), 0);
        Array<JointRecord> list;
        AddPairContacts(query, a, b, list, 0, GroundRestitution, GroundFriction);
        ASSERT_GT(list.count, 0);
        for (const JointRecord& contact : list)
        {
            // From B towards A: up when the box is A.
            EXPECT_EQ(contact.normal, fixedFirst ? -UnitZ : UnitZ);
            EXPECT_EQ(contact.bodyA.get(), a);
            EXPECT_EQ(contact.bodyB.get(), b);
        }
    }
}

/// Boxes side by side, 2 cm into each other: each crossing pairs a face along the overlap with one
/// across it, and the face across it, which the other box reaches through by 2 cm, gives the normal,
/// whether the boxes approach, rest or part.
TEST(ContactResponseTest, PairContactsTakeTheFaceTheOtherBoxReachesThrough)
{
    for (const double speed : {1.0, 0.0, -1.0})
    {
        Ptr<Simulation> world = MakeWorld();
        Body* left = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {-0.49, 0.0, 3.0});
        Body* right = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.49, 0.3, 3.0});
        left->SetVelocity({speed, 0.0, 0.0});
        StartRun(*world);
        CollisionQuery query(left, right);
        ASSERT_GT(query.Run(), 0);
        Array<JointRecord> list;
        AddPairContacts(query, left, right, list, 0, GroundRestitution, GroundFriction);
        EXPECT_GT(list.count, 0) << speed;
        for (const JointRecord& contact : list)
        {
            EXPECT_EQ(contact.normal, -UnitX);
            EXPECT_NEAR(contact.depth, 0.02, 1e-9);
        }
    }
}

/// A box resting 1 mm deep on another, movable or fixed, aligned or overhanging its edge: the side
/// faces of each box cross the other's top or bottom face just at the edges. Only the faces the
/// other box reaches 1 mm through hold it up; the side faces that graze along the edges push no one
/// sideways.
TEST(ContactResponseTest, AStackedBoxIsHeldAlongItsSupportingFace)
{
    for (const bool fixedBelow : {false, true})
    {
        for (const double overhang : {0.0, 0.3})
        {
            Ptr<Simulation> world = MakeWorld();
            Body* below = fixedBelow ? AddFixedBox(*world, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.5})
                                     : AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, 0.5});
            Body* above = AddBox(*world, {1.0, 1.0, 1.0}, 1.0, {overhang, 0.0, 1.499});
            StartRun(*world);
            CollisionQuery query(above, below);
            ASSERT_GT(query.Run(), 0);
            Array<JointRecord> list;
            AddPairContacts(query, above, below, list, 0, GroundRestitution, GroundFriction);
            ASSERT_GT(list.count, 0);
            // The contacts surround the centre of mass, so they can hold the box level.
            Vector3 lowest = list[0].point;
            Vector3 highest = list[0].point;
            for (const JointRecord& contact : list)
            {
                EXPECT_NEAR(contact.normal.z, 1.0, 1e-12) << fixedBelow << " " << overhang;
                EXPECT_NEAR(contact.depth, 0.001, 1e-9);
                lowest = {std::min(lowest.x, contact.point.x), std::min(lowest.y, contact.point.y), 0.0};
                highest = {std::max(highest.x, contact.point.x), std::max(highest.y, contact.point.y), 0.0};
            }
            EXPECT_LT(lowest.x, above->position.x - 0.1);
            EXPECT_GT(highest.x, above->position.x + 0.1);
            EXPECT_LT(lowest.y, above->position.y - 0.1);
            EXPECT_GT(highest.y, above->position.y + 0.1);
        }
    }
}

/// A fixed ground of two 4 x 4 x 1 m slabs glued side by side at x = 0, top face at z = 0: at the seam
/// their walls lie back to back inside the ground.
void AddGluedSlabs(Simulation& world, Body*& ground)
{
    ground = world.AddBody();
    ASSERT_NE(ground, nullptr);
    ground->flags = BodyFlags::Fixed;
    const Ptr<Surface> left = CreateBoxSurface(4.0, 4.0, 1.0, 1, 1, 1, true);
    const Ptr<Surface> right = CreateBoxSurface(4.0, 4.0, 1.0, 1, 1, 1, true);
    ASSERT_TRUE(left && right);
    const Ptr<Surface> slabs = new Surface();
    slabs->Add(*left, Translation({-2.0, 0.0, -0.5}));
    slabs->Add(*right, Translation({2.0, 0.0, -0.5}));
    ground->SetSurface(slabs.get(), 0.5, 10);
}

/// Two fixed slabs side by side, glued face to face along x = 0, as the ground of a world mesh is
/// built: their side walls at x = 0 lie back to back inside the ground. A 1 m cube rests 1 mm deep
/// across the seam, more of it over one slab than over the other.
TEST(ContactResponseTest, WallsBackToBackInsideAGroundGiveNoContact)
{
    for (const double offset : {0.0, 0.2, -0.45})
    {
        Ptr<Simulation> world = MakeWorld();
        Body* ground = nullptr;
        ASSERT_NO_FATAL_FAILURE(AddGluedSlabs(*world, ground));
        Body* box = AddBox(*world, {1.0, 1.0, 1.0}, 3000.0, {offset, 0.0, 0.499});
        StartRun(*world);
        CollisionQuery query(box, ground);
        ASSERT_GT(query.Run(), 0);
        Array<JointRecord> list;
        AddPairContacts(query, box, ground, list, 0, GroundRestitution, GroundFriction);
        ASSERT_GT(list.count, 0) << offset;
        for (const JointRecord& contact : list)
        {
            EXPECT_NEAR(contact.normal.z, 1.0, 1e-12) << offset << " at x " << contact.point.x;
            EXPECT_NEAR(contact.depth, 0.001, 1e-9) << offset;
        }
    }
}

/// Flat places of a world mesh, in the middle of a slab and across the seams between slabs (asphalt
/// to grass, road edges, the high-grip strips, the bands of the embankment world), clear of poles,
/// kerbs and walls for a car: x, y (m) and yaw.
struct RestingPlace
{
    double x, y, yaw;
};

struct WorldPlaces
{
    const char* name;
    const wchar_t* mesh;
    std::vector<RestingPlace> places;
};

const WorldPlaces EveryWorld[] = {
    {"world1",
     L"data\\mesh\\world1.kbx",
     {{0.0, 0.0, 0.0}, {40.0, 10.0, 0.3}, {-10.0, 40.2, 1.0}, {-40.0, -40.0, 0.0}}},
    {"world3",
     L"data\\mesh\\world3.kbx",
     {{0.0, 4.5, 0.0}, {60.0, -4.3, 2.0}, {-60.0, 0.0, 1.57}, {-20.0, 4.0, 0.5}}},
    {"world4",
     L"data\\mesh\\world4.kbx",
     {{0.0, 0.0, 0.0}, {0.0, 0.3, 0.0}, {6.0, 0.6, 0.0}, {-45.0, 5.0, 0.0}, {10.0, -1.9, 0.2}}},
    {"world5",
     L"data\\mesh\\world5.kbx",
     {{-31.0, 4.5, 0.0}, {-26.5, 10.0, 1.57}, {-80.0, -4.6, 0.1}, {20.0, 20.0, 0.0}}},
    {"world6",
     L"data\\mesh\\world6.kbx",
     {{25.0, 0.0, 0.0}, {-10.0, 15.0, 1.2}, {-25.0, -15.0, 0.8}, {-5.0, 0.0, 0.0}}},
    {"world7",
     L"data\\mesh\\world7.kbx",
     {{25.0, 0.0, 0.0}, {10.0, -15.0, 0.4}, {-25.0, 15.0, 0.0}, {10.0, 0.0, 1.57}}},
    {"world8",
     L"data\\mesh\\world8.kbx",
     {{0.0, -4.0, 0.0}, {45.0, -7.0, 0.0}, {50.0, -3.0, 1.0}, {0.0, 10.0, 0.0}}},
};

/// Which world of EveryWorld, and cars (true) or cubes.
class BodiesLeftOnAWorldMesh : public testing::TestWithParam<std::tuple<int32_t, bool>>
{
};

/// A 3000 kg cube (a crash body, as in the crash scenes) or a parked car left alone at each place of
/// a world mesh, all in one world, far enough apart not to meet. Nothing touches them: after 10 s none
/// has moved by 1 mm along the ground.
TEST_P(BodiesLeftOnAWorldMesh, StayWhereTheyWere)
{
    const WorldPlaces& setting = EveryWorld[std::get<0>(GetParam())];
    const bool cars = std::get<1>(GetParam());
    const std::wstring moduleDir = ModuleDirectory();
    constexpr double Duration = 10.0;
    Ptr<Simulation> world = MakeWorld(0.005, Duration);
    Body* ground = world->AddBody();
    ASSERT_NE(ground, nullptr);
    ground->flags = BodyFlags::Fixed;
    ground->SetSurface(DataFile(moduleDir, setting.mesh).c_str(), 0.5, 10);
    ASSERT_NE(ground->surface, nullptr) << setting.name << " did not load";
    const Ptr<Surface> box = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
    std::vector<Body*> bodies;
    for (const RestingPlace& place : setting.places)
    {
        Body* body = nullptr;
        if (cars)
        {
            Car* car = world->AddCar();
            ASSERT_NE(car, nullptr);
            car->SetSize({4.1, 1.71, 1.2});
            car->SetSurface(DataFile(moduleDir, L"data\\mesh\\car009.kbx").c_str(), 0.5, 10);
            car->SetBrake(1.0);
            body = car;
        }
        else
        {
            body = world->AddBody();
            ASSERT_NE(body, nullptr);
            body->SetSurface(box.get(), 0.5, 10);
            body->SetBox(3000.0, 1.0, 1.0, 1.0);
        }
        ASSERT_NE(body->surface, nullptr);
        body->flags = BodyFlags::None;
        body->SetPosition({place.x, place.y, 0.0});
        body->SetRotation({0.0, 0.0, place.yaw});
        body->PlaceOnGround();
        // On the ground itself, not on an obstacle (the highest ground lies at 0.45 m).
        ASSERT_LT(body->GetPosition().z, 1.1) << place.x << ", " << place.y;
        bodies.push_back(body);
    }
    StartRun(*world);
    std::vector<Vector3> start;
    for (const Body* body : bodies)
        start.push_back(body->position);
    StepWorld(*world, static_cast<int32_t>(std::lround(Duration / world->timeStep)));
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const Vector3 moved = bodies[i]->position - start[i];
        EXPECT_LT(std::hypot(moved.x, moved.y), 0.001)
            << "at " << setting.places[i].x << ", " << setting.places[i].y << " moved " << moved.x << ", "
            << moved.y;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWorldMesh, BodiesLeftOnAWorldMesh,
                         testing::Combine(testing::Range(0, static_cast<int32_t>(std::size(EveryWorld))),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int32_t, bool>>& info)
                         {
                             return std::string(EveryWorld[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_cars" : "_cubes");
                         });

Ptr<Body> MakeSphere(double mass, const Vector3& position, const Vector3& velocity)
{
    Ptr<Body> body = new Body(nullptr);
    body->SetSphere(mass, 0.5);
    body->position = position;
    body->velocity = velocity;
    body->UpdateDerived();
    return body;
}

void Apply(Body& a, Body* b, const Vector3& impulse, const Vector3& point)
{
    a.ApplyImpulse(impulse, point);
    if (b)
        b->ApplyImpulse(-impulse, point);
}

TEST(ContactResponseTest, EqualSpheresHeadOnSwapTheirVelocitiesWithRestitutionOne)
{
    for (const Vector3 normal : {Vector3(), Vector3(-1.0, 0.0, 0.0), Vector3(1.0, 0.0, 0.0)})
    {
        Ptr<Body> a = MakeSphere(3.0, {-0.5, 0.0, 0.0}, {2.0, 0.0, 0.0});
        Ptr<Body> b = MakeSphere(3.0, {0.5, 0.0, 0.0}, {-2.0, 0.0, 0.0});
        Vector3 stick;
        const Vector3 impulse = CollisionImpulse(a.get(), b.get(), {}, normal, 1.0, 0.5, &stick);
        Apply(*a, b.get(), impulse, {});
        EXPECT_NEAR(a->velocity.x, -2.0, 1e-12);
        EXPECT_NEAR(b->velocity.x, 2.0, 1e-12);
        EXPECT_NEAR(Length(a->angularVelocity), 0.0, 1e-12);
        EXPECT_NEAR(stick.x, -12.0, 1e-12);
    }
}

TEST(ContactResponseTest, FrictionlessSlidingContactPushesAlongTheNormalOnly)
{
    Ptr<Body> a = MakeSphere(2.0, {0.0, 0.0, 0.5}, {3.0, 1.0, -2.0});
    const Vector3 impulse = CollisionImpulse(a.get(), nullptr, {0.0, 0.0, 0.0}, UnitZ, 0.0, 0.0, nullptr);
    EXPECT_NEAR(impulse.x, 0.0, 1e-12);
    EXPECT_NEAR(impulse.y, 0.0, 1e-12);
    EXPECT_GT(impulse.z, 0.0);
    Apply(*a, nullptr, impulse, {});
    // The contact point stops sinking; the sliding stays.
    EXPECT_NEAR(a->PointVelocity({}).z, 0.0, 1e-12);
    EXPECT_NEAR(a->velocity.x, 3.0, 1e-12);
}

TEST(ContactResponseTest, AMissingPartnerIsImmovable)
{
    Ptr<Body> a = MakeSphere(2.0, {0.0, 0.0, 0.5}, {1.0, 0.0, -2.0});
    a->angularVelocity = {0.0, 1.0, 0.0};
    Ptr<Body> heavy = MakeSphere(1e12, {0.0, 0.0, -0.5}, {});
    const Vector3 alone = CollisionImpulse(a.get(), nullptr, {}, UnitZ, 0.3, 0.4, nullptr);
    const Vector3 against = CollisionImpulse(a.get(), heavy.get(), {}, UnitZ, 0.3, 0.4, nullptr);
    EXPECT_GT(alone.z, 0.0);
    EXPECT_NEAR(Length(alone - against), 0.0, 1e-9 * Length(alone));
}

/// The stick impulse is what stops all relative motion at the point, also for bodies whose inertia
/// differs between axes.
TEST(ContactResponseTest, StickImpulseStopsTheRelativeMotionOfUnevenBodies)
{
    Ptr<Body> a = new Body(nullptr);
    a->SetBox(5.0, 4.0, 1.0, 0.5);
    a->orientation = Normalize(Quaternion(0.1, 0.3, -0.2, 0.9));
    a->position = {0.3, -0.2, 1.0};
    a->velocity = {2.0, -1.0, -3.0};
    a->angularVelocity = {0.5, 1.0, -0.3};
    a->UpdateDerived();
    Ptr<Body> b = new Body(nullptr);
    b->SetBox(3.0, 0.5, 2.0, 1.0);
    b->orientation = Normalize(Quaternion(-0.4, 0.1, 0.2, 0.8));
    b->position = {1.5, 0.4, 0.2};
    b->velocity = {-1.0, 0.5, 0.0};
    b->angularVelocity = {0.0, -0.7, 0.4};
    b->UpdateDerived();
    const Vector3 point(1.0, 0.0, 0.6);
    const double restitution = 0.25;
    Vector3 stick;
    CollisionImpulse(a.get(), b.get(), point, {}, restitution, 0.5, &stick);
    Apply(*a, b.get(), stick / (1.0 + restitution), point);
    EXPECT_NEAR(Length(a->PointVelocity(point) - b->PointVelocity(point)), 0.0, 1e-12);
}

TEST(ContactResponseTest, SeparatingOrMasslessBodiesGetNoImpulse)
{
    Ptr<Body> a = MakeSphere(2.0, {0.0, 0.0, 0.5}, {0.0, 0.0, 1.0});
    EXPECT_EQ(CollisionImpulse(a.get(), nullptr, {}, UnitZ, 0.1, 0.5, nullptr), Vector3());
    Ptr<Body> massless = MakeSphere(0.0, {0.0, 0.0, 0.5}, {0.0, 0.0, -1.0});
    EXPECT_EQ(CollisionImpulse(massless.get(), nullptr, {}, UnitZ, 0.1, 0.5, nullptr), Vector3());
    Ptr<Body> moving = MakeSphere(2.0, {0.0, 0.0, 0.5}, {0.0, 0.0, -1.0});
    EXPECT_EQ(CollisionImpulse(moving.get(), massless.get(), {}, UnitZ, 0.1, 0.5, nullptr), Vector3());
    EXPECT_EQ(CollisionImpulse(nullptr, moving.get(), {}, UnitZ, 0.1, 0.5, nullptr), Vector3());
}

TEST(ContactResponseTest, FrictionDirectionStaysInTheCone)
{
    const Vector3 n = Normalize({0.2, -0.1, 1.0});
    struct Case
    {
        Vector3 j;
        Vector3 c;
        double friction;
    };
    const Case cases[] = {
        {{0.1, 0.0, 1.0}, {0.0, 0.0, 1.0}, 0.5}, // inside: kept
        {{3.0, 1.0, 1.0}, {0.2, 0.0, 1.0}, 0.5}, // outside: onto the cone
        {{1.0, 0.0, 0.0}, {5.0, 2.0, 1.0}, 0.3}, // both outside
        {{1.0, 2.0, 0.5}, {1.0, 0.0, 1.0}, 0.0}, // no friction: the normal
    };
    for (const Case& c : cases)
    {
        const Vector3 d = FrictionDirection(c.j, c.c, n, c.friction);
        EXPECT_NEAR(Length(d), 1.0, 1e-12);
        const double along = Dot(d, n);
        const double across = Length(d - n * along);
        EXPECT_LE(across, c.friction * std::fabs(along) + 1e-12);
    }
    const Vector3 inside(0.1, 0.0, 1.0);
    const Vector3 kept = FrictionDirection(inside, {0.0, 0.0, 1.0}, n, 0.5);
    EXPECT_NEAR(Length(kept - Normalize(inside)), 0.0, 1e-12);
}

} // namespace

// A tilted, finely divided box sunk across the seam of two slabs (walls back to back inside the
// ground), with a contact of the step already listed: its contacts found in runs of pairs, the runs
// done last first as threads may finish them, and then merged in pair order, are AddPairContacts'
// list record for record and bit for bit.
TEST(ContactResponseTest, ContactsFoundInRunsAndMergedInOrderAreTheWholeList)
{
    Ptr<Simulation> world = MakeWorld();
    Body* ground = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddGluedSlabs(*world, ground));
    Body* box = world->AddBody();
    ASSERT_NE(box, nullptr);
    const Ptr<Surface> divided = CreateBoxSurface(1.0, 1.0, 1.0, 6, 6, 6, true);
    ASSERT_TRUE(divided);
    box->SetSurface(divided.get(), 0.1, 4);
    box->SetPosition({0.1, 0.0, 0.45});
    box->SetRotation({0.2, -0.15, 0.4});
    box->SetVelocity({1.0, -0.5, -1.5});
    box->SetAngularVelocity({0.3, 0.0, 1.0});
    StartRun(*world);
    CollisionQuery query(box, ground);
    ASSERT_GT(query.Run(), 0);
    const Array<int32_t>& hits = CollisionQuery::Hits();
    const int32_t pairs = hits.count / 2;
    ASSERT_GT(pairs, 20);

    JointRecord earlier(JointKind::Contact);
    earlier.point = {0.3, 0.1, 0.0};
    earlier.normal = UnitZ;
    earlier.depth = 0.01;
    Array<JointRecord> whole;
    ASSERT_TRUE(whole.Append(earlier));
    AddPairContacts(query, box, ground, whole, 0, GroundRestitution, GroundFriction, false);

    std::vector<PairContact> found(static_cast<std::size_t>(pairs));
    constexpr int32_t run = 7;
    for (int32_t from = (pairs - 1) / run * run; from >= 0; from -= run)
    {
        const int32_t to = std::min(from + run, pairs);
        EXPECT_EQ(FindPairContacts(box, ground, box, ground, hits, from, to, found.data() + from), to - from);
    }
    Array<JointRecord> merged;
    ASSERT_TRUE(merged.Append(earlier));
    MergePairContacts(found.data(), pairs, box, ground, merged, 0, GroundRestitution, GroundFriction, false);

    ASSERT_EQ(merged.count, whole.count);
    EXPECT_GT(whole.count, 2);
    for (int32_t i = 0; i < whole.count; ++i)
    {
        EXPECT_EQ(merged[i].point, whole[i].point) << i;
        EXPECT_EQ(merged[i].normal, whole[i].normal) << i;
        EXPECT_EQ(merged[i].depth, whole[i].depth) << i;
        EXPECT_EQ(merged[i].friction, whole[i].friction) << i;
        EXPECT_EQ(merged[i].restitution, whole[i].restitution) << i;
    }
}
