// Feeds arbitrary bytes to the scenario reader as a scenario file. Reading must end with a scenario or
// one line of error; a scenario it accepts must pass the engine's checks, and writing it out and reading
// that back must give the same document. Field paths are tried on the document too.
#include "app/ScenarioFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

/// A data folder whose mesh and definition files exist (empty: the reader only looks them up).
const std::string& DataRoot()
{
    static const std::string root = []
    {
        const std::string path = "/tmp/scenario-fuzz-" + std::to_string(getpid()) + "/";
        const char* files[] = {
            "data/mesh/car001.kbx",  "data/mesh/car005.kbx",         "data/mesh/car008.kbx",
            "data/mesh/car009.kbx",  "data/mesh/car010.kbx",         "data/mesh/car012.kbx",
            "data/mesh/ramp001.kbx", "data/mesh/world3.kbx",         "data/mesh/world4.kbx",
            "data/mesh/world5.kbx",  "data/mesh/world6.kbx",         "data/mesh/world7.kbx",
            "data/mesh/world8.kbx",  "data/multibody/pedestrian.def"};
        for (const char* file : files)
        {
            const std::filesystem::path full = path + file;
            std::filesystem::create_directories(full.parent_path());
            std::FILE* out = std::fopen(full.c_str(), "wb");
            if (!out)
                std::abort();
            std::fclose(out);
        }
        std::atexit([] { std::filesystem::remove_all("/tmp/scenario-fuzz-" + std::to_string(getpid())); });
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MaxScenarioFileBytes)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json document;
    std::string error;
    if (!ParseScenarioText(text, document, error))
    {
        if (error.empty() || error.find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    // Paths of each kind change a field where the document has one there.
    nlohmann::ordered_json changed = document;
    for (const char* path : {"vehicles[0].speed", "vehicles.car.mass", "world.friction", "camera.eye.z",
                             "vehicles[1].axles[0].track", "bodies.cube.position.x"})
        SetScenarioNumber(changed, path, 1.5, error);

    Scenario scenario;
    for (const nlohmann::ordered_json* input : {&document, &changed})
    {
        error.clear();
        if (!ScenarioFromJson(*input, "", DataRoot(), scenario, error))
        {
            if (error.empty() || error.find('\n') != std::string::npos)
                std::abort();
            continue;
        }
        if (!CheckScenario(scenario, error))
            std::abort();
        Scenario again;
        const nlohmann::ordered_json written = ScenarioToJson(scenario);
        nlohmann::ordered_json reparsed;
        if (!ParseScenarioText(ScenarioText(scenario), reparsed, error) ||
            !ScenarioFromJson(reparsed, "", DataRoot(), again, error) || ScenarioToJson(again) != written)
            std::abort();
    }
    return 0;
}
