/*
 * Runs one simulation scene in a window: builds its world, steps it on a timer, draws it with the
 * interface on top, and passes window messages to the panels, the scene, the timeline and the
 * camera. Init builds and starts the run; after that each timer tick advances it and asks for a
 * repaint, and the drawing happens when the paint message arrives. With replaysRun set,
 * runTimeline stands between the timer and the world and decides whether a tick replays or steps.
 * A non-empty dataError marks a scene that was refused: it has no world, but its window, camera
 * and panels keep working.
 */
#include "app/Scene.h"

#include "app/Interface.h"
#include "app/Panels.h"
#include "app/ReconstructionPanels.h"
#include "app/SceneBuilders.h"
#include "app/Shell.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace
{

constexpr double Black[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double Grey[4] = {0.5, 0.5, 0.5, 1.0};

} // namespace

// The default view is remembered at once because SetUpWindow resets to the start view before Build
// has had a chance to place the camera.
Scene::Scene(const char* title_, bool drawsSky_)
    : moduleDir(ModuleDirectory()), title(title_), drawsSky(drawsSky_)
{
    camera.SetLookAt({5.0, -5.0, 5.0}, {0.0, 0.0, 0.0}, UnitZ);
    RememberStartView();
}

// HandleMessage applies this to each key press before any handler sees it, so handlers test for
// Pause and the keypad keys; a case for Space, Plus or Minus in them would not be reached from
// there.
Key LaptopKey(Key key)
{
    switch (key)
    {
    case Key::Space:
        return Key::Pause;
    case Key::Plus:
        return Key::KeypadPlus;
    case Key::Minus:
        return Key::KeypadMinus;
    default:
        return key;
    }
}

void Scene::RememberStartView()
{
    startEye = camera.eye;
    startTarget = camera.target;
    startUp = camera.up;
}

void Scene::ResetView()
{
    camera.SetLookAt(startEye, startTarget, startUp);
}

Scene::~Scene() = default;

Renderer* Scene::CurrentRenderer()
{
    return GetRenderer();
}

void Scene::SetTitleFormat(WindowHandle window, const char* format, ...)
{
    // Longer text is cut to 255 characters; vsnprintf still terminates it.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    SetTitle(window, text);
}

void Scene::SetViewport(int32_t width, int32_t height)
{
    ViewBox box;
    box.x = 0.0;
    box.y = 0.0;
    box.near = NearPlane;
    box.width = width;
    box.height = height;
    box.depth = ViewDepth;
    camera.SetViewport(box, FieldOfView);
}

void Scene::SetUpWindow(WindowHandle window)
{
    SetTitle(window, title.c_str());
    // A restart or a return to the scene starts from its own view, whatever the mouse did before.
    ResetView();
    const ClientSize size = GetClientSize(window);
    if (Renderer* renderer = CurrentRenderer())
        renderer->Init(window, ShaderFile);
    SetViewport(size.width, size.height);
}

// Returns true when the scene must not run. dataError is cleared first, so a restart whose files
// now load runs normally. On failure the order matters: the timer stops and the timeline lets go
// of its raw world pointer before the world is destroyed.
bool Scene::RefuseMissingData(WindowHandle window, const DataFileCheck& check, const std::string& label)
{
    dataError.clear();
    if (check.Passed())
        return false;
    StopTimer(window);
    runTimeline.Attach(nullptr);
    // The world's destructor stops a runner thread.
    world = nullptr;
    dataError = label + ": cannot run: " + check.Summary() + " (see the log)";
    LogPrintf(L"%s does not run: a data file it needs did not load", label.c_str());
    SetTitle(window, dataError.c_str());
    return true;
}

void Scene::Init(WindowHandle window)
{
    SetUpWindow(window);
    {
        // Created before Build and asked after it, so that its lifetime spans the loading it
        // reports on.
        DataFileCheck check;
        Build(window);
        // Taken again after Build, so that Home returns to the view the scene chose rather than to
        // the constructor's default.
        RememberStartView();
        if (RefuseMissingData(window, check, title))
            return;
    }
    if (world)
        world->Rewind(0.0);
    if (replaysRun)
        runTimeline.Attach(world.get());
    if (StartsTimer())
        StartTimer(window);
}

// Undoes Init in reverse: no tick may arrive and the timeline may hold no pointer once the world
// is gone, and the world goes before the renderer shuts down.
void Scene::Shutdown(WindowHandle window)
{
    StopTimer(window);
    runTimeline.Attach(nullptr);
    // The world's destructor stops its runner thread.
    world = nullptr;
    if (Renderer* renderer = CurrentRenderer())
        renderer->Shutdown();
}

void Scene::StartTimer(WindowHandle window)
{
    // The callback captures this, so the timer has to be stopped before the scene is destroyed.
    SetTimer(window, StepTimer, TickPeriod,
             [this](WindowHandle timerWindow, uint32_t) { Tick(timerWindow); });
}

void Scene::StopTimer(WindowHandle window)
{
    KillTimer(window, StepTimer);
}

void Scene::StepWorld()
{
    // Written as a negated comparison so that a NaN time step is turned away along with zero and
    // negative ones.
    if (!world || !(world->timeStep > 0.0))
        return;
    // The quotient stays fractional and the loop rounds it up: 2.5 steps per tick runs i = 0, 1,
    // 2, three steps, and 0.4 still runs one. A tick therefore never leaves the world standing
    // still.
    const double steps = TickLength / world->timeStep;
    for (double i = 0.0; i < steps; i += 1.0)
        world->Step();
}

void Scene::AdvanceRun()
{
    if (!replaysRun)
    {
        StepWorld();
        return;
    }
    // While paused, neither part runs. Otherwise Replay gets the tick first, and the world steps
    // only when Replay returns false.
    if (!runTimeline.Paused() && !runTimeline.Replay(TickLength))
        StepWorld();
}

// Gives the timeline's time while it is away from the live end of the run, and UnsetValue when the
// world's current state is to be shown.
double Scene::ReplayTime() const
{
    return replaysRun && !runTimeline.Following() ? runTimeline.Time() : UnsetValue;
}

void Scene::DrawShownWorld(Renderer* renderer)
{
    const double shown = ReplayTime();
    world->Draw(renderer, shown, 0);
    // UnsetValue serves as the mark for "live", so it must lie below every time a run can have.
    // The caller makes sure there is a world.
    if (shown <= UnsetValue)
        world->DrawExtras(renderer);
    else
        world->DrawExtras(renderer, shown);
}

// Returns 0 for a key it does not use, or when there is no run to control, and 1 once the key has
// been acted on.
int32_t Scene::HandleTimelineKey(WindowHandle window, Key key)
{
    if (!replaysRun || !world)
        return 0;
    switch (key)
    {
    case Key::Pause:
        runTimeline.TogglePause();
        break;
    case Key::Comma:
        runTimeline.Pause();
        runTimeline.StepBack();
        break;
    case Key::Period:
        runTimeline.Pause();
        // Behind the live end, this key moves through what the timeline already has. At the live
        // end it computes one new world step, which is a single time step and not a whole tick.
        if (!runTimeline.Following())
            runTimeline.StepForward();
        else if (RunsWorld())
            world->Step();
        break;
    default:
        return 0;
    }
    // The stepping timer may not run (a run not started yet), so the key shows its result itself.
    Repaint(window);
    if (RunsWorld())
        SetTitle(window, TickTitle().c_str());
    return 1;
}

std::string Scene::TickTitle() const
{
    // A long title is cut at 127 characters and can push the time off the end.
    char text[128];
    const double time = !world ? 0.0 : replaysRun ? runTimeline.Time() : world->time;
    std::snprintf(text, sizeof(text), "%s: time %.2f s", title.c_str(), time);
    return text;
}

void Scene::Tick(WindowHandle window)
{
    if (!world)
        return;
    AdvanceRun();
    Repaint(window);
    SetTitle(window, TickTitle().c_str());
}

void Scene::Paint(WindowHandle window)
{
    Renderer* renderer = CurrentRenderer();
    if (!renderer || !renderer->IsReady())
    {
        PaintGreyWithText(window, TextX, TextY, NoAccelerationText);
        if (dataError.empty())
            AfterPaint(window);
        return;
    }
    {
        // Held until EndFrame and released before AfterPaint. BuildPanels, reached through
        // DrawInterface, locks the same world again on this thread, so WorldLock must allow nested
        // locking wherever locksWorldForPaint is set.
        std::unique_lock<WorldLock> guard;
        if (locksWorldForPaint && world)
            guard = std::unique_lock<WorldLock>(world->lock);
        BeginSceneFrame(renderer, &camera, drawsSky);
        // A refused scene skips its own drawing but still gets the background and the interface.
        if (dataError.empty())
        {
            if (world)
                Panels::Instance().ApplyDisplay(*world);
            DrawScene(renderer);
        }
        DrawInterface(window, renderer);
        renderer->EndFrame(window);
    }
    // A scene that does not run keeps the title that says why.
    if (dataError.empty())
        AfterPaint(window);
}

SceneStatus Scene::StatusOf() const
{
    SceneStatus status;
    std::snprintf(status.label, sizeof(status.label), "%s", title.c_str());
    // Points into the scene instead of copying, so the status must not outlive it.
    status.dataError = &dataError;
    if (world)
    {
        status.hasWorld = true;
        status.time = world->time;
        status.stepMicros = world->stepMicros;
        if (replaysRun)
        {
            // The time under the timeline replaces the world's, so that the status agrees with the
            // picture during a replay.
            status.time = runTimeline.Time();
            status.paused = runTimeline.Paused();
        }
    }
    return status;
}

void Scene::BottomTimelinePanel(WindowHandle window, Timeline& timeline)
{
    const ClientSize size = GetClientSize(window);
    Panels::PlaceNext(Panels::BottomPanel(Panels::Bottom::Timeline, static_cast<float>(size.width),
                                          static_cast<float>(size.height)));
    TimelinePanel(timeline);
}

void Scene::BuildPanels(WindowHandle window)
{
    // First, so that the help, opened later, lies over it.
    if (replaysRun && world)
        BottomTimelinePanel(window, runTimeline);
    // A runner may be stepping the world the status line reads (test 6's recomputation).
    std::unique_lock<WorldLock> guard;
    if (world)
        guard = std::unique_lock<WorldLock>(world->lock);
    Panels::Instance().Build(window, StatusOf());
}

void Scene::DrawInterface(WindowHandle window, Renderer* renderer)
{
    Interface& layer = Interface::Instance();
    const ClientSize size = GetClientSize(window);
    // A hidden interface or a frame that did not begin leaves here, so EndFrame runs only after a
    // successful BeginFrame.
    if (!layer.Shown() || !layer.BeginFrame(size.width, size.height))
        return;
    // An exception must not escape: the interface frame and the renderer's frame are both open and
    // still have to be ended. Unwinding also releases the world lock taken in BuildPanels.
    try
    {
        BuildPanels(window);
    }
    catch (...)
    {
        LogPrintf(L"... Scene::BuildPanels failed");
        layer.Recover();
    }
    layer.EndFrame(renderer);
}

void Scene::RotateCamera(int32_t x, int32_t y)
{
    // Turns by the movement since the last mouse message: from x = 100 to x = 112 is 12. This
    // relies on HandleMessage updating lastMouseX and lastMouseY only after HandleMouse returns.
    camera.Rotate(lastMouseX, lastMouseY, x - lastMouseX, y - lastMouseY, false);
}

void Scene::ZoomCamera(int32_t wheel)
{
    // Only the sign of the wheel counts, so deltas of 120 and 240 zoom equally. The zoom is given
    // the last kept mouse position, not that of the wheel message.
    camera.Zoom(lastMouseX, lastMouseY, wheel > 0 ? 1.0 : -1.0, false);
}

void Scene::CursorRay(int32_t x, int32_t y, Vector3& origin, Vector3& direction) const
{
    origin = camera.eye;
    camera.ScreenToRay(&direction, x, y);
}

int32_t Scene::HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                           int32_t y)
{
    // Dragging with both buttons down does not rotate; that message is returned as unhandled.
    if (message == Message::MouseMove && (buttons & MouseLeft) && !(buttons & MouseRight))
    {
        RotateCamera(x, y);
        Repaint(window);
        return 1;
    }
    if (message == Message::MouseWheel)
    {
        ZoomCamera(wheel);
        Repaint(window);
        return 1;
    }
    return 0;
}

// Input is offered in a fixed order: a pending panel action, the interface, then the scene. A key
// goes on through the panels, Home, the scene's own HandleKey and last the timeline, so a scene
// can take over a timeline key by returning nonzero.
int32_t Scene::HandleMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    // What a panel asked for in a frame happens before the next input; a new scene takes over then.
    // The window's own start and end are the shell's.
    Panels& panels = Panels::Instance();
    const bool windowLifetime =
        message == Message::Paint || message == Message::Create || message == Message::Destroy;
    // The message is dropped after an action has run, because it was meant for the scene as it
    // stood before.
    if (!windowLifetime && panels.RunPendingAction(window))
        return 1;
    if (Interface::Instance().HandleMessage(window, message, wParam, lParam))
    {
        // Input the interface has just taken may itself have asked for an action, which then runs
        // now instead of waiting for the next message.
        panels.RunPendingAction(window);
        return 1;
    }
    switch (message)
    {
    case Message::Resize:
        // The new width and height come packed in lParam the way a mouse position does, so the
        // same helpers unpack them.
        SetViewport(PointX(lParam), PointY(lParam));
        return 1;
    case Message::Paint:
        Paint(window);
        return 1;
    case Message::KeyDown:
    {
        const Key key = LaptopKey(static_cast<Key>(wParam));
        if (panels.HandleKey(key))
        {
            Repaint(window);
            return 1;
        }
        if (key == Key::Home)
        {
            ResetView();
            Repaint(window);
            return 1;
        }
        if (const int32_t handled = HandleKey(window, key))
            return handled;
        return HandleTimelineKey(window, key);
    }
    case Message::MouseMove:
    case Message::LeftButtonDown:
    case Message::LeftButtonUp:
    case Message::RightButtonDown:
    case Message::RightButtonUp:
    case Message::MouseWheel:
    {
        const int32_t x = PointX(lParam);
        const int32_t y = PointY(lParam);
        // A scene that does not run has nothing to pick or drag: only the camera moves.
        const int32_t handled =
            dataError.empty()
                ? HandleMouse(window, message, MouseButtons(wParam), WheelDelta(wParam), x, y)
                : Scene::HandleMouse(window, message, MouseButtons(wParam), WheelDelta(wParam), x, y);
        // Kept after every mouse message, so that a drag measures from where it began.
        lastMouseX = x;
        lastMouseY = y;
        return handled;
    }
    default:
        return 0;
    }
}

void Scene::BeginSceneFrame(Renderer* renderer, Camera* camera, bool drawsSky)
{
    renderer->SetCamera(camera);
    renderer->BeginFrame();
    if (drawsSky)
    {
        renderer->SetLineColour(Grey);
        renderer->SetFillColour(Grey);
        renderer->DrawSky(L"sky");
        renderer->DrawGrid(L"grid");
    }
    // Set after the sky and grid, which leave grey behind, so that a scene starts drawing with the
    // same colours and lighting whether or not it has a sky.
    renderer->SetLineColour(Black);
    renderer->SetFillColour(White);
    renderer->SetLighting(true);
}
