// Feeds arbitrary text to the ASCII scene export reader. The first byte picks the form: even plain,
// odd boned; the rest is the file. A read either fails (only for counts the file cannot hold) with
// nothing left behind, or yields a surface whose every index lies inside what it indexes; a boned one
// has one skin record per vertex and bone slots inside its bones, and must survive skinning.
#include "assets/ASE.h"

#include "foundation/Log.h"

#include <cstdint>
#include <cstdlib>

namespace
{
bool InRange(int32_t index, int32_t count)
{
    return count <= 1 ? index == 0 : index >= 0 && index < count;
}

void Check(const Surface& s)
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
    for (const SurfacePart& part : s.parts)
    {
        if (part.firstVertex < 0 || part.vertexCount < 0 ||
            int64_t{part.firstVertex} + part.vertexCount > s.vertices.count || part.firstFace < 0 ||
            part.faceCount < 0 || int64_t{part.firstFace} + part.faceCount > s.faces.count ||
            part.shaderName[SurfacePart::ShaderNameLength - 1] != 0)
            std::abort();
    }
}

void CheckSkin(const SkinnedSurface& s)
{
    if (s.skin.count != s.vertices.count || s.boneMatrices.count != s.boneIds.count)
        std::abort();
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
    if (size == 0)
        return 0;
    const bool boned = (data[0] & 1) != 0;
    if (boned)
    {
        Ptr<SkinnedSurface> surface;
        if (ReadASE(data + 1, size - 1, surface))
        {
            if (!surface || surface->refCount != 1)
                std::abort();
            Check(*surface);
            CheckSkin(*surface);
            for (int32_t id : surface->boneIds)
                surface->SetBoneMatrix(id, RotationZ(0.5));
            surface->Skin();
            surface->Update(Surface::UpdateAll);
        }
        else if (surface)
        {
            std::abort();
        }
    }
    else
    {
        Ptr<Surface> surface;
        if (ReadASE(data + 1, size - 1, surface))
        {
            if (!surface || surface->refCount != 1)
                std::abort();
            Check(*surface);
            surface->Update(Surface::UpdateAll);
        }
        else if (surface)
        {
            std::abort();
        }
    }
    if (LogLineCount() > 10000)
        LogClear();
    return 0;
}
