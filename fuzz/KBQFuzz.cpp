// Feeds arbitrary bytes to the skeleton file reader as a file image. A read either fails with nothing
// left behind or yields a skinned surface whose every index and bone slot lies inside what it indexes;
// that surface must survive skinning and a full update and come back unchanged through the writer and
// the reader.
#include "assets/KBQ.h"

#include "foundation/Log.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
bool InRange(int32_t index, int32_t count)
{
    return count <= 1 ? index == 0 : index >= 0 && index < count;
}

void Check(const SkinnedSurface& s)
{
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
    if (s.parts.count < 1)
        std::abort();
    for (const SurfacePart& part : s.parts)
    {
        if (part.firstVertex < 0 || part.vertexCount < 0 ||
            int64_t{part.firstVertex} + part.vertexCount > s.vertices.count || part.firstFace < 0 ||
            part.faceCount < 0 || int64_t{part.firstFace} + part.faceCount > s.faces.count ||
            part.shaderName[SurfacePart::ShaderNameLength - 1] != 0)
            std::abort();
    }
    if (s.skin.count < s.vertices.count || s.boneMatrices.count < s.boneIds.count)
        std::abort();
    for (int32_t id : s.boneIds)
    {
        if (!InRange(id, s.boneIds.count))
            std::abort();
    }
    for (const SkinVertex& bound : s.skin)
    {
        for (uint8_t slot : bound.s)
        {
            if (!InRange(slot, s.boneIds.count))
                std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ptr<SkinnedSurface> surface;
    if (!ReadKBQ(data, size, surface))
    {
        if (surface)
            std::abort(); // a failed read leaves the reference empty
    }
    else
    {
        if (!surface || surface->refCount != 1)
            std::abort();
        Check(*surface);
        if (surface->boneIds.count > 0)
            surface->SetBoneMatrix(surface->boneIds[0], Translation({1.0, 2.0, 3.0}));
        surface->Skin();
        surface->Update(Surface::UpdateAll);

        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        Ptr<SkinnedSurface> again;
        if (!WriteKBQ(*surface, first) || !ReadKBQ(first.data(), first.size(), again) ||
            !WriteKBQ(*again, second) || first != second)
            std::abort();
    }
    // Messages pile up in memory until the log is written; drop them so long runs stay bounded.
    if (LogLineCount() > 10000)
        LogClear();
    return 0;
}
