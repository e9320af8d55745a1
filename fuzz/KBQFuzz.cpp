// Feeds arbitrary bytes to the skeleton file reader as a file image. A read either fails with nothing
// left behind or yields a skinned surface whose every index and bone slot lies inside what it indexes;
// that surface must survive skinning and a full update and come back unchanged through the writer and
// the reader.
#include "SurfaceChecks.h"
#include "assets/KBQ.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
void Check(const SkinnedSurface& s)
{
    CheckSurfaceIndices(s);
    if (s.parts.count < 1)
        std::abort();
    if (s.skin.count < s.vertices.count ||
        s.boneMatrices.count < std::min(s.boneIds.count, SkinnedSurface::MaxBoneSlots))
        std::abort();
    for (int32_t id : s.boneIds)
    {
        if (!InRange(id, s.boneIds.count))
            std::abort();
    }
    CheckSkinSlots(s);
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
        // Finite weights and rests can still blend to positions beyond double range, which the reader
        // refuses: only a skinned surface of finite numbers must come back through the writer.
        const int32_t lines = LogLineCount();
        const bool finite = CheckSkinnedValues(*surface, L"KBQFuzz", nullptr);
        if (!finite && LogLineCount() == lines)
            std::abort(); // refused without a word
        if (!finite)
        {
            KeepLogBounded();
            return 0;
        }

        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        Ptr<SkinnedSurface> again;
        if (!WriteKBQ(*surface, first) || !ReadKBQ(first.data(), first.size(), again) ||
            !WriteKBQ(*again, second) || first != second)
            std::abort();
    }
    KeepLogBounded();
    return 0;
}
