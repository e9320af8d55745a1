#include "app/CrashReconstructionScene.h"

#include "app/CrashScenes.h"
#include "app/Panels.h"
#include "app/Scenario.h"
#include "app/SceneBuilders.h"
#include "app/Shell.h"
#include "body/Body.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

#include <cstdio>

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

void CrashReconstructionScene::Init(WindowHandle window)
{
    SetUpWindow(window);
    // Through the shell, so that its F8 state agrees and the first F8 turns them off.
    SetShadowsOn(true);
    LoadSubScene(window);
}

void CrashReconstructionScene::Build(WindowHandle window)
{
    world = new Simulation;
    world->threadCount = WorkerPool::ProcessorCount();
    followIndex = 1;
    if (fileScenario)
        followIndex = BuildScenario(*world, &camera, *fileScenario, ToUtf8(moduleDir)).followIndex;
    else
        BuildCrashSubScene(*world, &camera, subScene, moduleDir, &followIndex);
}

void CrashReconstructionScene::LoadSubScene(WindowHandle window)
{
    StopTimer(window);
    if (!world)
    {
        DataFileCheck check;
        Build(window);
        RememberStartView();
        // Keypad plus still moves on to the next sub-scene.
        if (RefuseMissingData(window, check, SubSceneLabel()))
            return;
    }
    paused = false;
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
    world = nullptr;
    LoadSubScene(window);
}

double CrashReconstructionScene::SpeedOf(int32_t index) const
{
    if (!world || index < 0 || index >= world->bodies.count || !world->bodies[index])
        return 0.0;
    return Length(world->bodies[index]->velocity);
}

void CrashReconstructionScene::Advance(float length)
{
    if (!(world->timeStep > 0.0))
        return;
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
    if (!paused)
    {
        Advance(slowMotion ? SlowTickLength : TickLength);
        const double runLength = fileScenario ? world->endTime : RunLength;
        if (world->time > runLength || (world->time > SettleTime && SpeedOf(followIndex) < RestSpeed))
        {
            NextSubScene(window);
            return;
        }
    }
    FollowBody();
    Repaint(window);
    SetTitle(window, TickTitle().c_str());
}

void CrashReconstructionScene::FollowBody()
{
    if (world && followIndex >= 0 && followIndex < world->bodies.count)
        camera.Follow(world->bodies[followIndex].get(), true, FollowDistance);
}

int32_t CrashReconstructionScene::HandleMouse(WindowHandle window, Message message, int32_t buttons,
                                              int32_t wheel, int32_t x, int32_t y)
{
    // The target sits over the followed body, so the orbit and the zoom turn about it; following
    // first keeps a paused or slow run's target where the body is now.
    FollowBody();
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
    char text[512];
    std::snprintf(text, sizeof(text), "%s: time %.2f s, speed %.2f", SubSceneLabel().c_str(),
                  world ? world->time : 0.0, SpeedOf(1) * 3.6);
    return text;
}

void CrashReconstructionScene::BuildPanels(WindowHandle window)
{
    SceneStatus status = StatusOf();
    if (fileScenario)
        std::snprintf(status.label, sizeof(status.label), "%s: %s", title.c_str(), fileName.c_str());
    else
        std::snprintf(status.label, sizeof(status.label), "%s.%d", title.c_str(), subScene + 1);
    if (world && followIndex >= 0 && followIndex < world->bodies.count)
        status.followed = world->bodies[followIndex].get();
    status.paused = paused;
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
        paused = !paused;
        return 1;
    case Key::KeypadMinus:
        slowMotion = !slowMotion;
        pendingSteps = 0.0;
        return 1;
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
    world->Draw(renderer, UnsetValue, 0);
    world->DrawExtras(renderer);
    renderer->FlushParts();
    renderer->SetLineColour(FaintBlack);
    renderer->SetFillColour(NoFill);
    world->DrawTrails(renderer, UnsetValue, UnsetValue);
    renderer->SetLineColour(Blue);
    renderer->SetFillColour(FaintBlue);
    world->DrawImpacts(renderer, 3);
    renderer->SetFillColour(White);
    world->DrawImpacts(renderer, 28);
}
