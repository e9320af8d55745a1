#include "assets/KBQ.h"

#include "assets/ByteSource.h"
#include "assets/KBX.h"
#include "foundation/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "skeleton files are read and written as memory images");

namespace
{

constexpr size_t VertexRecordSize = 3 * sizeof(double);
constexpr size_t FaceRecordSize = 3 * sizeof(int32_t);
/// vertices, faces, texture vertices, texture faces, parts, skin, bones
constexpr int SectionCount = 7;
/// Records of the vertex and face sections are read in blocks of this many bytes.
constexpr size_t BlockSize = 64 * 1024;

/// Reads the count of section `section` (0 ... 6) and checks it against what is left: the records it
/// claims plus the counts of the sections after it. Nothing is allocated before this check.
bool ReadCount(ByteSource& in, int section, size_t recordSize, int32_t& count)
{
    const uint64_t laterCounts = sizeof(int32_t) * static_cast<uint64_t>(SectionCount - 1 - section);
    return in.ReadValue(count) && in.Holds(count, recordSize, laterCounts);
}

/// Reads count records of recordSize bytes in blocks and hands each to store(index, bytes).
template <typename Store> bool ReadRecords(ByteSource& in, int32_t count, size_t recordSize, Store store)
{
    const size_t perBlock = BlockSize / recordSize;
    std::vector<uint8_t> block(std::min(perBlock, static_cast<size_t>(count)) * recordSize);
    for (int32_t done = 0; done < count;)
    {
        const auto now = static_cast<int32_t>(std::min(perBlock, static_cast<size_t>(count - done)));
        if (!in.Read(block.data(), now * recordSize))
            return false;
        for (int32_t i = 0; i < now; ++i)
            store(done + i, block.data() + i * recordSize);
        done += now;
    }
    return true;
}

/// Reads a counted section of whole records straight into the array's storage.
template <typename T> bool ReadSection(ByteSource& in, int section, Array<T>& array)
{
    static_assert(std::is_trivially_copyable_v<T>);
    int32_t count = 0;
    if (!ReadCount(in, section, sizeof(T), count) || !array.Resize(count))
        return false;
    return count == 0 || in.Read(array.data, static_cast<size_t>(count) * sizeof(T));
}

bool ReadVertices(ByteSource& in, Surface& surface)
{
    int32_t count = 0;
    if (!ReadCount(in, 0, VertexRecordSize, count) || !surface.vertices.Resize(count))
        return false;
    return ReadRecords(in, count, VertexRecordSize,
                       [&](int32_t i, const uint8_t* record)
                       {
                           Vector3& p = surface.vertices[i].position;
                           std::memcpy(&p.x, record, sizeof(double));
                           std::memcpy(&p.y, record + 8, sizeof(double));
                           std::memcpy(&p.z, record + 16, sizeof(double));
                       });
}

bool ReadFaces(ByteSource& in, Surface& surface)
{
    int32_t count = 0;
    if (!ReadCount(in, 1, FaceRecordSize, count) || !surface.faces.Resize(count))
        return false;
    return ReadRecords(in, count, FaceRecordSize,
                       [&](int32_t i, const uint8_t* record)
                       {
                           SurfaceFace& face = surface.faces[i];
                           std::memcpy(&face.a, record, sizeof(int32_t));
                           std::memcpy(&face.b, record + 4, sizeof(int32_t));
                           std::memcpy(&face.c, record + 8, sizeof(int32_t));
                       });
}

enum class ReadOutcome
{
    Read,
    NotKBQ, ///< another magic: refused without a message
    Failed, ///< cut short or impossible counts
};

ReadOutcome ReadSkinned(ByteSource& in, Ptr<SkinnedSurface>& result)
{
    char magic[KBQMagicLength];
    if (!in.Read(magic, sizeof magic))
        return ReadOutcome::Failed;
    if (std::memcmp(magic, KBQMagic, KBQMagicLength) != 0)
        return ReadOutcome::NotKBQ;

    Ptr<SkinnedSurface> surface = new SkinnedSurface();
    if (!ReadVertices(in, *surface) || !ReadFaces(in, *surface) || !ReadSection(in, 2, surface->texCoords) ||
        !ReadSection(in, 3, surface->texFaces) || !ReadSection(in, 4, surface->parts) ||
        !ReadSection(in, 5, surface->skin) || !ReadSection(in, 6, surface->boneIds) ||
        !surface->boneMatrices.Resize(surface->boneIds.count))
        return ReadOutcome::Failed;

    // The renderer reads the name up to its zero: a damaged record must still end inside its field.
    for (SurfacePart& part : surface->parts)
        part.shaderName[SurfacePart::ShaderNameLength - 1] = 0;
    if (surface->parts.count == 0)
    {
        const double white[4] = {1.0, 1.0, 1.0, 1.0};
        if (!surface->parts.Append(SurfacePart(0, 0, surface->vertices.count, surface->faces.count,
                                               L"default", 1, 0, white, white)))
            return ReadOutcome::Failed;
    }
    FinishSkinnedSurface(*surface);
    result = surface;
    return ReadOutcome::Read;
}

bool ReadFrom(ByteSource& in, Ptr<SkinnedSurface>& result)
{
    switch (ReadSkinned(in, result))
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
    std::memcpy(bytes.data(), KBQMagic, KBQMagicLength);
    PutSection(bytes, surface.skin);
    PutSection(bytes, surface.boneIds);
    return true;
}

int32_t ClampIdentifier(int32_t id, int32_t boneCount)
{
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
        return ReadFrom(in, result);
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
    result = skinned.get();
    return read;
}

bool ReadKBQ(const void* data, size_t size, Ptr<SkinnedSurface>& result)
{
    result = nullptr;
    try
    {
        ByteSource in(data, size);
        return ReadFrom(in, result);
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
                if (surface.skin.count < surface.vertices.count)
                    surface.skin.Resize(surface.vertices.count);
                if (surface.boneMatrices.count < surface.boneIds.count)
                    surface.boneMatrices.Resize(surface.boneIds.count);
                const int32_t boneCount = surface.boneIds.count;
                for (int32_t& id : surface.boneIds)
                    id = ClampIdentifier(id, boneCount);
                const int32_t lastSlot = std::clamp(boneCount - 1, 0, 255);
                for (SkinVertex& bound : surface.skin)
                {
                    for (uint8_t& slot : bound.s)
                        slot = static_cast<uint8_t>(std::min<int32_t>(slot, lastSlot));
                }
            });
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
    bytes.clear();
    LogFailure(L"WriteKBQ");
    return false;
}

bool WriteKBQ(const wchar_t* path, const SkinnedSurface& surface)
{
    try
    {
        std::vector<uint8_t> bytes;
        bool written = Encode(surface, bytes) && path && *path;
        if (written)
        {
            std::wstring wide(path);
            std::replace(wide.begin(), wide.end(), L'\\', L'/');
            std::string narrow(4 * wide.size() + 1, '\0');
            written = WideToMultiByte(narrow.data(), wide.c_str(), static_cast<int32_t>(narrow.size()));
            FileHandle file(written ? std::fopen(narrow.c_str(), "wb") : nullptr);
            written = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
            if (file)
                written = std::fclose(file.release()) == 0 && written;
        }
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
