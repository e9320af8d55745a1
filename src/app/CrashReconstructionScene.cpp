#include "app/CrashReconstructionScene.h"

#include "app/CrashScenes.h"
#include "app/Panels.h"
#include "app/ReconstructionPanels.h"
#include "app/Scenario.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "app/Shell.h"
#include "body/Body.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace
{

constexpr double Black[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double Blue[4] = {0.0, 0.0, 1.0, 1.0};
constexpr double FaintBlue[4] = {0.0, 0.0, 1.0, 0.2};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.1};
constexpr double NoFill[4] = {1.0, 1.0, 1.0, 0.0};

/// A step owed by less than this share is taken now: the tick length over the time step is a whole
/// number only up to single-precision rounding.
constexpr double StepTolerance = 1e-4;

} // namespace

CrashReconstructionScene::CrashReconstructionScene() : Scene("karambo - test 9", true)
{
    locksWorldForPaint = true;
}

void CrashReconstructionScene::Progress(bool flag)
{
    const WindowHandle window = progressWindow.load();
    // The runner thread may only post the request.
    if (window)
        PostRepaint(window);
}

void CrashReconstructionScene::Init(WindowHandle window)
{
    progressWindow = window;
    reconstruction.progress = &Progress;
    SetUpWindow(window);
    // Through the shell, so that its F8 state agrees and the first F8 turns them off.
    SetShadowsOn(true);
    LoadSubScene(window);
}

void CrashReconstructionScene::Shutdown(WindowHandle window)
{
    // Both hold the world without a reference; its destructor stops a recomputation.
    timeline.Attach(nullptr);
    reconstruction.Detach();
    progressWindow = nullptr;
    Scene::Shutdown(window);
}

void CrashReconstructionScene::Build(WindowHandle window)
{
    world = new Simulation;
    world->threadCount = WorkerPool::ProcessorCount();
    // The headless run's builders, so that a reconstruction can be checked against a fresh run.
    BuiltScene built;
    if (fileScenario)
        BuildScenarioScene(*fileScenario, *world, &camera, moduleDir, built);
    else if (const SceneEntry* entry = FindScene("9." + std::to_string(subScene + 1)))
        BuildScene(*entry, *world, &camera, moduleDir, built);
    followIndex = built.followIndex;
    // Computing every body as a plain run does, and keeping what a change of input needs to
    // recompute only what it reaches.
    world->incremental = true;
    reconstruction.Attach(world.get(), built, fileScenario != nullptr, SubSceneLabel());
}

void CrashReconstructionScene::LoadSubScene(WindowHandle window)
{
    StopTimer(window);
    if (!world)
    {
        timeline.Attach(nullptr);
        reconstruction.Detach();
        DataFileCheck check;
        Build(window);
        RememberStartView();
        // Keypad plus still moves on to the next sub-scene.
        if (RefuseMissingData(window, check, SubSceneLabel()))
        {
            reconstruction.Detach();
            return;
        }
    }
    timeline.Attach(world.get());
    slowMotion = false;
    pendingSteps = 0.0;
    world->Rewind(0.0);
    world->Step();
    StartTimer(window);
}

void CrashReconstructionScene::StartAt(int32_t index)
{
    subScene = index >= 0 && index < CrashSubScenes ? index : 0;
    fileScenario = nullptr;
}

void CrashReconstructionScene::StartWith(std::shared_ptr<const Scenario> scenario, const std::string& name)
{
    fileScenario = std::move(scenario);
    fileName = name;
}

void CrashReconstructionScene::NextSubScene(WindowHandle window)
{
    if (!fileScenario)
        subScene = (subScene + 1) % CrashSubScenes;
    StopTimer(window);
    timeline.Attach(nullptr);
    reconstruction.Detach();
    world = nullptr;
    LoadSubScene(window);
}

double CrashReconstructionScene::SpeedOf(int32_t index) const
{
    if (!world || index < 0 || index >= world->bodies.count || !world->bodies[index])
        return 0.0;
    const Body& body = *world->bodies[index];
    return Length(ShowsLiveState() ? body.velocity : body.StateAt(timeline.Time()).velocity);
}

bool CrashReconstructionScene::ShowsLiveState() const
{
    // A recomputation's replayed bodies keep their live state at the end of their records.
    return timeline.Following() && !reconstruction.Changed();
}

void CrashReconstructionScene::StepForward()
{
    timeline.Pause();
    if (world && timeline.Following() && !reconstruction.Changed())
        world->Step();
    else
        timeline.StepForward();
}

bool CrashReconstructionScene::SetVehicleSpeed(int32_t index, double kmh)
{
    if (!world || !reconstruction.SetVehicleSpeed(index, kmh))
        return false;
    timeline.FollowEnd();
    return true;
}

bool CrashReconstructionScene::SetVehicleHeading(int32_t index, double degrees)
{
    if (!world || !reconstruction.SetVehicleHeading(index, degrees))
        return false;
    timeline.FollowEnd();
    return true;
}

void CrashReconstructionScene::Advance(float length)
{
    if (!(world->timeStep > 0.0))
        return;
    // Steps owed carry over between ticks: 0.0125 s at a step of 0.005 s owes 2.5, so two are
    // taken and 0.5 waits for the next tick.
    pendingSteps += static_cast<double>(length / static_cast<float>(world->timeStep));
    while (pendingSteps >= 1.0 - StepTolerance)
    {
        world->Step();
        pendingSteps -= 1.0;
    }
}

void CrashReconstructionScene::Tick(WindowHandle window)
{
    if (!world)
        return;
    const float length = slowMotion ? SlowTickLength : TickLength;
    // Behind the end of the record the tick replays it; a recomputed run is computed by the runner.
    if (!timeline.Paused() && !timeline.Replay(length) && !reconstruction.Changed())
    {
        Advance(length);
        const double runLength = fileScenario ? world->endTime : RunLength;
        if (world->time > runLength || (world->time > SettleTime && SpeedOf(followIndex) < RestSpeed))
        {
            NextSubScene(window);
            return;
        }
    }
    reconstruction.Poll();
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        FollowBody();
    }
    Repaint(window);
    SetTitle(window, TickTitle().c_str());
}

void CrashReconstructionScene::FollowBody()
{
    if (!world || followIndex < 0 || followIndex >= world->bodies.count || !world->bodies[followIndex])
        return;
    const Body* body = world->bodies[followIndex].get();
    if (ShowsLiveState())
    {
        camera.Follow(body, true, FollowDistance);
        return;
    }
    // As Follow does with the eye kept, at the shown time.
    const Vector3 position = TransformPoint(Vector3{}, body->GetTransform(timeline.Time())).Xyz();
    camera.SetLookAt(camera.eye, {position.x, position.y, camera.target.z}, camera.up);
}

int32_t CrashReconstructionScene::HandleMouse(WindowHandle window, Message message, int32_t buttons,
                                              int32_t wheel, int32_t x, int32_t y)
{
    // The target sits over the followed body, so the orbit and the zoom turn about it; following
    // first keeps a paused or slow run's target where the body is now.
    if (world)
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        FollowBody();
    }
    return Scene::HandleMouse(window, message, buttons, wheel, x, y);
}

std::string CrashReconstructionScene::SubSceneLabel() const
{
    if (fileScenario)
        return title + ": " + fileName;
    return title + "." + std::to_string(subScene + 1);
}

std::string CrashReconstructionScene::TickTitle() const
{
    // A recomputation's runner may be stepping the world.
    std::unique_lock<WorldLock> guard;
    if (world)
        guard = std::unique_lock<WorldLock>(world->lock);
    char text[512];
    std::snprintf(text, sizeof(text), "%s: time %.2f s, speed %.2f", SubSceneLabel().c_str(),
                  world ? timeline.Time() : 0.0, SpeedOf(1) * 3.6);
    return text;
}

void CrashReconstructionScene::BuildPanels(WindowHandle window)
{
    if (world)
    {
        // Along the bottom, left of the shared panels: the timeline, above it the vehicles and the
        // results side by side. They come first, so that the help, opened later, lies over them. A
        // change they make waits for the runner, so they go outside the world's lock.
        const ClientSize size = GetClientSize(window);
        const float width = static_cast<float>(size.width);
        const float height = static_cast<float>(size.height);
        Panels::PlaceNext(Panels::BottomPanel(Panels::Bottom::Timeline, width, height));
        TimelinePanel(timeline);
        Panels::PlaceNext(Panels::BottomPanel(Panels::Bottom::Vehicles, width, height));
        VehiclePanel(*this);
        Panels::PlaceNext(Panels::BottomPanel(Panels::Bottom::Results, width, height));
        ResultPanel(Results());
    }

    // A recomputation's runner may be stepping the world the status line reads.
    std::unique_lock<WorldLock> guard;
    if (world)
        guard = std::unique_lock<WorldLock>(world->lock);
    SceneStatus status = StatusOf();
    if (fileScenario)
        std::snprintf(status.label, sizeof(status.label), "%s: %s", title.c_str(), fileName.c_str());
    else
        std::snprintf(status.label, sizeof(status.label), "%s.%d", title.c_str(), subScene + 1);
    if (world && followIndex >= 0 && followIndex < world->bodies.count)
        status.followed = world->bodies[followIndex].get();
    status.naming = &reconstruction.Naming();
    if (world)
        status.time = timeline.Time();
    status.paused = timeline.Paused();
    status.slowMotion = slowMotion;
    Panels::Instance().Build(window, status);
}

int32_t CrashReconstructionScene::HandleKey(WindowHandle window, Key key)
{
    switch (key)
    {
    case Key::KeypadPlus:
    case Key::N:
        if (fileScenario)
        {
            // Leaves the file for the built-in cycle, at its first sub-scene.
            fileScenario = nullptr;
            subScene = CrashSubScenes - 1;
        }
        NextSubScene(window);
        Repaint(window);
        return 1;
    case Key::Pause:
        timeline.TogglePause();
        return 1;
    case Key::KeypadMinus:
        slowMotion = !slowMotion;
        pendingSteps = 0.0;
        return 1;
    case Key::Comma:
        timeline.Pause();
        timeline.StepBack();
        return 1;
    case Key::Period:
        StepForward();
        return 1;
    case Key::LeftBracket:
    case Key::RightBracket:
    {
        const int32_t vehicle = reconstruction.FirstMoving();
        if (vehicle >= 0)
            SetVehicleSpeed(vehicle, std::max(Vehicles()[vehicle].speedKmh +
                                                  (key == Key::RightBracket ? SpeedNudge : -SpeedNudge),
                                              0.0));
        return 1;
    }
    case Key::Semicolon:
    case Key::Apostrophe:
    {
        const int32_t vehicle = reconstruction.FirstMoving();
        if (vehicle >= 0)
            SetVehicleHeading(vehicle, Vehicles()[vehicle].headingDegrees +
                                           (key == Key::Apostrophe ? HeadingNudge : -HeadingNudge));
        return 1;
    }
    default:
        return 0;
    }
}

void CrashReconstructionScene::DrawScene(Renderer* renderer)
{
    if (!world)
        return;
    renderer->FlushParts();
    renderer->SetLighting(false);
    renderer->SetLineColour(Black);
    renderer->SetFillColour(White);
    if (ShowsLiveState())
    {
        world->Draw(renderer, UnsetValue, 0);
        world->DrawExtras(renderer);
    }
    else
    {
        const double shown = timeline.Time();
        world->Draw(renderer, shown, 0);
        world->DrawExtras(renderer, shown);
    }
    renderer->FlushParts();
    renderer->SetLineColour(FaintBlack);
    renderer->SetFillColour(NoFill);
    // While a recomputation runs, the records past its time are still the old run's.
    world->DrawTrails(renderer, UnsetValue,
                      reconstruction.Recomputing() ? timeline.Time() + world->timeStep : UnsetValue);
    renderer->SetLineColour(Blue);
    renderer->SetFillColour(FaintBlue);
    world->DrawImpacts(renderer, 3);
    renderer->SetFillColour(White);
    world->DrawImpacts(renderer, 28);
}
