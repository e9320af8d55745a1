// Feeds arbitrary bytes to the multibody definition reader as a definition file, then starts a run of
// the figure it built. Reading must end, build at most the bounded number of parts and joints, leave
// every part at a finite place and keep the figure's references balanced when the world goes away.
#include "SurfaceChecks.h"
#include "foundation/Log.h"
#include "multibody/MultiBody.h"
#include "sim/Simulation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
const std::wstring& ScratchPath()
{
    static const std::wstring path = L"/tmp/definition-fuzz-" + std::to_wstring(getpid()) + L".def";
    return path;
}

void WriteFile(const std::wstring& path, const uint8_t* data, size_t size)
{
    const std::string narrow(path.begin(), path.end());
    std::FILE* file = std::fopen(narrow.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFile(ScratchPath(), data, size);
    {
        Ptr<Simulation> world = new Simulation;
        world->endTime = 0.02;
        MultiBody* figure = world->AddMultiBody();
        if (!figure)
            std::abort();
        figure->SetDefinition(ScratchPath().c_str());
        if (figure->parts.count > MultiBody::MaxParts || figure->joints.count > MultiBody::MaxJoints)
            std::abort();
        world->stepCount = 5;
        figure->Reset(0.0);
        for (const PartEntry& part : figure->parts)
        {
            if (!part.body || !IsFinite(part.body->position) || !IsFinite(part.position))
                std::abort();
        }
        figure->GetBoundingBox();
        Array<JointRecord> list;
        figure->AddConstraints(list);
        if (list.count != figure->joints.count)
            std::abort();
    }
    KeepLogBounded();
    return 0;
}
