#include "app/CrashScenes.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "geometry/BoxTree.h"
#include "geometry/Surface.h"
#include "geometry/SurfacePart.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"
#include "vehicle/DampedWheel.h"
#include "view/Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;
/// Window over which the horizontal velocity change of a crash is measured (s).
constexpr double CrashWindow = 0.1;
/// A change of at least this much within CrashWindow is 2 g on average, four times what tyres or
/// sliding on a ground of friction 0.5 can give: something was hit (m/s).
constexpr double CrashVelocityChange = 2.0;
/// Articulation that counts as a jackknife or a trailer swinging out (rad).
constexpr double LargeArticulation = Pi / 4.0;

/// What one sub-scene's run did, measured at every step.
struct RunSummary
{
    int32_t steps = 0;
    double endTime = 0.0;              ///< world time at the end (s)
    std::vector<std::string> failures; ///< log lines of failures during build and run
    std::vector<std::string> missingMeshes;
    int32_t impacts = 0;
    std::map<std::pair<int32_t, int32_t>, int32_t> impactPairs; ///< body indices (lower first) -> count
    std::vector<bool> rolledOver;        ///< per car: its up axis pointed below the horizon
    std::vector<double> maxTilt;         ///< per car: largest angle of its up axis from the vertical (rad)
    std::vector<double> maxArticulation; ///< per car: largest yaw against its leader (rad)
    std::vector<double> maxRise;         ///< per car: largest height of its centre above its start (m)
    std::vector<double> path;            ///< per car: distance travelled (m)
    double maxVelocityChange = 0.0;      ///< of the world's second body, over CrashWindow (m/s)
    bool pedestrianHit = false;          ///< a car touched a part of the pedestrian
    double followedSpeed = 0.0;          ///< at the end (m/s)
    int32_t followIndex = 0;
    std::vector<int32_t> carIndex; ///< per car: its index in the world's bodies
};

int32_t IndexOf(const Simulation& world, const Body* body)
{
    for (int32_t i = 0; i < world.bodies.count; ++i)
        if (world.bodies[i].get() == body)
            return i;
    return -1;
}

/// Builds sub-scene i headless, as the window scene does, and runs its 6 s.
RunSummary Run(int32_t subScene)
{
    RunSummary summary;
    LogClear();
    Ptr<Simulation> world = new Simulation;
    Camera camera;
    const CrashSubSceneContent content =
        BuildCrashSubScene(*world, &camera, subScene, ModuleDirectory(), &summary.followIndex);
    if (!content.ground || !content.ground->tree)
        summary.missingMeshes.push_back("world mesh");
    for (const Car* car : content.cars)
    {
        if (!car->tree)
            summary.missingMeshes.push_back("car " + std::to_string(IndexOf(*world, car)));
        summary.carIndex.push_back(IndexOf(*world, car));
    }
    const size_t cars = content.cars.size();
    summary.rolledOver.assign(cars, false);
    summary.maxTilt.assign(cars, 0.0);
    summary.maxArticulation.assign(cars, 0.0);
    summary.maxRise.assign(cars, 0.0);
    summary.path.assign(cars, 0.0);
    std::vector<double> startHeight;
    for (const Car* car : content.cars)
        startHeight.push_back(car->position.z);

    world->Rewind(0.0);
    const int32_t window = static_cast<int32_t>(std::lround(CrashWindow / world->timeStep));
    std::vector<Vector3> velocities;
    const Body* subject = world->bodies.count > 1 ? world->bodies[1].get() : nullptr;
    while (world->time < world->endTime - 0.5 * world->timeStep)
    {
        world->Step();
        ++summary.steps;
        for (size_t c = 0; c < cars; ++c)
        {
            const Car& car = *content.cars[c];
            const Vector3 up = QuatToMatrix3(car.orientation) * Vector3(0.0, 0.0, 1.0);
            if (up.z < 0.0)
                summary.rolledOver[c] = true;
            summary.maxTilt[c] = std::max(summary.maxTilt[c], std::acos(std::clamp(up.z, -1.0, 1.0)));
            summary.maxRise[c] = std::max(summary.maxRise[c], car.position.z - startHeight[c]);
            if (car.leader)
            {
                const double yaw = QuatToEuler(car.orientation).z - QuatToEuler(car.leader->orientation).z;
                summary.maxArticulation[c] =
                    std::max(summary.maxArticulation[c], std::fabs(std::remainder(yaw, 2.0 * Pi)));
            }
        }
        if (subject)
        {
            velocities.emplace_back(subject->velocity.x, subject->velocity.y, 0.0);
            if (static_cast<int32_t>(velocities.size()) > window)
                summary.maxVelocityChange =
                    std::max(summary.maxVelocityChange,
                             Length(velocities.back() - velocities[velocities.size() - 1 - window]));
        }
    }
    summary.endTime = world->time;
    for (size_t c = 0; c < cars; ++c)
        summary.path[c] = content.cars[c]->history[world->stepIndex].pathLength;

    summary.impacts = world->impacts.count;
    for (const ImpactRecord& impact : world->impacts)
    {
        const int32_t a = IndexOf(*world, impact.a.get());
        const int32_t b = IndexOf(*world, impact.b.get());
        ++summary.impactPairs[{std::min(a, b), std::max(a, b)}];
    }
    if (content.pedestrian)
    {
        for (const InteractionRecord& record : world->interactions)
            for (const Car* car : content.cars)
                if ((record.a == car && record.b == content.pedestrian) ||
                    (record.b == car && record.a == content.pedestrian))
                    summary.pedestrianHit = true;
    }
    if (summary.followIndex >= 0 && summary.followIndex < world->bodies.count)
        summary.followedSpeed = Length(world->bodies[summary.followIndex]->velocity);
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        const std::string line = LogLine(i);
        if (line.find(" failed") != std::string::npos)
            summary.failures.push_back(line);
    }
    return summary;
}

/// Each sub-scene is run once and looked at by every test.
const RunSummary& Summary(int32_t subScene)
{
    static std::map<int32_t, RunSummary> runs;
    auto found = runs.find(subScene);
    if (found == runs.end())
    {
        found = runs.emplace(subScene, Run(subScene)).first;
        const RunSummary& s = found->second;
        double articulation = 0.0;
        std::string tilts;
        for (size_t c = 0; c < s.maxTilt.size(); ++c)
        {
            articulation = std::max(articulation, s.maxArticulation[c]);
            tilts.append(" ").append(
                std::to_string(static_cast<int>(std::lround(s.maxTilt[c] * 180.0 / Pi))));
        }
        std::printf(
            "sub-scene %d (9.%d): impacts %d, followed body %d ends at %.2f km/h, largest tilt of each car "
            "(deg):%s, largest articulation %.0f deg, largest change of velocity of body 1 in 0.1 s %.2f "
            "m/s, pedestrian hit %s\n",
            subScene, subScene + 1, s.impacts, s.followIndex, s.followedSpeed * 3.6, tilts.c_str(),
            articulation * 180.0 / Pi, s.maxVelocityChange, s.pedestrianHit ? "yes" : "no");
    }
    return found->second;
}

/// Impacts between body index a and any of the bodies bs.
int32_t ImpactsBetween(const RunSummary& s, int32_t a, std::initializer_list<int32_t> bs)
{
    int32_t n = 0;
    for (int32_t b : bs)
    {
        const auto found = s.impactPairs.find({std::min(a, b), std::max(a, b)});
        if (found != s.impactPairs.end())
            n += found->second;
    }
    return n;
}

class CrashSubSceneRun : public ::testing::TestWithParam<int32_t>
{
};

std::string SubSceneName(const ::testing::TestParamInfo<int32_t>& info)
{
    return "SubScene" + std::to_string(info.param);
}

} // namespace

TEST_P(CrashSubSceneRun, BuildsWithItsMeshesAndRunsSixSecondsWithoutAFailure)
{
    const RunSummary& s = Summary(GetParam());
    EXPECT_TRUE(s.missingMeshes.empty()) << s.missingMeshes.front();
    EXPECT_TRUE(s.failures.empty()) << s.failures.front();
    EXPECT_NEAR(s.endTime, 6.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AllSubScenes, CrashSubSceneRun, ::testing::Range(0, CrashSubScenes), SubSceneName);

namespace
{

/// What the sub-scenes are set up to make happen. Bodies by index in the world: 0 is the world mesh,
/// then the vehicles in the order of the table; cars by their place among the cars.
enum class Aim
{
    RollsOver,         ///< the first car's up axis turns below the horizon
    LeavesTheRamp,     ///< the first car's centre rises more than 2 m, off the top of the ramp
    HitsAnObstacle,    ///< the world's second body, alone against the fixed world, is stopped hard
    HitsTheCube,       ///< impact of the car (1) and the cube (2)
    KeepsGoing,        ///< the unbraked tractor covers its 100 m and more, straight and upright
    Stops,             ///< the braked truck comes to rest upright
    HitsThePedestrian, ///< a car touches a part of the pedestrian
    TurnsItsTrailer,   ///< the first car, a semi-trailer, turns more than 20° against its tractor
    TrailerSwingsOut,  ///< the first car, a trailer, turns more than 45° against the towing car
    MeetsTheTruck,     ///< impact of car010 (3) or car009 (4) with the truck (1) or its tractor (2)
    HitsTheCar,        ///< impact of the car with the truck or its tractor
};

struct Expectation
{
    int32_t subScene;
    Aim event;
};

const char* AimName(Aim event)
{
    switch (event)
    {
    case Aim::RollsOver:
        return "RollsOver";
    case Aim::LeavesTheRamp:
        return "LeavesTheRamp";
    case Aim::HitsAnObstacle:
        return "HitsAnObstacle";
    case Aim::HitsTheCube:
        return "HitsTheCube";
    case Aim::KeepsGoing:
        return "KeepsGoing";
    case Aim::Stops:
        return "Stops";
    case Aim::HitsThePedestrian:
        return "HitsThePedestrian";
    case Aim::TurnsItsTrailer:
        return "TurnsItsTrailer";
    case Aim::TrailerSwingsOut:
        return "TrailerSwingsOut";
    case Aim::MeetsTheTruck:
        return "MeetsTheTruck";
    case Aim::HitsTheCar:
        return "HitsTheCar";
    }
    return "";
}

class CrashSubSceneEvent : public ::testing::TestWithParam<Expectation>
{
};

std::string ExpectationName(const ::testing::TestParamInfo<Expectation>& info)
{
    return "SubScene" + std::to_string(info.param.subScene) + AimName(info.param.event);
}

} // namespace

TEST_P(CrashSubSceneEvent, HappensWithinTheRun)
{
    const int32_t subScene = GetParam().subScene;
    const RunSummary& s = Summary(subScene);
    ASSERT_FALSE(s.rolledOver.empty());
    switch (GetParam().event)
    {
    case Aim::RollsOver:
        EXPECT_TRUE(s.rolledOver[0]) << "largest tilt " << s.maxTilt[0] * 180.0 / Pi << " deg";
        break;
    case Aim::LeavesTheRamp:
        EXPECT_GT(s.maxRise[0], 2.0) << "the car's centre rises " << s.maxRise[0] << " m at most";
        break;
    case Aim::HitsAnObstacle:
        EXPECT_GE(s.maxVelocityChange, CrashVelocityChange) << "the car hits nothing";
        break;
    case Aim::HitsTheCube:
        EXPECT_GE(ImpactsBetween(s, 1, {2}), 1) << "the car misses the cube";
        break;
    case Aim::KeepsGoing:
        EXPECT_GT(s.path[1], 100.0) << "the tractor stops short";
        EXPECT_FALSE(s.rolledOver[0] || s.rolledOver[1]);
        EXPECT_LT(s.maxArticulation[0], 0.1);
        break;
    case Aim::Stops:
        EXPECT_LT(s.followedSpeed, 0.5) << "the braked truck does not stop";
        EXPECT_FALSE(s.rolledOver[0] || s.rolledOver[1]);
        break;
    case Aim::HitsThePedestrian:
        EXPECT_TRUE(s.pedestrianHit) << "the car misses the pedestrian";
        break;
    case Aim::TurnsItsTrailer:
        EXPECT_GT(s.maxArticulation[0], 20.0 * Pi / 180.0)
            << "largest articulation " << s.maxArticulation[0] * 180.0 / Pi << " deg";
        break;
    case Aim::TrailerSwingsOut:
        EXPECT_GT(s.maxArticulation[0], LargeArticulation)
            << "largest articulation " << s.maxArticulation[0] * 180.0 / Pi << " deg";
        break;
    case Aim::MeetsTheTruck:
        EXPECT_GE(ImpactsBetween(s, 3, {1, 2}) + ImpactsBetween(s, 4, {1, 2}), 1)
            << "the cars miss the truck";
        break;
    case Aim::HitsTheCar:
    {
        // 17: car009 (2), truck (3), tractor (4); 18: car009 (1), truck (2), tractor (3).
        const int32_t car = subScene == 17 ? 2 : 1;
        EXPECT_GE(ImpactsBetween(s, car, {car + 1, car + 2}), 1) << "the truck misses the car";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Happening, CrashSubSceneEvent,
    ::testing::Values(Expectation{0, Aim::RollsOver}, Expectation{1, Aim::LeavesTheRamp},
                      Expectation{2, Aim::HitsTheCube}, Expectation{3, Aim::HitsAnObstacle},
                      Expectation{4, Aim::HitsAnObstacle}, Expectation{5, Aim::RollsOver},
                      Expectation{6, Aim::RollsOver}, Expectation{7, Aim::KeepsGoing},
                      Expectation{8, Aim::Stops}, Expectation{9, Aim::HitsThePedestrian},
                      Expectation{10, Aim::HitsThePedestrian}, Expectation{10, Aim::RollsOver},
                      Expectation{11, Aim::HitsThePedestrian}, Expectation{12, Aim::HitsThePedestrian},
                      Expectation{13, Aim::HitsThePedestrian}, Expectation{14, Aim::TurnsItsTrailer},
                      Expectation{15, Aim::MeetsTheTruck}, Expectation{16, Aim::TrailerSwingsOut},
                      Expectation{17, Aim::HitsTheCar}, Expectation{18, Aim::HitsTheCar}),
    ExpectationName);

TEST(CrashScenesTest, OutOfRangeIndicesBuildTheFirstSubScene)
{
    for (int32_t index : {-1, CrashSubScenes, 1000})
    {
        Ptr<Simulation> first = new Simulation;
        Ptr<Simulation> other = new Simulation;
        Camera camera;
        int32_t follow = -1;
        BuildCrashSubScene(*first, nullptr, 0, ModuleDirectory(), nullptr);
        BuildCrashSubScene(*other, &camera, index, ModuleDirectory(), &follow);
        ASSERT_EQ(other->bodies.count, first->bodies.count);
        EXPECT_EQ(follow, 1);
        EXPECT_EQ(other->bodies[1]->GetPosition(), first->bodies[1]->GetPosition());
        EXPECT_EQ(camera.eye, CrashSubSceneEye(0));
        EXPECT_STREQ(CrashSubSceneTitle(index), CrashSubSceneTitle(0));
    }
}

TEST(CrashScenesTest, TheCameraLooksFromTheSubScenesEyeAtTheOriginAndFollowsTheTabledBody)
{
    struct Case
    {
        int32_t subScene;
        Vector3 eye;
        int32_t followIndex;
    };
    const Case cases[] = {
        {0, {3.62, 6.15, 5.22}, 1},     {9, {-6.63, -7.47, 4.93}, 2},   {13, {17.20, 4.13, 4.44}, 2},
        {15, {-15.68, 10.92, 8.03}, 3}, {17, {-31.35, -8.52, 9.16}, 3}, {18, {-37.18, 9.36, 11.13}, 1},
    };
    for (const Case& c : cases)
    {
        Ptr<Simulation> world = new Simulation;
        Camera camera;
        camera.SetLookAt({1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {1.0, 0.0, 0.0});
        int32_t follow = -1;
        BuildCrashSubScene(*world, &camera, c.subScene, ModuleDirectory(), &follow);
        EXPECT_EQ(camera.eye, c.eye) << c.subScene;
        EXPECT_EQ(camera.target, Vector3(0.0, 0.0, 0.0)) << c.subScene;
        EXPECT_EQ(camera.up, Vector3(0.0, 0.0, 1.0)) << c.subScene;
        EXPECT_EQ(follow, c.followIndex) << c.subScene;
    }
}

TEST(CrashScenesTest, TrailersHangOnTheirLeadersWhereTheTableAsks)
{
    // Each trailer's coupling point is put on its leader's, and that is where the table places the
    // trailers: the small trailer's hitch 2 m ahead of its origin meets the point 0.2 m behind the
    // towing car's rear end, a semi-trailer's 4 m ahead of its origin the point 1 m behind the
    // tractor's rear end. (The semi-trailer of 14 is tabled 1 m away from where any coupling of its
    // tractor could hold it, and is moved there.)
    const struct
    {
        int32_t subScene;
        size_t trailer; ///< among the sub-scene's cars
        double x, y;    ///< tabled position (m)
    } rows[] = {
        {7, 0, 20.67, -0.33},  {8, 0, 20.67, -0.33},  {15, 0, -45.76, -14.44}, {16, 0, -35.07, 7.09},
        {17, 0, -35.60, 1.49}, {17, 2, -20.03, 3.36}, {18, 1, -15.81, -6.96},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE("sub-scene " + std::to_string(row.subScene));
        Ptr<Simulation> world = new Simulation;
        const CrashSubSceneContent content =
            BuildCrashSubScene(*world, nullptr, row.subScene, ModuleDirectory(), nullptr);
        ASSERT_GT(content.cars.size(), row.trailer);
        const Car* trailer = content.cars[row.trailer];
        ASSERT_NE(trailer->leader.get(), nullptr);
        const Vector3 hitch = trailer->GetCouplingPoint(0.0);
        const Vector3 ball = trailer->GetLeaderCouplingPoint(0.0);
        EXPECT_NEAR(hitch.x, ball.x, 1e-6);
        EXPECT_NEAR(hitch.y, ball.y, 1e-6);
        EXPECT_NEAR(trailer->GetPosition().x, row.x, 0.025);
        EXPECT_NEAR(trailer->GetPosition().y, row.y, 0.025);
    }
    for (int32_t subScene : {16, 17})
    {
        Ptr<Simulation> world = new Simulation;
        const CrashSubSceneContent content =
            BuildCrashSubScene(*world, nullptr, subScene, ModuleDirectory(), nullptr);
        EXPECT_EQ(content.cars[0]->AxleCount(), 1) << subScene;
        EXPECT_DOUBLE_EQ(content.cars[0]->vehicleMass, 800.0) << subScene;
    }
    // 7, 8, 14, 15, 17, 18: every semi-trailer hangs on its tractor, both articulated sections.
    for (int32_t subScene : {7, 8, 14, 15, 17, 18})
    {
        Ptr<Simulation> world = new Simulation;
        const CrashSubSceneContent content =
            BuildCrashSubScene(*world, nullptr, subScene, ModuleDirectory(), nullptr);
        int32_t coupled = 0;
        for (const Car* car : content.cars)
            if (car->leader && car->leader->type == ArticulatedSection)
            {
                ++coupled;
                EXPECT_EQ(car->type, ArticulatedSection) << subScene;
                EXPECT_EQ(car->leader->size, Vector3(4.78, 2.71, 3.2)) << subScene;
            }
        EXPECT_EQ(coupled, 1) << subScene;
    }
}

namespace
{

constexpr double NotTabled = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t Passenger = -1; ///< a car whose type is never set
constexpr double HardRightInput = -9.611345;
constexpr double SlightLeftInput = 0.03490658503988659;

double Radians(double degrees)
{
    return degrees * Pi / 180.0;
}

bool Tabled(double value)
{
    return !std::isnan(value);
}

/// Settings a row gives beyond the common ones, applied to the reference car as the table states them.
enum class Extra
{
    None,
    Ramp,         ///< axle 2 at 4 m, wheels 0.2 / 0.4 and track 4.1 on both axles
    SmallTrailer, ///< one axle of track 1.48, wheels 0.13 / 0.21, hitch 2 m ahead, 0.2 m behind the car
};

/// One vehicle as tabled, written as Vehicle (mesh, x, y, yaw) followed by what else its row says.
struct VehicleRow
{
    const wchar_t* mesh = nullptr;
    double x = 0.0, y = 0.0;        ///< (m)
    double roll = 0.0, pitch = 0.0; ///< (rad)
    double yaw = 0.0;               ///< (degrees)
    double speed = NotTabled;       ///< along the tabled heading (km/h)
    Vector3 velocity{};             ///< when no speed is given (m/s)
    double tabledKmh = NotTabled;   ///< the speed written beside a vector (km/h)
    double brake = 0.0;
    double steering = 0.0;
    int32_t type = Passenger;
    int32_t suspension = Medium;
    Vector3 size{};                  ///< zero: the type's
    double centreHeight = NotTabled; ///< (m)
    double clearance = NotTabled;    ///< (m)
    double overhang = NotTabled;     ///< (m)
    double mass = NotTabled;         ///< (kg)
    Extra extra = Extra::None;
    int32_t leader = -1; ///< index among the sub-scene's cars
    bool crash = false;  ///< flags None, else Collides
    double friction = NotTabled;
    double restitution = NotTabled;
    bool placed = true;       ///< rested on the ground; otherwise z is tabled
    double z = NotTabled;     ///< (m)
    double reach = NotTabled; ///< how far from the tabled x and y it may start (m)

    VehicleRow& Turned(double r, double p)
    {
        roll = r;
        pitch = p;
        return *this;
    }
    VehicleRow& Speed(double kmh)
    {
        speed = kmh;
        return *this;
    }
    VehicleRow& Moving(const Vector3& v, double kmh)
    {
        velocity = v;
        tabledKmh = kmh;
        return *this;
    }
    VehicleRow& Brake(double slip)
    {
        brake = slip;
        return *this;
    }
    VehicleRow& Steer(double angle)
    {
        steering = angle;
        return *this;
    }
    VehicleRow& Typed(int32_t t, int32_t s)
    {
        type = t;
        suspension = s;
        return *this;
    }
    VehicleRow& Size(const Vector3& s)
    {
        size = s;
        return *this;
    }
    VehicleRow& CentreHeight(double h)
    {
        centreHeight = h;
        return *this;
    }
    VehicleRow& Clearance(double c)
    {
        clearance = c;
        return *this;
    }
    VehicleRow& Overhang(double o)
    {
        overhang = o;
        return *this;
    }
    VehicleRow& Mass(double m)
    {
        mass = m;
        return *this;
    }
    VehicleRow& With(Extra e)
    {
        extra = e;
        return *this;
    }
    VehicleRow& Leader(int32_t i)
    {
        leader = i;
        return *this;
    }
    VehicleRow& Crash()
    {
        crash = true;
        return *this;
    }
    VehicleRow& Ground(double f, double r)
    {
        friction = f;
        restitution = r;
        return *this;
    }
    VehicleRow& Unplaced(double height)
    {
        placed = false;
        z = height;
        return *this;
    }
    VehicleRow& Reach(double r)
    {
        reach = r;
        return *this;
    }
};

VehicleRow Vehicle(const wchar_t* mesh, double x, double y, double yaw)
{
    VehicleRow row;
    row.mesh = mesh;
    row.x = x;
    row.y = y;
    row.yaw = yaw;
    return row;
}

struct SubSceneRow
{
    int32_t subScene = 0;
    Vector3 eye{};
    const wchar_t* worldMesh = nullptr;
    bool poles = false;
    std::vector<VehicleRow> cars;
    double worldFriction = 0.78;
    bool pedestrian = false;
    double pedestrianYaw = 0.0;
    bool cube = false;
    int32_t follow = 1;

    SubSceneRow& WorldFriction(double f)
    {
        worldFriction = f;
        return *this;
    }
    SubSceneRow& Pedestrian(double yaw = 0.0)
    {
        pedestrian = true;
        pedestrianYaw = yaw;
        follow = 2;
        return *this;
    }
    SubSceneRow& Cube()
    {
        cube = true;
        return *this;
    }
    SubSceneRow& Follow(int32_t i)
    {
        follow = i;
        return *this;
    }
};

SubSceneRow Scene(int32_t subScene, const Vector3& eye, const wchar_t* worldMesh, bool poles,
                  std::vector<VehicleRow> cars)
{
    SubSceneRow row;
    row.subScene = subScene;
    row.eye = eye;
    row.worldMesh = worldMesh;
    row.poles = poles;
    row.cars = std::move(cars);
    return row;
}

constexpr bool Poles = true;
constexpr bool NoPoles = false;
const wchar_t* const Car001 = L"car001";
const wchar_t* const Car005 = L"car005";
const wchar_t* const Car008 = L"car008";
const wchar_t* const Car009 = L"car009";
const wchar_t* const Car010 = L"car010";
const wchar_t* const Car012 = L"car012";
const wchar_t* const Ramp001 = L"ramp001";

/// The semi-trailer car008, coupled behind the car of the given index.
VehicleRow Truck(double x, double y, double yaw, int32_t leader)
{
    return Vehicle(Car008, x, y, yaw)
        .Typed(ArticulatedSection, Medium)
        .CentreHeight(1.38)
        .Clearance(0.5)
        .Overhang(4.5)
        .Leader(leader);
}

/// The tractor car005.
VehicleRow Tractor(double x, double y, double yaw, double centreHeight)
{
    return Vehicle(Car005, x, y, yaw)
        .Typed(ArticulatedSection, Stiff)
        .Size({4.78, 2.71, 3.2})
        .CentreHeight(centreHeight);
}

/// The small one-axle trailer car008 towed by the car after it.
VehicleRow SmallTrailer(double x, double y, double yaw)
{
    return Vehicle(Car008, x, y, yaw)
        .Typed(ArticulatedSection, Soft)
        .Mass(800.0)
        .Size({3.0, 1.72, 1.1})
        .Overhang(1.5)
        .With(Extra::SmallTrailer)
        .Clearance(0.6)
        .Brake(0.6)
        .Leader(1);
}

/// car009 sliding sideways at 70 km/h along -x (sub-scenes 0 and 10).
VehicleRow SlidingCar()
{
    return Vehicle(Car009, 7.17, -0.56, 90.0).Moving({-70.0 / 3.6, 0.0, 0.0}, 70.0).Crash().Ground(0.4, 0.01);
}

const std::vector<SubSceneRow>& CrashTable()
{
    const Vector3 alongMinusX{-70.0 / 3.6, 0.0, 0.0};
    static const std::vector<SubSceneRow> rows = {
        Scene(0, {3.62, 6.15, 5.22}, L"world4", Poles, {SlidingCar()}),
        Scene(1, {-8.03, 6.67, 5.63}, L"world5", NoPoles,
              {Vehicle(Car009, 16.52, -0.04, 180.0).Speed(80.0).Crash().Ground(0.4, 0.1)}),
        Scene(2, {3.47, 6.75, 10.57}, L"world4", Poles,
              {Vehicle(Car009, 5.09, 1.55, -135.0)
                   .Moving(alongMinusX, 70.0)
                   .Brake(0.6)
                   .Crash()
                   .Ground(0.4, 0.01)})
            .Cube(),
        Scene(3, {5.61, -8.52, 6.55}, L"world6", NoPoles,
              {Vehicle(Car009, -6.86, -0.13, 0.0).Speed(17.0).Crash().Ground(0.4, 0.1)}),
        Scene(4, {-6.15, -9.75, 4.01}, L"world7", NoPoles,
              {Vehicle(Car001, 7.06, 2.30, 190.0)
                   .Size({4.38, 1.71, 1.2})
                   .Moving({-12.0 / 3.6, 0.0, 0.0}, 12.0)
                   .Steer(0.08909979135259635)
                   .CentreHeight(0.5)
                   .Crash()})
            .WorldFriction(0.5),
        Scene(5, {9.03, -10.27, 4.97}, L"world8", NoPoles,
              {Vehicle(Car009, 3.03, -9.72, 180.0)
                   .Moving({0.0, 70.0 / 3.6, 0.0}, 70.0)
                   .Crash()
                   .Ground(0.4, 0.01)}),
        Scene(6, {-18.74, -8.63, 4.77}, L"world5", NoPoles,
              {Vehicle(Car009, -15.02, -0.56, -90.0)
                   .Turned(Radians(25.0), 0.0)
                   .Unplaced(1.3)
                   .Moving({-48.0 / 3.6, 0.0, 0.0}, 48.0)
                   .Ground(2.0, NotTabled),
               Vehicle(Ramp001, -14.57, -0.5, 180.0)
                   .Size({6.0, 4.0, 2.3})
                   .Mass(3000.0)
                   .Overhang(0.8)
                   .Clearance(0.2)
                   .Brake(1.0)
                   .With(Extra::Ramp)})
            .WorldFriction(3.0),
        Scene(7, {-5.36, 11.04, 12.22}, L"world5", NoPoles,
              {Truck(20.67, -0.33, 180.0, 1),
               Tractor(15.50, -0.35, 180.0, 1.38).Turned(0.0369, -0.020931).Speed(70.0)}),
        Scene(8, {-15.36, 11.04, 12.22}, L"world3", Poles,
              {Truck(20.67, -0.33, 180.0, 1).Brake(0.4),
               Tractor(15.50, -0.35, 180.0, 1.38).Turned(0.0369, -0.020931).Speed(70.0).Brake(0.4)}),
        Scene(9, {-6.63, -7.47, 4.93}, L"world4", Poles,
              {Vehicle(Car009, 6.46, -2.89, 153.0)
                   .Moving({-17.334247, 8.809668, -0.007394}, 70.0)
                   .Brake(0.6)
                   .Steer(0.2617993877991494)
                   .Crash()
                   .Ground(0.4, 0.01)})
            .Pedestrian(),
        Scene(10, {3.62, 6.15, 5.22}, L"world4", Poles, {SlidingCar()}).Pedestrian(),
        Scene(11, {1.06, 5.31, 3.88}, L"world4", Poles,
              {Vehicle(Car009, 6.15, -0.60, -178.3).Speed(70.0).Brake(0.6).Crash().Ground(0.4, 0.01)})
            .Pedestrian(),
        Scene(12, {8.49, 7.61, 4.90}, L"world4", Poles,
              {Vehicle(Car009, -4.39, -0.56, -0.7).Speed(70.0).Brake(0.6).Crash().Ground(0.4, 0.01)})
            .Pedestrian(),
        Scene(13, {17.20, 4.13, 4.44}, L"world4", Poles,
              {Vehicle(Car009, -2.91, 0.96, -17.9).Speed(70.0).Brake(0.6).Crash().Ground(0.4, 0.01)})
            .Pedestrian(-1.6),
        Scene(14, {3.53, 9.60, 9.29}, L"world4", Poles,
              {// Tabled 1 m from where its tractor's coupling can hold it.
               Vehicle(Car012, 21.39, -5.30, -180.0)
                   .Typed(ArticulatedSection, 4)
                   .Brake(0.6)
                   .CentreHeight(1.2)
                   .Clearance(0.6)
                   .Leader(1)
                   .Reach(1.1),
               Tractor(15.30, -4.87, -174.3, 1.2).Speed(70.0).Brake(0.6).Steer(HardRightInput)}),
        Scene(15, {-15.68, 10.92, 8.03}, L"world3", Poles,
              {Truck(-45.76, -14.44, 14.8, 1).Turned(0.015682, -0.000522).Brake(0.4).Crash(),
               Tractor(-40.78, -13.01, 19.6, 1.38)
                   .Turned(0.009177, -0.000005)
                   .Moving({18.320988, 6.513664, 0.000089}, 70.0)
                   .Brake(0.4)
                   .Steer(SlightLeftInput)
                   .Crash(),
               Vehicle(Car010, -6.84, -3.23, -170.9)
                   .Size({4.1, 1.71, 1.5})
                   .Turned(0.016926, 0.002743)
                   .Moving({-21.200923, -3.067267, -0.053334}, 77.1)
                   .Brake(0.3)
                   .Steer(-0.05235987755982989)
                   .Crash()
                   .Ground(0.4, 0.01),
               Vehicle(Car009, -12.84, -3.93, -170.9)
                   .Size({4.1, 1.71, 1.5})
                   .Turned(0.016926, 0.002743)
                   .Moving({-21.200923, -3.067267, -0.053334}, 77.1)
                   .Brake(0.3)
                   .Steer(-0.10471975511965978)
                   .Crash()
                   .Ground(0.4, 0.01)})
            .Follow(3),
        Scene(16, {-5.86, 1.73, 7.44}, L"world5", NoPoles,
              {SmallTrailer(-35.07, 7.09, -42.5),
               Vehicle(Car009, -31.11, 5.08, -14.8).Speed(70.0).Brake(0.6).Steer(HardRightInput)}),
        Scene(17, {-31.35, -8.52, 9.16}, L"world5", NoPoles,
              {SmallTrailer(-35.60, 1.49, 17.2),
               Vehicle(Car009, -31.11, 2.08, 0.0).Steer(HardRightInput).Crash(),
               Truck(-20.03, 3.36, 175.2, 3).Brake(0.4).Crash(),
               Tractor(-25.20, 3.69, -180.0, 1.38)
                   .Moving({-22.444444, -0.000008, 0.0}, 80.8)
                   .Brake(0.4)
                   .Steer(SlightLeftInput)
                   .Crash()})
            .Follow(3),
        Scene(18, {-37.18, 9.36, 11.13}, L"world5", NoPoles,
              {Vehicle(Car009, -31.11, -2.08, 90.0).Steer(HardRightInput).CentreHeight(0.7).Crash(),
               Truck(-15.81, -6.96, 140.9, 2).Brake(0.4).Crash(),
               Tractor(-20.07, -4.20, 168.5, 1.38)
                   .Moving({-20.056853, 3.863002, 0.0}, 73.5)
                   .Brake(0.4)
                   .Steer(SlightLeftInput)
                   .Crash()}),
    };
    return rows;
}

/// The car a row describes, made through the public setters as the table states it: a passenger car
/// of 4.1 × 1.71 × 1.2 m with a front overhang of 0.6 m unless stated, a typed car with its type's
/// values unless stated.
Ptr<Car> ReferenceCar(const VehicleRow& row)
{
    Ptr<Car> car = new Car(nullptr);
    if (row.type != Passenger)
        car->SetType(row.type, row.suspension);
    if (Tabled(row.mass))
        car->SetMass(row.mass);
    if (row.size != Vector3())
        car->SetSize(row.size);
    else if (row.type == Passenger)
        car->SetSize({4.1, 1.71, 1.2});
    if (Tabled(row.overhang))
        car->SetFrontOverhang(row.overhang);
    else if (row.type == Passenger)
        car->SetFrontOverhang(0.6);
    if (Tabled(row.centreHeight))
        car->SetCenterHeight(row.centreHeight);
    if (Tabled(row.clearance))
        car->SetGroundClearance(row.clearance);
    switch (row.extra)
    {
    case Extra::None:
        break;
    case Extra::Ramp:
        car->SetAxlePosition(2, 4.0);
        for (int32_t axle = 1; axle <= 2; ++axle)
        {
            car->SetWheelSize(axle, 0.2, 0.4);
            car->SetAxleTrack(axle, 4.1);
        }
        break;
    case Extra::SmallTrailer:
        car->SetAxleCount(1);
        car->SetAxleTrack(1, 1.48);
        car->SetWheelSize(1, 0.13, 0.21);
        car->SetCoupling(2.0, 0.2, 0.5, 0.0, 0.0);
        break;
    }
    return car;
}

/// The steering angle of every wheel for the input angle: each front wheel points at the turning
/// centre on the line midway between the rear wheels, (x − xr) / tan a to the side of the centre line.
std::vector<double> AckermannAngles(const Car& car, double input)
{
    const double a = std::fmod(input, 2.0 * Pi);
    double low = 0.0;
    double high = 0.0;
    bool rear = false;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
        if (wheel->position.x <= 0.0)
        {
            low = rear ? std::min(low, wheel->position.x) : wheel->position.x;
            high = rear ? std::max(high, wheel->position.x) : wheel->position.x;
            rear = true;
        }
    const double xr = 0.5 * (low + high);
    std::vector<double> angles;
    for (const Ptr<DampedWheel>& wheel : car.wheels)
    {
        const Vector3 p = wheel->position;
        if (!rear || p.x <= 0.0)
        {
            angles.push_back(0.0);
            continue;
        }
        if (std::tan(a) == 0.0)
        {
            angles.push_back(a);
            continue;
        }
        const double radius = (p.x - xr) / std::tan(a) - p.y;
        angles.push_back(radius == 0.0 ? a : std::atan((p.x - xr) / radius));
    }
    return angles;
}

/// What identifies a loaded mesh: its counts and the box around its faces.
struct MeshPrint
{
    int32_t vertices = 0;
    int32_t faces = 0;
    Vector3 centre, size;
};

MeshPrint PrintOf(const MeshBase& mesh)
{
    MeshPrint print;
    if (!mesh.surface || !mesh.tree)
        return print;
    print.vertices = mesh.surface->vertices.count;
    print.faces = mesh.surface->faces.count;
    print.centre = mesh.tree->box.centre;
    print.size = mesh.tree->box.size;
    return print;
}

/// The mesh file "data\mesh\<name>.kbx" loaded on its own.
MeshPrint PrintOfFile(const wchar_t* name)
{
    Ptr<Body> holder = new Body(nullptr);
    const std::wstring file =
        DataFile(ModuleDirectory(), (L"data\\mesh\\" + std::wstring(name) + L".kbx").c_str());
    holder->SetSurface(file.c_str(), 0.5, 10);
    return PrintOf(*holder);
}

void ExpectMesh(const MeshBase& mesh, const wchar_t* name)
{
    const std::string label(name, name + std::wcslen(name));
    SCOPED_TRACE("mesh " + label);
    const MeshPrint expected = PrintOfFile(name);
    const MeshPrint actual = PrintOf(mesh);
    ASSERT_GT(expected.faces, 0);
    EXPECT_EQ(actual.vertices, expected.vertices);
    EXPECT_EQ(actual.faces, expected.faces);
    EXPECT_EQ(actual.centre, expected.centre);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(mesh.minSize, 0.5);
    EXPECT_EQ(mesh.leafSize, 10);
}

void ExpectVehicle(const CrashSubSceneContent& content, size_t index, const VehicleRow& row)
{
    SCOPED_TRACE("car " + std::to_string(index));
    const Car& car = *content.cars[index];
    const Ptr<Car> reference = ReferenceCar(row);
    ExpectMesh(car, row.mesh);
    EXPECT_EQ(car.type, reference->type);
    EXPECT_EQ(car.suspension, reference->suspension);
    EXPECT_EQ(car.size, reference->size);
    EXPECT_DOUBLE_EQ(car.frontOverhang, reference->frontOverhang);
    EXPECT_DOUBLE_EQ(car.centerHeight, reference->centerHeight);
    EXPECT_DOUBLE_EQ(car.groundClearance, reference->groundClearance);
    EXPECT_DOUBLE_EQ(car.vehicleMass, reference->vehicleMass);
    ASSERT_EQ(car.AxleCount(), reference->AxleCount());
    for (int32_t axle = 1; axle <= car.AxleCount(); ++axle)
    {
        EXPECT_DOUBLE_EQ(car.GetAxlePosition(axle), reference->GetAxlePosition(axle)) << "axle " << axle;
        EXPECT_DOUBLE_EQ(car.GetAxleTrack(axle), reference->GetAxleTrack(axle)) << "axle " << axle;
    }
    for (int32_t w = 0; w < car.wheels.count; ++w)
    {
        EXPECT_DOUBLE_EQ(car.wheels[w]->radius, reference->wheels[w]->radius) << "wheel " << w;
        EXPECT_DOUBLE_EQ(car.wheels[w]->tyreWidth, reference->wheels[w]->tyreWidth) << "wheel " << w;
        EXPECT_DOUBLE_EQ(car.wheels[w]->brakeSlip, row.brake) << "wheel " << w;
    }
    const std::vector<double> steering = AckermannAngles(car, row.steering);
    for (int32_t w = 0; w < car.wheels.count; ++w)
        EXPECT_NEAR(car.wheels[w]->steeringAngle, steering[w], 1e-12) << "wheel " << w;

    // Contact coefficients and flags.
    EXPECT_DOUBLE_EQ(car.groundFriction, Tabled(row.friction) ? row.friction : reference->groundFriction);
    EXPECT_DOUBLE_EQ(car.groundRestitution,
                     Tabled(row.restitution) ? row.restitution : reference->groundRestitution);
    EXPECT_EQ(car.flags, row.crash ? BodyFlags::None : BodyFlags::Collides);

    // Coupling.
    const Car* leader = row.leader >= 0 ? content.cars[row.leader] : nullptr;
    EXPECT_EQ(car.leader.get(), leader);
    if (leader)
    {
        EXPECT_DOUBLE_EQ(car.couplingX, reference->couplingX);
        EXPECT_DOUBLE_EQ(car.leaderOffset, reference->leaderOffset);
        EXPECT_DOUBLE_EQ(car.couplingHeight, reference->couplingHeight);
        EXPECT_DOUBLE_EQ(car.couplingY, reference->couplingY);
        EXPECT_DOUBLE_EQ(car.leaderY, reference->leaderY);
    }

    // Pose: positions are tabled to 1 cm. Resting on the ground raises a car along its own up axis,
    // which leans with the ground; a coupled car is moved onto its leader's hitch.
    const Vector3 position = car.GetPosition();
    Vector3 expected(row.x, row.y, 0.0);
    if (row.placed)
        expected += QuatToMatrix3(car.history[0].orientation) * Vector3(0.0, 0.0, car.groundClearance);
    const double reach = Tabled(row.reach) ? row.reach : leader ? 0.025 : 0.005;
    EXPECT_NEAR(position.x, expected.x, reach);
    EXPECT_NEAR(position.y, expected.y, reach);
    const Vector3 rotation = car.GetRotation();
    EXPECT_NEAR(std::remainder(rotation.z - Radians(row.yaw), 2.0 * Pi), 0.0, Radians(0.05));
    if (!row.placed)
    {
        EXPECT_DOUBLE_EQ(position.z, row.z);
        EXPECT_NEAR(rotation.x, row.roll, 1e-12);
        EXPECT_NEAR(rotation.y, row.pitch, 1e-12);
    }

    // Velocity: a coupled car takes its leader's along its own axis.
    Vector3 velocity = row.velocity;
    if (Tabled(row.speed))
        velocity = QuatToMatrix3(QuatFromEuler(row.roll, row.pitch, Radians(row.yaw))) *
                   Vector3(row.speed / 3.6, 0.0, 0.0);
    if (leader)
    {
        const Vector3 forward = QuatToMatrix3(car.history[0].orientation) * Vector3(1.0, 0.0, 0.0);
        velocity = forward * Dot(forward, leader->GetVelocity());
    }
    EXPECT_NEAR(Length(car.GetVelocity() - velocity), 0.0, 1e-9);
    if (Tabled(row.tabledKmh))
    {
        EXPECT_NEAR(Length(row.velocity) * 3.6, row.tabledKmh, 0.05) << "the tabled vector and speed";
    }
}

/// Parts of the world mesh with the "pole" shader and their friction.
std::vector<double> PoleFrictions(const Body& ground)
{
    std::vector<double> frictions;
    if (!ground.surface)
        return frictions;
    for (const SurfacePart& part : ground.surface->parts)
    {
        std::u16string name(part.shaderName);
        std::string lower;
        for (char16_t c : name)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "pole")
            frictions.push_back(part.friction);
    }
    return frictions;
}

class CrashTableRow : public ::testing::TestWithParam<int32_t>
{
};

} // namespace

TEST_P(CrashTableRow, BuildsWhatTheTableGives)
{
    const SubSceneRow& row = CrashTable()[static_cast<size_t>(GetParam())];
    ASSERT_EQ(row.subScene, GetParam());
    Ptr<Simulation> world = new Simulation;
    Camera camera;
    int32_t follow = -1;
    const CrashSubSceneContent content =
        BuildCrashSubScene(*world, &camera, row.subScene, ModuleDirectory(), &follow);
    EXPECT_EQ(camera.eye, row.eye);
    EXPECT_EQ(follow, row.follow);

    // The fixed world mesh first, its poles gripping where the table says so.
    ASSERT_NE(content.ground, nullptr);
    EXPECT_EQ(world->bodies[0].get(), content.ground);
    EXPECT_EQ(content.ground->flags, BodyFlags::Fixed);
    ExpectMesh(*content.ground, row.worldMesh);
    const std::vector<double> poles = PoleFrictions(*content.ground);
    if (row.poles)
    {
        EXPECT_FALSE(poles.empty()) << "no pole parts to grip";
    }
    for (double friction : poles)
        EXPECT_EQ(friction, row.poles ? 5.0 : SurfacePart::Unset);
    EXPECT_DOUBLE_EQ(world->groundFriction, row.worldFriction);

    // The vehicles next, in the order of the table.
    ASSERT_EQ(content.cars.size(), row.cars.size());
    for (size_t i = 0; i < row.cars.size(); ++i)
    {
        EXPECT_EQ(world->bodies[static_cast<int32_t>(i) + 1].get(), content.cars[i]);
        ExpectVehicle(content, i, row.cars[i]);
    }

    // Then the pedestrian or the cube.
    EXPECT_EQ(content.pedestrian != nullptr, row.pedestrian);
    if (content.pedestrian)
    {
        EXPECT_NEAR(content.pedestrian->GetRotation().z, row.pedestrianYaw, 1e-12);
        ASSERT_GT(world->bodies.count, 2);
        EXPECT_EQ(world->bodies[2]->owner, content.pedestrian);
    }
    EXPECT_EQ(content.cube != nullptr, row.cube);
    if (content.cube)
    {
        const Body& cube = *content.cube;
        EXPECT_EQ(cube.flags, BodyFlags::None);
        EXPECT_DOUBLE_EQ(cube.mass.mass, 3000.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(cube.mass.inertia.m[i][i], 3000.0 * 2.0 / 12.0); // a solid 1 m cube
        ASSERT_NE(cube.tree, nullptr);
        EXPECT_EQ(cube.tree->box.size, Vector3(1.0, 1.0, 1.0));
        EXPECT_EQ(cube.minSize, 0.5);
        EXPECT_EQ(cube.leafSize, 10);
        EXPECT_EQ(cube.GetPosition().x, 0.0);
        EXPECT_EQ(cube.GetPosition().y, 0.0);
        EXPECT_EQ(cube.GetVelocity(), Vector3());
    }
}

INSTANTIATE_TEST_SUITE_P(AllSubScenes, CrashTableRow, ::testing::Range(0, CrashSubScenes), SubSceneName);
