/*
 * Fills a Simulation with the cars, bodies, springs and pedestrian of the bench's scenes, and
 * converts between UTF-8 and wide strings for the data file names. The builders keep no state
 * between calls: they work on the world passed in, create objects through its Add functions and
 * hand back plain pointers in a content struct where the caller needs them. When the world gives
 * no object, its pointer stays null and the builder goes on with the rest, so a caller has to test
 * a pointer before using it. Small local helpers hold the steps that several scenes repeat.
 */
#include "app/SceneBuilders.h"

#include "body/Body.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "foundation/Matrix4.h"
#include "foundation/Paths.h"
#include "geometry/Generators.h"
#include "multibody/MultiBody.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};

} // namespace

// Walks the bytes with i at the start of a sequence: the lead byte gives the number of
// continuation bytes and the top bits of the value, and each continuation byte adds six more bits.
// For example E2 82 AC starts with 2, becomes 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which
// is U+20AC.
std::wstring FromUtf8(const std::string& text)
{
    std::wstring result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t value = 0;
        if (lead < 0x80)
            value = lead;
        else if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            value = lead & 0x1F;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            value = lead & 0x0F;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            value = lead & 0x07;
        }
        else
        {
            // Reached by a continuation byte with no lead before it and by lead bytes from F8 up.
            result.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        // The last continuation byte is at i + extra, so this test keeps the loop below inside the
        // text when a sequence is cut off at the end.
        bool valid = i + extra < text.size();
        for (int k = 1; valid && k <= extra; ++k)
        {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid)
        {
            // Only the lead byte is skipped, so the bytes after it are read again as possible
            // starts: E2 followed by 'A' gives U+FFFD and then 'A', and the letter is not lost.
            result.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        result.push_back(static_cast<wchar_t>(value));
        i += static_cast<size_t>(extra) + 1;
    }
    return result;
}

namespace
{

/// A car with a mesh from a data file, loaded with the usual node sizes, and the given outer size.
Car* AddCarWithMesh(Simulation& world, const std::wstring& moduleDir, const wchar_t* file,
                    const Vector3& size)
{
    // Null comes back only when the world gives no car. A mesh file that does not load still
    // yields a car, so a non-null result says nothing about the file.
    Car* car = world.AddCar();
    if (!car)
        return nullptr;
    car->SetSurface(DataFile(moduleDir, file).c_str(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    car->SetSize(size);
    return car;
}

/// A car on a generated unit box: the car scales its mesh to its own size.
Car* AddBoxCar(Simulation& world, int32_t type, int32_t suspension)
{
    Car* car = world.AddCar();
    if (!car)
        return nullptr;
    car->SetType(type, suspension);
    const Ptr<Surface> box = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
    car->SetSurface(box.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    return car;
}

/// Appends a generated shape to surface, placed by a translation; a shape that failed adds nothing.
void AddShape(Surface& surface, const Ptr<Surface>& shape, const Vector3& position)
{
    if (shape)
        surface.Add(*shape, Translation(position));
}

/// The variant's extra content of tests 7 and 8.
void AddPlacementExtras(Simulation& world, const std::wstring& moduleDir, int32_t variant)
{
    // The bits are tested independently: variant 0 adds nothing, 1 the balls, 2 the pedestrian and
    // 3 both.
    if (variant & VariantBalls)
        AddPlacementBalls(world);
    if (variant & VariantPedestrian)
    {
        if (MultiBody* pedestrian = AddPedestrian(world, moduleDir))
            pedestrian->SetPosition(PlacementPedestrianPosition);
    }
}

} // namespace

std::wstring ModuleDirectory()
{
    return FromUtf8(DataDirectory());
}

std::string ToUtf8(const std::wstring& text)
{
    // Four bytes per character at most, plus the terminator.
    std::vector<char> buffer(text.size() * 4 + 1);
    WideToMultiByte(buffer.data(), text.c_str(), static_cast<int32_t>(buffer.size()));
    // The buffer starts zero-filled and is read back as a terminated string, so the result ends at
    // the first null character, and text with a null inside is cut there.
    return buffer.data();
}

std::wstring DataFile(const std::wstring& moduleDir, const wchar_t* name)
{
    // Plain joining without adding a separator, so moduleDir must already end with one. A null
    // name gives the directory itself.
    return moduleDir + (name ? name : L"");
}

MultiBody* AddPedestrian(Simulation& world, const std::wstring& moduleDir)
{
    // The pedestrian is returned even when its definition gave no part. The caller learns of that
    // through the reported failure, not through a null pointer.
    MultiBody* pedestrian = world.AddMultiBody();
    if (!pedestrian)
        return nullptr;
    const std::wstring file = DataFile(moduleDir, PedestrianFile);
    pedestrian->SetDefinition(file.c_str());
    // A definition that gives no part (missing, unreadable or not a definition) is no pedestrian.
    if (pedestrian->parts.count == 0)
        ReportDataFileFailure(file.c_str());
    return pedestrian;
}

Ptr<Surface> CreateCarSceneGround()
{
    Ptr<Surface> ground = new Surface;
    AddShape(*ground, CreateBoxSurface(30.0, 30.0, 0.3, 10, 10, 1, true), {0.0, 0.0, 0.0});
    const Ptr<Surface> rounded = CreateEllipsoidSurface(2.0, 2.0, 0.5, 4.0, 20, 20, true);
    AddShape(*ground, rounded, {0.0, 0.0, 0.0});
    AddShape(*ground, rounded, {-5.0, 5.0, 0.0});
    AddShape(*ground, CreateBoxSurface(0.2, 4.2, 4.0, 1, 1, 1, true), {-7.0, -2.0, 2.0});
    AddShape(*ground, CreateBoxSurface(0.2, 0.2, 4.0, 1, 1, 1, true), {-7.0, 4.0, 2.0});
    // One part over everything, drawn with the ground shader.
    ground->parts.Resize(0);
    // The part's ranges start at 0 and take the vertex and face counts as they stand here, so this
    // has to follow the last AddShape; a shape added later would lie outside the part. The parts
    // list is emptied first so that this is its single entry.
    ground->parts.Append(
        SurfacePart(0, 0, ground->vertices.count, ground->faces.count, L"ground", 1, 0, White, White));
    return ground;
}

CarSceneContent BuildCarScene(Simulation& world, const std::wstring& moduleDir)
{
    CarSceneContent content;
    content.car = AddCarWithMesh(world, moduleDir, Car000File, {4.1, 1.71, 1.2});
    if (content.car)
    {
        content.car->SetPosition({7.0, 0.0, 1.5});
        content.car->SetVelocity({-11.11, 0.0, 0.0});
        content.car->SetSteering(0.5235987755982988);
    }
    content.ground = world.AddBody();
    if (content.ground)
    {
        content.ground->flags = BodyFlags::Fixed;
        const Ptr<Surface> ground = CreateCarSceneGround();
        content.ground->SetSurface(ground.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    }
    return content;
}

SpringSceneContent BuildSpringScene(Simulation& world)
{
    SpringSceneContent content;
    // Creates a body with the flags cleared and a surface; mass and shape are left to the caller,
    // since boxes and balls set them through different functions.
    auto addBody = [&](const Ptr<Surface>& surface) -> Body*
    {
        Body* body = world.AddBody();
        if (!body)
            return nullptr;
        body->flags = BodyFlags::None;
        body->SetSurface(surface.get(), 0.0, MeshBase::DefaultLeafSize);
        return body;
    };
    content.boxA = addBody(CreateBoxSurface(2.0, 1.5, 1.0, 1, 1, 1, true));
    if (content.boxA)
        content.boxA->SetBox(600.0, 2.0, 1.5, 1.0);
    content.boxB = addBody(CreateBoxSurface(4.0, 1.5, 0.5, 1, 1, 1, true));
    if (content.boxB)
        content.boxB->SetBox(600.0, 4.0, 1.5, 1.0);
    // Loops over the addresses of the two members, so each new ball is stored straight into
    // content.
    for (Body** ball : {&content.ball1, &content.ball2})
    {
        *ball = addBody(CreateSphereSurface(0.5, 16, 10, true));
        if (*ball)
            (*ball)->SetSphere(300.0, 0.5);
    }

    struct SpringEnds
    {
        Body* a;
        Body* b;
        Vector3 pointA;
        Vector3 pointB;
    };
    // The table copies the body pointers, so it must come after all four bodies are made. With a
    // null second body, pointB is a point in the world; otherwise each point belongs to its own
    // body. The bodies start at the origin, so the first spring runs from (1, 0, 0.5) to (2, 0,
    // 3), about 2.69 m, and starts stretched by 1.69 m over its rest length.
    const SpringEnds springs[] = {
        {content.boxA, nullptr, {1.0, 0.0, 0.5}, {2.0, 0.0, 3.0}},
        {content.boxA, nullptr, {-1.0, 0.0, 0.5}, {-2.0, 0.0, 3.0}},
        {content.boxA, nullptr, {0.0, 0.0, -0.5}, {0.0, -5.0, 5.0}},
        {content.boxA, content.boxB, {0.0, 0.5, 0.0}, {0.0, 0.0, 0.25}},
        {content.boxB, content.ball1, {2.0, 0.0, -0.25}, {0.0, 0.0, 0.5}},
        {content.boxB, content.ball2, {-2.0, 0.0, -0.25}, {0.0, 0.0, 0.5}},
    };
    for (const SpringEnds& ends : springs)
        if (Spring* spring = world.AddSpring(ends.a, ends.b, ends.pointA, ends.pointB))
            spring->restLength = SpringSceneRestLength;
    return content;
}

bool RecomputeInputs::CarAChanged(const RecomputeInputs& other) const
{
    // Exact comparison without a tolerance, in the units of the inputs (km/h and degrees), so the
    // smallest edit counts as a change.
    return speed != other.speed || steering != other.steering || brake != other.brake ||
           startA != other.startA;
}

bool RecomputeInputs::CarBChanged(const RecomputeInputs& other) const
{
    return startB != other.startB;
}

void ApplyCarAInputs(Car& car, const RecomputeInputs& inputs)
{
    // Writes position, both velocities and the controls, but not the orientation, which stays as
    // the car has it. The inputs are converted here: -100 km/h becomes -27.78 m/s and 30 degrees
    // becomes 0.5236 rad.
    car.SetPosition(inputs.startA);
    car.SetVelocity({inputs.speed / 3.6, 0.0, 0.0});
    car.SetAngularVelocity({});
    car.SetSteering(inputs.steering * std::numbers::pi / 180.0);
    car.SetBrake(inputs.brake);
}

void ApplyCarBStart(Car& car, const RecomputeInputs& inputs)
{
    // Only the position depends on the inputs. The yaw and the brake are set once in
    // BuildRecomputeScene, so calling this again for a new start leaves them alone.
    car.SetPosition(inputs.startB);
}

RecomputeSceneContent BuildRecomputeScene(Simulation& world, const std::wstring& moduleDir,
                                          const RecomputeInputs& inputs)
{
    world.incremental = true;
    world.contactWindow = 0.03;
    RecomputeSceneContent content;
    content.carA = AddCarWithMesh(world, moduleDir, Car000File, {4.1, 1.71, 1.2});
    if (content.carA)
    {
        content.carA->flags = BodyFlags::None;
        content.carA->SetAntiLock(true);
        ApplyCarAInputs(*content.carA, inputs);
    }
    content.carB = AddCarWithMesh(world, moduleDir, Car000File, {4.1, 1.71, 1.2});
    if (content.carB)
    {
        content.carB->flags = BodyFlags::None;
        content.carB->SetRotation({0.0, 0.0, -std::numbers::pi / 2.0});
        content.carB->SetBrake(1.0);
        ApplyCarBStart(*content.carB, inputs);
    }
    content.pedestrian = AddPedestrian(world, moduleDir);
    return content;
}

void AddPlacementBalls(Simulation& world)
{
    // One surface serves all six balls. Their centres lie 2 m apart along y, from 0 to -10, and
    // with a half size of 0.7 that leaves a gap of 0.6 m between neighbours.
    const Ptr<Surface> ball = CreateEllipsoidSurface(0.7, 0.7, 0.7, 4.0, 10, 10, false);
    for (int32_t i = 0; i < 6; ++i)
    {
        Body* body = world.AddBody();
        // Stops at the first failure; the balls added before it stay in the world.
        if (!body)
            return;
        body->SetSurface(ball.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        body->SetSuperellipsoid(100.0, 0.7, 0.7, 0.7, 4.0);
        body->SetPosition({5.0, -2.0 * i, 2.0});
    }
}

void BuildDragScene(Simulation& world, const std::wstring& moduleDir, int32_t variant)
{
    struct Placed
    {
        const wchar_t* file;
        Vector3 size;
        Vector3 position;
    };
    const Placed cars[] = {
        {Car000File, {4.1, 1.71, 1.2}, {0.0, 0.0, 0.5}},
        {Car001File, {4.38, 1.71, 1.2}, {0.0, -3.0, 0.5}},
    };
    // The cars' centres are 3 m apart in y and each is 1.71 m wide, which leaves 1.29 m between
    // them. PlaceOnGround comes last because it works on the car at the position just given.
    for (const Placed& placed : cars)
        if (Car* car = AddCarWithMesh(world, moduleDir, placed.file, placed.size))
        {
            car->SetPosition(placed.position);
            car->SetBrake(0.6);
            car->PlaceOnGround();
        }
    AddPlacementExtras(world, moduleDir, variant);
}

TrainSceneContent BuildTrainScene(Simulation& world, const std::wstring& moduleDir, int32_t variant)
{
    TrainSceneContent content;
    content.ground = world.AddBody();
    if (content.ground)
    {
        content.ground->flags = BodyFlags::Fixed;
        content.ground->SetSurface(DataFile(moduleDir, World1File).c_str(), MeshBase::DefaultMinSize,
                                   MeshBase::DefaultLeafSize);
    }
    content.tractor = AddBoxCar(world, ArticulatedSection, Medium);
    if (content.tractor)
    {
        content.tractor->SetCenterHeight(1.38);
        content.tractor->SetPosition({0.0, 0.0, 0.5});
        content.tractor->SetBrake(0.6);
        content.tractor->PlaceOnGround();
    }
    content.car005 = world.AddCar();
    if (content.car005)
    {
        content.car005->SetType(ArticulatedSection, Stiff);
        content.car005->SetSize({4.78, 2.71, 3.2});
        content.car005->SetCenterHeight(1.38);
        content.car005->SetSurface(DataFile(moduleDir, Car005File).c_str(), MeshBase::DefaultMinSize,
                                   MeshBase::DefaultLeafSize);
        content.car005->SetPosition({0.0, 2.0, 0.5});
        content.car005->SetBrake(0.6);
        content.car005->PlaceOnGround();
    }
    // The car the next trailer is hitched to. It moves on only when a trailer was made, so
    // trailer1 follows the tractor and trailer2 follows trailer1, but if trailer1 is missing,
    // trailer2 is hitched to the tractor instead.
    Car* leader = content.tractor;
    for (Car** trailer : {&content.trailer1, &content.trailer2})
    {
        // The loop variable is the address of a content member, so comparing addresses tells which
        // trailer is being built.
        const int32_t type = trailer == &content.trailer1 ? BallTrailer : TurntableTrailer;
        *trailer = AddBoxCar(world, type, Medium);
        if (!*trailer)
            continue;
        (*trailer)->SetBrake(0.6);
        (*trailer)->SetLeader(leader);
        leader = *trailer;
    }
    // Places the chain behind the tractor as it stands now.
    if (content.tractor)
        content.tractor->InitialStateChanged();
    AddPlacementExtras(world, moduleDir, variant);
    return content;
}
