/*
 * Checks the skinned-mesh format in both directions, and the skinning that moves the vertices it
 * loads. Many tests build a small sample surface, turn it into bytes with the writer, cut or
 * damage those bytes, and read them back from memory or from a temporary file. Others fill a
 * surface by hand and call FinishSkinnedSurface or Skin directly. The log is global state, so the
 * tests that look at it either clear it or compare its line count before and after a read.
 */
#include "assets/KBQ.h"

#include "assets/KBX.h"
#include "foundation/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{

// The magic has no terminating zero. Every section behind it is a 4-byte count plus records whose
// size is a multiple of 4, so each count sits at an odd offset.
constexpr size_t MagicSize = 15;
constexpr size_t CountSize = 4;

// The fourth slot has no weight of its own: skinning gives it 1 - w0 - w1 - w2. Weights of 0.25,
// 0.5 and 0 therefore leave 0.25 for s3.
SkinVertex Bound(const Vector3& rest, double w0, double w1, double w2, uint8_t s0, uint8_t s1, uint8_t s2,
                 uint8_t s3)
{
    SkinVertex bound;
    bound.rest = rest;
    bound.w0 = w0;
    bound.w1 = w1;
    bound.w2 = w2;
    bound.s[0] = s0;
    bound.s[1] = s1;
    bound.s[2] = s2;
    bound.s[3] = s3;
    return bound;
}

/// One triangle in the xy plane over three vertices, with texture, one part and a skin over two bones.
Ptr<SkinnedSurface> MakeSample()
{
    Ptr<SkinnedSurface> surface = new SkinnedSurface();
    const Vector3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const Vector3& p : positions)
    {
        SurfaceVertex vertex;
        vertex.position = p;
        surface->vertices.Append(vertex);
        surface->texCoords.Append({p.x, p.y});
    }
    SurfaceFace face;
    face.a = 0, face.b = 1, face.c = 2;
    surface->faces.Append(face);
    surface->texFaces.Append({0, 1, 2});
    const double wire[4] = {0.1, 0.2, 0.3, 0.4};
    const double solid[4] = {0.5, 0.6, 0.7, 0.8};
    SurfacePart skin(0, 0, 3, 1, L"skin", 1, 0, wire, solid);
    skin.friction = 0.4;
    surface->parts.Append(skin);

    // Vertex 0 hangs on slot 0 alone, and vertex 2 on slot 1 alone because its three zero weights
    // leave everything to the last slot. Vertex 1 gives 0.25 to slot 0 and 0.5 + 0.25 = 0.75 to
    // slot 1. The test that moves the surface depends on these shares.
    surface->skin.Append(Bound(positions[0], 1.0, 0.0, 0.0, 0, 1, 0, 0));
    surface->skin.Append(Bound(positions[1], 0.25, 0.5, 0.0, 0, 1, 1, 1));
    SkinVertex last = Bound(positions[2], 0.0, 0.0, 0.0, 1, 0, 0, 1);
    last.padding[0] = 0xEE; // not interpreted, but kept byte for byte
    surface->skin.Append(last);
    // Both identifiers are above 1, the last slot of a two-bone surface. A read brings both down
    // to 1, so what comes back differs from the sample in this one place.
    surface->boneIds.Append(7);
    surface->boneIds.Append(3);
    surface->boneMatrices.Resize(2);
    return surface;
}

std::vector<uint8_t> Image(const SkinnedSurface& surface)
{
    std::vector<uint8_t> bytes;
    // An ASSERT macro returns without a value and would not compile in a helper that returns the
    // bytes, so a failed write is recorded here and the caller goes on.
    EXPECT_TRUE(WriteKBQ(surface, bytes));
    return bytes;
}

void SetCountAt(std::vector<uint8_t>& bytes, size_t offset, int32_t value)
{
    // Copied byte by byte because a count is not aligned for an int32_t.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

/// Offsets of the seven counts in an image of s.
std::vector<size_t> CountOffsets(const SkinnedSurface& s)
{
    std::vector<size_t> offsets;
    size_t at = MagicSize;
    // Bytes per record, in file order: three doubles for a position, three indices for a face, two
    // doubles for a texture vertex, three indices again, then parts, skin records and 4-byte
    // identifiers. For the sample the counts land at 15, 91, 107, 159, 175, 475 and 647. A new
    // section or a changed record size must be entered here too, or the damage tests will
    // overwrite the wrong bytes.
    const size_t records[] = {
        static_cast<size_t>(s.vertices.count) * 24,  static_cast<size_t>(s.faces.count) * 12,
        static_cast<size_t>(s.texCoords.count) * 16, static_cast<size_t>(s.texFaces.count) * 12,
        static_cast<size_t>(s.parts.count) * 296,    static_cast<size_t>(s.skin.count) * 56,
        static_cast<size_t>(s.boneIds.count) * 4};
    for (size_t bytes : records)
    {
        offsets.push_back(at);
        at += CountSize + bytes;
    }
    return offsets;
}

Ptr<SkinnedSurface> ReadImage(const std::vector<uint8_t>& bytes)
{
    Ptr<SkinnedSurface> read;
    EXPECT_TRUE(ReadKBQ(bytes.data(), bytes.size(), read));
    return read;
}

// Rotations by pi or pi / 2 are not exact in doubles, so moved points are compared with a small
// tolerance and not with ==.
void ExpectNear(const Vector3& a, const Vector3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-12) << what;
    EXPECT_NEAR(a.y, b.y, 1e-12) << what;
    EXPECT_NEAR(a.z, b.z, 1e-12) << what;
}

} // namespace

TEST(KBQTest, RoundTripThroughAFileKeepsMeshSkinAndBones)
{
    TempDir dir;
    Ptr<SkinnedSurface> sample = MakeSample();
    const std::vector<uint8_t> bytes = Image(*sample);
    // The sum is 659 bytes. Normals and bone matrices have no place in it: they are not stored.
    ASSERT_EQ(bytes.size(), MagicSize + 7 * CountSize + 3 * 24 + 12 + 3 * 16 + 12 + 296 + 3 * 56 + 2 * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), "#kbq-quor-2005#", MagicSize), 0);
    // Skin records are stored as the memory image of SkinVertex: 24 bytes of rest position, 24 of
    // weights, 4 slot bytes and 4 of padding. A change to the layout of that struct would change
    // the file format.
    EXPECT_EQ(std::memcmp(bytes.data() + CountOffsets(*sample)[5] + CountSize, sample->skin.data, 3 * 56), 0);

    std::filesystem::create_directories(dir.File("sub"));
    const std::wstring path = Wide(dir.File("sub")) + L"\\figure.kbq"; // backslashes are separators
    ASSERT_TRUE(WriteKBQ(path.c_str(), *sample));
    // Finding the file through a forward slash shows that the writer split the path at the
    // backslash and did not make it part of the file name.
    EXPECT_EQ(ReadFileText(dir.File("sub/figure.kbq")), std::string(bytes.begin(), bytes.end()));

    Ptr<SkinnedSurface> read;
    ASSERT_TRUE(ReadKBQ(path.c_str(), read));
    ASSERT_TRUE(read);
    // The caller's pointer must hold the one reference; a higher count would keep the surface
    // alive after the caller lets go.
    EXPECT_EQ(read->refCount, 1);
    ASSERT_EQ(read->vertices.count, 3);
    ASSERT_EQ(read->skin.count, 3);
    ASSERT_EQ(read->boneIds.count, 2);
    ASSERT_EQ(read->boneMatrices.count, 2);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(read->vertices[i].position, sample->vertices[i].position);
        EXPECT_EQ(std::memcmp(&read->skin[i], &sample->skin[i], sizeof(SkinVertex)), 0) << i;
    }
    EXPECT_EQ(read->faces[0].c, 2);
    EXPECT_EQ(read->texCoords[1].u, 1.0);
    EXPECT_EQ(std::memcmp(&read->parts[0], &sample->parts[0], sizeof(SurfacePart)), 0);
    // Identifiers are clamped into the bone slots: 7 becomes 1.
    EXPECT_EQ(read->boneIds[0], 1);
    EXPECT_EQ(read->boneIds[1], 1);
    const Matrix4 identity;
    for (const Matrix4& bone : read->boneMatrices)
        EXPECT_EQ(std::memcmp(&bone, &identity, sizeof(Matrix4)), 0) << "bones start as identities";

    // The general-surface form yields the same skinned surface.
    Ptr<Surface> general;
    ASSERT_TRUE(ReadKBQ(path.c_str(), general));
    ASSERT_NE(dynamic_cast<SkinnedSurface*>(general.get()), nullptr);
    // Comparing two images compares all that the format stores in one step. Both sides went
    // through the reader, so their identifiers are already clamped and can match.
    EXPECT_EQ(Image(*static_cast<SkinnedSurface*>(general.get())), Image(*read));
}

TEST(KBQTest, FinishClampsSlotsAndIdentifiersAndFillsMissingRecords)
{
    struct Case
    {
        int32_t bones;
        int32_t id;
        uint8_t slot;
        int32_t wantId;
        uint8_t wantSlot;
    };
    // Identifiers and slots share one range, 0 to bones - 1. With three bones, identifier 99 and
    // slot 7 both come down to 2, identifier -5 comes up to 0, and slot 255 becomes 2.
    const Case cases[] = {
        {3, 1, 2, 1, 2}, {3, 99, 7, 2, 2}, {3, -5, 255, 0, 2},
        {1, 4, 1, 0, 0}, {0, 0, 9, 0, 0}, // no bones: every slot 0 and no identifiers
    };
    for (const Case& c : cases)
    {
        SkinnedSurface s;
        s.vertices.Resize(3);
        s.skin.Append(Bound({}, 0.5, 0.0, 0.0, c.slot, c.slot, 0, c.slot));
        // Just the first identifier is under test; the others equal their own index and are in
        // range from the start.
        for (int32_t k = 0; k < c.bones; ++k)
            s.boneIds.Append(k == 0 ? c.id : k);
        FinishSkinnedSurface(s);
        ASSERT_EQ(s.skin.count, 3) << "vertices without a record are bound to slot 0";
        ASSERT_EQ(s.boneMatrices.count, c.bones);
        EXPECT_EQ(s.skin[0].s[0], c.wantSlot) << c.bones << " " << int{c.slot};
        EXPECT_EQ(s.skin[0].s[1], c.wantSlot);
        EXPECT_EQ(s.skin[0].s[3], c.wantSlot);
        if (c.bones > 0)
        {
            EXPECT_EQ(s.boneIds[0], c.wantId) << c.bones << " " << c.id;
        }
        const SkinVertex zero;
        // The byte comparison takes in the padding as well, which matters because these records
        // are written to files as they lie in memory.
        EXPECT_EQ(std::memcmp(&s.skin[2], &zero, sizeof zero), 0);
    }

    // A skin longer than the vertex list stays as read; skinning it then changes nothing.
    SkinnedSurface longer;
    longer.vertices.Resize(1);
    // None of the skin records was given this position, so a Skin that wrote blended rest
    // positions here would be noticed.
    longer.vertices[0].position = {5, 5, 5};
    longer.skin.Resize(2);
    longer.boneIds.Append(0);
    FinishSkinnedSurface(longer);
    EXPECT_EQ(longer.skin.count, 2);
    longer.Skin();
    EXPECT_EQ(longer.vertices[0].position, Vector3(5, 5, 5));
}

TEST(KBQTest, SkinBlendsTheBoneMatricesByWeight)
{
    // The shift runs along the axis of the rotation, so the two commute and the mapping holds
    // whichever factor is applied first.
    const Matrix4 turn =
        RotationZ(std::numbers::pi / 2) * Translation({0, 0, 1}); // (x, y, z) -> (-y, x, z + 1)
    const Matrix4 shift = Translation({2, 0, 0});
    const Vector3 rest(1, 2, 3);
    const Vector3 turned(-2, 1, 4);
    const Vector3 shifted(3, 2, 3);
    struct Case
    {
        double w0, w1, w2;
        uint8_t s0, s1, s2, s3;
        Vector3 want;
    };
    // The last case works out as follows: 1.0 + 0.5 puts 1.5 on slot 0 and leaves -0.5 for slot 1,
    // so the result is 1.5 * (-2, 1, 4) - 0.5 * (3, 2, 3) = (-4.5, 0.5, 4.5). Weights are neither
    // normalized nor cut at 1.
    const Case cases[] = {
        {0.5, 0.0, 0.0, 0, 0, 0, 1, 0.5 * (turned + shifted)}, // half and half: the average
        {1.0, 0.0, 0.0, 1, 0, 0, 0, shifted},
        {0.0, 0.0, 0.0, 0, 1, 1, 1, shifted}, // all the weight on the last slot
        {0.25, 0.25, 0.25, 0, 0, 0, 1, 0.75 * turned + 0.25 * shifted},
        {1.0, 0.5, 0.0, 0, 0, 0, 1, 1.5 * turned - 0.5 * shifted}, // over 1: the last slot is negative
    };
    for (const Case& c : cases)
    {
        SkinnedSurface s;
        // The vertex itself is never set to the rest position; the expected result can come only
        // from the rest position in the skin record.
        s.vertices.Resize(1);
        s.skin.Append(Bound(rest, c.w0, c.w1, c.w2, c.s0, c.s1, c.s2, c.s3));
        // FinishSkinnedSurface is not called here, so the identifiers stay 10 and 20 and the
        // matrix array has to be sized by hand. SetBoneMatrix must then find slots 0 and 1 by
        // searching for the identifier, not by using it as an index.
        s.boneIds.Append(10);
        s.boneIds.Append(20);
        s.boneMatrices.Resize(2);
        EXPECT_TRUE(s.SetBoneMatrix(10, turn));
        EXPECT_TRUE(s.SetBoneMatrix(20, shift));
        s.Skin();
        ExpectNear(s.vertices[0].position, c.want, "blended vertex");
    }
}

TEST(KBQTest, SkinMovesTheSurfaceAndItsNormals)
{
    // Going through an image lets the reader clamp the identifiers and set up the matrices; the
    // assertions below count on both.
    Ptr<SkinnedSurface> s = ReadImage(Image(*MakeSample()));
    ASSERT_TRUE(s);
    // Identities leave the rest pose; the face of the xy triangle looks up +z.
    s->Skin();
    ExpectNear(s->vertices[1].position, {1, 0, 0}, "rest pose");
    ExpectNear(s->faces[0].normal, {0, 0, 1}, "face normal at rest");

    // Both slots have identifier 1 after clamping: only the first one takes the matrix.
    const Matrix4 flip = RotationX(std::numbers::pi);
    ASSERT_TRUE(s->SetBoneMatrix(1, flip));
    EXPECT_EQ(std::memcmp(&s->boneMatrices[0], &flip, sizeof flip), 0);
    const Matrix4 identity;
    EXPECT_EQ(std::memcmp(&s->boneMatrices[1], &identity, sizeof(Matrix4)), 0);
    EXPECT_FALSE(s->SetBoneMatrix(42, Translation({9, 9, 9}))) << "no slot has that identifier";

    s->Skin();
    // Vertex 0 follows slot 0 only, vertex 2 follows slot 1 only; vertex 1 is 0.25 flipped + 0.75 still.
    ExpectNear(s->vertices[0].position, {0, 0, 0}, "vertex 0");
    ExpectNear(s->vertices[2].position, {0, 1, 0}, "vertex 2");
    ExpectNear(s->vertices[1].position, {1, 0, 0}, "vertex 1 on the flip axis");
    s->SetBoneMatrix(1, Translation({0, 0, 4}));
    s->Skin();
    ExpectNear(s->vertices[0].position, {0, 0, 4}, "vertex 0 translated");
    ExpectNear(s->vertices[1].position, {1, 0, 1}, "vertex 1 a quarter of the way");
    const Vector3 n = s->faces[0].normal;
    // (b - a) x (c - a) = (1, 0, -3) x (0, 1, -4) = (3, 4, 1)
    ExpectNear(n, Vector3(3, 4, 1) / std::sqrt(26.0), "face normal of the moved triangle");
    EXPECT_NEAR(s->vertices[2].normal.z, n.z, 1e-12) << "vertex normals follow";

    // Without bones the vertices stay where they are.
    SkinnedSurface bare;
    bare.vertices.Resize(1);
    bare.vertices[0].position = {1, 2, 3};
    // There is a skin record for the vertex but no bone matrix to blend, so Skin must leave the
    // position alone and not write a sum over nothing.
    bare.skin.Resize(1);
    bare.Skin();
    EXPECT_EQ(bare.vertices[0].position, Vector3(1, 2, 3));
}

TEST(KBQTest, FileWithoutPartsOrBonesLoads)
{
    Ptr<SkinnedSurface> sample = MakeSample();
    sample->parts.Resize(0);
    sample->boneIds.Resize(0);
    // Keeps the record of vertex 0 only, which names slot 1 once. The reader has to set that slot
    // to 0, as there are no bones, and add records for the other two vertices.
    sample->skin.Resize(1);
    Ptr<SkinnedSurface> read = ReadImage(Image(*sample));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->parts.count, 1);
    EXPECT_EQ(read->parts[0].GetShaderName(), L"default");
    EXPECT_EQ(read->parts[0].vertexCount, 3);
    EXPECT_EQ(read->parts[0].faceCount, 1);
    EXPECT_EQ(read->boneIds.count, 0);
    EXPECT_EQ(read->boneMatrices.count, 0);
    ASSERT_EQ(read->skin.count, 3);
    for (const SkinVertex& bound : read->skin)
        EXPECT_EQ(bound.s[0] | bound.s[1] | bound.s[2] | bound.s[3], 0);
}

TEST(KBQTest, EveryTruncatedFileFailsCleanly)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = Image(*MakeSample());
    const std::string path = dir.File("cut.kbq");
    // Cuts the image at each length from 0 to one byte short of whole, so the end falls inside the
    // magic, inside counts, inside records and exactly between sections.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        WriteFileBytes(path, prefix);
        for (int fromFile = 0; fromFile < 2; ++fromFile)
        {
            const int32_t linesBefore = LogLineCount();
            // Starts with a surface in the pointer: a failed read must clear it, so a caller
            // cannot take an old surface for the new one.
            Ptr<SkinnedSurface> read = new SkinnedSurface();
            const bool ok =
                fromFile ? ReadKBQ(Wide(path).c_str(), read) : ReadKBQ(prefix.data(), prefix.size(), read);
            ASSERT_FALSE(ok) << "length " << length;
            ASSERT_FALSE(read) << "length " << length;
            // Exactly one line per failed read. The loop uses ASSERT so that the first bad length
            // ends the test and does not flood the output.
            ASSERT_EQ(LogLineCount(), linesBefore + 1) << "length " << length;
            ASSERT_TRUE(EndsWith(LastLogLine(), "... ReadKBQ failed")) << LastLogLine();
        }
    }
}

TEST(KBQTest, WrongMagicOrMissingFileIsRefusedWithoutALogLine)
{
    TempDir dir;
    Ptr<SkinnedSurface> sample = MakeSample();
    std::vector<uint8_t> mesh;
    ASSERT_TRUE(WriteKBX(*sample, mesh)); // a mesh file is not a skeleton file
    const std::string path = dir.File("mesh.kbq");
    WriteFileBytes(path, mesh);

    // A foreign file is treated as a quiet refusal, unlike a truncated one, which logs a line. The
    // count must therefore stay the same over all the calls below, including the one with a null
    // path.
    const int32_t linesBefore = LogLineCount();
    Ptr<SkinnedSurface> read = new SkinnedSurface();
    EXPECT_FALSE(ReadKBQ(Wide(path).c_str(), read));
    EXPECT_FALSE(read);
    EXPECT_FALSE(ReadKBQ(mesh.data(), mesh.size(), read));
    EXPECT_FALSE(ReadKBQ(Wide(dir.File("missing.kbq")).c_str(), read));
    EXPECT_FALSE(ReadKBQ(static_cast<const wchar_t*>(nullptr), read));
    EXPECT_EQ(LogLineCount(), linesBefore);
}

TEST(KBQTest, CountsTheFileCannotHoldFailBeforeAnythingIsAllocated)
{
    // Storage requests this large abort a run under the address sanitizer, so passing there shows that
    // the counts are refused before their storage is asked for.
    Ptr<SkinnedSurface> sample = MakeSample();
    const std::vector<uint8_t> bytes = Image(*sample);
    const std::vector<size_t> offsets = CountOffsets(*sample);
    // Two negative counts and two that are far too large. Even for the smallest record, 4 bytes, a
    // count of 100000000 asks for 400000000 bytes from an image of 659.
    const int32_t bad[] = {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           100000000};
    for (size_t section = 0; section < offsets.size(); ++section)
    {
        for (int32_t count : bad)
        {
            // Damage goes into a fresh copy each time, so one wrong count at a time is tested and
            // the other sections stay valid.
            std::vector<uint8_t> damaged = bytes;
            SetCountAt(damaged, offsets[section], count);
            const int32_t linesBefore = LogLineCount();
            Ptr<SkinnedSurface> read;
            EXPECT_FALSE(ReadKBQ(damaged.data(), damaged.size(), read)) << section << " " << count;
            EXPECT_FALSE(read);
            EXPECT_EQ(LogLineCount(), linesBefore + 1);
            EXPECT_TRUE(EndsWith(LastLogLine(), "... ReadKBQ failed"));
        }
    }
    // One bone identifier more than the file holds.
    std::vector<uint8_t> damaged = bytes;
    // The tightest case: three identifiers need 12 bytes and just 8 are left.
    SetCountAt(damaged, offsets[6], 3);
    Ptr<SkinnedSurface> read;
    EXPECT_FALSE(ReadKBQ(damaged.data(), damaged.size(), read));
}

TEST(KBQTest, NumbersThatAreNotFiniteAndFacesWithoutVerticesAreRefusedWithTheFileNamed)
{
    struct Case
    {
        const char* what;
        void (*breakIt)(SkinnedSurface& s);
    };
    // In the last case the faces still hold indices while no vertex exists, so clamping has no
    // valid index to give them and the file must be refused.
    const Case cases[] = {
        {"vertex nan", [](SkinnedSurface& s) { s.vertices[0].position.y = std::nan(""); }},
        {"skin rest inf", [](SkinnedSurface& s) { s.skin[1].rest.z = HUGE_VAL; }},
        {"skin weight nan", [](SkinnedSurface& s) { s.skin[2].w2 = std::nan(""); }},
        {"faces, no vertices", [](SkinnedSurface& s) { s.vertices.Resize(0); }},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        Ptr<SkinnedSurface> sample = MakeSample();
        c.breakIt(*sample);
        const std::string path = dir.File("broken.kbq");
        // The writer stores such values without complaint; refusing them is the reader's work.
        ASSERT_TRUE(WriteKBQ(Wide(path).c_str(), *sample));
        LogClear();
        Ptr<SkinnedSurface> read;
        EXPECT_FALSE(ReadKBQ(Wide(path).c_str(), read)) << c.what;
        EXPECT_FALSE(read) << c.what;
        ASSERT_GE(LogLineCount(), 1) << c.what;
        EXPECT_NE(LogLine(0).find("ReadKBQ: <" + path + "> refused"), std::string::npos) << LogLine(0);
    }
}

TEST(KBQTest, BoneMatricesAreBoundedByTheSlotsAVertexCanName)
{
    // Every identifier costs 4 bytes of the file; a matrix for each would cost 128 bytes of memory.
    Ptr<SkinnedSurface> sample = MakeSample();
    // In numbers: 100000 identifiers make an image of 400651 bytes, while as many matrices would
    // take 12800000 bytes. A vertex names its bones with uint8_t slots, so matrices past slot 255
    // could never be used.
    constexpr int32_t bones = 100000;
    sample->boneIds.Resize(bones);
    // This identifier equals its own slot and lies inside the clamping range, so the reader keeps
    // it. The later SetBoneMatrix call thus fails because the slot has no matrix, not because the
    // identifier is gone.
    sample->boneIds[bones - 1] = bones - 1;
    sample->boneMatrices.Resize(0);
    const std::vector<uint8_t> bytes = Image(*sample);
    Ptr<SkinnedSurface> read;
    ASSERT_TRUE(ReadKBQ(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read->boneIds.count, bones);
    EXPECT_EQ(read->boneMatrices.count, SkinnedSurface::MaxBoneSlots);
    EXPECT_LE(static_cast<size_t>(read->boneMatrices.count) * sizeof(Matrix4), bytes.size());
    // Identifier 7 is still in slot 0: with this many bones it is in range and is not clamped as
    // in the small sample.
    EXPECT_TRUE(read->SetBoneMatrix(7, Matrix4()));
    EXPECT_FALSE(read->SetBoneMatrix(bones - 1, Matrix4())) << "a slot no vertex can name has no matrix";
}
