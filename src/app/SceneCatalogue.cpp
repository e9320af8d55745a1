/*
 * Turns a scene id or a scenario file into a SceneEntry, and fills a Simulation from such an
 * entry. FindScene searches a list that is made once, while ReadScenarioScene makes an entry of
 * its own outside that list. BuildScene chooses the builder from the entry: a scenario first, then
 * a crash sub-scene, otherwise the test number. Once the builder has run, CollectCars gathers the
 * cars it put into the world, and FirstVehicle picks from those.
 */
#include "app/SceneCatalogue.h"

#include "app/CrashScenes.h"
#include "app/Scenario.h"
#include "app/ScenarioFile.h"
#include "app/SceneBuilders.h"
#include "foundation/Vector3.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

namespace
{

struct TestDescription
{
    int32_t test;
    bool hasWorld;
    const char* description;
};

constexpr TestDescription Tests[] = {
    {1, true, "a car on a small ground with obstacles"},
    {2, true, "four crash bodies hung on six springs"},
    {3, false, "two meshes: their crossing faces and the impact point"},
    {4, false, "two meshes: the intersection surface of a swept side"},
    {5, false, "two meshes: both cut along their crossing"},
    {6, true, "incremental recomputation: two crash cars and a pedestrian"},
    {7, true, "two braked cars to drag to new places"},
    {8, true, "a tractor towing two trailers, car005 beside it"},
};

std::vector<SceneEntry> MakeCatalogue()
{
    std::vector<SceneEntry> entries;
    for (const TestDescription& test : Tests)
    {
        SceneEntry entry;
        entry.id = std::to_string(test.test);
        entry.test = test.test;
        entry.title = "karambo - test " + entry.id;
        entry.description = test.description;
        entry.hasWorld = test.hasWorld;
        entries.push_back(entry);
    }
    // The index counts from 0 but the id from 1: i = 2 gives id "9.3" and subScene 2. hasWorld
    // keeps its default, true.
    for (int32_t i = 0; i < CrashSubScenes; ++i)
    {
        SceneEntry entry;
        entry.id = "9." + std::to_string(i + 1);
        entry.test = 9;
        entry.subScene = i;
        entry.title = "karambo - test " + entry.id;
        entry.description = CrashSubSceneTitle(i);
        entries.push_back(entry);
    }
    return entries;
}

// Must run after the builder, since it reads the bodies present at that moment. The pointers do
// not own the cars, so they are valid only while the world keeps those bodies.
void CollectCars(const Simulation& world, BuiltScene& built)
{
    built.cars.clear();
    for (const Ptr<Body>& body : world.bodies)
        if (Car* car = dynamic_cast<Car*>(body.get()))
            built.cars.push_back(car);
}

} // namespace

const std::vector<SceneEntry>& SceneCatalogue()
{
    // Made on the first call and constant from then on, so the pointers FindScene returns stay
    // valid while the program runs.
    static const std::vector<SceneEntry> entries = MakeCatalogue();
    return entries;
}

const SceneEntry* FindScene(const std::string& id)
{
    for (const SceneEntry& entry : SceneCatalogue())
        if (entry.id == id)
            return &entry;
    return nullptr;
}

bool BuildScene(const SceneEntry& scene, Simulation& world, Camera* camera, const std::wstring& moduleDir,
                BuiltScene& built)
{
    // Cleared before the first return, so a false result leaves no cars or names of an earlier
    // build behind.
    built = BuiltScene();
    if (!scene.hasWorld)
        return false;
    // Tested before IsCrash, which is true for a scenario too: its subScene is -1 and must not
    // reach BuildCrashSubScene.
    if (scene.scenario)
    {
        BuildScenarioScene(*scene.scenario, world, camera, moduleDir, built);
        return true;
    }
    if (scene.IsCrash())
    {
        built.naming.meshes =
            BuildCrashSubScene(world, camera, scene.subScene, moduleDir, &built.followIndex).meshes;
        built.followsBody = true;
    }
    else
    {
        switch (scene.test)
        {
        case 1:
            BuildCarScene(world, moduleDir);
            break;
        case 2:
            BuildSpringScene(world);
            break;
        case 6:
            BuildRecomputeScene(world, moduleDir, RecomputeInputs());
            break;
        case 7:
            BuildDragScene(world, moduleDir, 0);
            break;
        case 8:
            BuildTrainScene(world, moduleDir, 0);
            break;
        default:
            return false;
        }
    }
    CollectCars(world, built);
    return true;
}

void BuildScenarioScene(const Scenario& scenario, Simulation& world, Camera* camera,
                        const std::wstring& moduleDir, BuiltScene& built)
{
    built = BuiltScene();
    const ScenarioContent content = BuildScenario(world, camera, scenario, ToUtf8(moduleDir));
    built.followIndex = content.followIndex;
    built.naming.meshes = content.meshes;
    built.naming.given = content.names;
    built.followsBody = true;
    CollectCars(world, built);
}

SceneEntry ScenarioSceneEntry(const std::string& fileName, const Scenario& scenario)
{
    SceneEntry entry;
    entry.id = fileName;
    entry.test = 9;
    // "crashes/a.txt" is titled "karambo - test 9: a.txt"; a name without a slash is used whole.
    // The id keeps the full name.
    const size_t slash = fileName.find_last_of('/');
    entry.title = "karambo - test 9: " + (slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    entry.description = scenario.title;
    // The entry holds its own copy, because the caller's scenario may be a local, as in
    // ReadScenarioScene.
    entry.scenario = std::make_shared<const Scenario>(scenario);
    return entry;
}

bool ReadScenarioScene(const std::string& fileName, SceneEntry& entry, std::string& error)
{
    Scenario scenario;
    if (!ReadScenarioFile(fileName, {}, ToUtf8(ModuleDirectory()), scenario, error))
        return false;
    entry = ScenarioSceneEntry(fileName, scenario);
    return true;
}

// Speed is compared, not direction, so a car rolling backwards counts as moving.
Car* FirstVehicle(const BuiltScene& built)
{
    for (Car* car : built.cars)
        if (Length(car->GetVelocity()) > 0.0)
            return car;
    return built.cars.empty() ? nullptr : built.cars.front();
}
