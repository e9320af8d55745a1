// Feeds arbitrary bytes to the car model reader as a file image. Every image reads (a cut one keeps
// what arrived) into a surface whose every index lies inside what it indexes, with at most eight parts
// that together hold every face, and that survives a full update; or it is refused, with a log line
// and nothing left behind, for numbers that are not finite or faces without vertices.
#include "SurfaceChecks.h"
#include "assets/Read3DC.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ptr<Surface> surface;
    const int32_t lines = LogLineCount();
    if (!Read3DC(data, size, surface))
    {
        if (surface || LogLineCount() == lines)
            std::abort();
        KeepLogBounded();
        return 0;
    }
    if (!surface || surface->refCount != 1)
        std::abort();
    const Surface& s = *surface;
    if (s.parts.count > Read3DCMaxObjects || s.texCoords.count != s.vertices.count ||
        s.texFaces.count != s.faces.count)
        std::abort();
    CheckSurfaceIndices(s, false);
    int64_t partFaces = 0;
    for (const SurfacePart& part : s.parts)
        partFaces += part.faceCount;
    if (partFaces != s.faces.count)
        std::abort();
    surface->Update(Surface::UpdateAll);
    KeepLogBounded();
    return 0;
}
