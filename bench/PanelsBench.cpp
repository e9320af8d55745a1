#include "app/Interface.h"
#include "app/Panels.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "sim/Simulation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The panels' own work per frame, without GL: what the window adds to each paint before the renderer
// draws the triangles (BM_CrashSceneFrame measures the whole frame with them).

namespace
{

/// Builds one frame of the layer at 1280 x 720 over crash 9.18 at its end: status line, scene and display
/// panels, the help too with argument 1, impact markers one per event. Counter: the interface library's
/// allocations per frame.
void BM_PanelFrame(benchmark::State& state)
{
    // The first frame reads and writes the window's settings: in a folder of this run.
    char pattern[] = "/tmp/impactbench-bench-XXXXXX";
    const std::string configuration = mkdtemp(pattern) ? pattern : "";
    setenv("XDG_CONFIG_HOME", configuration.c_str(), 1);
    Simulation world;
    BuiltScene built;
    const SceneEntry* entry = FindScene("9.18");
    if (!entry || !BuildScene(*entry, world, nullptr, ModuleDirectory(), built))
    {
        state.SkipWithError("crash 9.18 cannot be built (data files?)");
        return;
    }
    world.Rewind(0.0);
    while (world.stepIndex + 1 < world.stepCount)
        world.Step();
    Interface& layer = Interface::Instance();
    Panels& panels = Panels::Instance();
    panels.SetDisplay(MarkerMode::OnePerEvent, true, true);
    SceneStatus status;
    std::snprintf(status.label, sizeof(status.label), "karambo - test 9.18");
    status.hasWorld = true;
    status.time = world.time;
    status.followed = world.bodies[built.followIndex].get();
    const auto frame = [&]
    {
        panels.ApplyDisplay(world);
        layer.BeginFrame(1280, 720);
        panels.Build(nullptr, status);
        layer.EndFrame(nullptr);
    };
    frame();
    if (panels.HelpShown() != (state.range(0) != 0))
        panels.HandleKey(Key::H);
    for (int i = 0; i < 10; ++i)
        frame();
    const int64_t before = Interface::LibraryAllocations();
    for (auto _ : state)
        frame();
    state.counters["interfaceAllocationsPerFrame"] =
        static_cast<double>(Interface::LibraryAllocations() - before) /
        static_cast<double>(state.iterations());
    int triangles = 0;
    const OverlayFrame& overlay = layer.LastOverlay();
    for (int32_t i = 0; i < overlay.listCount; ++i)
        triangles += overlay.lists[i].indexCount / 3;
    state.counters["triangles"] = triangles;
    std::error_code ignored;
    std::filesystem::remove_all(configuration, ignored);
}
BENCHMARK(BM_PanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
