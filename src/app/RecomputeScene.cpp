/*
 * Runs a crash simulation and recomputes it while the user changes its inputs. Mouse drags and the
 * wheel write into inputs, then Rebuild compares them with applied, hands the changed values to
 * the cars and starts the runner again. The runner calls Progress, which asks for a repaint, and
 * painting reads the world at ShownTime. Timer ticks either step the world itself or move the
 * timeline over the record, as stepsOnTick selects. The world is shared with the runner thread, so
 * reads of its time, picks and ray casts here hold world->lock.
 */
#include "app/RecomputeScene.h"

#include "foundation/DataFileCheck.h"
#include "foundation/Math.h"
#include "multibody/JointRecord.h"
#include "multibody/MultiBody.h"
#include "renderer/Renderer.h"
#include "vehicle/Car.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double Red[4] = {1.0, 0.0, 0.0, 1.0};
constexpr double Blue[4] = {0.0, 0.0, 1.0, 1.0};
constexpr double FaintBlue[4] = {0.0, 0.0, 1.0, 0.2};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.1};
constexpr double NoFill[4] = {1.0, 1.0, 1.0, 0.0};

} // namespace

RecomputeScene::RecomputeScene() : Scene("karambo - test 6", true)
{
    locksWorldForPaint = true;
}

// Static, so that it can be passed as a plain function; it finds its window through the atomic
// progressWindow and drops the request when that is null.
void RecomputeScene::Progress(bool flag)
{
    const WindowHandle window = progressWindow.load();
    if (!window)
        return;
    // The runner thread always passes false: it may only post the request.
    if (flag)
        Repaint(window);
    else
        PostRepaint(window);
}

void RecomputeScene::Init(WindowHandle window)
{
    // Set before Rebuild, which starts the run: Progress would drop its repaint requests while
    // this is null.
    progressWindow = window;
    SetUpWindow(window);
    Rebuild(window, false);
}

// The order matters: the timer stops first so that no tick finds a half-dismantled scene, and
// hoveredObject, content and the timeline, which all point into the world, are cleared before it
// is released.
void RecomputeScene::Shutdown(WindowHandle window)
{
    StopTimer(window);
    hoveredObject = nullptr;
    hoveredStep = -1;
    content = {};
    timeline.Attach(nullptr);
    // Stops the runner thread before the world goes.
    world = nullptr;
    progressWindow = nullptr;
    if (Renderer* renderer = CurrentRenderer())
        renderer->Shutdown();
}

// The first call builds the world and computes all of it. Later calls stop the runner, apply what
// changed and either recompute from the changed car or, with full, rewind and step on the timer.
void RecomputeScene::Rebuild(WindowHandle window, bool full)
{
    StopTimer(window);
    stepsOnTick = false;
    if (!world)
    {
        world = new Simulation;
        // At the start, where the scene shows its bodies.
        timeline.Attach(world.get());
        timeline.Pause();
        timeline.SeekTo(0.0);
        world->threadCount = WorkerPool::ProcessorCount();
        DataFileCheck check;
        content = BuildRecomputeScene(*world, moduleDir, inputs);
        // On refusal no run starts, and the emptied content makes the car checks of later calls
        // fail.
        if (RefuseMissingData(window, check, title))
        {
            content = {};
            timeline.Attach(nullptr);
            return;
        }
        applied = inputs;
        // A null car means that no single car changed, so everything is computed; the calls below
        // pass the car that did.
        world->Run(&Progress, 0.0, nullptr);
    }
    else
    {
        // The cars are edited below without world->lock, so the runner has to be stopped first.
        world->runner.Stop();
        if (inputs.CarAChanged(applied) && content.carA)
        {
            ApplyCarAInputs(*content.carA, inputs);
            // Copies only car A's inputs. Assigning all of inputs would also mark a new startB as
            // applied, and the check for car B would miss it.
            applied.speed = inputs.speed;
            applied.steering = inputs.steering;
            applied.brake = inputs.brake;
            applied.startA = inputs.startA;
            if (!full)
                world->Run(&Progress, 0.0, content.carA);
        }
        if (inputs.CarBChanged(applied) && content.carB)
        {
            ApplyCarBStart(*content.carB, inputs);
            applied.startB = inputs.startB;
            if (!full)
                world->Run(&Progress, 0.0, content.carB);
        }
        if (full)
        {
            // The changed inputs were applied above without a Run, as the stepping computes the
            // motion anew: one step now, the rest in Tick.
            world->Rewind(0.0);
            world->Step();
            stepsOnTick = true;
            StartTimer(window);
        }
    }
    SetTitle(window, InputTitle().c_str());
}

std::string RecomputeScene::InputTitle() const
{
    char text[128];
    // The casts cut off decimals instead of rounding: a speed of 49.9 shows as 49, a brake of 0.5
    // as 50.
    std::snprintf(text, sizeof(text), "%s: speed %d, steering %d, brake %d", title.c_str(),
                  static_cast<int>(inputs.speed), static_cast<int>(inputs.steering),
                  static_cast<int>(inputs.brake * 100.0));
    return text;
}

std::string RecomputeScene::ProgressTitle() const
{
    double progress = 0.0;
    if (world)
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        // An end time of 0 gives 0 % instead of a division by zero; 1.5 s of 6 s gives 25 %.
        progress = world->endTime != 0.0 ? world->time / world->endTime * 100.0 : 0.0;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "status - %d %%", static_cast<int>(progress));
    return text;
}

double RecomputeScene::ShownTime() const
{
    if (!world)
        return 0.0;
    // Step 0 is a valid hover, hence >= 0. With a time step of 0.01 s, hovered step 30 shows 0.3
    // s.
    return hoveredStep >= 0 ? hoveredStep * world->timeStep : timeline.Time();
}

std::string RecomputeScene::TickTitle() const
{
    double time = 0.0;
    double speed = 0.0;
    if (world)
    {
        const std::lock_guard<WorldLock> guard(world->lock);
        // The replay of F6 steps the world; the timeline's shows the record.
        time = stepsOnTick ? world->time : timeline.Time();
        // The factor 3.6 turns m/s into km/h: 10 m/s shows as 36.
        if (content.carA)
            speed = Length(stepsOnTick ? content.carA->velocity : content.carA->StateAt(time).velocity) * 3.6;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "%s: time %.2f s, speed %.2f", title.c_str(), time, speed);
    return text;
}

void RecomputeScene::Tick(WindowHandle window)
{
    if (!world)
        return;
    if (stepsOnTick)
    {
        // Held for this block only; TickTitle below takes the lock itself.
        const std::lock_guard<WorldLock> guard(world->lock);
        StepWorld();
    }
    else if (!timeline.Replay(TickLength))
    {
        // Paused, or at the end of what is computed: nothing to replay until the next play.
        StopTimer(window);
        return;
    }
    Repaint(window);
    SetTitle(window, TickTitle().c_str());
}

void RecomputeScene::AfterPaint(WindowHandle window)
{
    SetTitle(window, ProgressTitle().c_str());
}

// Compares addresses without dereferencing object; null matches no car.
Car* RecomputeScene::CarOf(RefCounted* object) const
{
    for (Car* car : {content.carA, content.carB})
        if (car && object == static_cast<RefCounted*>(car))
            return car;
    return nullptr;
}

Body* RecomputeScene::HoveredBody() const
{
    return dynamic_cast<Body*>(hoveredObject);
}

void RecomputeScene::DrawScene(Renderer* renderer)
{
    if (!world)
        return;
    renderer->FlushParts();
    renderer->SetLighting(false);
    world->Draw(renderer, ShownTime(), 0);
    world->DrawExtras(renderer);
    renderer->FlushParts();
    world->DrawOrientedBoxes(renderer, UnsetValue);
    renderer->SetLineColour(FaintBlack);
    renderer->SetFillColour(NoFill);
    world->DrawTrails(renderer, UnsetValue, UnsetValue);
    renderer->FlushParts();
    // The line colour stays for both passes over the impacts; only the fill changes between them.
    renderer->SetLineColour(Blue);
    renderer->SetFillColour(FaintBlue);
    world->DrawImpacts(renderer, 3);
    renderer->SetFillColour(White);
    world->DrawImpacts(renderer, 28);
    if (Body* hovered = HoveredBody())
    {
        // Its start pose: the one a drag moves.
        renderer->SetLineColour(Red);
        hovered->DrawOrientedBox(renderer, 0.0);
    }
}

int32_t RecomputeScene::HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel,
                                    int32_t x, int32_t y)
{
    if (!world)
        return Scene::HandleMouse(window, message, buttons, wheel, x, y);
    Vector3 origin, direction;
    CursorRay(x, y, origin, direction);
    // Hovering changes only while no button is down, so a drag keeps its car even when the cursor
    // leaves it.
    if (message == Message::MouseMove && buttons == 0)
    {
        RefCounted* object = nullptr;
        int32_t step = -1;
        {
            const std::lock_guard<WorldLock> guard(world->lock);
            object = world->PickBody(origin, direction, UnsetValue);
            Body* stepBody = nullptr;
            // Turns "no step" (-1) into 0, so that PickStep never gets a negative step.
            step = world->PickStep(origin, direction, std::max(hoveredStep, 0), &stepBody);
        }
        if (object != hoveredObject || step != hoveredStep)
        {
            hoveredObject = object;
            hoveredStep = step;
            Repaint(window);
        }
        return 1;
    }
    if (message == Message::MouseMove && (buttons & MouseLeft) && !(buttons & MouseRight))
    {
        Car* car = CarOf(hoveredObject);
        if (!car)
            return Scene::HandleMouse(window, message, buttons, wheel, x, y);
        JointRecord hit;
        bool found = false;
        {
            // Released before Rebuild, which stops the runner thread.
            const std::lock_guard<WorldLock> guard(world->lock);
            found = world->CastRay(origin, direction, &hit, 0, false);
        }
        if (found)
        {
            // Over the ground where the cursor points, from the height the car started at.
            Vector3& start = car == content.carA ? inputs.startA : inputs.startB;
            // From origin (0, 0, 10) along (0.6, 0, -0.8), a hit at distance 12.5 lies at (7.5, 0,
            // 0).
            const Vector3 point = origin + direction * hit.distance;
            start.x = point.x;
            start.y = point.y;
            Rebuild(window, false);
        }
        return 1;
    }
    if (message == Message::MouseMove && (buttons & MouseRight))
    {
        // At least 1, so that a collapsed view cannot cause a division by zero.
        const double width = std::max(camera.box.width, 1.0);
        const double height = std::max(camera.box.height, 1.0);
        // In a view 1200 wide, 12 pixels to the right add 100 * 12 / 1200 = 1 degree. Steering has
        // no limit here, while the brake stays within 0 to 1.
        inputs.steering += DragSteering * (x - lastMouseX) / width;
        inputs.brake = std::clamp(inputs.brake + (y - lastMouseY) / height, 0.0, 1.0);
        Rebuild(window, false);
        return 1;
    }
    // Any hovered object will do, but the speed changed is car A's.
    if (message == Message::MouseWheel && hoveredObject && (buttons & MouseLeft))
    {
        inputs.speed += wheel > 0 ? 1.0 : -1.0;
        Rebuild(window, false);
        return 1;
    }
    return Scene::HandleMouse(window, message, buttons, wheel, x, y);
}

int32_t RecomputeScene::HandleKey(WindowHandle window, Key key)
{
    if (!world)
        return 0;
    switch (key)
    {
    case Key::F6:
        Rebuild(window, true);
        break;
    case Key::Pause:
        timeline.TogglePause();
        if (!timeline.Paused())
        {
            // From the start again once the end was reached, as a player does.
            if (timeline.Following())
                timeline.SeekTo(0.0);
            // Restarts the timer and hands its ticks to the timeline, ending an F6 replay. Pausing
            // needs no stop here: Tick stops the timer once Replay returns false.
            StopTimer(window);
            stepsOnTick = false;
            StartTimer(window);
        }
        break;
    case Key::Comma:
        // Paused first, so that a running replay does not carry the shown moment on from the step
        // chosen.
        timeline.Pause();
        timeline.StepBack();
        break;
    case Key::Period:
        timeline.Pause();
        timeline.StepForward();
        break;
    default:
        return 0;
    }
    Repaint(window);
    return 1;
}

void RecomputeScene::BuildPanels(WindowHandle window)
{
    if (world)
        BottomTimelinePanel(window, timeline);
    Scene::BuildPanels(window);
}
