/*
 * Builds small worlds of boxes, floors and inclines, and offers calls to rewind, step or run them.
 * Most bodies start in AddBoxBody, which gives them shape and position; the caller then sets their
 * mass or makes them fixed. When the world does not accept a body the helpers return null, and a
 * scene then carries that null pointer.
 */
#include "support/WorldFixtures.h"

#include "geometry/Generators.h"

#include <cmath>

Ptr<Simulation> MakeWorld(double timeStep, double endTime)
{
    Ptr<Simulation> world = new Simulation;
    world->timeStep = timeStep;
    world->endTime = endTime;
    return world;
}

namespace
{

Body* AddBoxBody(Simulation& world, const Vector3& size, const Vector3& position)
{
    Body* body = world.AddBody();
    if (!body)
        return nullptr;
    const Ptr<Surface> surface = CreateBoxSurface(size.x, size.y, size.z, 1, 1, 1, true);
    body->SetSurface(surface.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    body->SetPosition(position);
    return body;
}

} // namespace

Body* AddBox(Simulation& world, Body* body, const Vector3& size, double mass, const Vector3& position)
{
    // Holds the body during the call, so that a new one the world refuses is released on return.
    const Ptr<Body> held = body;
    if (!body)
        return nullptr;
    // Set before the add, so that the body enters the world under an unused id.
    body->id = world.NextFreeId();
    if (!world.AddBody(body))
        return nullptr;
    const Ptr<Surface> surface = CreateBoxSurface(size.x, size.y, size.z, 1, 1, 1, true);
    body->SetSurface(surface.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    body->SetPosition(position);
    body->SetBox(mass, size.x, size.y, size.z);
    return body;
}

Body* AddBox(Simulation& world, const Vector3& size, double mass, const Vector3& position)
{
    Body* body = AddBoxBody(world, size, position);
    if (body)
        body->SetBox(mass, size.x, size.y, size.z);
    return body;
}

Body* AddFixedBox(Simulation& world, const Vector3& size, const Vector3& position)
{
    Body* body = AddBoxBody(world, size, position);
    if (!body)
        return nullptr;
    body->flags = BodyFlags::Fixed;
    // A fixed body is never stepped: its live pose is its initial one from the start.
    body->Reset(0.0);
    return body;
}

Body* AddFixedIncline(Simulation& world, const Quaternion& tilt, double size, double thickness)
{
    Body* body =
        AddBoxBody(world, {size, size, thickness}, QuatToMatrix3(tilt) * Vector3(0.0, 0.0, -0.5 * thickness));
    if (!body)
        return nullptr;
    body->SetRotation(QuatToEuler(tilt));
    body->flags = BodyFlags::Fixed;
    // Must follow the rotation, which would otherwise be absent from the live pose.
    body->Reset(0.0);
    return body;
}

Body* AddFixedFloor(Simulation& world, double top, double size, double thickness)
{
    return AddFixedBox(world, {size, size, thickness}, {0.0, 0.0, top - thickness * 0.5});
}

DroppedBoxScene MakeDroppedBoxScene(double height, double timeStep, double endTime)
{
    DroppedBoxScene scene;
    scene.world = MakeWorld(timeStep, endTime);
    scene.floor = AddFixedFloor(*scene.world);
    // height is that of the box's centre: at 3, its lower face starts at z = 2.5.
    scene.box = AddBox(*scene.world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, height});
    return scene;
}

void StartRun(Simulation& world)
{
    world.Rewind(0.0);
}

void RunToEnd(Simulation& world, double t, Body* changedBody)
{
    world.Run(nullptr, t, changedBody);
    // The wait comes before Stop so that the run is not cut short.
    if (world.runner.doneEvent)
        world.runner.doneEvent->Wait();
    world.runner.Stop();
}

void PushedBox::AddForces()
{
    Body::AddForces();
    // The push is added to the forces from the base class. The interval is half open: from 1 to 2
    // it acts at time 1 but no longer at 2.
    if (world && world->time >= pushStart && world->time < pushEnd)
        force += push;
}

CrashScene MakeCrashScene(double timeStep, double endTime)
{
    CrashScene scene;
    scene.world = MakeWorld(timeStep, endTime);
    scene.world->gravity = 0.0;
    Simulation& world = *scene.world;
    scene.a = static_cast<PushedBox*>(
        AddBox(world, new PushedBox(&world), {1.0, 0.6, 1.0}, 1000.0, {-1.5, 0.0, 10.0}));
    scene.b = AddBox(world, {1.0, 1.0, 0.6}, 1500.0, {1.52, 0.0, 10.0});
    if (scene.a && scene.b)
    {
        scene.a->flags = BodyFlags::None;
        scene.b->flags = BodyFlags::None;
        scene.a->SetVelocity({5.0, 0.0, 0.0});
        scene.b->SetVelocity({-5.0, 0.0, 0.0});
    }
    return scene;
}

void StepWorld(Simulation& world, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        world.Step();
}
