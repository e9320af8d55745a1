// Feeds arbitrary bytes to the mesh file reader as a file image. A read either fails with nothing left
// behind or yields a surface whose every index lies inside what it indexes; that surface must survive a
// full update and come back unchanged through the writer and the reader.
#include "SurfaceChecks.h"
#include "assets/KBX.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ptr<Surface> surface;
    if (!ReadKBX(data, size, surface))
    {
        if (surface)
            std::abort(); // a failed read leaves the reference empty
    }
    else
    {
        if (!surface || surface->refCount != 1 || surface->parts.count < 1)
            std::abort();
        CheckSurfaceIndices(*surface);
        surface->Update(Surface::UpdateAll);

        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        Ptr<Surface> again;
        if (!WriteKBX(*surface, first) || !ReadKBX(first.data(), first.size(), again) ||
            !WriteKBX(*again, second) || first != second)
            std::abort();
    }
    KeepLogBounded();
    return 0;
}
