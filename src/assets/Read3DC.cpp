/*
 * Turns a binary car model, from disk or memory, into a Surface with one part per object read.
 * Both Read3DC overloads wrap their input in a ByteSource and hand it to ReadFrom, which fills the
 * surface through ReadModel and ReadObject, then checks the values and clamps the indices. The
 * readers meet a short file by simply returning, so whatever was appended by then still goes
 * through the check. A failed append travels as an exception up to ReadFrom, which empties the
 * result.
 */
#include "assets/Read3DC.h"

#include "assets/ByteSource.h"
#include "assets/KBX.h"
#include "foundation/Log.h"

#include <bit>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "car models are read as memory images");

namespace
{

constexpr size_t HeaderSize = 8;
constexpr size_t NameSize = 40;
constexpr size_t VertexRecordSize = 22;
constexpr size_t FaceRecordSize = 9;
constexpr double MetresPerUnit = 0.01;      ///< coordinates are in centimetres
constexpr double TextureUnit = 1.0 / 256.0; ///< texture coordinates are in 1/256

// Copies the bytes instead of casting the pointer, because fields in the packed records need not
// be aligned for T. The caller keeps offset plus sizeof(T) within the record.
template <typename T> T Field(const uint8_t* record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

template <typename T> void Push(Array<T>& array, const T& value)
{
    if (!array.Append(value))
        throw std::bad_alloc();
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

/// Reads one object's vertices and faces, record by record, until its counts or the file end.
void ReadObject(ByteSource& in, Surface& surface, int32_t vertexBase, uint16_t vertexCount,
                uint16_t faceCount, int32_t& verticesRead, int32_t& facesRead)
{
    // Sized for the larger vertex record, so the 9-byte face records fit in it too.
    uint8_t record[VertexRecordSize];
    for (; verticesRead < vertexCount && in.Read(record, VertexRecordSize); ++verticesRead)
    {
        SurfaceVertex vertex;
        vertex.position = {MetresPerUnit * Field<float>(record, 0), MetresPerUnit * Field<float>(record, 4),
                           MetresPerUnit * Field<float>(record, 8)};
        Push(surface.vertices, vertex);
        Push(surface.texCoords, SurfaceTexCoord{TextureUnit * Field<int16_t>(record, 12),
                                                TextureUnit * Field<int16_t>(record, 14)});
    }
    // Faces follow the last vertex record, so without all vertices there is no face data to reach.
    if (verticesRead < vertexCount)
        return;
    for (; facesRead < faceCount && in.Read(record, FaceRecordSize); ++facesRead)
    {
        // Indices in the file count from the object's own first vertex, those in the surface from
        // the first of all. With vertexBase 100, corners 0, 1, 2 are stored as 100, 102, 101.
        const int32_t i0 = vertexBase + Field<uint16_t>(record, 0);
        const int32_t i1 = vertexBase + Field<uint16_t>(record, 2);
        const int32_t i2 = vertexBase + Field<uint16_t>(record, 4);
        SurfaceFace face;
        face.a = i0;
        face.b = i2;
        face.c = i1;
        Push(surface.faces, face);
        Push(surface.texFaces, SurfaceTexFace{i0, i2, i1});
    }
}

void ReadModel(ByteSource& in, Surface& surface)
{
    uint16_t objectCount = 0;
    if (!in.Skip(HeaderSize) || !in.ReadValue(objectCount))
        return;
    const int objects = objectCount < Read3DCMaxObjects ? objectCount : Read3DCMaxObjects;
    int32_t vertexBase = 0;
    int32_t faceBase = 0;
    const double white[4] = {1.0, 1.0, 1.0, 1.0};
    for (int object = 0; object < objects; ++object)
    {
        // The extra zero byte ends a name that fills all 40 bytes without a terminator.
        char name[NameSize + 1] = {};
        uint16_t vertexCount = 0;
        uint16_t faceCount = 0;
        if (!in.Read(name, NameSize) || !in.ReadValue(vertexCount) || !in.ReadValue(faceCount))
            return;
        // Both counts are 16 bits, so an object never asks for more than 64 Ki records of each kind;
        // the records are still appended only as they are read.
        int32_t verticesRead = 0;
        int32_t facesRead = 0;
        ReadObject(in, surface, vertexBase, vertexCount, faceCount, verticesRead, facesRead);
        // The part takes the counts actually read: an object claiming 100 vertices in a file that
        // holds 60 gets a part of 60 vertices and no faces, and the loop ends below.
        Push(surface.parts, SurfacePart(vertexBase, faceBase, verticesRead, facesRead, Read3DCPartName(name),
                                        1, 0, white, white));
        vertexBase += verticesRead;
        faceBase += facesRead;
        if (verticesRead < vertexCount || facesRead < faceCount)
            return;
    }
}

bool ReadFrom(ByteSource& in, const wchar_t* path, Ptr<Surface>& result)
{
    try
    {
        Ptr<Surface> surface = new Surface();
        result = surface;
        ReadModel(in, *surface);
        // Must come before the clamping, which cannot give faces a valid index in a surface
        // without vertices.
        if (!CheckSurfaceValues(*surface, L"Read3DC", path))
        {
            result = nullptr;
            LogFailure(L"Read3DC");
            return false;
        }
        ClampSurfaceIndices(*surface);
        return true;
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"Read3DC");
        return false;
    }
}

} // namespace

const wchar_t* Read3DCPartName(const char* objectName)
{
    struct Role
    {
        const char* object;
        const wchar_t* part;
    };
    static constexpr Role Roles[] = {
        {"glass", L"glass"},   {"f lights", L"front light"}, {"b lights", L"back light"},
        {"r index", L"index"}, {"l index", L"index"},        {"bogie", L"bogie"},
        {"bumper", L"bumper"},
    };
    if (objectName)
    {
        for (const Role& role : Roles)
        {
            // The whole name has to match, so "glass 2" ends up as "cab".
            if (EqualsIgnoringCase(objectName, role.object))
                return role.part;
        }
    }
    return L"cab";
}

bool Read3DC(const wchar_t* path, Ptr<Surface>& result)
{
    // Declared outside the try because the ByteSource below uses this handle until ReadFrom
    // returns.
    FileHandle file;
    try
    {
        file = OpenDataFile(path);
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"Read3DC");
        return false;
    }
    if (!file)
        return false;
    ByteSource in(file.get());
    return ReadFrom(in, path, result);
}

bool Read3DC(const void* data, size_t size, Ptr<Surface>& result)
{
    // Refused before ReadFrom, so result keeps what it held.
    if (!data && size > 0)
        return false;
    ByteSource in(data, size);
    return ReadFrom(in, nullptr, result);
}
