/*
 * Holds a table of staged crash runs and turns an index into a ready simulation. The index is
 * first brought into range, then one switch fills a Scenario from small helpers that preset cars,
 * trucks, trailers and pedestrians, and BuildScenario creates the bodies from it. Objects refer to
 * each other by name: a towed vehicle names its leader, and the scenario names what the camera
 * follows, so those strings must match. The only state kept between calls is constant tables, so a
 * sub-scene can be asked for in any order and as often as needed.
 */
#include "app/CrashScenes.h"

#include "app/Scenario.h"
#include "app/SceneBuilders.h"
#include "vehicle/Car.h"

namespace
{

// These paths are relative. BuildCrashSubScene hands the module directory to BuildScenario next to
// the scenario instead of joining it in here.
constexpr const char* World3 = "data/mesh/world3.kbx";
constexpr const char* World4 = "data/mesh/world4.kbx";
constexpr const char* World5 = "data/mesh/world5.kbx";
constexpr const char* World6 = "data/mesh/world6.kbx";
constexpr const char* World7 = "data/mesh/world7.kbx";
constexpr const char* World8 = "data/mesh/world8.kbx";
constexpr const char* Car001 = "data/mesh/car001.kbx";
constexpr const char* Car005 = "data/mesh/car005.kbx";
constexpr const char* Car008 = "data/mesh/car008.kbx";
constexpr const char* Car009 = "data/mesh/car009.kbx";
constexpr const char* Car010 = "data/mesh/car010.kbx";
constexpr const char* Car012 = "data/mesh/car012.kbx";
constexpr const char* Ramp001 = "data/mesh/ramp001.kbx";

constexpr const char* PedestrianDefinition = "data/multibody/pedestrian.def";

constexpr double PoleFriction = 5.0; ///< of the world mesh's "pole" parts, read by the wheels
constexpr Vector3 PassengerSize{4.1, 1.71, 1.2};
constexpr double PassengerOverhang = 0.6; ///< (m)
constexpr Vector3 TallPassengerSize{4.1, 1.71, 1.5};
constexpr Vector3 HatchbackSize{4.38, 1.71, 1.2};
constexpr Vector3 TractorSize{4.78, 2.71, 3.2};
// Serves both as the centreHeight of the truck and as the z of its start position in Articulated
// and BrakingTruck, so changing it moves both together. Sub-scene 15 writes its own z of 1.36.
constexpr double TruckCentreHeight = 1.38; ///< (m)
constexpr double TruckClearance = 0.5;     ///< (m)
constexpr double TruckOverhang = 4.5;      ///< (m)
constexpr double TruckBrake = 0.4;
constexpr double CrashFriction = 0.4;     ///< the crash cars' ground friction
constexpr double CrashRestitution = 0.01; ///< the crash cars' ground restitution
constexpr double BouncyRestitution = 0.1; ///< ground restitution where the car meets a barrier
constexpr double PedestrianCarBrake = 0.6;
constexpr double SlightLeft = 0.03490658503988659; ///< 2°
/// Taken modulo a full turn: about 10.7° to the right.
constexpr double HardRight = -9.611345;

// Start positions of the camera, one per sub-scene in index order. Rows here, rows of Titles and
// case labels of MakeScenario belong together by position, so inserting a sub-scene in the middle
// means shifting all three, and also the helper comments and the subScene - 11 arithmetic that use
// numbers.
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
    // An index outside the table gives sub-scene 0, not the nearest end: with 19 sub-scenes both
    // -1 and 19 become 0. The test can start at 1 because 0 maps to itself anyway.
    return subScene >= 1 && subScene < CrashSubScenes ? subScene : 0;
}

/// An angle the table knows in radians, as the scenario's degrees.
double FromRadians(double radians)
{
    // Steering, roll, pitch and yaw of a scenario are in degrees, while part of the table is in
    // radians. For example 0.2617993877991494 in sub-scene 9 becomes 15°. Values already in
    // degrees, like the yaw passed to Place, must not go through here.
    return ScenarioDegrees(radians);
}

/// A passenger car (the default vehicle type) with the scenes' usual body size and overhang.
ScenarioVehicle PassengerCar(const char* name, const char* mesh, const Vector3& size = PassengerSize)
{
    // The type, centre height and axles are left at the defaults of ScenarioVehicle; a scene that
    // needs others sets them on the returned copy.
    ScenarioVehicle car;
    car.name = name;
    car.mesh = mesh;
    car.size = size;
    car.frontOverhang = PassengerOverhang;
    return car;
}

/// A car with the parameter set of type and the given suspension setting.
ScenarioVehicle TypedCar(const char* name, const char* mesh, int32_t type, int32_t suspension)
{
    // Unlike PassengerCar this leaves size and overhang alone, so a caller that wants other than
    // the default values has to set them afterwards, as Tractor and SmallTrailer do.
    ScenarioVehicle car;
    car.name = name;
    car.mesh = mesh;
    car.type = type;
    car.suspension = suspension;
    return car;
}

/// The semi-trailer car008 of the truck scenes, with the articulated section's size.
ScenarioVehicle Truck()
{
    ScenarioVehicle truck = TypedCar("truck", Car008, ArticulatedSection, Medium);
    truck.centreHeight = TruckCentreHeight;
    truck.groundClearance = TruckClearance;
    truck.frontOverhang = TruckOverhang;
    return truck;
}

/// The tractor car005 that pulls the semi-trailers.
ScenarioVehicle Tractor(double centreHeight)
{
    // The name given here is what the semi-trailers put in their leader field; renaming it means
    // changing each leader = "tractor" as well.
    ScenarioVehicle tractor = TypedCar("tractor", Car005, ArticulatedSection, Stiff);
    tractor.size = TractorSize;
    tractor.centreHeight = centreHeight;
    return tractor;
}

/// The small one-axle trailer car008 towed by a passenger car, braked.
ScenarioVehicle SmallTrailer()
{
    ScenarioVehicle trailer = TypedCar("trailer", Car008, ArticulatedSection, Soft);
    trailer.mass = 800.0;
    trailer.size = Vector3{3.0, 1.72, 1.1};
    trailer.frontOverhang = 1.5;
    // Goes with the single entry put into axles below; the two have to be changed together.
    trailer.axleCount = 1;
    ScenarioAxle axle;
    axle.track = 1.48;
    axle.wheelRadius = 0.13;
    axle.tyreWidth = 0.21;
    trailer.axles = {axle};
    trailer.groundClearance = 0.6;
    // Hitch 2 m ahead of the trailer's origin, 0.2 m behind the towing car's rear end, 0.5 m high,
    // on both centre lines: this is what puts the trailers of the table at their tabled places.
    trailer.coupling = ScenarioCoupling{2.0, 0.2, 0.5, 0.0, 0.0};
    trailer.brake = 0.6;
    return trailer;
}

/// Initial position and heading (degrees).
void Place(ScenarioVehicle& vehicle, const Vector3& position, double yaw)
{
    // Only position and yaw are set. Roll, pitch and the direction of travel are separate fields,
    // so a tilted or sliding vehicle needs them in addition.
    vehicle.position = position;
    vehicle.yaw = yaw;
}

/// Meets the other crash bodies through the impact pass, with the crash cars' ground coefficients.
void CrashCar(ScenarioVehicle& vehicle, double restitution = CrashRestitution)
{
    // Vehicles that set crashBody directly, such as the trucks and the cars of sub-scenes 4, 17
    // and 18, keep the default ground friction and restitution instead of these.
    vehicle.crashBody = true;
    vehicle.groundFriction = CrashFriction;
    vehicle.groundRestitution = restitution;
}

/// A car of the pedestrian scenes: car009 braking at 70 km/h along its heading, a crash body.
ScenarioVehicle PedestrianCar(const Vector3& position, double yaw)
{
    ScenarioVehicle car = PassengerCar("car", Car009);
    Place(car, position, yaw);
    car.speed = 70.0;
    car.brake = PedestrianCarBrake;
    CrashCar(car);
    return car;
}

ScenarioPedestrian Pedestrian()
{
    ScenarioPedestrian pedestrian;
    pedestrian.name = "pedestrian";
    pedestrian.definition = PedestrianDefinition;
    return pedestrian;
}

/// The sideways slide of sub-scenes 0 and 10: 70 km/h along -x while heading +y.
void SidewaysSlide(Scenario& scenario)
{
    // Fills the world and adds the car but leaves follow untouched, so sub-scene 0 keeps "car"
    // while sub-scene 10 adds a pedestrian and follows that.
    scenario.world.mesh = World4;
    scenario.world.poleFriction = PoleFriction;
    ScenarioVehicle car = PassengerCar("car", Car009);
    Place(car, {7.17, -0.56, 0.0}, 90.0);
    car.speed = 70.0;
    // The direction separates travel from heading: the yaw of 90° points the nose along +y while
    // the car moves along -x, a full 90° of slip. Without it the speed would act along the
    // heading.
    car.direction = Vector3{-1.0, 0.0, 0.0};
    CrashCar(car);
    scenario.vehicles.push_back(car);
}

/// Tractor car005 with semi-trailer car008 heading -x at 70 km/h (sub-scenes 7 and 8).
void Articulated(Scenario& scenario, const char* worldMesh, bool poles, double brake)
{
    scenario.world.mesh = worldMesh;
    // Without poles the field is not written at all, so the world keeps its default pole friction.
    if (poles)
        scenario.world.poleFriction = PoleFriction;
    ScenarioVehicle truck = Truck();
    Place(truck, {20.67, -0.33, TruckCentreHeight}, 180.0);
    ScenarioVehicle tractor = Tractor(TruckCentreHeight);
    Place(tractor, {15.50, -0.35, 1.49}, 180.0);
    tractor.roll = FromRadians(0.0369);
    tractor.pitch = FromRadians(-0.020931);
    tractor.speed = 70.0;
    // Only the tractor is given a speed; the truck has none of its own here and is tied to the
    // tractor by name.
    truck.leader = "tractor";
    // A brake of 0 means "leave the default", not "write zero", on both vehicles. Sub-scene 7
    // passes 0 and sub-scene 8 passes 0.4.
    if (brake > 0.0)
        truck.brake = tractor.brake = brake;
    // The towed vehicle stands before its leader in the list, here and in the other towing scenes,
    // so a leader name refers to a later entry.
    scenario.vehicles = {truck, tractor};
}

/// The truck and tractor of sub-scenes 17 and 18, braking, the tractor steered slightly left.
void BrakingTruck(Scenario& scenario, const Vector3& truckAt, double truckYaw, const Vector3& tractorAt,
                  double tractorYaw, const Vector3& tractorVelocity)
{
    ScenarioVehicle truck = Truck();
    Place(truck, truckAt, truckYaw);
    truck.brake = TruckBrake;
    truck.leader = "tractor";
    truck.crashBody = true;
    ScenarioVehicle tractor = Tractor(TruckCentreHeight);
    Place(tractor, tractorAt, tractorYaw);
    // The velocity is a vector in m/s, unlike speed, which is in km/h: the (-22.444444, -0.000008,
    // 0) of sub-scene 17 is 80.8 km/h along -x.
    tractor.velocity = tractorVelocity;
    tractor.brake = TruckBrake;
    tractor.steering = FromRadians(SlightLeft);
    tractor.crashBody = true;
    // Appends, so that the vehicles of the calling scene stay in front. The caller must assign its
    // own list before this call, since an assignment afterwards would drop the truck and tractor.
    scenario.vehicles.push_back(truck);
    scenario.vehicles.push_back(tractor);
}

Scenario MakeScenario(int32_t subScene)
{
    Scenario scenario;
    // The index must already be in range, as CrashScenario ensures: the tables are read before the
    // switch, so its default label does not cover a wrong index.
    scenario.title = Titles[subScene];
    scenario.eye = Eyes[subScene];
    // With an end time of 6 s this makes 1200 steps. The end time equals RunLength of
    // CrashReconstructionScene.
    scenario.timeStep = 0.005;
    scenario.endTime = 6.0;
    // Preset for the scenes that have a vehicle named "car" to watch; a scene without one, or with
    // something else to watch, must overwrite it with a name it really contains.
    scenario.follow = "car";
    ScenarioWorld& world = scenario.world;
    switch (subScene)
    {
    default:
    case 0:
        SidewaysSlide(scenario);
        break;
    case 1:
    {
        world.mesh = World5;
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {16.52, -0.04, 0.0}, 180.0);
        car.speed = 80.0;
        // The higher ground restitution, 0.1 instead of 0.01, is used here and in sub-scene 3.
        CrashCar(car, BouncyRestitution);
        scenario.vehicles = {car};
        break;
    }
    case 2:
    {
        world.mesh = World4;
        world.poleFriction = PoleFriction;
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {5.09, 1.55, 0.0}, -135.0);
        car.speed = 70.0;
        // Travel is along -x, 180°, while the nose points to -135°, so the braked car slides 45°
        // askew towards the cube.
        car.direction = Vector3{-1.0, 0.0, 0.0};
        car.brake = 0.6;
        CrashCar(car);
        scenario.vehicles = {car};
        // No position is written, so the cube stands at the default position of ScenarioBody and
        // the car's start is chosen relative to that.
        ScenarioBody cube;
        cube.name = "cube";
        cube.box = Vector3{1.0, 1.0, 1.0};
        cube.mass = 3000.0;
        cube.crashBody = true;
        scenario.bodies = {cube};
        break;
    }
    case 3:
    {
        world.mesh = World6;
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {-6.86, -0.13, 0.0}, 0.0);
        car.speed = 17.0;
        CrashCar(car, BouncyRestitution);
        scenario.vehicles = {car};
        break;
    }
    case 4:
    {
        world.mesh = World7;
        world.friction = 0.5;
        ScenarioVehicle car = PassengerCar("car", Car001, HatchbackSize);
        car.centreHeight = 0.5;
        Place(car, {7.06, 2.30, 0.0}, 190.0);
        car.speed = 12.0;
        // The nose is at 190° but the car moves along 180°, so it starts with 10° of slip in
        // addition to about 5.1° of steering.
        car.direction = Vector3{-1.0, 0.0, 0.0};
        car.steering = FromRadians(0.08909979135259635);
        // Set directly instead of through CrashCar, which would also replace the car's ground
        // coefficients; this scene sets the friction of the world instead.
        car.crashBody = true;
        scenario.vehicles = {car};
        break;
    }
    case 5:
    {
        world.mesh = World8;
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {3.03, -9.72, 0.0}, 180.0);
        car.speed = 70.0;
        car.direction = Vector3{0.0, 1.0, 0.0};
        CrashCar(car);
        scenario.vehicles = {car};
        break;
    }
    case 6:
    {
        world.mesh = World5;
        ScenarioVehicle car = PassengerCar("car", Car009);
        // The car stands tilted on the dolly: resting it on the ground would drop it through the
        // dolly (which is not fixed) and undo its tilt.
        Place(car, {-15.02, -0.56, 1.3}, -90.0);
        car.roll = 25.0;
        car.speed = 48.0;
        // With a yaw of -90° the car travels sideways, leading with its right side.
        car.direction = Vector3{-1.0, 0.0, 0.0};
        car.placeOnGround = false;
        car.groundFriction = 2.0;
        ScenarioVehicle dolly = PassengerCar("dolly", Ramp001, {6.0, 4.0, 2.3});
        dolly.mass = 3000.0;
        dolly.frontOverhang = 0.8;
        dolly.groundClearance = 0.2;
        ScenarioAxle axle;
        axle.wheelRadius = 0.2;
        axle.tyreWidth = 0.4;
        axle.track = 4.1;
        // Both axles start as copies, so wheel and track sizes are shared; only the second is then
        // moved to 4.0, and the first keeps the default position.
        dolly.axles = {axle, axle};
        dolly.axles[1].position = 4.0;
        dolly.brake = 1.0;
        Place(dolly, {-14.57, -0.5, 1.2}, 180.0);
        scenario.vehicles = {car, dolly};
        world.friction = 3.0;
        break;
    }
    case 7:
        Articulated(scenario, World5, false, 0.0);
        scenario.follow = "truck";
        break;
    case 8:
        Articulated(scenario, World3, true, TruckBrake);
        scenario.follow = "truck";
        break;
    case 9:
    {
        world.mesh = World4;
        world.poleFriction = PoleFriction;
        ScenarioVehicle car = PedestrianCar({6.46, -2.89, 0.54}, 153.0);
        // The preset speed of 70 km/h is cleared so that only the velocity below describes the
        // motion. Its length is 19.44 m/s, again 70 km/h, and it points to about 153°, the car's
        // heading, with a slight downward part.
        car.speed.reset();
        car.velocity = Vector3{-17.334247, 8.809668, -0.007394};
        car.steering = FromRadians(0.2617993877991494);
        scenario.vehicles = {car};
        scenario.pedestrians = {Pedestrian()};
        scenario.follow = "pedestrian";
        break;
    }
    case 10:
        SidewaysSlide(scenario);
        scenario.pedestrians = {Pedestrian()};
        scenario.follow = "pedestrian";
        break;
    case 11:
    case 12:
    case 13:
    {
        constexpr Vector3 Starts[3] = {{6.15, -0.60, 0.54}, {-4.39, -0.56, 0.54}, {-2.91, 0.96, 0.54}};
        constexpr double Headings[3] = {-178.3, -0.7, -17.9};
        world.mesh = World4;
        world.poleFriction = PoleFriction;
        // The three cases differ only in start and heading: sub-scene 12 takes entry 1, a car at x
        // = -4.39 heading almost along +x. The case labels and both arrays must keep the same
        // order and length.
        scenario.vehicles = {PedestrianCar(Starts[subScene - 11], Headings[subScene - 11])};
        scenario.pedestrians = {Pedestrian()};
        if (subScene == 13)
            scenario.pedestrians[0].yaw = FromRadians(-1.6);
        scenario.follow = "pedestrian";
        break;
    }
    case 14:
    {
        world.mesh = World4;
        world.poleFriction = PoleFriction;
        ScenarioVehicle trailer = TypedCar("trailer", Car012, ArticulatedSection, 4);
        trailer.centreHeight = 1.2;
        trailer.groundClearance = 0.6;
        Place(trailer, {21.39, -5.30, 1.2}, -180.0);
        trailer.brake = 0.6;
        trailer.leader = "tractor";
        // The same 1.2 is used for the centre height and for z of both vehicles, in place of
        // TruckCentreHeight.
        ScenarioVehicle tractor = Tractor(1.2);
        Place(tractor, {15.30, -4.87, 1.2}, -174.3);
        tractor.speed = 70.0;
        tractor.brake = 0.6;
        tractor.steering = FromRadians(HardRight);
        scenario.vehicles = {trailer, tractor};
        scenario.follow = "trailer";
        break;
    }
    case 15:
    {
        world.mesh = World3;
        world.poleFriction = PoleFriction;
        ScenarioVehicle truck = Truck();
        Place(truck, {-45.76, -14.44, 1.36}, 14.8);
        truck.roll = FromRadians(0.015682);
        truck.pitch = FromRadians(-0.000522);
        truck.brake = TruckBrake;
        truck.leader = "tractor";
        ScenarioVehicle tractor = Tractor(TruckCentreHeight);
        Place(tractor, {-40.78, -13.01, 1.37}, 19.6);
        tractor.roll = FromRadians(0.009177);
        tractor.pitch = FromRadians(-0.000005);
        // 19.44 m/s, which is 70 km/h, towards 19.6°, the tractor's yaw. A changed yaw needs a
        // recomputed vector, or the tractor starts with side slip.
        tractor.velocity = Vector3{18.320988, 6.513664, 0.000089};
        tractor.brake = TruckBrake;
        tractor.steering = FromRadians(SlightLeft);
        scenario.vehicles = {truck, tractor};
        constexpr const char* Names[2] = {"car1", "car2"};
        constexpr const char* Meshes[2] = {Car010, Car009};
        constexpr Vector3 Starts[2] = {{-6.84, -3.23, 0.54}, {-12.84, -3.93, 0.54}};
        constexpr double Steering[2] = {-3.0, -6.0}; ///< (degrees)
        for (int32_t i = 0; i < 2; ++i)
        {
            ScenarioVehicle car = PassengerCar(Names[i], Meshes[i], TallPassengerSize);
            Place(car, Starts[i], -170.9);
            car.roll = FromRadians(0.016926);
            car.pitch = FromRadians(0.002743);
            // 21.42 m/s, about 77 km/h, for both cars. They start 6 m apart in x and differ
            // otherwise only in mesh, y and steering.
            car.velocity = Vector3{-21.200923, -3.067267, -0.053334};
            car.brake = 0.3;
            car.steering = Steering[i];
            CrashCar(car);
            scenario.vehicles.push_back(car);
        }
        // Runs after the cars are added and covers all four vehicles. The cars have the flag from
        // CrashCar already; the truck and tractor get it only here.
        for (ScenarioVehicle& vehicle : scenario.vehicles)
            vehicle.crashBody = true;
        scenario.follow = "car1";
        break;
    }
    case 16:
    {
        world.mesh = World5;
        ScenarioVehicle trailer = SmallTrailer();
        Place(trailer, {-35.07, 7.09, 0.54}, -42.5);
        trailer.leader = "car";
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {-31.11, 5.08, 0.54}, -14.8);
        car.speed = 70.0;
        car.brake = 0.6;
        car.steering = FromRadians(HardRight);
        scenario.vehicles = {trailer, car};
        scenario.follow = "trailer";
        break;
    }
    case 17:
    {
        world.mesh = World5;
        ScenarioVehicle trailer = SmallTrailer();
        Place(trailer, {-35.60, 1.49, 0.54}, 17.2);
        // Together with the missing speed of trailer and car this describes a standing pair; the
        // motion of the scene comes from the truck and tractor added below.
        trailer.steering = 0.0;
        trailer.leader = "car";
        ScenarioVehicle car = PassengerCar("car", Car009);
        Place(car, {-31.11, 2.08, 0.54}, 0.0);
        car.steering = FromRadians(HardRight);
        car.crashBody = true;
        scenario.vehicles = {trailer, car};
        BrakingTruck(scenario, {-20.03, 3.36, TruckCentreHeight}, 175.2, {-25.20, 3.69, TruckCentreHeight},
                     -180.0, {-22.444444, -0.000008, 0.0});
        scenario.follow = "truck";
        break;
    }
    case 18:
    {
        world.mesh = World5;
        ScenarioVehicle car = PassengerCar("car", Car009);
        // Kept equal to the z of the start position in the next line.
        car.centreHeight = 0.7;
        Place(car, {-31.11, -2.08, 0.7}, 90.0);
        car.steering = FromRadians(HardRight);
        car.crashBody = true;
        scenario.vehicles = {car};
        // The tractor's velocity is 20.43 m/s, about 73.5 km/h, towards 169.1°, close to its yaw
        // of 168.5°. The camera stays on "car", since no follow name is set here.
        BrakingTruck(scenario, {-15.81, -6.96, TruckCentreHeight}, 140.9, {-20.07, -4.20, TruckCentreHeight},
                     168.5, {-20.056853, 3.863002, 0.0});
        break;
    }
    }
    return scenario;
}

} // namespace

int32_t CrashSubSceneCount()
{
    return CrashSubScenes;
}

const char* CrashSubSceneTitle(int32_t subScene)
{
    // Points into the constant table, so the text stays valid for the whole run and must not be
    // freed.
    return Titles[Clamped(subScene)];
}

Vector3 CrashSubSceneEye(int32_t subScene)
{
    return Eyes[Clamped(subScene)];
}

Scenario CrashScenario(int32_t subScene)
{
    // Each call builds a new scenario and returns it by value, so a caller can change its copy
    // without affecting later calls.
    return MakeScenario(Clamped(subScene));
}

CrashSubSceneContent BuildCrashSubScene(Simulation& world, Camera* camera, int32_t subScene,
                                        const std::wstring& moduleDir, int32_t* followIndex)
{
    // An out-of-range index builds sub-scene 0, because CrashScenario clamps it. The directory is
    // converted from wide characters to UTF-8 for the scenario code.
    const ScenarioContent built = BuildScenario(world, camera, CrashScenario(subScene), ToUtf8(moduleDir));
    CrashSubSceneContent content;
    content.ground = built.ground;
    content.cars = built.cars;
    // The content has room for one pedestrian and one loose body, so the first of each is taken
    // and null stands for none. A scene with a second one would need a wider result type.
    content.pedestrian = built.pedestrians.empty() ? nullptr : built.pedestrians.front();
    content.cube = built.bodies.empty() ? nullptr : built.bodies.front();
    content.followIndex = built.followIndex;
    content.meshes = built.meshes;
    // The output pointer is optional; the same index is also in the returned content.
    if (followIndex)
        *followIndex = content.followIndex;
    return content;
}
