#pragma once

#include "foundation/Vector3.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Body;
class Camera;
class Car;
class MultiBody;
class Simulation;

/// The crash reconstructions of test 9, built without a window, so that the window scene, the tests
/// and a headless run fill their worlds through the same code.
///
/// Each sub-scene is a fixed world mesh with one or more vehicles given initial positions, headings
/// and speeds (some braked or steered, some towing a trailer, some with a pedestrian or a heavy cube
/// in their way). Lengths in metres, angles in radians, speeds in m/s unless named in km/h.

/// Number of sub-scenes in the cycle.
inline constexpr int32_t CrashSubScenes = 19;
int32_t CrashSubSceneCount();

/// A short description of what sub-scene i sets up; the one of sub-scene 0 for an index out of range.
const char* CrashSubSceneTitle(int32_t subScene);

/// Where the camera's eye is put when sub-scene i is built (m); that of 0 out of range.
Vector3 CrashSubSceneEye(int32_t subScene);

/// Sub-scene i as a scenario (that of 0 out of range): BuildCrashSubScene builds this, and exporting
/// it as a file reproduces the sub-scene.
struct Scenario;
Scenario CrashScenario(int32_t subScene);

/// What a built sub-scene holds, for the callers that look at it.
struct CrashSubSceneContent
{
    Body* ground = nullptr;          ///< the world mesh, fixed
    std::vector<Car*> cars;          ///< every car (trucks, trailers and the dolly too) in world order
    MultiBody* pedestrian = nullptr; ///< sub-scenes 9 to 13
    Body* cube = nullptr;            ///< sub-scene 2: the 3000 kg block
    int32_t followIndex = 1;         ///< index into the world's bodies of the body the camera follows
    std::map<const Body*, std::string> meshes; ///< mesh base name of the ground and every car
};

/// Builds sub-scene subScene into an empty world: index 0, and any index outside 1 ... 18, builds
/// sub-scene 0. With a camera, it is reset and its eye put at the sub-scene's eye point. followIndex
/// (may be null) receives the index into the world's bodies of the body the camera follows: 1, 2 in
/// sub-scenes 9 to 13 (the pedestrian's first part), 3 in 15 and 17. Data files are named relative to
/// moduleDir, the program's directory ending with a separator; a missing file leaves its body without
/// a surface and is in the log. The caller rewinds the world (Rewind (0)) before stepping it.
CrashSubSceneContent BuildCrashSubScene(Simulation& world, Camera* camera, int32_t subScene,
                                        const std::wstring& moduleDir, int32_t* followIndex);
