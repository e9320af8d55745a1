#include "assets/KBX.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

static_assert(std::endian::native == std::endian::little, "mesh files are read and written as memory images");
static_assert(sizeof(SurfaceTexCoord) == 16 && sizeof(SurfaceTexFace) == 12,
              "texture records are read and written whole");

namespace
{

constexpr size_t VertexRecordSize = 3 * sizeof(double);
constexpr size_t FaceRecordSize = 3 * sizeof(int32_t);
constexpr size_t TexCoordRecordSize = sizeof(SurfaceTexCoord);
constexpr size_t TexFaceRecordSize = sizeof(SurfaceTexFace);
constexpr size_t PartRecordSize = sizeof(SurfacePart);
constexpr int SectionCount = 5;
/// Records are read in blocks of this many bytes.
constexpr size_t BlockSize = 64 * 1024;

/// Bytes of a mesh file image, read front to back; knows how many are left.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    /// Reads exactly size bytes; false on a short read.
    virtual bool Read(void* destination, size_t size) = 0;
    virtual uint64_t Remaining() const = 0;
};

class MemorySource final : public ByteSource
{
public:
    MemorySource(const void* data, size_t size) : bytes(static_cast<const uint8_t*>(data)), left(size) {}

    bool Read(void* destination, size_t size) override
    {
        if (size > left)
            return false;
        if (size > 0)
            std::memcpy(destination, bytes, size);
        bytes += size;
        left -= size;
        return true;
    }
    uint64_t Remaining() const override { return left; }

private:
    const uint8_t* bytes;
    size_t left;
};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class FileSource final : public ByteSource
{
public:
    /// size: length of the file (bytes), taken when it was opened.
    FileSource(std::FILE* file_, uint64_t size) : file(file_), left(size) {}

    bool Read(void* destination, size_t size) override
    {
        if (size > left)
            return false;
        if (size > 0 && std::fread(destination, 1, size, file) != size)
        {
            left = 0;
            return false;
        }
        left -= size;
        return true;
    }
    uint64_t Remaining() const override { return left; }

private:
    std::FILE* file;
    uint64_t left;
};

/// A wide file name as the UTF-8 path to open, with '\' taken as a separator.
std::string NarrowPath(const wchar_t* path)
{
    std::wstring wide(path);
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    std::string narrow(4 * wide.size() + 1, '\0');
    if (!WideToMultiByte(narrow.data(), wide.c_str(), static_cast<int32_t>(narrow.size())))
        return {};
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

FileHandle OpenFile(const wchar_t* path, const char* mode)
{
    if (!path || !*path)
        return nullptr;
    // Data files are looked for as named, then beside the executable; written files go where named.
    const std::string narrow = mode[0] == 'r' ? ResolveDataPath(path) : NarrowPath(path);
    if (narrow.empty())
        return nullptr;
    return FileHandle(std::fopen(narrow.c_str(), mode));
}

/// Length of an open file (bytes), or -1 when it cannot be told (not a regular file).
int64_t FileLength(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return length;
}

enum class ReadOutcome
{
    Read,
    NotKBX, ///< wrong magic: refused without a message
    Failed, ///< cut short or impossible counts
};

/// Reads the count of section `section` (0 ... 4) and checks it against what is left: the records it
/// claims plus the counts of the sections after it. Nothing is allocated before this check.
bool ReadCount(ByteSource& in, int section, size_t recordSize, int32_t& count)
{
    if (!in.Read(&count, sizeof count) || count < 0)
        return false;
    const uint64_t laterCounts = sizeof(int32_t) * static_cast<uint64_t>(SectionCount - 1 - section);
    const uint64_t left = in.Remaining();
    return laterCounts <= left && static_cast<uint64_t>(count) <= (left - laterCounts) / recordSize;
}

/// Reads count records of recordSize bytes in blocks and hands each to store(index, bytes).
template <typename Store> bool ReadRecords(ByteSource& in, int32_t count, size_t recordSize, Store store)
{
    const size_t perBlock = BlockSize / recordSize;
    std::vector<uint8_t> block(std::min(perBlock, static_cast<size_t>(count)) * recordSize);
    for (int32_t done = 0; done < count;)
    {
        const int32_t now = static_cast<int32_t>(std::min(perBlock, static_cast<size_t>(count - done)));
        if (!in.Read(block.data(), now * recordSize))
            return false;
        for (int32_t i = 0; i < now; ++i)
            store(done + i, block.data() + i * recordSize);
        done += now;
    }
    return true;
}

/// Reads count whole records straight into the array's storage.
template <typename T> bool ReadWhole(ByteSource& in, Array<T>& array, int32_t count)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!array.Resize(count))
        return false;
    return count == 0 || in.Read(array.data, static_cast<size_t>(count) * sizeof(T));
}

ReadOutcome ReadSurface(ByteSource& in, Ptr<Surface>& result)
{
    char magic[KBXMagicLength];
    if (!in.Read(magic, sizeof magic))
        return ReadOutcome::Failed;
    if (std::memcmp(magic, KBXMagic, KBXMagicLength) != 0)
        return ReadOutcome::NotKBX;

    Ptr<Surface> surface = new Surface();
    int32_t count = 0;

    if (!ReadCount(in, 0, VertexRecordSize, count) || !surface->vertices.Resize(count))
        return ReadOutcome::Failed;
    const int32_t fileVertexCount = count;
    if (!ReadRecords(in, count, VertexRecordSize,
                     [&](int32_t i, const uint8_t* record)
                     {
                         std::memcpy(&surface->vertices[i].position.x, record, sizeof(double));
                         std::memcpy(&surface->vertices[i].position.y, record + 8, sizeof(double));
                         std::memcpy(&surface->vertices[i].position.z, record + 16, sizeof(double));
                     }))
        return ReadOutcome::Failed;

    if (!ReadCount(in, 1, FaceRecordSize, count) || !surface->faces.Resize(count))
        return ReadOutcome::Failed;
    const int32_t fileFaceCount = count;
    if (!ReadRecords(in, count, FaceRecordSize,
                     [&](int32_t i, const uint8_t* record)
                     {
                         std::memcpy(&surface->faces[i].a, record, sizeof(int32_t));
                         std::memcpy(&surface->faces[i].b, record + 4, sizeof(int32_t));
                         std::memcpy(&surface->faces[i].c, record + 8, sizeof(int32_t));
                     }))
        return ReadOutcome::Failed;

    if (!ReadCount(in, 2, TexCoordRecordSize, count) || !ReadWhole(in, surface->texCoords, count))
        return ReadOutcome::Failed;
    if (!ReadCount(in, 3, TexFaceRecordSize, count) || !ReadWhole(in, surface->texFaces, count))
        return ReadOutcome::Failed;
    if (!ReadCount(in, 4, PartRecordSize, count) || !ReadWhole(in, surface->parts, count))
        return ReadOutcome::Failed;

    // The renderer reads the name up to its zero: a damaged record must still end inside its field.
    for (SurfacePart& part : surface->parts)
        part.shaderName[SurfacePart::ShaderNameLength - 1] = 0;

    if (surface->parts.count == 0)
    {
        const double white[4] = {1.0, 1.0, 1.0, 1.0};
        if (!surface->parts.Append(
                SurfacePart(0, 0, fileVertexCount, fileFaceCount, L"default", 1, 0, white, white)))
            return ReadOutcome::Failed;
    }
    ClampSurfaceIndices(*surface);
    result = surface;
    return ReadOutcome::Read;
}

bool ReadFrom(ByteSource& in, Ptr<Surface>& result)
{
    switch (ReadSurface(in, result))
    {
    case ReadOutcome::Read:
        return true;
    case ReadOutcome::NotKBX:
        return false;
    case ReadOutcome::Failed:
        break;
    }
    LogFailure(L"ReadKBX");
    return false;
}

template <typename T> void Put(std::vector<uint8_t>& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void PutBytes(std::vector<uint8_t>& bytes, const void* data, size_t size)
{
    if (size == 0)
        return;
    const auto* raw = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), raw, raw + size);
}

void Encode(const Surface& surface, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    bytes.reserve(KBXMagicLength + SectionCount * sizeof(int32_t) +
                  surface.vertices.count * VertexRecordSize + surface.faces.count * FaceRecordSize +
                  surface.texCoords.count * TexCoordRecordSize + surface.texFaces.count * TexFaceRecordSize +
                  surface.parts.count * PartRecordSize);
    PutBytes(bytes, KBXMagic, KBXMagicLength);
    Put(bytes, surface.vertices.count);
    for (const SurfaceVertex& vertex : surface.vertices)
    {
        Put(bytes, vertex.position.x);
        Put(bytes, vertex.position.y);
        Put(bytes, vertex.position.z);
    }
    Put(bytes, surface.faces.count);
    for (const SurfaceFace& face : surface.faces)
    {
        Put(bytes, face.a);
        Put(bytes, face.b);
        Put(bytes, face.c);
    }
    Put(bytes, surface.texCoords.count);
    PutBytes(bytes, surface.texCoords.data, surface.texCoords.count * TexCoordRecordSize);
    Put(bytes, surface.texFaces.count);
    PutBytes(bytes, surface.texFaces.data, surface.texFaces.count * TexFaceRecordSize);
    Put(bytes, surface.parts.count);
    PutBytes(bytes, surface.parts.data, surface.parts.count * PartRecordSize);
}

int32_t ClampIndex(int32_t index, int32_t count)
{
    if (count <= 1 || index < 0)
        return 0;
    return index >= count ? count - 1 : index;
}

int32_t ClampRange(int32_t value, int32_t low, int32_t high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

bool ReadKBX(const wchar_t* path, Ptr<Surface>& result)
{
    result = nullptr;
    try
    {
        FileHandle file = OpenFile(path, "rb");
        if (!file)
            return false;
        const int64_t length = FileLength(file.get());
        if (length < 0)
        {
            LogFailure(L"ReadKBX");
            return false;
        }
        FileSource in(file.get(), static_cast<uint64_t>(length));
        return ReadFrom(in, result);
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadKBX");
        return false;
    }
}

bool ReadKBX(const void* data, size_t size, Ptr<Surface>& result)
{
    result = nullptr;
    try
    {
        if (!data && size > 0)
        {
            LogFailure(L"ReadKBX");
            return false;
        }
        MemorySource in(data, size);
        return ReadFrom(in, result);
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadKBX");
        return false;
    }
}

void ClampSurfaceIndices(Surface& surface)
{
    const int32_t vertexCount = surface.vertices.count;
    const int32_t texCoordCount = surface.texCoords.count;
    const int32_t faceCount = surface.faces.count;
    for (SurfaceFace& face : surface.faces)
    {
        face.a = ClampIndex(face.a, vertexCount);
        face.b = ClampIndex(face.b, vertexCount);
        face.c = ClampIndex(face.c, vertexCount);
    }
    for (SurfaceTexFace& texFace : surface.texFaces)
    {
        texFace.a = ClampIndex(texFace.a, texCoordCount);
        texFace.b = ClampIndex(texFace.b, texCoordCount);
        texFace.c = ClampIndex(texFace.c, texCoordCount);
    }
    for (SurfacePart& part : surface.parts)
    {
        part.firstVertex = ClampRange(part.firstVertex, 0, vertexCount);
        part.firstFace = ClampRange(part.firstFace, 0, faceCount);
        part.vertexCount = ClampRange(part.vertexCount, 0, vertexCount - part.firstVertex);
        part.faceCount = ClampRange(part.faceCount, 0, faceCount - part.firstFace);
    }
}

bool WriteKBX(const Surface& surface, std::vector<uint8_t>& bytes)
{
    try
    {
        Encode(surface, bytes);
        return true;
    }
    catch (...)
    {
        bytes.clear();
        LogFailure(L"WriteKBX");
        return false;
    }
}

bool WriteKBX(const wchar_t* path, const Surface& surface)
{
    try
    {
        std::vector<uint8_t> bytes;
        Encode(surface, bytes);
        FileHandle file = OpenFile(path, "wb");
        bool written =
            file && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size());
        if (file)
            written = std::fclose(file.release()) == 0 && written;
        if (!written)
            LogFailure(L"WriteKBX");
        return written;
    }
    catch (...)
    {
        LogFailure(L"WriteKBX");
        return false;
    }
}
