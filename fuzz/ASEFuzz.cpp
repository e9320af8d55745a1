// Feeds arbitrary text to the ASCII scene export reader. The first byte picks the form: even plain,
// odd boned; the rest is the file. A read either fails (for counts the file cannot hold, numbers that
// are not finite, faces without vertices) with nothing left behind, or yields a surface whose every
// index lies inside what it indexes; a boned one has one skin record per vertex and bone slots inside
// its bones, and must survive skinning.
#include "SurfaceChecks.h"
#include "assets/ASE.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{
void CheckSkin(const SkinnedSurface& s)
{
    if (s.skin.count != s.vertices.count ||
        s.boneMatrices.count != std::min(s.boneIds.count, SkinnedSurface::MaxBoneSlots))
        std::abort();
    CheckSkinSlots(s);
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
            CheckSurfaceIndices(*surface);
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
            CheckSurfaceIndices(*surface);
            surface->Update(Surface::UpdateAll);
        }
        else if (surface)
        {
            std::abort();
        }
    }
    KeepLogBounded();
    return 0;
}
