#include "app/CrashScenes.h"

#include "app/BodyNames.h"
#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "foundation/Math.h"
#include "geometry/Generators.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"
#include "view/Camera.h"

namespace
{

constexpr double Pi = 3.14159265358979323846;

constexpr double Degrees(double angle)
{
    return angle * Pi / 180.0;
}

constexpr double KilometresPerHour(double speed)
{
    return speed / 3.6;
}

constexpr const wchar_t* World3 = L"data\\mesh\\world3.kbx";
constexpr const wchar_t* World4 = L"data\\mesh\\world4.kbx";
constexpr const wchar_t* World5 = L"data\\mesh\\world5.kbx";
constexpr const wchar_t* World6 = L"data\\mesh\\world6.kbx";
constexpr const wchar_t* World7 = L"data\\mesh\\world7.kbx";
constexpr const wchar_t* World8 = L"data\\mesh\\world8.kbx";
constexpr const wchar_t* Car001 = L"data\\mesh\\car001.kbx";
constexpr const wchar_t* Car005 = L"data\\mesh\\car005.kbx";
constexpr const wchar_t* Car008 = L"data\\mesh\\car008.kbx";
constexpr const wchar_t* Car009 = L"data\\mesh\\car009.kbx";
constexpr const wchar_t* Car010 = L"data\\mesh\\car010.kbx";
constexpr const wchar_t* Car012 = L"data\\mesh\\car012.kbx";
constexpr const wchar_t* Ramp001 = L"data\\mesh\\ramp001.kbx";

constexpr double MeshMinSize = 0.5;  ///< (m)
constexpr int32_t MeshLeafSize = 10; ///< faces
constexpr double PoleFriction = 5.0; ///< of the world mesh's "pole" parts, read by the wheels
constexpr Vector3 PassengerSize{4.1, 1.71, 1.2};
constexpr double PassengerOverhang = 0.6; ///< (m)
constexpr Vector3 TallPassengerSize{4.1, 1.71, 1.5};
constexpr Vector3 HatchbackSize{4.38, 1.71, 1.2};
constexpr Vector3 TractorSize{4.78, 2.71, 3.2};
constexpr double TruckCentreHeight = 1.38; ///< (m)
constexpr double TruckClearance = 0.5;     ///< (m)
constexpr double TruckOverhang = 4.5;      ///< (m)
constexpr double TruckBrake = 0.4;
constexpr double CrashFriction = 0.4;     ///< the crash cars' ground friction
constexpr double CrashRestitution = 0.01; ///< the crash cars' ground restitution
constexpr double BouncyRestitution = 0.1; ///< ground restitution where the car meets a barrier
constexpr double PedestrianCarBrake = 0.6;
constexpr double Straight = 0.0;
constexpr double SlightLeft = 0.03490658503988659; ///< 2°
/// Taken modulo a full turn: about 10.7° to the right.
constexpr double HardRight = -9.611345;

constexpr Vector3 Eyes[CrashSubScenes] = {
    {3.62, 6.15, 5.22},     {-8.03, 6.67, 5.63},   {3.47, 6.75, 10.57},   {5.61, -8.52, 6.55},
    {-6.15, -9.75, 4.01},   {9.03, -10.27, 4.97},  {-18.74, -8.63, 4.77}, {-5.36, 11.04, 12.22},
    {-15.36, 11.04, 12.22}, {-6.63, -7.47, 4.93},  {3.62, 6.15, 5.22},    {1.06, 5.31, 3.88},
    {8.49, 7.61, 4.90},     {17.20, 4.13, 4.44},   {3.53, 9.60, 9.29},    {-15.68, 10.92, 8.03},
    {-5.86, 1.73, 7.44},    {-31.35, -8.52, 9.16}, {-37.18, 9.36, 11.13},
};

constexpr const char* Titles[CrashSubScenes] = {
    "car sliding sideways at 70 km/h, tripped rollover",
    "car at 80 km/h onto a launch ramp",
    "braked car sliding into a 3000 kg cube",
    "car at 17 km/h into a wall",
    "hatchback at 12 km/h, slightly steered, into a barrier",
    "car sliding sideways at 70 km/h into the embankment",
    "dolly rollover at 48 km/h",
    "tractor with semi-trailer at 70 km/h, unbraked",
    "tractor with semi-trailer braking on a road with poles",
    "braking car at 70 km/h, steered, into a pedestrian",
    "car sliding sideways at 70 km/h into a pedestrian",
    "braking car at 70 km/h into a pedestrian, from +x",
    "braking car at 70 km/h into a pedestrian, from -x",
    "braking car at 70 km/h into a pedestrian turned away",
    "braked, steered tractor turning its semi-trailer",
    "two cars at 77 km/h meeting a braking truck head-on",
    "car with a small trailer swinging out",
    "truck rear-ending a stopped car with trailer",
    "truck hitting a car that stands across",
};

int32_t Clamped(int32_t subScene)
{
    return subScene >= 1 && subScene < CrashSubScenes ? subScene : 0;
}

/// Velocity of speed (m/s) along the heading of a body turned by the Euler angles (roll, pitch, yaw).
Vector3 Along(const Vector3& eulerAngles, double speed)
{
    return QuatToMatrix3(QuatFromEuler(eulerAngles.x, eulerAngles.y, eulerAngles.z)) *
           Vector3(speed, 0.0, 0.0);
}

Vector3 Yaw(double degrees)
{
    return {0.0, 0.0, Degrees(degrees)};
}

/// Fills one world; keeps what it adds in content.
class CrashBuilder
{
public:
    CrashBuilder(Simulation& world_, const std::wstring& moduleDir_) : world(world_), moduleDir(moduleDir_) {}

    /// The fixed world mesh, the world's first body; with poles its "pole" parts get PoleFriction.
    void Ground(const wchar_t* mesh, bool poles)
    {
        Body* ground = world.AddBody();
        if (!ground)
            return;
        ground->SetSurface(DataFile(moduleDir, mesh).c_str(), MeshMinSize, MeshLeafSize);
        content.meshes[ground] = MeshBaseName(mesh);
        ground->flags = BodyFlags::Fixed;
        if (poles)
            ground->SetPartFriction(L"pole", PoleFriction);
        content.ground = ground;
    }

    /// A passenger car (the default vehicle type) with the scenes' usual body size and overhang.
    Car* PassengerCar(const wchar_t* mesh, const Vector3& size = PassengerSize)
    {
        Car* car = world.AddCar();
        if (!car)
            return nullptr;
        car->SetSize(size);
        car->SetFrontOverhang(PassengerOverhang);
        car->SetSurface(DataFile(moduleDir, mesh).c_str(), MeshMinSize, MeshLeafSize);
        content.meshes[car] = MeshBaseName(mesh);
        content.cars.push_back(car);
        return car;
    }

    /// A car with the parameter set of type and the given suspension setting.
    Car* TypedCar(const wchar_t* mesh, int32_t type, int32_t suspension)
    {
        Car* car = world.AddCar();
        if (!car)
            return nullptr;
        car->SetType(type, suspension);
        car->SetSurface(DataFile(moduleDir, mesh).c_str(), MeshMinSize, MeshLeafSize);
        content.meshes[car] = MeshBaseName(mesh);
        content.cars.push_back(car);
        return car;
    }

    /// The semi-trailer car008 of the truck scenes, with the articulated section's size.
    Car* Truck()
    {
        Car* truck = TypedCar(Car008, ArticulatedSection, Medium);
        if (truck)
        {
            truck->SetCenterHeight(TruckCentreHeight);
            truck->SetGroundClearance(TruckClearance);
            truck->SetFrontOverhang(TruckOverhang);
        }
        return truck;
    }

    /// The tractor car005 that pulls the semi-trailers.
    Car* Tractor(double centreHeight)
    {
        Car* tractor = TypedCar(Car005, ArticulatedSection, Stiff);
        if (tractor)
        {
            tractor->SetSize(TractorSize);
            tractor->SetCenterHeight(centreHeight);
        }
        return tractor;
    }

    /// The small one-axle trailer car008 towed by a passenger car, braked.
    Car* SmallTrailer()
    {
        Car* trailer = TypedCar(Car008, ArticulatedSection, Soft);
        if (!trailer)
            return nullptr;
        trailer->SetMass(800.0);
        trailer->SetSize({3.0, 1.72, 1.1});
        trailer->SetFrontOverhang(1.5);
        trailer->SetAxleCount(1);
        trailer->SetAxleTrack(1, 1.48);
        trailer->SetWheelSize(1, 0.13, 0.21);
        trailer->SetGroundClearance(0.6);
        // Hitch 2 m ahead of the trailer's origin, 0.2 m behind the towing car's rear end, 0.5 m high,
        // on both centre lines: this is what puts the trailers of the table at their tabled places.
        trailer->SetCoupling(2.0, 0.2, 0.5, 0.0, 0.0);
        trailer->SetBrake(0.6);
        return trailer;
    }

    /// Initial position, rotation (roll, pitch, yaw) and velocity; then, unless onGround is false,
    /// rested on the ground.
    static void Place(Body* body, const Vector3& position, const Vector3& eulerAngles,
                      const Vector3& velocity, bool onGround = true)
    {
        if (!body)
            return;
        body->SetPosition(position);
        body->SetRotation(eulerAngles);
        body->SetVelocity(velocity);
        if (onGround)
            body->PlaceOnGround();
    }

    /// Meets the other crash bodies through the impact pass, with one impulse per collision.
    static void MakeCrashBody(Body* body)
    {
        if (body)
            body->flags = BodyFlags::None;
    }

    static void SetGroundCoefficients(Body* body, double friction, double restitution)
    {
        if (!body)
            return;
        body->groundFriction = friction;
        body->groundRestitution = restitution;
    }

    static void Brake(Car* car, double slip)
    {
        if (car)
            car->SetBrake(slip);
    }

    static void Steer(Car* car, double angle)
    {
        if (car)
            car->SetSteering(angle);
    }

    static void Couple(Car* trailer, Car* leader)
    {
        if (trailer && leader)
            trailer->SetLeader(leader);
    }

    void Pedestrian(double yaw = 0.0)
    {
        content.pedestrian = AddPedestrian(world, moduleDir);
        if (content.pedestrian && yaw != 0.0)
            content.pedestrian->SetRotation({0.0, 0.0, yaw});
    }

    /// A car of the pedestrian scenes: car009 braking, steered, a crash body.
    Car* PedestrianCar(const Vector3& position, const Vector3& eulerAngles, const Vector3& velocity,
                       double steering)
    {
        Car* car = PassengerCar(Car009);
        Place(car, position, eulerAngles, velocity);
        Brake(car, PedestrianCarBrake);
        if (steering != Straight)
            Steer(car, steering);
        MakeCrashBody(car);
        SetGroundCoefficients(car, CrashFriction, CrashRestitution);
        return car;
    }

    /// The sideways slide of sub-scenes 0 and 10.
    void SidewaysSlide()
    {
        Ground(World4, true);
        Car* car = PassengerCar(Car009);
        Place(car, {7.17, -0.56, 0.0}, Yaw(90.0), {-KilometresPerHour(70.0), 0.0, 0.0});
        MakeCrashBody(car);
        SetGroundCoefficients(car, CrashFriction, CrashRestitution);
    }

    /// Tractor car005 with semi-trailer car008 heading -x at 70 km/h (sub-scenes 7 and 8).
    void Articulated(const wchar_t* worldMesh, bool poles, double brake)
    {
        Ground(worldMesh, poles);
        Car* truck = Truck();
        Place(truck, {20.67, -0.33, TruckCentreHeight}, Yaw(180.0), {});
        const Vector3 rotation{0.0369, -0.020931, Degrees(180.0)};
        Car* tractor = Tractor(TruckCentreHeight);
        Place(tractor, {15.50, -0.35, 1.49}, rotation, Along(rotation, KilometresPerHour(70.0)));
        Couple(truck, tractor);
        if (brake > 0.0)
        {
            Brake(truck, brake);
            Brake(tractor, brake);
        }
    }

    void Build(int32_t subScene)
    {
        switch (subScene)
        {
        default:
        case 0:
            SidewaysSlide();
            break;
        case 1:
        {
            Ground(World5, false);
            Car* car = PassengerCar(Car009);
            Place(car, {16.52, -0.04, 0.0}, Yaw(180.0), Along(Yaw(180.0), KilometresPerHour(80.0)));
            MakeCrashBody(car);
            SetGroundCoefficients(car, CrashFriction, BouncyRestitution);
            break;
        }
        case 2:
        {
            Ground(World4, true);
            Car* car = PassengerCar(Car009);
            Place(car, {5.09, 1.55, 0.0}, Yaw(-135.0), {-KilometresPerHour(70.0), 0.0, 0.0});
            Brake(car, 0.6);
            MakeCrashBody(car);
            SetGroundCoefficients(car, CrashFriction, CrashRestitution);
            if (Body* cube = world.AddBody())
            {
                const Ptr<Surface> box = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
                cube->SetSurface(box.get(), MeshMinSize, MeshLeafSize);
                cube->SetBox(3000.0, 1.0, 1.0, 1.0);
                MakeCrashBody(cube);
                cube->PlaceOnGround();
                content.cube = cube;
            }
            break;
        }
        case 3:
        {
            Ground(World6, false);
            Car* car = PassengerCar(Car009);
            Place(car, {-6.86, -0.13, 0.0}, Yaw(0.0), Along(Yaw(0.0), KilometresPerHour(17.0)));
            MakeCrashBody(car);
            SetGroundCoefficients(car, CrashFriction, BouncyRestitution);
            break;
        }
        case 4:
        {
            Ground(World7, false);
            world.groundFriction = 0.5;
            Car* car = PassengerCar(Car001, HatchbackSize);
            if (car)
                car->SetCenterHeight(0.5);
            Place(car, {7.06, 2.30, 0.0}, Yaw(190.0), {-KilometresPerHour(12.0), 0.0, 0.0});
            Steer(car, 0.08909979135259635);
            MakeCrashBody(car);
            break;
        }
        case 5:
        {
            Ground(World8, false);
            Car* car = PassengerCar(Car009);
            Place(car, {3.03, -9.72, 0.0}, Yaw(180.0), {0.0, KilometresPerHour(70.0), 0.0});
            MakeCrashBody(car);
            SetGroundCoefficients(car, CrashFriction, CrashRestitution);
            break;
        }
        case 6:
        {
            Ground(World5, false);
            Car* car = PassengerCar(Car009);
            // The car stands tilted on the dolly: resting it on the ground would drop it through the
            // dolly (which is not fixed) and undo its tilt.
            Place(car, {-15.02, -0.56, 1.3}, {Degrees(25.0), 0.0, Degrees(-90.0)},
                  {-KilometresPerHour(48.0), 0.0, 0.0}, false);
            if (car)
                car->groundFriction = 2.0;
            Car* ramp = PassengerCar(Ramp001, {6.0, 4.0, 2.3});
            if (ramp)
            {
                ramp->SetMass(3000.0);
                ramp->SetFrontOverhang(0.8);
                ramp->SetGroundClearance(0.2);
                ramp->SetAxlePosition(2, 4.0);
                for (int32_t axle = 1; axle <= 2; ++axle)
                {
                    ramp->SetWheelSize(axle, 0.2, 0.4);
                    ramp->SetAxleTrack(axle, 4.1);
                }
                ramp->SetBrake(1.0);
            }
            Place(ramp, {-14.57, -0.5, 1.2}, Yaw(180.0), {});
            // Set last: the ground friction of a body is the smaller of its own and the world's.
            world.groundFriction = 3.0;
            break;
        }
        case 7:
            Articulated(World5, false, 0.0);
            break;
        case 8:
            Articulated(World3, true, TruckBrake);
            break;
        case 9:
            Ground(World4, true);
            PedestrianCar({6.46, -2.89, 0.54}, Yaw(153.0), {-17.334247, 8.809668, -0.007394},
                          0.2617993877991494);
            Pedestrian();
            content.followIndex = 2;
            break;
        case 10:
            SidewaysSlide();
            Pedestrian();
            content.followIndex = 2;
            break;
        case 11:
            Ground(World4, true);
            PedestrianCar({6.15, -0.60, 0.54}, Yaw(-178.3), Along(Yaw(-178.3), KilometresPerHour(70.0)),
                          Straight);
            Pedestrian();
            content.followIndex = 2;
            break;
        case 12:
            Ground(World4, true);
            PedestrianCar({-4.39, -0.56, 0.54}, Yaw(-0.7), Along(Yaw(-0.7), KilometresPerHour(70.0)),
                          Straight);
            Pedestrian();
            content.followIndex = 2;
            break;
        case 13:
            Ground(World4, true);
            PedestrianCar({-2.91, 0.96, 0.54}, Yaw(-17.9), Along(Yaw(-17.9), KilometresPerHour(70.0)),
                          Straight);
            Pedestrian(-1.6);
            content.followIndex = 2;
            break;
        case 14:
        {
            Ground(World4, true);
            Car* trailer = TypedCar(Car012, ArticulatedSection, 4);
            if (trailer)
            {
                trailer->SetCenterHeight(1.2);
                trailer->SetGroundClearance(0.6);
            }
            Place(trailer, {21.39, -5.30, 1.2}, Yaw(-180.0), {});
            Brake(trailer, 0.6);
            Car* tractor = Tractor(1.2);
            Place(tractor, {15.30, -4.87, 1.2}, Yaw(-174.3), Along(Yaw(-174.3), KilometresPerHour(70.0)));
            Brake(tractor, 0.6);
            Steer(tractor, HardRight);
            Couple(trailer, tractor);
            break;
        }
        case 15:
        {
            Ground(World3, true);
            Car* truck = Truck();
            Place(truck, {-45.76, -14.44, 1.36}, {0.015682, -0.000522, Degrees(14.8)}, {});
            Brake(truck, TruckBrake);
            Car* tractor = Tractor(TruckCentreHeight);
            Place(tractor, {-40.78, -13.01, 1.37}, {0.009177, -0.000005, Degrees(19.6)},
                  {18.320988, 6.513664, 0.000089});
            Brake(tractor, TruckBrake);
            Steer(tractor, SlightLeft);
            Couple(truck, tractor);
            const Vector3 rotation{0.016926, 0.002743, Degrees(-170.9)};
            const Vector3 velocity{-21.200923, -3.067267, -0.053334};
            Car* first = PassengerCar(Car010, TallPassengerSize);
            Place(first, {-6.84, -3.23, 0.54}, rotation, velocity);
            Brake(first, 0.3);
            Steer(first, -0.05235987755982989);
            Car* second = PassengerCar(Car009, TallPassengerSize);
            Place(second, {-12.84, -3.93, 0.54}, rotation, velocity);
            Brake(second, 0.3);
            Steer(second, -0.10471975511965978);
            for (Car* car : {truck, tractor, first, second})
                MakeCrashBody(car);
            SetGroundCoefficients(first, CrashFriction, CrashRestitution);
            SetGroundCoefficients(second, CrashFriction, CrashRestitution);
            content.followIndex = 3;
            break;
        }
        case 16:
        {
            Ground(World5, false);
            Car* trailer = SmallTrailer();
            Place(trailer, {-35.07, 7.09, 0.54}, Yaw(-42.5), {});
            Car* car = PassengerCar(Car009);
            Place(car, {-31.11, 5.08, 0.54}, Yaw(-14.8), Along(Yaw(-14.8), KilometresPerHour(70.0)));
            Brake(car, 0.6);
            Steer(car, HardRight);
            Couple(trailer, car);
            break;
        }
        case 17:
        {
            Ground(World5, false);
            Car* trailer = SmallTrailer();
            Place(trailer, {-35.60, 1.49, 0.54}, Yaw(17.2), {});
            Steer(trailer, Straight);
            Car* car = PassengerCar(Car009);
            Place(car, {-31.11, 2.08, 0.54}, Yaw(0.0), {});
            Steer(car, HardRight);
            Couple(trailer, car);
            Car* truck = Truck();
            Place(truck, {-20.03, 3.36, TruckCentreHeight}, Yaw(175.2), {});
            Brake(truck, TruckBrake);
            Car* tractor = Tractor(TruckCentreHeight);
            Place(tractor, {-25.20, 3.69, TruckCentreHeight}, Yaw(-180.0), {-22.444444, -0.000008, 0.0});
            Brake(tractor, TruckBrake);
            Steer(tractor, SlightLeft);
            Couple(truck, tractor);
            for (Car* crash : {car, truck, tractor})
                MakeCrashBody(crash);
            content.followIndex = 3;
            break;
        }
        case 18:
        {
            Ground(World5, false);
            Car* car = PassengerCar(Car009);
            if (car)
                car->SetCenterHeight(0.7);
            Place(car, {-31.11, -2.08, 0.7}, Yaw(90.0), {});
            Steer(car, HardRight);
            Car* truck = Truck();
            Place(truck, {-15.81, -6.96, TruckCentreHeight}, Yaw(140.9), {});
            Brake(truck, TruckBrake);
            Car* tractor = Tractor(TruckCentreHeight);
            Place(tractor, {-20.07, -4.20, TruckCentreHeight}, Yaw(168.5), {-20.056853, 3.863002, 0.0});
            Brake(tractor, TruckBrake);
            Steer(tractor, SlightLeft);
            Couple(truck, tractor);
            for (Car* crash : {car, truck, tractor})
                MakeCrashBody(crash);
            break;
        }
        }
    }

    Simulation& world;
    const std::wstring& moduleDir;
    CrashSubSceneContent content;
};

} // namespace

int32_t CrashSubSceneCount()
{
    return CrashSubScenes;
}

const char* CrashSubSceneTitle(int32_t subScene)
{
    return Titles[Clamped(subScene)];
}

Vector3 CrashSubSceneEye(int32_t subScene)
{
    return Eyes[Clamped(subScene)];
}

CrashSubSceneContent BuildCrashSubScene(Simulation& world, Camera* camera, int32_t subScene,
                                        const std::wstring& moduleDir, int32_t* followIndex)
{
    const int32_t index = Clamped(subScene);
    if (camera)
    {
        camera->Reset();
        camera->SetLookAt(Eyes[index], camera->target, camera->up);
    }
    CrashBuilder builder(world, moduleDir);
    builder.Build(index);
    if (followIndex)
        *followIndex = builder.content.followIndex;
    return builder.content;
}
