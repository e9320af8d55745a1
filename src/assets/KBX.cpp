/*
 * Reads, checks, clamps and writes mesh files, which are a magic followed by five counted
 * sections. ReadMeshSections fills a surface, testing each count against the bytes left before
 * sizing storage for it; the skeleton reader uses it too and announces its own extra sections.
 * CheckSurfaceValues then refuses what clamping cannot mend, and ClampSurfaceIndices forces the
 * remaining references into range. That order matters, because faces without vertices would
 * otherwise be clamped to a vertex 0 that does not exist. Writing goes through Encode, which
 * builds the whole image in memory first.
 */
#include "assets/KBX.h"

#include "assets/ByteSource.h"
#include "foundation/Log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

static_assert(std::endian::native == std::endian::little, "mesh files are read and written as memory images");
// ReadSection and PutBytes copy these arrays as they lie in memory, so padding or a new field
// would change the file layout unnoticed.
static_assert(sizeof(SurfaceTexCoord) == 16 && sizeof(SurfaceTexFace) == 12,
              "texture records are read and written whole");

namespace
{

// The file holds just the three position doubles, 24 bytes, not a whole SurfaceVertex. That is why
// vertices pass through ReadRecords and not ReadSection.
constexpr size_t VertexRecordSize = 3 * sizeof(double);
constexpr size_t FaceRecordSize = 3 * sizeof(int32_t);
constexpr size_t TexCoordRecordSize = sizeof(SurfaceTexCoord);
constexpr size_t TexFaceRecordSize = sizeof(SurfaceTexFace);
// Parts are stored as memory images, so a change to SurfacePart changes the file format and makes
// existing files unreadable.
constexpr size_t PartRecordSize = sizeof(SurfacePart);
constexpr int SectionCount = 5;
/// Records are read in blocks of this many bytes.
constexpr size_t BlockSize = 64 * 1024;

enum class ReadOutcome
{
    Read,
    NotKBX, ///< wrong magic: refused without a message
    Failed, ///< cut short or impossible counts
};

/// Reads count records of recordSize bytes in blocks and hands each to store(index, bytes).
template <typename Store> bool ReadRecords(ByteSource& in, int32_t count, size_t recordSize, Store store)
{
    // For 24-byte vertices this gives 65536 / 24 = 2730 records a block, so 5000 vertices arrive
    // as blocks of 2730 and 2270. A record never straddles two blocks.
    const size_t perBlock = BlockSize / recordSize;
    // Small sections get a buffer of just their own size. The count must not be negative, as the
    // cast would turn it into a huge number; ReadCount has refused such counts before.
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

ReadOutcome ReadSurface(ByteSource& in, const wchar_t* path, Ptr<Surface>& result)
{
    char magic[KBXMagicLength];
    if (!in.Read(magic, sizeof magic))
        return ReadOutcome::Failed;
    if (std::memcmp(magic, KBXMagic, KBXMagicLength) != 0)
        return ReadOutcome::NotKBX;
    Ptr<Surface> surface = new Surface();
    // The surface stays local until both steps succeed, so a failure frees it and leaves result
    // empty. The 0 says that no section follows the parts.
    if (!ReadMeshSections(in, *surface, 0) || !CheckSurfaceValues(*surface, L"ReadKBX", path))
        return ReadOutcome::Failed;
    ClampSurfaceIndices(*surface);
    result = surface;
    return ReadOutcome::Read;
}

bool ReadFrom(ByteSource& in, const wchar_t* path, Ptr<Surface>& result)
{
    switch (ReadSurface(in, path, result))
    {
    case ReadOutcome::Read:
        return true;
    case ReadOutcome::NotKBX:
        return false;
    case ReadOutcome::Failed:
        break;
    }
    // Only the Failed outcome arrives here. If CheckSurfaceValues refused the surface, its more
    // precise message is already in the log.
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
    // The sum is the exact size of the image, so the appends below need no further allocation. A
    // surface of 8 vertices and 12 faces with nothing else needs the magic, 20 bytes of counts,
    // 192 for vertices and 144 for faces.
    bytes.reserve(KBXMagicLength + SectionCount * sizeof(int32_t) +
                  surface.vertices.count * VertexRecordSize + surface.faces.count * FaceRecordSize +
                  surface.texCoords.count * TexCoordRecordSize + surface.texFaces.count * TexFaceRecordSize +
                  surface.parts.count * PartRecordSize);
    PutBytes(bytes, KBXMagic, KBXMagicLength);
    Put(bytes, surface.vertices.count);
    // Written field by field in the order in which ReadMeshSections picks the record apart; the
    // two must change together.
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
    // An empty list also yields 0, although entry 0 does not exist then. With 8 entries, index 8
    // becomes 7 and -1 becomes 0.
    if (count <= 1 || index < 0)
        return 0;
    return index >= count ? count - 1 : index;
}

bool PartIsFinite(const SurfacePart& part)
{
    for (int k = 0; k < 4; ++k)
    {
        if (!std::isfinite(part.wireColour[k]) || !std::isfinite(part.solidColour[k]))
            return false;
    }
    return std::isfinite(part.friction);
}

/// Index of the first entry for which finite is false, or -1.
template <typename T, typename Finite> int32_t FirstNotFinite(const Array<T>& entries, Finite finite)
{
    for (int32_t i = 0; i < entries.count; ++i)
    {
        if (!finite(entries[i]))
            return i;
    }
    return -1;
}

int32_t ClampRange(int32_t value, int32_t low, int32_t high)
{
    // The lower bound is applied last and wins if high is below low.
    return std::max(low, std::min(value, high));
}

} // namespace

bool ReadKBX(const wchar_t* path, Ptr<Surface>& result)
{
    // Emptied before anything can fail, so a file that cannot be opened also leaves no old surface
    // behind.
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
        LogFailure(L"ReadKBX");
        return false;
    }
}

bool ReadKBX(const void* data, size_t size, Ptr<Surface>& result)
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
        LogFailure(L"ReadKBX");
        return false;
    }
}

bool ReadMeshSections(ByteSource& in, Surface& surface, int laterSections)
{
    // Number of section counts that follow the vertex count: 4 for a plain mesh, 6 when two
    // skeleton sections come after it. Each later section passes one less, so 4 bytes stay
    // reserved for every count still to come, and a vertex count that would eat into them is
    // refused.
    const int later = laterSections + SectionCount - 1;
    int32_t count = 0;
    // The order is fixed: the count is checked, then storage is sized, then the records are stored
    // through surface.vertices[i], which needs that storage.
    if (!in.ReadCount(count, VertexRecordSize, later) || !surface.vertices.Resize(count) ||
        !ReadRecords(in, count, VertexRecordSize,
                     [&](int32_t i, const uint8_t* record)
                     {
                         Vector3& p = surface.vertices[i].position;
                         // Copied with memcpy because the record is raw bytes, which may not be
                         // read through a pointer to double.
                         std::memcpy(&p.x, record, sizeof(double));
                         std::memcpy(&p.y, record + 8, sizeof(double));
                         std::memcpy(&p.z, record + 16, sizeof(double));
                     }))
        return false;
    if (!in.ReadCount(count, FaceRecordSize, later - 1) || !surface.faces.Resize(count) ||
        !ReadRecords(in, count, FaceRecordSize,
                     [&](int32_t i, const uint8_t* record)
                     {
                         SurfaceFace& face = surface.faces[i];
                         std::memcpy(&face.a, record, sizeof(int32_t));
                         std::memcpy(&face.b, record + 4, sizeof(int32_t));
                         std::memcpy(&face.c, record + 8, sizeof(int32_t));
                     }))
        return false;
    if (!in.ReadSection(surface.texCoords, later - 2) || !in.ReadSection(surface.texFaces, later - 3) ||
        !in.ReadSection(surface.parts, later - 4))
        return false;

    // The renderer reads the name up to its zero: a damaged record must still end inside its field.
    for (SurfacePart& part : surface.parts)
        part.shaderName[SurfacePart::ShaderNameLength - 1] = 0;
    // Added before the value check and the clamping, so the default part passes through both like
    // a part from the file. If Append fails, the read fails.
    if (surface.parts.count == 0)
    {
        const double white[4] = {1.0, 1.0, 1.0, 1.0};
        return surface.parts.Append(
            SurfacePart(0, 0, surface.vertices.count, surface.faces.count, L"default", 1, 0, white, white));
    }
    return true;
}

bool CheckSurfaceValues(const Surface& surface, const wchar_t* reader, const wchar_t* file)
{
    const wchar_t* shown = file ? file : L"file image";
    // No clamping could make these faces valid, since even index 0 needs one vertex.
    if (surface.faces.count > 0 && surface.vertices.count == 0)
    {
        LogPrintf(L"%ls: <%ls> refused: %d faces but no vertices", reader, shown, surface.faces.count);
        return false;
    }
    struct Check
    {
        const wchar_t* what;
        int32_t index;
    };
    // All three lists are scanned here, but the loop below logs only the first hit in this order.
    // A bad vertex therefore hides a bad part in the same file.
    const Check checks[] = {
        {L"vertex",
         FirstNotFinite(surface.vertices, [](const SurfaceVertex& v) { return IsFinite(v.position); })},
        {L"texture vertex", FirstNotFinite(surface.texCoords, [](const SurfaceTexCoord& t)
                                           { return std::isfinite(t.u) && std::isfinite(t.v); })},
        {L"part", FirstNotFinite(surface.parts, PartIsFinite)},
    };
    for (const Check& check : checks)
    {
        if (check.index >= 0)
        {
            LogPrintf(L"%ls: <%ls> refused: %ls %d holds a number that is not finite", reader, shown,
                      check.what, check.index);
            return false;
        }
    }
    return true;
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
        // The starts are clamped before the lengths, which are limited to what remains behind
        // them. With 100 vertices, a part starting at 90 with 50 vertices keeps 10, and one
        // starting at 120 is moved to 100 with a length of 0.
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
        // An exception may come midway through the appends; the caller gets an empty image, not a
        // truncated one.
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
        // Running out of memory here throws before the file is touched, so an existing file
        // survives.
        Encode(surface, bytes);
        const bool written = WriteBytesToFile(path, bytes);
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
