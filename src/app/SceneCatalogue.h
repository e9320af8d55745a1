#pragma once

#include "app/BodyNames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Camera;
class Car;
class Simulation;
struct Scenario;

/// The bench's scenes as the command line names them: "1" ... "8" for tests 1 to 8 and "9.1" ...
/// "9.19" for the crash reconstructions of test 9, with their window titles. Building a scene here goes
/// through the same builders the window scenes use, so a headless run computes exactly the world the
/// window shows.
struct SceneEntry
{
    std::string id;          ///< "1" ... "8", "9.1" ... "9.19"
    int32_t test = 0;        ///< test number, 1 ... 9
    int32_t subScene = -1;   ///< crash sub-scene 0 ... 18 for test 9, else -1
    std::string title;       ///< the window title, "karambo - test 2" or "karambo - test 9.3"
    std::string description; ///< what the scene sets up
    bool hasWorld = true;    ///< false for tests 3 to 5: two meshes and a collision query, no world
    /// A crash read from a scenario file (test 9, no sub-scene); null for the built-in scenes.
    std::shared_ptr<const Scenario> scenario;

    bool IsCrash() const { return subScene >= 0 || scenario != nullptr; }
};

/// Every scene and sub-scene in the order of their numbers.
const std::vector<SceneEntry>& SceneCatalogue();

/// The entry named id, null if there is none.
const SceneEntry* FindScene(const std::string& id);

/// What a built world holds for the command line.
struct BuiltScene
{
    std::vector<Car*> cars;   ///< every car in world order (crash scenes and test 6)
    int32_t followIndex = 1;  ///< index into bodies of the body the crash scene's camera follows
    bool followsBody = false; ///< the window scene's camera follows bodies[followIndex]
    BodyNaming naming;        ///< mesh names of the crash scenes' bodies; given names of a scenario
};

/// Fills an empty world with scene: the builder of the window scene, with its default inputs (test 6:
/// its first inputs; tests 7 and 8: variant 0). camera (may be null) gets the crash scene's eye. False
/// for a scene without a world.
bool BuildScene(const SceneEntry& scene, Simulation& world, Camera* camera, const std::wstring& moduleDir,
                BuiltScene& built);

/// Fills an empty world with a scenario, as BuildScene does a crash.
void BuildScenarioScene(const Scenario& scenario, Simulation& world, Camera* camera,
                        const std::wstring& moduleDir, BuiltScene& built);

/// The scene a scenario file describes: id the file name as given, title "karambo - test 9: NAME".
SceneEntry ScenarioSceneEntry(const std::string& fileName, const Scenario& scenario);

/// Reads the scenario file at fileName (relative names from the working directory, its data from the
/// program's) into the scene that starts it. False with the reader's one-line error, which names the
/// file.
bool ReadScenarioScene(const std::string& fileName, SceneEntry& entry, std::string& error);

/// The vehicle a reconstruction varies: the first car moving at the start, else the first car; null
/// without cars.
Car* FirstVehicle(const BuiltScene& built);
