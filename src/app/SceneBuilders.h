#pragma once

#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstdint>
#include <string>

class Body;
class Car;
class MultiBody;
class Simulation;

/// The worlds of the bench's scenes, built without a window or a renderer, so that the window scenes,
/// the tests and the benchmarks fill their worlds through the same code. Each builder adds the scene's
/// objects with their initial states to an empty world; the caller then rewinds it (Rewind (0)) or runs
/// it. Data files are named relative to moduleDir, the directory of the program ending with a
/// separator (ModuleDirectory()); a missing file leaves its body without a surface, as the mesh readers
/// do, and is reported (ReportDataFileFailure) so that the caller can refuse to run the scene. Lengths
/// in metres, masses in kilograms, speeds in m/s unless named in km/h.

/// The directory data file names are relative to, as a wide string ending with '/': the program's own
/// directory, or the share/impactbench/ of an installed program (DataDirectory()).
std::wstring ModuleDirectory();

/// Decodes UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::wstring FromUtf8(const std::string& text);
/// Encodes as UTF-8.
std::string ToUtf8(const std::wstring& text);

/// moduleDir followed by a data file name such as L"data\\mesh\\car000.kbx".
std::wstring DataFile(const std::wstring& moduleDir, const wchar_t* name);

/// Data files the scenes load.
inline constexpr const wchar_t* Car000File = L"data\\mesh\\car000.kbx";
inline constexpr const wchar_t* Car001File = L"data\\mesh\\car001.kbx";
inline constexpr const wchar_t* Car005File = L"data\\mesh\\car005.kbx";
inline constexpr const wchar_t* World1File = L"data\\mesh\\world1.kbx";
inline constexpr const wchar_t* PedestrianFile = L"data\\multibody\\pedestrian.def";

/// A pedestrian read from the definition file, its member bodies added to the world. A definition that
/// gives no part is reported as a data file that did not load.
MultiBody* AddPedestrian(Simulation& world, const std::wstring& moduleDir);

// ---------------------------------------------------------------------------------------------------
// Test 1: a car on a small ground with obstacles.

struct CarSceneContent
{
    Car* car = nullptr;     ///< car000 dropped from 1.5 m, 40 km/h along -x, steered 30° left
    Body* ground = nullptr; ///< fixed: slab, two rounded boxes, a wall and a post
};

/// The ground of test 1 as one surface with one part "ground": a 30 × 30 × 0.3 slab at the origin,
/// rounded boxes (half sizes 2, 2, 0.5) at the origin and at (−5, 5, 0), a 0.2 × 4.2 × 4 wall at
/// (−7, −2, 2) and a 0.2 × 0.2 × 4 post at (−7, 4, 2).
Ptr<Surface> CreateCarSceneGround();

CarSceneContent BuildCarScene(Simulation& world, const std::wstring& moduleDir);

// ---------------------------------------------------------------------------------------------------
// Test 2: bodies on springs.

struct SpringSceneContent
{
    Body* boxA = nullptr;  ///< 2 × 1.5 × 1, 600 kg, hung on three springs from world points
    Body* boxB = nullptr;  ///< 4 × 1.5 × 0.5, 600 kg, hung below box A
    Body* ball1 = nullptr; ///< radius 0.5, 300 kg, hung below box B's +x end
    Body* ball2 = nullptr; ///< radius 0.5, 300 kg, hung below box B's -x end
};

/// Four crash bodies left at the origin, joined by six springs of rest length 1 m.
SpringSceneContent BuildSpringScene(Simulation& world);

/// Rest length the scene gives its springs (m).
inline constexpr double SpringSceneRestLength = 1.0;

// ---------------------------------------------------------------------------------------------------
// Test 6: incremental recomputation.

/// What the user of test 6 changes: car A's speed, steering and brake, and the start positions.
struct RecomputeInputs
{
    double speed = -100.0;          ///< car A along x (km/h)
    double steering = 30.0;         ///< car A (degrees, positive left)
    double brake = 1.0;             ///< car A's brake slip, 0 ... 1
    Vector3 startA{3.0, 0.0, 1.0};  ///< car A's initial position (m)
    Vector3 startB{-7.0, 3.0, 1.0}; ///< car B's initial position (m)

    /// Whether car A's inputs (speed, steering, brake, start) differ.
    bool CarAChanged(const RecomputeInputs& other) const;
    /// Whether car B's start differs.
    bool CarBChanged(const RecomputeInputs& other) const;
};

struct RecomputeSceneContent
{
    Car* carA = nullptr;             ///< anti-lock on, driven by the inputs
    Car* carB = nullptr;             ///< standing across, yaw −90°, wheels locked
    MultiBody* pedestrian = nullptr; ///< standing at the origin
};

/// Sets the world to incremental mode (contact window 0.03 s) and adds the two crash cars and the
/// pedestrian.
RecomputeSceneContent BuildRecomputeScene(Simulation& world, const std::wstring& moduleDir,
                                          const RecomputeInputs& inputs);
/// Car A's initial state and controls from the inputs.
void ApplyCarAInputs(Car& car, const RecomputeInputs& inputs);
/// Car B's initial position from the inputs.
void ApplyCarBStart(Car& car, const RecomputeInputs& inputs);

// ---------------------------------------------------------------------------------------------------
// Tests 7 and 8: bodies to drag to new places. The variant's bits add extra content.

enum PlacementVariant : int32_t
{
    VariantBalls = 1,      ///< six superellipsoid balls in a row at x = 5
    VariantPedestrian = 2, ///< the pedestrian
    VariantCount = 4,
};

/// Where the pedestrian of tests 7 and 8 stands: clear of the vehicles and the balls.
inline constexpr Vector3 PlacementPedestrianPosition{6.0, 4.0, 0.0};

/// The six balls at (5, −2i, 2), i = 0 ... 5: superellipsoids of half size 0.7 and exponent 4, 100 kg.
void AddPlacementBalls(Simulation& world);

/// Test 7: car000 and car001 side by side, braked, on the ground plane; plus the variant's content.
void BuildDragScene(Simulation& world, const std::wstring& moduleDir, int32_t variant);

struct TrainSceneContent
{
    Body* ground = nullptr;  ///< world1, fixed
    Car* tractor = nullptr;  ///< box mesh, leads the chain
    Car* car005 = nullptr;   ///< stands beside the tractor
    Car* trailer1 = nullptr; ///< ball coupling behind the tractor
    Car* trailer2 = nullptr; ///< turntable trailer behind trailer1
};

/// Test 8: the world1 ground, a tractor towing two trailers in a chain and car005 beside it; plus the
/// variant's content.
TrainSceneContent BuildTrainScene(Simulation& world, const std::wstring& moduleDir, int32_t variant);
