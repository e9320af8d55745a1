#include "app/LiveReconstruction.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "sim/Simulation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

// The window's live reconstruction: a crash computed to its end, then the first moving vehicle's
// speed changed by turns to 10 km/h more and back, each change recomputed on the runner thread to the
// end. Second argument 1: the selective recomputation the window uses (incremental mode); 0: the
// whole run again (the same change outside incremental mode rewinds to 0). Wall time per change.

namespace
{

void BM_CrashSpeedChange(benchmark::State& state)
{
    const int32_t subScene = static_cast<int32_t>(state.range(0));
    const std::string id = "9." + std::to_string(subScene + 1);
    const Ptr<Simulation> world = new Simulation;
    world->threadCount = WorkerPool::ProcessorCount();
    BuiltScene built;
    BuildScene(*FindScene(id), *world, nullptr, ModuleDirectory(), built);
    world->incremental = state.range(1) != 0;
    world->Rewind(0.0);
    while (world->time < world->endTime)
        world->Step();
    LiveReconstruction reconstruction;
    reconstruction.Attach(world.get(), built, false, id);
    const double speed = reconstruction.Vehicles().empty() ? 0.0 : reconstruction.Vehicles()[0].speedKmh;
    bool faster = true;
    for (auto _ : state)
    {
        reconstruction.SetVehicleSpeed(0, faster ? speed + 10.0 : speed);
        faster = !faster;
        while (reconstruction.Recomputing())
            std::this_thread::yield();
        reconstruction.Poll();
    }
    state.SetLabel(FindScene(id)->description);
}
BENCHMARK(BM_CrashSpeedChange)
    ->ArgsProduct({{2, 9, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
