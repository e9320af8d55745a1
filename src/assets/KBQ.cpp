/*
 * Converts between skinned surfaces and binary skeleton files. Reading runs through ReadSkinned:
 * the magic, the mesh sections by way of ReadMeshSections, then skin and bone identifiers; values
 * that are not finite are refused before FinishSkinnedSurface forces indices into range, and only
 * then is the result assigned. Writing takes a mesh image from WriteKBX, replaces its magic and
 * appends the two remaining sections. The public read and write functions turn exceptions into a
 * logged failure.
 */
#include "assets/KBQ.h"

#include "assets/ByteSource.h"
#include "assets/KBX.h"
#include "foundation/Log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "skeleton files are read and written as memory images");

namespace
{

/// Sections after the five of a mesh file: skin, bones.
constexpr int SkinSections = 2;

enum class ReadOutcome
{
    Read,
    NotKBQ, ///< another magic: refused without a message
    Failed, ///< cut short or impossible counts
};

/// Matrices for the slots a vertex can name: at most MaxBoneSlots of them, whatever the bone count.
int32_t MatrixCount(int32_t boneCount)
{
    return std::clamp(boneCount, 0, SkinnedSurface::MaxBoneSlots);
}

ReadOutcome ReadSkinned(ByteSource& in, const wchar_t* path, Ptr<SkinnedSurface>& result)
{
    char magic[KBQMagicLength];
    // Input shorter than the magic counts as cut short and is logged, unlike a complete but
    // different magic.
    if (!in.Read(magic, sizeof magic))
        return ReadOutcome::Failed;
    if (std::memcmp(magic, KBQMagic, KBQMagicLength) != 0)
        return ReadOutcome::NotKBQ;

    Ptr<SkinnedSurface> surface = new SkinnedSurface();
    // The last argument of each call is the number of section counts still to come: 2 after the
    // mesh, 1 after the skin, 0 after the bones. The matrices are sized from boneIds, so they have
    // to follow that section. The chain stops at the first failure, and the half-filled surface
    // never reaches result.
    if (!ReadMeshSections(in, *surface, SkinSections) || !in.ReadSection(surface->skin, SkinSections - 1) ||
        !in.ReadSection(surface->boneIds, SkinSections - 2) ||
        !surface->boneMatrices.Resize(MatrixCount(surface->boneIds.count)) ||
        !CheckSkinnedValues(*surface, L"ReadKBQ", path))
        return ReadOutcome::Failed;
    FinishSkinnedSurface(*surface);
    result = surface;
    return ReadOutcome::Read;
}

bool ReadFrom(ByteSource& in, const wchar_t* path, Ptr<SkinnedSurface>& result)
{
    switch (ReadSkinned(in, path, result))
    {
    case ReadOutcome::Read:
        return true;
    case ReadOutcome::NotKBQ:
        return false;
    case ReadOutcome::Failed:
        break;
    }
    LogFailure(L"ReadKBQ");
    return false;
}

template <typename T> void Put(std::vector<uint8_t>& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

template <typename T> void PutSection(std::vector<uint8_t>& bytes, const Array<T>& array)
{
    // Written even for an empty array, since ReadSection expects a count for each section.
    Put(bytes, array.count);
    if (array.count > 0)
    {
        const auto* raw = reinterpret_cast<const uint8_t*>(array.data);
        bytes.insert(bytes.end(), raw, raw + static_cast<size_t>(array.count) * sizeof(T));
    }
}

/// The mesh sections are those of a mesh file; only the magic differs.
bool Encode(const SkinnedSurface& surface, std::vector<uint8_t>& bytes)
{
    if (!WriteKBX(surface, bytes) || bytes.size() < KBQMagicLength)
        return false;
    // Overwrites the mesh magic in place. This relies on both magics having the same length: the
    // vertex count follows directly behind.
    std::memcpy(bytes.data(), KBQMagic, KBQMagicLength);
    PutSection(bytes, surface.skin);
    PutSection(bytes, surface.boneIds);
    return true;
}

int32_t ClampIdentifier(int32_t id, int32_t boneCount)
{
    // Without bones the upper limit would be -1, so this case is settled first. With 4 bones,
    // identifier 9 becomes 3 and -2 becomes 0.
    if (boneCount <= 0 || id < 0)
        return 0;
    return std::min(id, boneCount - 1);
}

} // namespace

bool ReadKBQ(const wchar_t* path, Ptr<SkinnedSurface>& result)
{
    result = nullptr;
    try
    {
        FileHandle file = OpenDataFile(path);
        if (!file)
            return false;
        ByteSource in(file.get());
        return ReadFrom(in, path, result);
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadKBQ");
        return false;
    }
}

bool ReadKBQ(const wchar_t* path, Ptr<Surface>& result)
{
    Ptr<SkinnedSurface> skinned;
    const bool read = ReadKBQ(path, skinned);
    // After a failed read skinned is empty, and so result becomes empty too.
    result = skinned.get();
    return read;
}

bool ReadKBQ(const void* data, size_t size, Ptr<SkinnedSurface>& result)
{
    result = nullptr;
    try
    {
        ByteSource in(data, size);
        return ReadFrom(in, nullptr, result);
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadKBQ");
        return false;
    }
}

void FinishSkinnedSurface(SkinnedSurface& surface)
{
    Guarded(L"FinishSkinnedSurface",
            [&]
            {
                ClampSurfaceIndices(surface);
                // Reading does not compare the skin count with the vertex count, so a short skin
                // list gets this far. The list is only ever lengthened; surplus records stay.
                if (surface.skin.count < surface.vertices.count)
                    surface.skin.Resize(surface.vertices.count);
                // Already satisfied after ReadSkinned, which sizes the matrices itself so that a
                // failed Resize fails the read.
                if (surface.boneMatrices.count < MatrixCount(surface.boneIds.count))
                    surface.boneMatrices.Resize(MatrixCount(surface.boneIds.count));
                const int32_t boneCount = surface.boneIds.count;
                for (int32_t& id : surface.boneIds)
                    id = ClampIdentifier(id, boneCount);
                // Slots are single bytes, hence the limit of 255. With 20 bones, slot 200 becomes
                // 19; with 300 bones the limit is 255 and no slot changes.
                const int32_t lastSlot = std::clamp(boneCount - 1, 0, 255);
                for (SkinVertex& bound : surface.skin)
                {
                    for (uint8_t& slot : bound.s)
                        slot = static_cast<uint8_t>(std::min<int32_t>(slot, lastSlot));
                }
            });
}

bool CheckSkinnedValues(const SkinnedSurface& surface, const wchar_t* reader, const wchar_t* file)
{
    if (!CheckSurfaceValues(surface, reader, file))
        return false;
    for (int32_t i = 0; i < surface.skin.count; ++i)
    {
        const SkinVertex& bound = surface.skin[i];
        // Clamping can mend integers only; a NaN or an infinity has no sensible nearest value, so
        // the whole surface is refused at the first one.
        if (!std::isfinite(bound.rest.x) || !std::isfinite(bound.rest.y) || !std::isfinite(bound.rest.z) ||
            !std::isfinite(bound.w0) || !std::isfinite(bound.w1) || !std::isfinite(bound.w2))
        {
            LogPrintf(L"%ls: <%ls> refused: skin record %d holds a number that is not finite", reader,
                      file ? file : L"file image", i);
            return false;
        }
    }
    return true;
}

bool WriteKBQ(const SkinnedSurface& surface, std::vector<uint8_t>& bytes)
{
    try
    {
        if (Encode(surface, bytes))
            return true;
    }
    catch (...)
    {
    }
    // Reached both when Encode returns false and when it throws; clearing keeps a partial image
    // from the caller.
    bytes.clear();
    LogFailure(L"WriteKBQ");
    return false;
}

bool WriteKBQ(const wchar_t* path, const SkinnedSurface& surface)
{
    try
    {
        std::vector<uint8_t> bytes;
        // The image is complete in memory before the disk is touched, so a surface that cannot be
        // encoded leaves an existing file alone.
        const bool written = Encode(surface, bytes) && WriteBytesToFile(path, bytes);
        if (!written)
            LogFailure(L"WriteKBQ");
        return written;
    }
    catch (...)
    {
        LogFailure(L"WriteKBQ");
        return false;
    }
}
