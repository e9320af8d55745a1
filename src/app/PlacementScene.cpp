/*
 * Runs a scene in which bodies are placed with the mouse and the simulation is then started from
 * that placement. HandleMouse turns the cursor into a ray and, depending on the buttons, picks a
 * body, calls StartRun or calls Place. StartRun and Place both end in a world rewound to 0 with
 * the timeline attached to it; running tells whether the timer has been started since. Shutdown
 * clears picked and running before the world goes.
 */
#include "app/PlacementScene.h"

#include "foundation/Math.h"
#include "multibody/JointRecord.h"
#include "renderer/Renderer.h"

PlacementScene::PlacementScene(const char* title_, bool flushesFirst_)
    : Scene(title_, true), flushesFirst(flushesFirst_)
{
    replaysRun = true;
}

void PlacementScene::Build(WindowHandle window)
{
    world = new Simulation;
    BuildWorld(*world);
}

// picked is a plain pointer to something in the world, so it is cleared before the base class
// shuts the scene down. HandleKey also comes through here when it rebuilds the scene.
void PlacementScene::Shutdown(WindowHandle window)
{
    picked = nullptr;
    running = false;
    Scene::Shutdown(window);
}

void PlacementScene::Tick(WindowHandle window)
{
    if (!world)
        return;
    AdvanceRun();
    Invalidate(window);
    SetTitle(window, TickTitle().c_str());
}

void PlacementScene::DrawScene(Renderer* renderer)
{
    if (!world)
        return;
    if (flushesFirst)
        renderer->FlushParts();
    renderer->SetLighting(true);
    DrawShownWorld(renderer);
    renderer->FlushParts();
}

void PlacementScene::StartRun(WindowHandle window)
{
    // Mouse moves with the right button held arrive in a stream; without the test of running each
    // would rewind the run to 0.
    if (!world || running)
        return;
    world->Rewind(0.0);
    runTimeline.Attach(world.get());
    StartTimer(window);
    running = true;
}

bool PlacementScene::Place(WindowHandle window, const Vector3& origin, const Vector3& direction,
                           double yawTurn)
{
    Body* body = dynamic_cast<Body*>(picked);
    JointRecord hit;
    // All conditions are checked before anything is changed. A picked object that is not a Body
    // fails the cast and cannot be placed.
    if (!world || !body || !world->CastRay(origin, direction, &hit, 0, false))
        return false;
    StopTimer(window);
    running = false;
    // The run so far becomes the new start.
    for (const Ptr<Body>& other : world->bodies)
    {
        if (other->Is(BodyFlags::Fixed))
            continue;
        // Passing each value back to its own setter looks idle, but it records the current state
        // as the initial one, to which the rewind below returns. Without it the other bodies would
        // jump back to their old start.
        other->SetPosition(other->position);
        other->SetRotation(QuatToEuler(other->orientation));
        other->SetVelocity(other->velocity);
        other->SetAngularVelocity(other->angularVelocity);
    }
    body->SetPosition(origin + direction * hit.distance);
    if (yawTurn != 0.0)
    {
        Vector3 rotation = body->GetRotation();
        rotation.z += yawTurn;
        body->SetRotation(rotation);
    }
    // Follows the new position and turn, since both decide how the body meets the ground.
    body->PlaceOnGround();
    if (body->GetKind() == 2)
    {
        const Vector3 rotation = body->GetRotation();
        const Matrix3 r = QuatToMatrix3(QuatFromEuler(rotation.x, rotation.y, rotation.z));
        // The speed of 70 / 3.6 = 19.4 m/s lies along the body's own x axis and is turned into the
        // world by its rotation, read again after PlaceOnGround.
        body->SetVelocity(r * Vector3{PlacedSpeed, 0.0, 0.0});
        body->SetAngularVelocity({});
    }
    body->InitialStateChanged();
    world->Rewind(0.0);
    runTimeline.Attach(world.get());
    return true;
}

int32_t PlacementScene::HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel,
                                    int32_t x, int32_t y)
{
    if (!world)
        return Scene::HandleMouse(window, message, buttons, wheel, x, y);
    Vector3 origin, direction;
    CursorRay(x, y, origin, direction);
    if (message == Message::MouseMove && buttons == 0)
    {
        // The pick is renewed only while no button is down, so a drag keeps its body even when the
        // cursor runs ahead of it.
        picked = world->PickBody(origin, direction, UnsetValue);
        return 1;
    }
    if (message == Message::MouseMove && (buttons & MouseRight))
    {
        StartRun(window);
        return 1;
    }
    const bool placing =
        picked && (buttons & MouseLeft) && (message == Message::MouseMove || message == Message::MouseWheel);
    if (placing)
    {
        const double yawTurn = message == Message::MouseWheel ? (wheel > 0 ? -WheelYaw : WheelYaw) : 0.0;
        if (Place(window, origin, direction, yawTurn))
            Repaint(window);
        return 1;
    }
    return Scene::HandleMouse(window, message, buttons, wheel, x, y);
}

int32_t PlacementScene::HandleKey(WindowHandle window, Key key)
{
    if (key != Key::KeypadPlus)
        return 0;
    // Set before Init, because the world is built there for the new variant. The remainder leads
    // from the last variant back to 0.
    variant = (variant + 1) % VariantCount;
    Shutdown(window);
    Init(window);
    Repaint(window);
    return 1;
}
