#include "body/Body.h"
#include "geometry/Generators.h"
#include "multibody/JointRecord.h"
#include "sim/ConstraintPass.h"
#include "sim/Simulation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

/// A body of the world with a box surface of full edge lengths size (m) at position.
Body* AddBoxBody(Simulation& world, const Vector3& size, const Vector3& position)
{
    Body* body = world.AddBody();
    const Ptr<Surface> surface = CreateBoxSurface(size.x, size.y, size.z, 1, 1, 1, true);
    body->SetSurface(surface.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    body->SetPosition(position);
    return body;
}

/// A heap of 30 unit boxes (1 kg, flags Collides) dropped in three tilted layers of ten onto a fixed
/// floor and run for 1.5 s, until they lie on each other and on the floor.
struct BoxPile
{
    BoxPile()
    {
        world = new Simulation;
        world->endTime = 10.0;
        Body* floor = AddBoxBody(*world, {100.0, 100.0, 1.0}, {0.0, 0.0, -0.5});
        floor->flags = BodyFlags::Fixed;
        for (int32_t i = 0; i < 30; ++i)
        {
            const int32_t layer = i / 10;
            const int32_t column = i % 5;
            const int32_t row = (i / 5) % 2;
            const Vector3 position(column * 1.1 - 2.2 + 0.3 * layer, row * 1.1 - 0.55 + 0.2 * layer,
                                   0.55 + layer * 1.2);
            Body* box = AddBoxBody(*world, {1.0, 1.0, 1.0}, position);
            box->SetBox(1.0, 1.0, 1.0, 1.0);
            box->SetRotation({0.1 * std::sin(i * 1.3), 0.1 * std::cos(i * 0.7), 0.3 * i});
            boxes.push_back(box);
        }
        // The start of a run: histories sized, every body at its initial state.
        world->stepCount = static_cast<int32_t>(std::floor(world->endTime / world->timeStep)) + 1;
        for (const Ptr<Body>& body : world->bodies)
            body->Reset(0.0);
        for (int32_t i = 0; i < 300; ++i)
            world->Step();
        for (const Body* box : boxes)
            saved.push_back({box->position, box->orientation, box->velocity, box->angularVelocity});
        stepIndex = world->stepIndex;
    }

    /// Back to the state the benchmark steps from.
    void Restore()
    {
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            Body& box = *boxes[i];
            box.position = saved[i].position;
            box.orientation = saved[i].orientation;
            box.velocity = saved[i].velocity;
            box.angularVelocity = saved[i].angularVelocity;
            box.force = Vector3();
            box.torque = Vector3();
            box.UpdateDerived();
        }
        world->stepIndex = stepIndex;
        world->time = stepIndex * world->timeStep;
    }

    struct Saved
    {
        Vector3 position;
        Quaternion orientation;
        Vector3 velocity;
        Vector3 angularVelocity;
    };

    Ptr<Simulation> world;
    std::vector<Body*> boxes;
    std::vector<Saved> saved;
    int32_t stepIndex = 0;
};

/// One whole world step of the pile: gravity, contact detection against the floor and between the
/// boxes, island building, assembly, the complementarity solves and integration.
void BM_StepBoxPile(benchmark::State& state)
{
    BoxPile pile;
    // What one step of this state holds: its constraints and the rows of its largest island.
    pile.Restore();
    Array<JointRecord> list;
    ConstraintPass::Collect(*pile.world, list);
    int64_t pairContacts = 0;
    for (const JointRecord& record : list)
        pairContacts += record.bodyB && !record.bodyB->Is(BodyFlags::Fixed) ? 1 : 0;
    state.counters["contacts"] = static_cast<double>(list.count);
    state.counters["pairContacts"] = static_cast<double>(pairContacts);
    list.Resize(0, true);
    pile.world->interactions.Resize(0, false);

    for (auto _ : state)
    {
        state.PauseTiming();
        pile.Restore();
        state.ResumeTiming();
        pile.world->Step();
        benchmark::DoNotOptimize(pile.boxes[0]->position);
    }
}
BENCHMARK(BM_StepBoxPile)->Unit(benchmark::kMicrosecond);

} // namespace
