#include "body/Body.h"
#include "geometry/Generators.h"
#include "sim/Simulation.h"
#include "support/SceneMeshes.h"
#include "vehicle/Car.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

/// One car on a fixed ground mesh of 20,000 faces (100 m square, top at z = 0), standing at its ride
/// height 40 m behind the centre, with a box body so that the constraint pass sees it too.
struct CarOnGroundMesh
{
    explicit CarOnGroundMesh(double speed)
    {
        world = new Simulation;
        Body* ground = world->AddBody();
        const Ptr<Surface> sheet = MakeGroundSurface(20000);
        ground->SetSurface(sheet.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        ground->flags = BodyFlags::Fixed;
        ground->Reset(0.0);
        faces = sheet->faces.count;

        car = world->AddCar();
        const Ptr<Surface> box = CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true);
        car->SetSurface(box.get(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        car->SetPosition({-40.0, 0.0, car->centerHeight});
        car->SetVelocity({speed, 0.0, 0.0});
        Restart();
    }

    /// Back to time 0 with every body at its initial state, as a rewind to 0 does.
    void Restart()
    {
        world->stepCount = static_cast<int32_t>(std::floor(world->endTime / world->timeStep)) + 1;
        world->stepIndex = 0;
        world->time = 0.0;
        for (const Ptr<Body>& body : world->bodies)
            body->Reset(0.0);
    }

    Ptr<Simulation> world;
    Car* car = nullptr;
    int32_t faces = 0;
};

/// One world step: the four wheels' rays into the ground's tree and their tyre forces, gravity, the
/// constraint pass, integration and recording. The argument is the car's speed (m/s); the run restarts
/// (untimed) when it reaches its end, so that every timed step is recorded.
void BM_CarStepOnGroundMesh(benchmark::State& state)
{
    CarOnGroundMesh scene(static_cast<double>(state.range(0)));
    Simulation& world = *scene.world;
    for (auto _ : state)
    {
        if (world.stepIndex + 1 >= world.stepCount)
        {
            state.PauseTiming();
            scene.Restart();
            state.ResumeTiming();
        }
        world.Step();
    }
    state.counters["faces"] = scene.faces;
    benchmark::DoNotOptimize(scene.car->position);
}
BENCHMARK(BM_CarStepOnGroundMesh)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
