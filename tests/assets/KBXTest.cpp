/*
 * Checks the plain mesh format: the exact byte layout, round trips through files and memory, and
 * what the reader does with bad input. A sample surface is turned into bytes, and the tests then
 * alter the surface before writing or the bytes after it. The reader has two answers to bad data:
 * wrong indices, part ranges and shader names are repaired, while wrong magic, impossible counts,
 * missing bytes and numbers that are not finite make the read fail and leave the caller's pointer
 * empty. Log lines are compared to tell a quiet refusal from a reported failure.
 */
#include "assets/KBX.h"

#include "foundation/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Tied to the format: 15 characters of magic without a terminating zero, then five sections that
// each begin with a 4-byte count.
constexpr size_t MagicSize = 15;
constexpr size_t CountSize = 4;

/// Two triangles over four vertices with texture coordinates and two parts whose every byte is set,
/// padding included.
Ptr<Surface> MakeSample()
{
    Ptr<Surface> surface = new Surface();
    // The values 1e300 and -1e-300 fit in a double but not in a float, where they would turn into
    // infinity and zero. They survive the round trip only if coordinates stay double all the way.
    const Vector3 positions[] = {{0, 0, 0}, {1.5, 0, 0}, {1.5, 2.25, -1e-300}, {0, 2.25, 1e300}};
    for (const Vector3& p : positions)
    {
        SurfaceVertex vertex;
        vertex.position = p;
        surface->vertices.Append(vertex);
        // Dividing by the size of the rectangle gives texture coordinates from 0 to 1; vertex 2
        // gets (1, 1).
        surface->texCoords.Append({p.x / 1.5, p.y / 2.25});
    }
    SurfaceFace face;
    face.a = 0, face.b = 1, face.c = 2;
    surface->faces.Append(face);
    face.a = 0, face.b = 2, face.c = 3;
    surface->faces.Append(face);
    surface->texFaces.Append({0, 1, 2});
    surface->texFaces.Append({0, 2, 3});

    const double wire[4] = {0.1, 0.2, 0.3, 0.4};
    const double solid[4] = {0.5, 0.6, 0.7, 0.8};
    SurfacePart body(0, 0, 3, 1, L"body_paint", 0, 1, wire, solid);
    body.customDraw = 2;
    body.friction = 0.85;
    // Padding is set to known bytes because parts are compared with memcmp, and a reader or writer
    // that dropped the padding would then be caught.
    body.padding[0] = 0xAB;
    body.padding[1] = 0xCD;
    const std::wstring longest(99, L'g'); // the longest name that keeps its terminating zero
    SurfacePart glass(1, 1, 3, 1, longest.c_str(), 1, 0, solid, wire);
    surface->parts.Append(body);
    surface->parts.Append(glass);
    return surface;
}

std::vector<uint8_t> Image(const Surface& surface)
{
    std::vector<uint8_t> bytes;
    // The check does not stop the caller: a failed write is recorded, and the bytes are returned
    // as they are.
    EXPECT_TRUE(WriteKBX(surface, bytes));
    return bytes;
}

int32_t CountAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t value = 0;
    // The count lies at an odd offset, so it is copied out and not read through an int32_t
    // pointer.
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void SetCountAt(std::vector<uint8_t>& bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

/// Offsets of the five counts in an image of the sample.
std::vector<size_t> CountOffsets(const Surface& s)
{
    std::vector<size_t> offsets;
    size_t at = MagicSize;
    // Record sizes in file order. With the four vertices, two faces and two parts of the sample,
    // the counts land at 15, 115, 143, 211 and 239, and the image ends at 835. The function reads
    // the lengths of the surface, so pass the same surface that the image was made from.
    const size_t records[] = {
        static_cast<size_t>(s.vertices.count) * 24, static_cast<size_t>(s.faces.count) * 12,
        static_cast<size_t>(s.texCoords.count) * 16, static_cast<size_t>(s.texFaces.count) * 12,
        static_cast<size_t>(s.parts.count) * 296};
    for (size_t bytes : records)
    {
        offsets.push_back(at);
        at += CountSize + bytes;
    }
    return offsets;
}

} // namespace

TEST(KBXTest, ImageHasTheFileLayout)
{
    Ptr<Surface> sample = MakeSample();
    const std::vector<uint8_t> bytes = Image(*sample);
    // Adds up to 835 bytes. Everything is packed, with no alignment bytes between the sections.
    ASSERT_EQ(bytes.size(), MagicSize + 5 * CountSize + 4 * 24 + 2 * 12 + 4 * 16 + 2 * 12 + 2 * 296);
    EXPECT_EQ(std::memcmp(bytes.data(), "#kbx-quor-2005#", MagicSize), 0);

    const std::vector<size_t> counts = CountOffsets(*sample);
    const int32_t expected[] = {4, 2, 4, 2, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CountAt(bytes, counts[i]), expected[i]) << "section " << i;

    double y = 0;
    // Skips the count, two whole vertices of 24 bytes and the x of the third: 15 + 4 + 48 + 8 =
    // byte 75.
    std::memcpy(&y, bytes.data() + counts[0] + CountSize + 2 * 24 + 8, sizeof y); // vertex 2, y
    EXPECT_EQ(y, 2.25);
    // Skips the count, the first face of 12 bytes and the indices a and b: 115 + 4 + 12 + 8 = byte
    // 139.
    EXPECT_EQ(CountAt(bytes, counts[1] + CountSize + 12 + 8), 3); // face 1, c
    // Parts are stored as the memory image of SurfacePart, so a field added to that struct or
    // moved in it would break existing files.
    EXPECT_EQ(std::memcmp(bytes.data() + counts[4] + CountSize, &sample->parts[0], 296), 0);
}

TEST(KBXTest, RoundTripThroughAFileKeepsEverythingTheFileHolds)
{
    TempDir dir;
    Ptr<Surface> sample = MakeSample();
    // Backslashes are separators in data file names.
    std::wstring path = Wide(dir.File("sub"));
    std::filesystem::create_directories(dir.File("sub"));
    path += L"\\sample.kbx";
    ASSERT_TRUE(WriteKBX(path.c_str(), *sample));

    Ptr<Surface> read;
    ASSERT_TRUE(ReadKBX(path.c_str(), read));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refCount, 1);
    ASSERT_EQ(read->vertices.count, sample->vertices.count);
    ASSERT_EQ(read->faces.count, sample->faces.count);
    ASSERT_EQ(read->texCoords.count, sample->texCoords.count);
    ASSERT_EQ(read->texFaces.count, sample->texFaces.count);
    ASSERT_EQ(read->parts.count, sample->parts.count);
    // One loop can cover vertices and texture coordinates because the sample has exactly one
    // texture coordinate per vertex, and the lengths were matched above.
    for (int32_t i = 0; i < read->vertices.count; ++i)
    {
        EXPECT_EQ(read->vertices[i].position, sample->vertices[i].position);
        EXPECT_EQ(read->vertices[i].normal, Vector3()) << "normals are not stored";
        EXPECT_EQ(read->texCoords[i].u, sample->texCoords[i].u);
        EXPECT_EQ(read->texCoords[i].v, sample->texCoords[i].v);
    }
    for (int32_t f = 0; f < read->faces.count; ++f)
    {
        EXPECT_EQ(read->faces[f].a, sample->faces[f].a);
        EXPECT_EQ(read->faces[f].b, sample->faces[f].b);
        EXPECT_EQ(read->faces[f].c, sample->faces[f].c);
        // The file stores three indices per face and no flags, so the flags come back as 0.
        EXPECT_EQ(read->faces[f].flags, 0);
        EXPECT_EQ(std::memcmp(&read->texFaces[f], &sample->texFaces[f], sizeof(SurfaceTexFace)), 0);
    }
    for (int32_t p = 0; p < read->parts.count; ++p)
        EXPECT_EQ(std::memcmp(&read->parts[p], &sample->parts[p], sizeof(SurfacePart)), 0) << "part " << p;
    EXPECT_EQ(read->parts[1].GetShaderName(), std::wstring(99, L'g'));

    // The file is the image the memory writer makes.
    const std::string onDisk = ReadFileText(dir.File("sub/sample.kbx"));
    const std::vector<uint8_t> image = Image(*sample);
    // The text is converted from char to uint8_t before comparing, so bytes above 127 match
    // whether or not char is signed.
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), image);
}

// A file is written whole beside its place and then put there: writing over a mesh replaces it and
// leaves nothing else behind, and a write that cannot be put in place leaves what was there.
TEST(KBXTest, WritingReplacesTheFileWholeOrLeavesWhatWasThere)
{
    TempDir dir;
    Ptr<Surface> sample = MakeSample();
    const std::string path = dir.File("mesh.kbx");
    // Three bytes of junk stand in the way; any that survived would show in the comparison with
    // the image.
    WriteFileBytes(path, {1, 2, 3});
    ASSERT_TRUE(WriteKBX(Wide(path).c_str(), *sample));
    const std::string onDisk = ReadFileText(path);
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), Image(*sample));

    // A directory in the way: the write fails, logged, and the directory keeps its file.
    std::filesystem::create_directories(dir.File("taken"));
    WriteFileBytes(dir.File("taken/kept.txt"), {7});
    EXPECT_FALSE(WriteKBX(Wide(dir.File("taken")).c_str(), *sample));
    EXPECT_TRUE(EndsWith(LastLogLine(), "WriteKBX failed")) << LastLogLine();
    EXPECT_EQ(ReadFileText(dir.File("taken/kept.txt")), std::string(1, '\7'));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("")))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted first. The list is taken
    // after both the successful and the failed write, so a temporary file left by either would
    // appear in it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mesh.kbx", "taken"}));
}

TEST(KBXTest, EmptyFileGetsOneEmptyDefaultPart)
{
    Ptr<Surface> empty = new Surface();
    const std::vector<uint8_t> bytes = Image(*empty);
    // Five zero counts behind the magic, 35 bytes in all, form a valid file and not a truncated
    // one.
    ASSERT_EQ(bytes.size(), MagicSize + 5 * CountSize);

    Ptr<Surface> read;
    ASSERT_TRUE(ReadKBX(bytes.data(), bytes.size(), read));
    // Code that walks the parts can count on finding at least one after a successful read, even
    // when there is nothing to draw.
    ASSERT_EQ(read->parts.count, 1);
    const SurfacePart& part = read->parts[0];
    EXPECT_EQ(part.customDraw, -1);
    EXPECT_EQ(part.vertexCount, 0);
    EXPECT_EQ(part.faceCount, 0);
    EXPECT_TRUE(part.ShaderNameEquals(L"default"));
}

TEST(KBXTest, FileWithoutPartsGetsADefaultPartOverEverything)
{
    Ptr<Surface> sample = MakeSample();
    sample->parts.Resize(0);
    const std::vector<uint8_t> bytes = Image(*sample);

    Ptr<Surface> read;
    ASSERT_TRUE(ReadKBX(bytes.data(), bytes.size(), read));
    ASSERT_EQ(read->parts.count, 1);
    const SurfacePart& part = read->parts[0];
    EXPECT_EQ(part.customDraw, -1);
    EXPECT_EQ(part.firstVertex, 0);
    EXPECT_EQ(part.firstFace, 0);
    // The counts come from the sizes of the loaded lists, so the one part covers all four vertices
    // and both faces.
    EXPECT_EQ(part.vertexCount, 4);
    EXPECT_EQ(part.faceCount, 2);
    EXPECT_EQ(part.sharesTransform, 1);
    EXPECT_EQ(part.hidden, 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(part.wireColour[i], 1.0);
        EXPECT_EQ(part.solidColour[i], 1.0);
    }
    // Huge but finite, so a surface that carries this default can be written and read again
    // without being refused by the check for infinities.
    EXPECT_EQ(part.friction, -1.7e308);
    EXPECT_EQ(part.GetShaderName(), L"default");
}

TEST(KBXTest, IndicesOutOfRangeAreClamped)
{
    struct Case
    {
        int32_t vertices;
        int32_t index, clamped;
    };
    // An index is held between 0 and count - 1. With four vertices, 4 becomes 3 and -1 becomes 0.
    // With none the upper limit would be -1, and the lower limit of 0 wins.
    const Case cases[] = {{4, 4, 3}, {4, -1, 0}, {4, std::numeric_limits<int32_t>::max(), 3},
                          {4, 2, 2}, {1, 5, 0},  {0, 3, 0}};
    for (const Case& c : cases)
    {
        Surface s;
        s.vertices.Resize(c.vertices);
        // The same length as the vertex list, so one expected value serves both the faces and the
        // texture faces.
        s.texCoords.Resize(c.vertices);
        s.faces.Resize(1);
        s.faces[0].a = c.index;
        s.faces[0].b = c.index;
        s.faces[0].c = 0;
        s.texFaces.Resize(1);
        s.texFaces[0] = {0, c.index, c.index};
        ClampSurfaceIndices(s);
        EXPECT_EQ(s.faces[0].a, c.clamped) << c.vertices << " " << c.index;
        EXPECT_EQ(s.faces[0].b, c.clamped);
        EXPECT_EQ(s.texFaces[0].c, c.clamped);
    }

    struct PartCase
    {
        int32_t firstVertex, firstFace, vertexCount, faceCount;
        int32_t wantFirstVertex, wantFirstFace, wantVertexCount, wantFaceCount;
    };
    // 10 vertices, 6 faces.
    const PartCase parts[] = {
        {2, 1, 5, 3, 2, 1, 5, 3},      // inside: unchanged
        {2, 4, 5, 7, 2, 4, 5, 2},      // runs past the faces: cut
        {-3, -1, 20, -2, 0, 0, 10, 0}, // negative starts, too long, negative count
        {12, 9, 1, 1, 10, 6, 0, 0},    // starts past the end
    };
    for (const PartCase& c : parts)
    {
        Surface s;
        s.vertices.Resize(10);
        s.faces.Resize(6);
        SurfacePart part;
        part.firstVertex = c.firstVertex;
        part.firstFace = c.firstFace;
        part.vertexCount = c.vertexCount;
        part.faceCount = c.faceCount;
        s.parts.Append(part);
        ClampSurfaceIndices(s);
        EXPECT_EQ(s.parts[0].firstVertex, c.wantFirstVertex);
        EXPECT_EQ(s.parts[0].firstFace, c.wantFirstFace);
        EXPECT_EQ(s.parts[0].vertexCount, c.wantVertexCount);
        EXPECT_EQ(s.parts[0].faceCount, c.wantFaceCount);
    }
}

TEST(KBXTest, ReaderClampsWhatTheFileGetsWrong)
{
    Ptr<Surface> sample = MakeSample();
    sample->faces[1].c = 4; // one past the last vertex
    sample->faces[0].b = -7;
    // The first part starts at face 0, so its count comes down to 2, the whole face list.
    sample->parts[0].faceCount = 5;         // more faces than there are
    // Element 99 is the last one and holds the terminating zero. The reader must put the zero
    // back, or reading the name as text would run on into the fields behind it.
    sample->parts[1].shaderName[99] = u'x'; // a damaged name without its zero
    const std::vector<uint8_t> bytes = Image(*sample);

    Ptr<Surface> read;
    // These faults can be repaired without losing the mesh, so the read succeeds; compare the
    // values that are not finite, which make it fail.
    ASSERT_TRUE(ReadKBX(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read->faces[1].c, 3);
    EXPECT_EQ(read->faces[0].b, 0);
    EXPECT_EQ(read->parts[0].faceCount, 2);
    EXPECT_EQ(read->parts[1].shaderName[99], 0);
    EXPECT_EQ(read->parts[1].GetShaderName().size(), 99u);
}

TEST(KBXTest, EveryTruncatedFileFailsCleanly)
{
    TempDir dir;
    Ptr<Surface> sample = MakeSample();
    const std::vector<uint8_t> bytes = Image(*sample);
    const std::string path = dir.File("cut.kbx");
    const std::wstring widePath = Wide(path);
    // Takes each length from 0 to 834, so the cut falls in every section and also on the borders
    // between sections, where the next count is missing altogether.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        WriteFileBytes(path, prefix);
        for (int fromFile = 0; fromFile < 2; ++fromFile)
        {
            const int32_t linesBefore = LogLineCount();
            // The pointer is not empty at the start, so the check below shows that a failed read
            // resets it.
            Ptr<Surface> read = new Surface();
            const bool ok =
                fromFile ? ReadKBX(widePath.c_str(), read) : ReadKBX(prefix.data(), prefix.size(), read);
            ASSERT_FALSE(ok) << "length " << length;
            ASSERT_FALSE(read) << "length " << length;
            ASSERT_EQ(LogLineCount(), linesBefore + 1) << "length " << length;
            ASSERT_TRUE(EndsWith(LastLogLine(), "... ReadKBX failed")) << LastLogLine();
        }
    }
    Ptr<Surface> whole;
    // The control: the same bytes uncut are accepted, so the failures above come from the cutting
    // and not from the sample.
    EXPECT_TRUE(ReadKBX(bytes.data(), bytes.size(), whole));
}

TEST(KBXTest, WrongMagicOrMissingFileIsRefusedWithoutALogLine)
{
    TempDir dir;
    std::vector<uint8_t> bytes = Image(*MakeSample());
    // Changes just the case of one letter in the magic. The rest of the image is valid, so nothing
    // but an exact comparison of the magic can refuse it.
    bytes[5] = 'Q';
    const std::string path = dir.File("other.kbx");
    WriteFileBytes(path, bytes);

    const int32_t linesBefore = LogLineCount();
    Ptr<Surface> read;
    EXPECT_FALSE(ReadKBX(Wide(path).c_str(), read));
    EXPECT_FALSE(read);
    EXPECT_FALSE(ReadKBX(bytes.data(), bytes.size(), read));
    EXPECT_FALSE(ReadKBX(Wide(dir.File("missing.kbx")).c_str(), read));
    EXPECT_FALSE(ReadKBX(nullptr, read));
    // Neither a foreign magic, a missing file nor a null path counts as damage, so the reader
    // leaves it to the caller to report them.
    EXPECT_EQ(LogLineCount(), linesBefore);
}

TEST(KBXTest, CountsTheFileCannotHoldFailBeforeAnythingIsAllocated)
{
    // A request for storage this large aborts a test run under the address sanitizer, so passing there
    // shows that the counts are refused before their storage is asked for.
    Ptr<Surface> sample = MakeSample();
    const std::vector<uint8_t> bytes = Image(*sample);
    const std::vector<size_t> offsets = CountOffsets(*sample);
    // The negative values would turn into huge sizes if they were converted to an unsigned type
    // unchecked. The largest int32_t times a 296-byte part no longer fits in 32 bits, so a size
    // check done in 32 bits could wrap round and pass.
    const int32_t bad[] = {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           100000000};
    for (int section = 0; section < 5; ++section)
    {
        for (int32_t count : bad)
        {
            std::vector<uint8_t> damaged = bytes;
            SetCountAt(damaged, offsets[section], count);
            const int32_t linesBefore = LogLineCount();
            Ptr<Surface> read;
            EXPECT_FALSE(ReadKBX(damaged.data(), damaged.size(), read)) << section << " " << count;
            EXPECT_FALSE(read);
            // One line for each refusal, as for a truncated file: the magic was right, so the file
            // is taken for a damaged mesh and is reported.
            EXPECT_EQ(LogLineCount(), linesBefore + 1);
            EXPECT_TRUE(EndsWith(LastLogLine(), "... ReadKBX failed"));
        }
    }
    // One part more than the file holds.
    std::vector<uint8_t> damaged = bytes;
    // Three parts need 888 bytes and 592 are left, so a count that is too high by one must fail as
    // well.
    SetCountAt(damaged, offsets[4], 3);
    Ptr<Surface> read;
    EXPECT_FALSE(ReadKBX(damaged.data(), damaged.size(), read));
}

TEST(KBXTest, NumbersThatAreNotFiniteAndFacesWithoutVerticesAreRefusedWithTheFileNamed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        // The two values come in as arguments because a lambda that captured them could not be
        // converted to this plain function pointer.
        void (*breakIt)(Surface& s, double nan, double inf);
    };
    // Covers the sections that hold doubles: positions, texture coordinates and parts, with NaN
    // and both signs of infinity. Clamping cannot repair such a number. The last case leaves faces
    // behind with no vertex for them to refer to.
    const Case cases[] = {
        {"vertex x nan", [](Surface& s, double n, double) { s.vertices[1].position.x = n; }},
        {"vertex z inf", [](Surface& s, double, double i) { s.vertices[3].position.z = -i; }},
        {"texture vertex nan", [](Surface& s, double n, double) { s.texCoords[2].v = n; }},
        {"part friction nan", [](Surface& s, double n, double) { s.parts[1].friction = n; }},
        {"part colour inf", [](Surface& s, double, double i) { s.parts[0].solidColour[3] = i; }},
        {"faces, no vertices", [](Surface& s, double, double) { s.vertices.Resize(0); }},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        Ptr<Surface> sample = MakeSample();
        c.breakIt(*sample, nan, inf);
        const std::string path = dir.File("broken.kbx");
        ASSERT_TRUE(WriteKBX(Wide(path).c_str(), *sample));
        LogClear();
        Ptr<Surface> read = new Surface();
        EXPECT_FALSE(ReadKBX(Wide(path).c_str(), read)) << c.what;
        EXPECT_FALSE(read) << c.what;
        ASSERT_GE(LogLineCount(), 1) << c.what;
        EXPECT_NE(LogLine(0).find("ReadKBX: <" + path + "> refused"), std::string::npos) << LogLine(0);
        EXPECT_NE(LastLogLine().find("... ReadKBX failed"), std::string::npos) << c.what;

        const std::vector<uint8_t> bytes = Image(*sample);
        // The check belongs to the parsing itself and not to the opening of a file, so the same
        // bytes must be refused from memory too.
        EXPECT_FALSE(ReadKBX(bytes.data(), bytes.size(), read)) << c.what;
    }
}
