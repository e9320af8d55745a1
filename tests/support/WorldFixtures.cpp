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

Body* AddFixedFloor(Simulation& world, double top, double size, double thickness)
{
    return AddFixedBox(world, {size, size, thickness}, {0.0, 0.0, top - thickness * 0.5});
}

DroppedBoxScene MakeDroppedBoxScene(double height, double timeStep, double endTime)
{
    DroppedBoxScene scene;
    scene.world = MakeWorld(timeStep, endTime);
    scene.floor = AddFixedFloor(*scene.world);
    scene.box = AddBox(*scene.world, {1.0, 1.0, 1.0}, 1.0, {0.0, 0.0, height});
    return scene;
}

void StartRun(Simulation& world)
{
    world.stepCount =
        world.timeStep == 0.0 ? 1 : static_cast<int32_t>(std::floor(world.endTime / world.timeStep)) + 1;
    world.stepIndex = 0;
    world.time = 0.0;
    for (const Ptr<Body>& body : world.bodies)
    {
        if (body && !body->Is(BodyFlags::Hidden))
            body->Reset(0.0);
    }
    world.contactPairs.Resize(0, false);
    world.interactions.Resize(0, false);
}

void StepWorld(Simulation& world, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        world.Step();
}
