// Feeds arbitrary bytes to the car model reader as a file image. Every image reads (a cut one keeps
// what arrived) into a surface whose every index lies inside what it indexes, with at most eight parts
// that together hold every face, and that survives a full update.
#include "assets/Read3DC.h"

#include "foundation/Log.h"

#include <cstdint>
#include <cstdlib>

namespace
{
bool InRange(int32_t index, int32_t count)
{
    return count <= 1 ? index == 0 : index >= 0 && index < count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ptr<Surface> surface;
    if (!Read3DC(data, size, surface) || !surface || surface->refCount != 1)
        std::abort();
    const Surface& s = *surface;
    if (s.parts.count > Read3DCMaxObjects || s.texCoords.count != s.vertices.count ||
        s.texFaces.count != s.faces.count)
        std::abort();
    for (const SurfaceFace& face : s.faces)
    {
        if (!InRange(face.a, s.vertices.count) || !InRange(face.b, s.vertices.count) ||
            !InRange(face.c, s.vertices.count))
            std::abort();
    }
    for (const SurfaceTexFace& face : s.texFaces)
    {
        if (!InRange(face.a, s.texCoords.count) || !InRange(face.b, s.texCoords.count) ||
            !InRange(face.c, s.texCoords.count))
            std::abort();
    }
    int64_t partFaces = 0;
    for (const SurfacePart& part : s.parts)
    {
        if (part.firstVertex < 0 || part.vertexCount < 0 ||
            int64_t{part.firstVertex} + part.vertexCount > s.vertices.count || part.firstFace < 0 ||
            part.faceCount < 0 || int64_t{part.firstFace} + part.faceCount > s.faces.count)
            std::abort();
        partFaces += part.faceCount;
    }
    if (partFaces != s.faces.count)
        std::abort();
    surface->Update(Surface::UpdateAll);
    if (LogLineCount() > 10000)
        LogClear();
    return 0;
}
