/*
 * Builds car model images byte by byte in memory and checks what Read3DC makes of them, either
 * straight from the buffer or through a file in a temporary directory. Model turns a list of
 * objects into the binary layout, Triangles supplies simple objects for it, and Read runs the
 * in-memory form and expects success. The tests cover unit conversion, index offsets, part naming,
 * the object limit, cut-off input and refusal. They also fix what becomes of the caller's
 * reference: a missing file leaves it alone, refused contents clear it. The last tests go through
 * Mesh and the log.
 */
#include "assets/Read3DC.h"

#include "foundation/Log.h"
#include "geometry/Mesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Holds the values as they are stored in the file, before conversion: a position of 100 is read
// back as 1.0 m, and a u of 256 as 1.0.
struct ModelVertex
{
    float x, y, z; ///< (cm)
    int16_t u, v;  ///< (1/256)
};

// Indices count from the first vertex of the same object; the reader has to add the vertices of
// the objects before it.
struct ModelFace
{
    uint16_t i0, i1, i2;
};

struct ModelObject
{
    std::string name; ///< up to 40 bytes; exactly 40 leaves no terminating zero
    std::vector<ModelVertex> vertices;
    std::vector<ModelFace> faces;
};

// Appends the value's bytes in the host's own order, so T must be trivially copyable. Fields are
// put one at a time because writing a whole struct could bring padding into the image.
template <typename T> void Put(std::vector<uint8_t>& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

/// A car model image; uninterpreted bytes are filled with 0xA5 so that reading them would show.
std::vector<uint8_t> Model(const std::vector<ModelObject>& objects, int objectCount = -1)
{
    std::vector<uint8_t> bytes(8, 0xA5);
    // The default -1 writes the true number of objects. Any other value goes into the header as
    // given while all objects still follow, so the header can disagree with the contents.
    Put(bytes, static_cast<uint16_t>(objectCount < 0 ? objects.size() : objectCount));
    for (const ModelObject& object : objects)
    {
        // The field starts as 40 zeros, so a shorter name is zero-terminated and a longer one is
        // cut.
        std::vector<uint8_t> name(40, 0);
        std::memcpy(name.data(), object.name.data(), std::min<size_t>(40, object.name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        Put(bytes, static_cast<uint16_t>(object.vertices.size()));
        Put(bytes, static_cast<uint16_t>(object.faces.size()));
        for (const ModelVertex& v : object.vertices)
        {
            Put(bytes, v.x);
            Put(bytes, v.y);
            Put(bytes, v.z);
            Put(bytes, v.u);
            Put(bytes, v.v);
            // These six bytes bring the vertex record to 22: three floats, two 16-bit numbers and
            // the filler.
            bytes.insert(bytes.end(), 6, 0xA5);
        }
        for (const ModelFace& f : object.faces)
        {
            Put(bytes, f.i0);
            Put(bytes, f.i1);
            Put(bytes, f.i2);
            // Three 16-bit indices and three filler bytes make a face record of 9 bytes.
            bytes.insert(bytes.end(), 3, 0xA5);
        }
    }
    return bytes;
}

// Vertices lie 1 m apart on the x axis, so the triangles have no area; a test that needs a normal
// must move them. Every face uses vertices 0, 1 and 2, so vertexCount must be at least 3 if faces
// are to be valid.
ModelObject Triangles(const std::string& name, int vertexCount, int faceCount)
{
    ModelObject object{name, {}, {}};
    for (int i = 0; i < vertexCount; ++i)
        object.vertices.push_back({100.0f * i, 0.0f, 0.0f, 0, 0});
    for (int f = 0; f < faceCount; ++f)
        object.faces.push_back({0, 1, 2});
    return object;
}

// A failed expectation here does not stop the caller, so callers assert the returned pointer
// before using it.
Ptr<Surface> Read(const std::vector<uint8_t>& bytes)
{
    Ptr<Surface> read;
    EXPECT_TRUE(Read3DC(bytes.data(), bytes.size(), read));
    return read;
}

} // namespace

TEST(Read3DCTest, UnitsSwappedCornersAndOffsets)
{
    ModelObject first = Triangles("body", 10, 1);
    first.vertices[3] = {100.0f, 0.0f, 50.0f, 256, -128};
    ModelObject second = Triangles("bumper", 3, 2);
    // Unlike the default order 0, 1, 2, this one shows that the last two corners are exchanged
    // rather than the indices sorted.
    second.faces[1] = {2, 0, 1};
    TempDir dir;
    const std::string path = dir.File("car.3dc");
    WriteFileBytes(path, Model({first, second}));

    Ptr<Surface> read = new Surface();
    ASSERT_TRUE(Read3DC(Wide(path).c_str(), read));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refCount, 1);
    ASSERT_EQ(read->vertices.count, 13);
    ASSERT_EQ(read->texCoords.count, 13);
    EXPECT_EQ(read->vertices[3].position, Vector3(1.0, 0.0, 0.5)); // centimetres to metres
    EXPECT_EQ(read->texCoords[3].u, 1.0);
    EXPECT_EQ(read->texCoords[3].v, -0.5);
    EXPECT_DOUBLE_EQ(read->vertices[12].position.x, 2.0);

    ASSERT_EQ(read->faces.count, 3);
    // The second and third corners change places, then the object's first vertex is added: {2, 0,
    // 1} becomes {2, 1, 0}, and with 10 vertices before it {12, 11, 10}.
    const int32_t want[3][3] = {{0, 2, 1}, {10, 12, 11}, {12, 11, 10}};
    for (int f = 0; f < 3; ++f)
    {
        EXPECT_EQ(read->faces[f].a, want[f][0]) << f;
        EXPECT_EQ(read->faces[f].b, want[f][1]) << f;
        EXPECT_EQ(read->faces[f].c, want[f][2]) << f;
        EXPECT_EQ(read->faces[f].flags, 0);
        EXPECT_EQ(read->texFaces[f].a, want[f][0]) << "texture vertex k belongs to vertex k";
        EXPECT_EQ(read->texFaces[f].b, want[f][1]);
        EXPECT_EQ(read->texFaces[f].c, want[f][2]);
    }

    ASSERT_EQ(read->parts.count, 2);
    const SurfacePart& part = read->parts[1];
    EXPECT_EQ(part.firstVertex, 10);
    EXPECT_EQ(part.firstFace, 1);
    EXPECT_EQ(part.vertexCount, 3);
    EXPECT_EQ(part.faceCount, 2);
    EXPECT_EQ(part.GetShaderName(), L"bumper");
    EXPECT_EQ(part.customDraw, -1);
    EXPECT_EQ(part.sharesTransform, 1);
    EXPECT_EQ(part.hidden, 0);
    EXPECT_EQ(part.solidColour[2], 1.0);
    EXPECT_EQ(part.friction, -1.7e308);
}

TEST(Read3DCTest, ObjectNamesGivePartNamesByRole)
{
    struct Case
    {
        std::string object;
        std::wstring part;
    };
    // Case is ignored but the whole name must match, so "glass " with a trailing space falls
    // through to "cab" like any unknown or empty name.
    const Case cases[] = {
        {"glass", L"glass"},
        {"GLASS", L"glass"},
        {"Glass", L"glass"},
        {"f lights", L"front light"},
        {"F Lights", L"front light"},
        {"b lights", L"back light"},
        {"r index", L"index"},
        {"L INDEX", L"index"},
        {"bogie", L"bogie"},
        {"Bumper", L"bumper"},
        {"roof", L"cab"},
        {"glass ", L"cab"},
        {"", L"cab"},
        {std::string(40, 'g'), L"cab"}, // no terminating zero in the field
    };
    std::vector<ModelObject> objects;
    for (const Case& c : cases)
        objects.push_back(Triangles(c.object, 0, 0));
    // One file per name: at most eight objects are read from one.
    for (size_t i = 0; i < objects.size(); ++i)
    {
        Ptr<Surface> read = Read(Model({objects[i]}));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->parts.count, 1);
        EXPECT_EQ(read->parts[0].GetShaderName(), cases[i].part) << cases[i].object;
    }
}

TEST(Read3DCTest, AtMostEightObjectsAreRead)
{
    std::vector<ModelObject> objects;
    for (int i = 0; i < 12; ++i)
        objects.push_back(Triangles("part" + std::to_string(i), 3, 1));
    Ptr<Surface> read = Read(Model(objects));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->parts.count, 8);
    EXPECT_EQ(read->vertices.count, 24);
    EXPECT_EQ(read->faces.count, 8);

    // Twelve objects follow a header count of 0. The count decides, and the result is an empty
    // surface, not a null one.
    Ptr<Surface> none = Read(Model(objects, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->parts.count, 0);
    EXPECT_EQ(none->vertices.count, 0);
}

// Tries every prefix of a two-object model, from no bytes to all of them. Each must be read
// successfully and silently, and the surface must stay consistent with itself.
TEST(Read3DCTest, TruncatedFilesKeepWhatWasRead)
{
    const std::vector<uint8_t> whole = Model({Triangles("body", 4, 2), Triangles("glass", 3, 3)});
    const size_t header = 10;
    const size_t objectHead = 44;
    const size_t firstObject = objectHead + 4 * 22 + 2 * 9;
    int32_t lastFaces = 0;
    for (size_t length = 0; length <= whole.size(); ++length)
    {
        SCOPED_TRACE(length);
        // The prefix gets a buffer of its own, so reading beyond length would leave the buffer
        // instead of finding the rest of the model.
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const int32_t linesBefore = LogLineCount();
        Ptr<Surface> read = Read(prefix);
        ASSERT_TRUE(read);
        EXPECT_EQ(LogLineCount(), linesBefore) << "a cut file is not an error";
        // A longer prefix may never yield fewer faces than a shorter one.
        ASSERT_GE(read->faces.count, lastFaces);
        lastFaces = read->faces.count;
        ASSERT_EQ(read->texCoords.count, read->vertices.count);
        ASSERT_EQ(read->texFaces.count, read->faces.count);
        int32_t partFaces = 0;
        for (const SurfacePart& part : read->parts)
            partFaces += part.faceCount;
        ASSERT_EQ(partFaces, read->faces.count);
        for (const SurfaceFace& face : read->faces)
        {
            ASSERT_GE(face.a, 0);
            ASSERT_LT(face.b, std::max(read->vertices.count, 1));
        }
        // Whole records count; an object whose name and counts arrived has its part.
        const size_t second = length > header + firstObject ? length - header - firstObject : 0;
        if (length >= header + firstObject)
        {
            ASSERT_EQ(read->parts.count, second >= objectHead ? 2 : 1);
        }
        if (second >= objectHead)
        {
            // With 94 bytes of the second object present, 50 follow its head; that is two whole
            // vertices, so 4 + 2 = 6 are expected. The minimum caps the count once face bytes
            // begin.
            ASSERT_EQ(read->vertices.count,
                      4 + std::min<int32_t>(3, static_cast<int32_t>((second - objectHead) / 22)));
        }
    }
    EXPECT_EQ(lastFaces, 5);

    // Cut in the middle of the second object's second face: the first object is whole, one face follows.
    const size_t cut = header + firstObject + objectHead + 3 * 22 + 9 + 4;
    Ptr<Surface> read =
        Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_EQ(read->parts.count, 2);
    EXPECT_EQ(read->parts[0].faceCount, 2);
    EXPECT_EQ(read->parts[1].vertexCount, 3);
    EXPECT_EQ(read->parts[1].faceCount, 1);
}

// Neither a missing file nor a null path may replace or clear the surface the caller already
// holds.
TEST(Read3DCTest, MissingFileLeavesTheReferenceAsItWas)
{
    TempDir dir;
    Ptr<Surface> held = new Surface();
    Surface* before = held.get();
    EXPECT_FALSE(Read3DC(Wide(dir.File("missing.3dc")).c_str(), held));
    EXPECT_EQ(held.get(), before);
    EXPECT_FALSE(Read3DC(static_cast<const wchar_t*>(nullptr), held));
    EXPECT_EQ(held.get(), before);
}

TEST(Read3DCTest, MeshBaseReadsCarModelsByExtension)
{
    TempDir dir;
    // The upper-case extension is deliberate: SetSurface must still recognise it as a car model.
    const std::string path = dir.File("Car.3DC");
    ModelObject body = Triangles("body", 3, 1);
    // Moving two corners off the x axis gives the triangle an area, and so a normal, in the plane
    // x = 0.
    body.vertices[1] = {0.0f, 200.0f, 0.0f, 0, 0};
    body.vertices[2] = {0.0f, 0.0f, 50.0f, 0, 0};
    WriteFileBytes(path, Model({body}));
    Mesh mesh;
    mesh.SetSurface(Wide(path).c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface);
    EXPECT_EQ(mesh.surface->parts.count, 1);
    ASSERT_TRUE(mesh.tree);
    EXPECT_EQ(mesh.GetBoundingBox().size, Vector3(0.0, 2.0, 0.5));
    // Corners swapped: (0, 2, 1) winds so that the face looks along -x.
    EXPECT_EQ(mesh.surface->faces[0].normal, Vector3(-1, 0, 0));
}

// Unlike a cut file, bad contents make the whole read fail: the reference ends up null and the log
// names the file.
TEST(Read3DCTest, NumbersThatAreNotFiniteAndFacesWithoutVerticesAreRefusedWithTheFileNamed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        std::vector<ModelObject> objects;
    };
    ModelObject xNan = Triangles("body", 3, 1);
    xNan.vertices[1].x = nan;
    ModelObject zInf = Triangles("glass", 3, 1);
    zInf.vertices[2].z = -inf;
    // In the first case a good object comes before the bad one, so nothing of a partly valid file
    // may be kept.
    const Case cases[] = {
        {"vertex x nan", {Triangles("body", 3, 1), xNan}},
        {"vertex z inf", {zInf}},
        {"faces, no vertices", {Triangles("body", 0, 2)}},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        const std::string path = dir.File("broken.3dc");
        WriteFileBytes(path, Model(c.objects));
        LogClear();
        // Starts with a surface in hand, so that the null reference afterwards proves it was
        // cleared.
        Ptr<Surface> read = new Surface();
        EXPECT_FALSE(Read3DC(Wide(path).c_str(), read)) << c.what;
        EXPECT_FALSE(read) << c.what;
        ASSERT_GE(LogLineCount(), 1) << c.what;
        EXPECT_NE(LogLine(0).find("Read3DC: <" + path + "> refused"), std::string::npos) << LogLine(0);
        EXPECT_NE(LastLogLine().find("... Read3DC failed"), std::string::npos) << c.what;
    }
}
