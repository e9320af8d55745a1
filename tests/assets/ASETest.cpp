/*
 * Tests the reader of ASE text in its two forms, one filling a plain surface and one filling a
 * skinned surface with weights, slots and a bone map. Sample texts, whole, cut or altered, go
 * through ReadASE from memory or from a temporary file, and the arrays, indices and part ranges
 * that come out are compared with values worked out from the text. Which form runs is decided by
 * the type of the reference passed in. Refused content shows in two places, an emptied reference
 * and new lines in the log; the log is shared, so a test notes its line count or clears it before
 * reading.
 */
#include "assets/ASE.h"

#include "foundation/Log.h"
#include "geometry/Mesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Binary mode keeps the CR LF line ends of the samples as they are. The ASSERT macros need a
// function returning void, and on failure they leave this helper only, not the test that called
// it.
void WriteText(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
}

// The argument before is a LogLineCount() taken ahead of the action, so the search covers only the
// lines added since. After LogClear it is 0 and the whole log is searched.
bool LoggedSince(int32_t before, const std::string& text)
{
    for (int32_t i = before; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The result points into the caller's string and starts at position 0. The string has to outlive
// it, so the tests keep their source in a named variable and never pass a temporary.
ASEText Text(const std::string& text)
{
    return ASEText{text.data(), text.size(), 0};
}

/// What follows the position, up to the next blank.
std::string Rest(const ASEText& text)
{
    std::string rest(text.data + text.position, text.size - text.position);
    // With no blank left, find_first_of gives npos and the whole remainder is returned; a position
    // standing on a blank gives an empty string.
    return rest.substr(0, rest.find_first_of(" \t\r\n"));
}

// Two objects as an exporter writes them (CR LF line ends, tabs); the second uses lower case keywords.
const std::string TwoObjects = "*3DSMAX_ASCIIEXPORT\t200\r\n"
                               "*GEOMOBJECT {\r\n"
                               "\t*NODE_NAME \"Body Paint\"\r\n"
                               "\t*NODE_TM {\r\n\t\t*TM_ROW0 1.0 0.0 0.0\r\n\t}\r\n"
                               "\t*MESH {\r\n"
                               "\t\t*TIMEVALUE 0\r\n"
                               "\t\t*MESH_NUMVERTEX 4\r\n"
                               "\t\t*MESH_NUMFACES 2\r\n"
                               "\t\t*MESH_VERTEX_LIST {\r\n"
                               "\t\t\t*MESH_VERTEX    0\t0.0000\t0.0000\t0.0000\r\n"
                               "\t\t\t*MESH_VERTEX    1\t1.5000\t0.0000\t0.0000\r\n"
                               "\t\t\t*MESH_VERTEX    2\t1.5000\t2.0000\t0.0000\r\n"
                               "\t\t\t*MESH_VERTEX    3\t0.0000\t2.0000\t-0.5000\r\n"
                               "\t\t}\r\n"
                               "\t\t*MESH_FACE_LIST {\r\n"
                               "\t\t\t*MESH_FACE    0:    A:    0 B:    1 C:    2 AB:    1 BC:    1 CA:    0"
                               "\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\r\n"
                               "\t\t\t*MESH_FACE    1:    A:    0 B:    2 C:    3 AB:    0 BC:    1 CA:    1"
                               "\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\r\n"
                               "\t\t}\r\n"
                               "\t\t*MESH_NUMTVERTEX 3\r\n"
                               "\t\t*MESH_TVERTLIST {\r\n"
                               "\t\t\t*MESH_TVERT 0\t0.0000\t0.0000\t0.0000\r\n"
                               "\t\t\t*MESH_TVERT 1\t1.0000\t0.0000\t0.0000\r\n"
                               "\t\t\t*MESH_TVERT 2\t0.5000\t0.7500\t0.0000\r\n"
                               "\t\t}\r\n"
                               "\t\t*MESH_NUMTVFACES 2\r\n"
                               "\t\t*MESH_TFACELIST {\r\n"
                               "\t\t\t*MESH_TFACE 0\t0\t1\t2\r\n"
                               "\t\t\t*MESH_TFACE 1\t0\t2\t1\r\n"
                               "\t\t}\r\n"
                               "\t}\r\n"
                               "}\r\n"
                               "*GEOMOBJECT {\n"
                               "\t*node_name \"glass\"\n"
                               "\t*mesh {\n"
                               "\t\t*mesh_numvertex 3\n"
                               "\t\t*mesh_numfaces 1\n"
                               "\t\t*mesh_vertex_list {\n"
                               "\t\t\t*mesh_vertex 0 0 0 1\n"
                               "\t\t\t*mesh_vertex 1 2 0 1\n"
                               "\t\t\t*mesh_vertex 2 0 2 1\n"
                               "\t\t}\n"
                               "\t\t*mesh_face_list {\n"
                               "\t\t\t*mesh_face 0: A: 2 B: 1 C: 0\n"
                               "\t\t}\n"
                               "\t\t*mesh_numtvertex 1\n"
                               "\t\t*mesh_tvertlist { *mesh_tvert 0 0.25 0.5 0 }\n"
                               "\t\t*mesh_numtvfaces 1\n"
                               "\t\t*mesh_tfacelist { *mesh_tface 0 0 0 0 }\n"
                               "\t}\n"
                               "}\n";

// Boned form: weights and slots after each vertex, a bone map after the texture sections. The
// second vertex's slot 256 spills into the next slot; the third has neither weights nor slots.
const std::string BonedObject = "*GEOMOBJECT {\n"
                                " *NODE_NAME \"skin\"\n"
                                " *MESH {\n"
                                "  *MESH_NUMVERTEX 3\n"
                                "  *MESH_NUMFACES 1\n"
                                "  *MESH_NUMBONES 2\n"
                                "  *MESH_VERTEX_LIST {\n"
                                "   *MESH_VERTEX 0 0.0 0.0 0.0 W: 0.5 0.25 0.0 BONE: 1 0 0 1\n"
                                "   *MESH_VERTEX 1 1.0 0.0 0.0 W: 1.0 0.0 0.0 BONE: 256 0 0 0\n"
                                "   *MESH_VERTEX 2 0.0 1.0 0.0\n"
                                "  }\n"
                                "  *MESH_FACE_LIST {\n"
                                "   *MESH_FACE 0: A: 0 B: 1 C: 2\n"
                                "  }\n"
                                "  *MESH_NUMTVERTEX 1\n"
                                "  *MESH_TVERTLIST { *MESH_TVERT 0 0.5 0.5 0.0 }\n"
                                "  *MESH_BONEMAP_LIST {\n"
                                "   *MESH_BONEMAP 1\n"
                                "   *MESH_BONEMAP 0\n"
                                "  }\n"
                                " }\n"
                                "}\n";

// Goes through the overload for plain surfaces, starting from an empty reference. A failed read is
// recorded but does not stop the test, so callers check the result before they use it.
Ptr<Surface> ReadPlain(const std::string& text)
{
    Ptr<Surface> read;
    EXPECT_TRUE(ReadASE(text.data(), text.size(), read)) << text;
    return read;
}

// The same call as in ReadPlain; only the type of the reference differs, and that selects the
// reader that takes in weights and bones.
Ptr<SkinnedSurface> ReadBoned(const std::string& text)
{
    Ptr<SkinnedSurface> read;
    EXPECT_TRUE(ReadASE(text.data(), text.size(), read)) << text;
    return read;
}

void ExpectFace(const SurfaceFace& face, int32_t a, int32_t b, int32_t c)
{
    EXPECT_EQ(face.a, a);
    EXPECT_EQ(face.b, b);
    EXPECT_EQ(face.c, c);
}

// A part is a range of vertices and a range of faces in the surface's common arrays. The name is
// narrowed character by character just for the failure message, so that a failing part can be told
// from the others.
void ExpectPart(const SurfacePart& part, int32_t firstVertex, int32_t firstFace, int32_t vertexCount,
                int32_t faceCount, const std::wstring& name)
{
    EXPECT_EQ(part.firstVertex, firstVertex) << std::string(name.begin(), name.end());
    EXPECT_EQ(part.firstFace, firstFace);
    EXPECT_EQ(part.vertexCount, vertexCount);
    EXPECT_EQ(part.faceCount, faceCount);
    EXPECT_EQ(part.GetShaderName(), name);
}

/// Every index lies inside what it indexes.
void ExpectConsistent(const Surface& s)
{
    for (const SurfaceFace& face : s.faces)
    {
        // Index 0 is allowed even into an empty array, because 0 is what a missing index becomes.
        // Other indices must lie below the count.
        for (int32_t index : {face.a, face.b, face.c})
            ASSERT_TRUE(index == 0 || (index > 0 && index < s.vertices.count)) << index;
    }
    for (const SurfaceTexFace& face : s.texFaces)
    {
        for (int32_t index : {face.a, face.b, face.c})
            ASSERT_TRUE(index == 0 || (index > 0 && index < s.texCoords.count)) << index;
    }
    for (const SurfacePart& part : s.parts)
    {
        // First plus count may equal the array's size: a range ends just before that index, and an
        // empty part may start at the very end.
        ASSERT_GE(part.firstVertex, 0);
        ASSERT_LE(part.firstVertex + part.vertexCount, s.vertices.count);
        ASSERT_GE(part.firstFace, 0);
        ASSERT_LE(part.firstFace + part.faceCount, s.faces.count);
    }
}

} // namespace

TEST(ASETest, FindKeywordStopsAtKeywordsStopWordsAndTheEnd)
{
    // The calls below share one position, so their order matters: each search goes on from where
    // the last one left it.
    const std::string source = "  alpha *Mesh_NumVertex12 beta }closing *GEOMOBJECT";
    ASEText text = Text(source);
    EXPECT_TRUE(FindKeyword(text, "*MESH_NUMVERTEX")) << "case-blind, at the start of a word";
    EXPECT_EQ(Rest(text), "12") << "the position is right after the keyword's characters";

    // The words "12" and "beta" are passed over. The stop word ends the search without being
    // consumed, so the next search meets it again.
    EXPECT_FALSE(FindKeyword(text, "*MESH_FACE", "}"));
    EXPECT_EQ(Rest(text), "}closing") << "stepped back before the stop word";
    EXPECT_FALSE(FindKeyword(text, "*MESH_FACE", "*geo", "}")) << "second stop word";
    EXPECT_EQ(Rest(text), "}closing");
    EXPECT_TRUE(FindKeyword(text, "}", "}")) << "the keyword is tested first";
    EXPECT_EQ(Rest(text), "closing");
    // The search runs past "closing" and "*GEOMOBJECT" to the end of the text, which is why the
    // last search can no longer find "*GEOMOBJECT".
    EXPECT_FALSE(FindKeyword(text, "*MESH_FACE", "*MESH")) << "a stop word that matches nothing";
    EXPECT_EQ(text.position, text.size);
    EXPECT_FALSE(FindKeyword(text, "*GEOMOBJECT"));

    // A word holds at most 511 characters; what follows starts the next word.
    for (size_t length : {511u, 510u})
    {
        // With 511 letters the first word is full, so "*KEY" begins the second word and is found.
        // With 510 letters the asterisk still fits into the first word, the second is "KEY", and
        // nothing matches.
        const std::string cut = std::string(length, 'x') + "*KEY";
        ASEText longWord = Text(cut);
        EXPECT_EQ(FindKeyword(longWord, "*KEY"), length == 511) << length;
    }
}

TEST(ASETest, ReadQuotedNameCopiesUpToTheClosingQuote)
{
    struct Case
    {
        std::string text;
        std::string name;
        std::string rest;
    };
    // Longer than the 259 characters expected back. The reader still has to go on to the closing
    // quote, or the rest would begin with leftover letters instead of "next".
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"  \"Body Paint\" next", "Body Paint", "next"},
        {"junk\"x\"after", "x", "after"},
        {"\"" + longName + "\" next", longName.substr(0, 259), "next"},
        {"\"unterminated", "unterminated", ""},
        {"no quote", "", ""},
    };
    for (const Case& c : cases)
    {
        ASEText text = Text(c.text);
        char name[ASENameLength + 1];
        // Filled with a letter so that a missing terminator would show up as extra characters in
        // the comparison, also in the case where no name is found.
        std::memset(name, 'z', sizeof name);
        ReadQuotedName(text, name, ASENameLength);
        EXPECT_EQ(std::string(name), c.name) << c.text;
        FindKeyword(text, "");
        EXPECT_EQ(Rest(text), c.rest) << c.text;
    }
}

TEST(ASETest, TwoObjectsBecomeTwoPartsWithOffsetIndices)
{
    TempDir dir;
    const std::string path = dir.File("scene.ase");
    WriteText(path, TwoObjects);
    // The reference already holds a surface here, unlike in ReadPlain, so reading into an occupied
    // reference is covered too.
    Ptr<Surface> read = new Surface();
    ASSERT_TRUE(ReadASE(Wide(path).c_str(), read));
    ASSERT_TRUE(read);
    // The caller's reference is the only one left; the reader keeps none.
    EXPECT_EQ(read->refCount, 1);

    ASSERT_EQ(read->vertices.count, 7);
    EXPECT_EQ(read->vertices[2].position, Vector3(1.5, 2.0, 0.0));
    EXPECT_EQ(read->vertices[3].position, Vector3(0.0, 2.0, -0.5));
    // Vertex 1 of the second object, stored at 4 + 1 behind the four vertices of the first.
    EXPECT_EQ(read->vertices[5].position, Vector3(2.0, 0.0, 1.0));
    ASSERT_EQ(read->faces.count, 3);
    ExpectFace(read->faces[0], 0, 1, 2);
    ExpectFace(read->faces[1], 0, 2, 3);
    ExpectFace(read->faces[2], 6, 5, 4); // the second object's vertices follow the first's
    EXPECT_EQ(read->faces[2].flags, 0);
    EXPECT_EQ(read->faces[2].mark, 0);

    ASSERT_EQ(read->texCoords.count, 4);
    EXPECT_EQ(read->texCoords[2].u, 0.5);
    EXPECT_EQ(read->texCoords[2].v, 0.75);
    // Texture vertices are numbered apart from the vertices. The first object has three of them,
    // so the second object's single one lands at index 3 and its texture face, written as 0 0 0,
    // must point to 3.
    EXPECT_EQ(read->texCoords[3].u, 0.25);
    ASSERT_EQ(read->texFaces.count, 3);
    // The second texture face is written 0 2 1 while the second face is 0 2 3, so a mix-up of the
    // two lists would be seen here.
    EXPECT_EQ(read->texFaces[1].b, 2);
    EXPECT_EQ(read->texFaces[1].c, 1);
    EXPECT_EQ(read->texFaces[2].a, 3);

    ASSERT_EQ(read->parts.count, 2);
    ExpectPart(read->parts[0], 0, 0, 4, 2, L"Body Paint");
    // The second part begins where the first ends: at vertex 4 and face 2.
    ExpectPart(read->parts[1], 4, 2, 3, 1, L"glass");
    const SurfacePart& part = read->parts[1];
    // The text says nothing about the fields from here on, so they must hold a part's defaults.
    EXPECT_EQ(part.customDraw, -1);
    EXPECT_EQ(part.sharesTransform, 1);
    EXPECT_EQ(part.hidden, 0);
    EXPECT_EQ(part.wireColour[3], 1.0);
    EXPECT_EQ(part.solidColour[0], 1.0);
    EXPECT_EQ(part.friction, -1.7e308);
}

TEST(ASETest, ContentProblemsGiveZerosDefaultsAndClampedIndices)
{
    // Wraps a body in one object block; two results can be joined to make a file with several
    // objects.
    const auto object = [](const std::string& body) { return "*GEOMOBJECT {\n" + body + "}\n"; };
    // The mesh block closes after its vertex list, with no face list following.
    const std::string vertexOnly = object("*MESH { *MESH_NUMVERTEX 2 *MESH_NUMFACES 0 *MESH_VERTEX_LIST {"
                                          " *MESH_VERTEX 0 1 1 1 *MESH_VERTEX 1 2 2 2 } }");
    const std::string triangle =
        object("*NODE_NAME \"tri\" *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1"
               " *MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 *MESH_VERTEX 1 1 0 0"
               " *MESH_VERTEX 2 0 1 0 } *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 } }");
    struct Case
    {
        const char* what;
        std::string text;
        // Runs on the surface after a successful read: every case here is accepted, and the check
        // says what stands in for the faulty content.
        std::function<void(const Surface&)> check;
    };
    const Case cases[] = {
        {"no object", "*3DSMAX_ASCIIEXPORT 200\n*SCENE { }\n",
         [](const Surface& s)
         {
             EXPECT_EQ(s.vertices.count, 0);
             EXPECT_EQ(s.parts.count, 0);
         }},
        {"empty file", "", [](const Surface& s) { EXPECT_EQ(s.parts.count, 0); }},
        {"name after the mesh block",
         object("*MESH { *MESH_NUMVERTEX 0 *MESH_NUMFACES 0 *MESH_VERTEX_LIST { } *MESH_FACE_LIST { } }"
                " *NODE_NAME \"late\""),
         [](const Surface& s)
         {
             ASSERT_EQ(s.parts.count, 1);
             // A name is taken only ahead of the mesh block; one that comes later is ignored.
             EXPECT_EQ(s.parts[0].GetShaderName(), L"default");
         }},
        {"vertex list without face list", vertexOnly + triangle,
         [](const Surface& s)
         {
             ASSERT_EQ(s.vertices.count, 5);
             ASSERT_EQ(s.parts.count, 1) << "the first object adds vertices but no part";
             // The base for a new part moves on only when a part is added. The first object added
             // none, so this part starts at vertex 0 and counts 2 + 3 = 5 vertices, and its face
             // keeps the indices 0 1 2 rather than 2 3 4.
             ExpectPart(s.parts[0], 0, 0, 5, 1, L"tri");
             ExpectFace(s.faces[0], 0, 1, 2); // offset by the old base
         }},
        {"fewer entries than the count",
         object("*MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 2 *MESH_VERTEX_LIST { *MESH_VERTEX 0 4 5 6"
                " *MESH_VERTEX 1 7 8 9 } *MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 9 } }"),
         [](const Surface& s)
         {
             ASSERT_EQ(s.vertices.count, 3);
             EXPECT_EQ(s.vertices[1].position, Vector3(7, 8, 9));
             // Three vertices are announced and two are given; the third stays in the array as
             // zero, so the count always agrees with the header.
             EXPECT_EQ(s.vertices[2].position, Vector3(0, 0, 0));
             ASSERT_EQ(s.faces.count, 2);
             // With three vertices the highest index is 2, so 9 becomes 2.
             ExpectFace(s.faces[0], 0, 2, 0); // B clamped, C missing
             ExpectFace(s.faces[1], 0, 0, 0);
         }},
        {"single precision",
         object("*MESH { *MESH_NUMVERTEX 1 *MESH_NUMFACES 0 *MESH_VERTEX_LIST {"
                " *MESH_VERTEX 0 0.123456789 16777217 1e-60 } *MESH_FACE_LIST { } }"),
         [](const Surface& s)
         {
             ASSERT_EQ(s.vertices.count, 1);
             // Coordinates are rounded to single precision and then widened to double. 16777217 is
             // 2^24 + 1, which a float cannot hold, so it becomes 16777216; 1e-60 is below the
             // smallest float and becomes 0.
             EXPECT_EQ(s.vertices[0].position.x, static_cast<double>(0.123456789f));
             EXPECT_NE(s.vertices[0].position.x, 0.123456789);
             EXPECT_EQ(s.vertices[0].position.y, 16777216.0);
             EXPECT_EQ(s.vertices[0].position.z, 0.0);
         }},
        {"long and non-ASCII names",
         object("*NODE_NAME \"" + std::string(120, 'n') +
                "\" *MESH { *MESH_NUMVERTEX 0 *MESH_NUMFACES 0"
                " *MESH_VERTEX_LIST { } *MESH_FACE_LIST { } }") +
             object("*NODE_NAME \"Sto\xc3\x9f"
                    "d\xc3\xa4mpfer\" *MESH { *MESH_NUMVERTEX 0 *MESH_NUMFACES 0"
                    " *MESH_VERTEX_LIST { } *MESH_FACE_LIST { } }"),
         [](const Surface& s)
         {
             ASSERT_EQ(s.parts.count, 2);
             // A part's name keeps 99 of the 120 characters.
             EXPECT_EQ(s.parts[0].GetShaderName(), std::wstring(99, L'n'));
             // The names are decoded as UTF-8: the bytes c3 9f become the single character U+00DF,
             // and c3 a4 becomes U+00E4.
             EXPECT_EQ(s.parts[1].GetShaderName(), L"Sto\u00dfd\u00e4mpfer");
         }},
    };
    for (const Case& c : cases)
    {
        // Puts the case's label on failures raised inside the check, which does not know which
        // case it serves.
        SCOPED_TRACE(c.what);
        Ptr<Surface> read = ReadPlain(c.text);
        ASSERT_TRUE(read);
        c.check(*read);
    }
}

TEST(ASETest, BonedFileReadsWeightsSlotsAndTheLastBoneMap)
{
    Ptr<SkinnedSurface> read = ReadBoned(BonedObject);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->vertices.count, 3);
    ASSERT_EQ(read->skin.count, 3);
    EXPECT_EQ(read->skin[1].rest, Vector3(1, 0, 0));
    EXPECT_EQ(read->skin[0].w0, 0.5);
    EXPECT_EQ(read->skin[0].w1, 0.25);
    // A slot is one byte. 256 is 1 * 256 + 0, so slot 0 keeps the low byte 0 and the 1 is carried
    // into the second byte, although the text gives 0 there.
    const uint8_t slots[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 0}}; // 256 spilled into slot 1
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(read->skin[i].s, slots[i], 4), 0) << "vertex " << i;
    ASSERT_EQ(read->boneIds.count, 2);
    // The place in the bone map is the slot and the number written there is the bone's id: slot 0
    // belongs to bone 1, slot 1 to bone 0.
    EXPECT_EQ(read->boneIds[0], 1);
    EXPECT_EQ(read->boneIds[1], 0);
    EXPECT_EQ(read->boneMatrices.count, 2);
    EXPECT_EQ(read->texCoords.count, 1) << "the texture sections stop at the bone map";
    ASSERT_EQ(read->parts.count, 1);
    ExpectPart(read->parts[0], 0, 0, 3, 1, L"skin");

    // The bones drive the vertices: bone 1 (slot 0) moves up, bone 0 (slot 1) stays.
    ASSERT_TRUE(read->SetBoneMatrix(1, Translation({0, 0, 1})));
    // Setting a matrix is done by bone id, and the vertices take up the new matrices only with
    // this call.
    read->Skin();
    // Vertex 0 names the slots 1 0 0 1. Its weight 0.5 lies on slot 1, which stays; its weight
    // 0.25 lies on slot 0, which rises by 1. The third weight is 0 and the fourth slot is again
    // slot 1, so 0.25 is all that arrives.
    EXPECT_DOUBLE_EQ(read->vertices[0].position.z, 0.25); // weight 0.25 on slot 0
    EXPECT_DOUBLE_EQ(read->vertices[1].position.z, 1.0);  // weight 1 on slot s0 = 0
    EXPECT_DOUBLE_EQ(read->vertices[2].position.z, 1.0);  // no record: slot 0 with weight 1

    // A second object sets the bone lists to its own; the first object's slots are clamped into them.
    const std::string second =
        "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 1 *MESH_NUMFACES 0 *MESH_NUMBONES 3"
        " *MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 W: 1 0 0 BONE: 9 9 9 9 }"
        " *MESH_FACE_LIST { } *MESH_BONEMAP_LIST { *MESH_BONEMAP 2 *MESH_BONEMAP 7 } } }";
    Ptr<SkinnedSurface> both = ReadBoned(BonedObject + second);
    ASSERT_TRUE(both);
    // Three and not 2 + 3: vertices and parts of several objects add up, but the bone lists are
    // replaced by those of the last object.
    ASSERT_EQ(both->boneIds.count, 3);
    EXPECT_EQ(both->boneIds[0], 2);
    EXPECT_EQ(both->boneIds[1], 2) << "7 clamped into the three slots";
    EXPECT_EQ(both->boneIds[2], 0) << "missing entry";
    EXPECT_EQ(both->boneMatrices.count, 3);
    // Vertex 3 is the second object's only one. Its slot 9 is clamped to 2, the last of three
    // slots.
    EXPECT_EQ(both->skin[3].s[0], 2);
    ASSERT_EQ(both->parts.count, 2);
    // The part starts behind the three vertices and the one face of the first object. Its face
    // list is empty but present, which is enough for a part, and without a node name it is called
    // "default".
    ExpectPart(both->parts[1], 3, 1, 1, 0, L"default");

    // The plain reader ignores weights and bones of the same file.
    Ptr<Surface> plain = ReadPlain(BonedObject);
    ASSERT_TRUE(plain);
    // The plain overload creates a surface of the plain type, not a skinned one with its bone data
    // left out.
    EXPECT_EQ(dynamic_cast<SkinnedSurface*>(plain.get()), nullptr);
    EXPECT_EQ(plain->vertices.count, 3);
    EXPECT_EQ(plain->faces.count, 1);
}

/// Reads text in one form: either a consistent surface, or a refusal of a count that the cut file can no
/// longer hold, said in the log, with the reference empty.
template <typename S> void ReadCut(const std::string& text)
{
    const int32_t before = LogLineCount();
    // Starts out occupied, so an empty reference after a refusal shows that the reader cleared it.
    Ptr<S> read = new S();
    if (!ReadASE(text.data(), text.size(), read))
    {
        ASSERT_FALSE(read);
        ASSERT_TRUE(LoggedSince(before, "is more than the"));
        ASSERT_TRUE(LoggedSince(before, "... ReadASE failed"));
        return;
    }
    ASSERT_TRUE(read);
    ExpectConsistent(*read);
    // Only the skinned form has a skin array and Skin(), so this branch must not be compiled for
    // the plain one.
    if constexpr (std::is_same_v<S, SkinnedSurface>)
    {
        ASSERT_EQ(read->skin.count, read->vertices.count);
        // Puts the slots and matrices just read to use: one skin record per vertex, checked above,
        // is what it relies on.
        read->Skin();
    }
}

TEST(ASETest, EveryTruncatedFileReadsWithoutHarm)
{
    for (const std::string* whole : {&TwoObjects, &BonedObject})
    {
        // Runs from the empty text up to and including the whole sample.
        for (size_t length = 0; length <= whole->size(); ++length)
        {
            SCOPED_TRACE(length);
            // A copy that really ends at the cut. A pointer into the sample with a shorter size
            // would let an overrun find the remaining text unnoticed.
            const std::string prefix = whole->substr(0, length);
            ReadCut<Surface>(prefix);
            ReadCut<SkinnedSurface>(prefix);
        }
    }
    // Cut after the last list, the objects are all there.
    const std::string cut = TwoObjects.substr(0, TwoObjects.rfind("*mesh_tface"));
    // The last match is the single entry of the second object's texture face list, so the text
    // ends right after that list's opening brace. Vertices, faces and the part itself were
    // complete before that point.
    Ptr<Surface> read = ReadPlain(cut);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->parts.count, 2);
    EXPECT_EQ(read->faces.count, 3);
}

TEST(ASETest, CountsLargerThanTheFileAreRefusedBeforeAllocating)
{
    // Storage requests this large abort a run under the address sanitizer.
    const std::string head = "*GEOMOBJECT { *MESH { ";
    // Each case oversizes one count and sets those before it to 0, so the refusal can come from
    // that count alone: vertices, faces, bones, texture vertices, texture faces. The limit is the
    // length of the text and no fixed number; 1000 texture faces are refused because these few
    // words cannot hold them. 99999999999 does not even fit into 32 bits.
    const std::string cases[] = {
        "*MESH_NUMVERTEX 2000000000 *MESH_NUMFACES 0 *MESH_NUMBONES 0 *MESH_VERTEX_LIST { }",
        "*MESH_NUMVERTEX 0 *MESH_NUMFACES 2147483647 *MESH_NUMBONES 0 *MESH_VERTEX_LIST { }",
        "*MESH_NUMVERTEX 0 *MESH_NUMFACES 0 *MESH_NUMBONES 99999999999 *MESH_VERTEX_LIST { }",
        "*MESH_NUMVERTEX 0 *MESH_NUMFACES 0 *MESH_NUMBONES 0 *MESH_VERTEX_LIST { } *MESH_FACE_LIST { }"
        " *MESH_NUMTVERTEX 100000000 *MESH_TVERTLIST { }",
        "*MESH_NUMVERTEX 0 *MESH_NUMFACES 0 *MESH_NUMBONES 0 *MESH_VERTEX_LIST { } *MESH_FACE_LIST { }"
        " *MESH_NUMTVERTEX 0 *MESH_TVERTLIST { } *MESH_NUMTVFACES 1000 *MESH_TFACELIST { }",
    };
    for (const std::string& body : cases)
    {
        const std::string text = head + body + " } }";
        for (int boned = 0; boned < 2; ++boned)
        {
            if (!boned && body.find("NUMBONES 9") != std::string::npos)
                continue; // the plain reader does not read bone counts
            const int32_t before = LogLineCount();
            // Both references start out occupied, so the check below shows that the refusal
            // emptied the one that was used.
            Ptr<SkinnedSurface> skinned = new SkinnedSurface();
            Ptr<Surface> plain = new Surface();
            const bool read =
                boned ? ReadASE(text.data(), text.size(), skinned) : ReadASE(text.data(), text.size(), plain);
            EXPECT_FALSE(read) << body;
            // The two references have different types, so each is turned into a bool before the
            // conditional picks one.
            EXPECT_FALSE(boned ? static_cast<bool>(skinned) : static_cast<bool>(plain));
            EXPECT_TRUE(LoggedSince(before, "is more than the")) << body;
            EXPECT_TRUE(LoggedSince(before, "... ReadASE failed"));
        }
    }
}

TEST(ASETest, MissingFileLeavesTheReferenceAsItWas)
{
    TempDir dir;
    // A file that cannot be opened is treated differently from refused content: the reference
    // keeps the very same surface, an empty one stays empty, and the log gains no line.
    Ptr<Surface> held = new Surface();
    Surface* before = held.get();
    const int32_t lines = LogLineCount();
    EXPECT_FALSE(ReadASE(Wide(dir.File("missing.ase")).c_str(), held));
    EXPECT_EQ(held.get(), before);
    Ptr<SkinnedSurface> skinned;
    EXPECT_FALSE(ReadASE(Wide(dir.File("missing.ass")).c_str(), skinned));
    EXPECT_FALSE(skinned);
    EXPECT_EQ(LogLineCount(), lines);
}

TEST(ASETest, MeshBaseReadsAseFilesByExtension)
{
    TempDir dir;
    // The extension is in capitals, so the choice of the reader must not depend on case.
    const std::string path = dir.File("Scene.ASE");
    WriteText(path, TwoObjects);
    Mesh mesh;
    mesh.SetSurface(Wide(path).c_str(), 0.5, 10);
    ASSERT_TRUE(mesh.surface);
    EXPECT_EQ(mesh.surface->parts.count, 2);
    // Three edges for each of three faces. The diagonal between vertices 0 and 2 belongs to both
    // triangles of the first object and counts twice.
    EXPECT_EQ(mesh.surface->edges.count, 9); // prepared by the loader
    ASSERT_TRUE(mesh.tree);
    // Spans both objects: x reaches from 0 to 2 and y from 0 to 2, while z goes from -0.5 in the
    // first object to 1 in the second.
    EXPECT_EQ(mesh.GetBoundingBox().size, Vector3(2.0, 2.0, 1.5));
}

TEST(ASETest, NumbersThatAreNotFiniteAndFacesWithoutVerticesAreRefusedWithTheFileNamed)
{
    // Changes the first occurrence in a copy of the boned sample, so each case differs from a
    // readable file in one spot. The pattern has to be found: replace throws if it is given npos.
    const auto replaced = [](const std::string& from, const std::string& to)
    {
        std::string text = BonedObject;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case
    {
        const char* what;
        std::string text;
        bool plainToo; ///< the plain reader refuses it as well (it reads no weights)
    };
    // 1e39 is finite as a double but above the largest float, about 3.4e38, and is refused like an
    // infinity, whereas a number too small for a float is accepted as 0. A face without any
    // vertices is refused because there is no index to clamp it to; a file with neither is
    // accepted.
    const Case cases[] = {
        {"vertex nan", replaced("1 1.0 0.0 0.0", "1 nan 0.0 0.0"), true},
        {"vertex inf", replaced("2 0.0 1.0 0.0", "2 0.0 -inf 0.0"), true},
        {"vertex beyond single precision", replaced("2 0.0 1.0 0.0", "2 0.0 1.0 1e39"), true},
        {"texture vertex nan", replaced("0 0.5 0.5 0.0", "0 0.5 NAN 0.0"), true},
        {"weight nan", replaced("W: 0.5 0.25", "W: 0.5 nan"), false},
        {"faces, no vertices", replaced("*MESH_NUMVERTEX 3", "*MESH_NUMVERTEX 0"), true},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        for (const char* name : {"broken.ass", "broken.ase"})
        {
            // The last letter of the name tells the test which reader to call; the same text is
            // written for both.
            const bool boned = name[std::strlen(name) - 1] == 's';
            if (!boned && !c.plainToo)
                continue;
            const std::string path = dir.File(name);
            WriteText(path, c.text);
            // Both names repeat from case to case, so older lines must go, or the message of an
            // earlier case would satisfy the search.
            LogClear();
            Ptr<SkinnedSurface> skinned;
            Ptr<Surface> plain;
            const bool read =
                boned ? ReadASE(Wide(path).c_str(), skinned) : ReadASE(Wide(path).c_str(), plain);
            EXPECT_FALSE(read) << c.what << " " << name;
            EXPECT_FALSE(skinned || plain) << c.what;
            // The path is part of the message when the text comes from a file.
            EXPECT_TRUE(LoggedSince(0, "ReadASE: <" + path + "> refused")) << c.what << " " << name;
            EXPECT_TRUE(LoggedSince(0, "... ReadASE failed")) << c.what;
        }
    }
}

TEST(ASETest, CountsAddedUpOverObjectsAreBoundedByTheFile)
{
    // Every object claims as many vertices as the rest of the file could hold; appended as zeros, a
    // file of a few kilobytes would make hundreds of thousands of vertices.
    std::string text;
    // Each line is 93 characters long, which makes 27,900 for 300 objects that together claim
    // 300,000 vertices.
    for (int i = 0; i < 300; ++i)
        text +=
            "*GEOMOBJECT { *MESH_NUMVERTEX 1000 *MESH_NUMFACES 0 *MESH_NUMBONES 0 *MESH_VERTEX_LIST { } }\n";
    // One claim of 1000 vertices needs 12,000 characters at the least, and the text is longer than
    // that. The first object alone would therefore pass, and the refusal has to come at a later
    // one.
    ASSERT_GT(text.size(), 1000u * std::strlen("*MESH_VERTEX"));
    for (int boned = 0; boned < 2; ++boned)
    {
        LogClear();
        Ptr<SkinnedSurface> skinned;
        Ptr<Surface> plain;
        EXPECT_FALSE(boned ? ReadASE(text.data(), text.size(), skinned)
                           : ReadASE(text.data(), text.size(), plain));
        // The 12,000 bytes are 1000 entries times the 12 characters of "*MESH_VERTEX", the least
        // that an entry can take.
        EXPECT_TRUE(LoggedSince(0, "vertex count 1000 (at least 12000 bytes) is more than")) << boned;
    }
    // A count within what the file can hold still gives zeros for its missing entries.
    const std::string one = text.substr(0, text.find('\n') + 1) + std::string(12000, ' ');
    // The first object alone, followed by 12,000 blanks. Only the length of what remains is
    // weighed, not its content, so the same claim now fits and is filled with zeros.
    const Ptr<Surface> read = ReadPlain(one);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->vertices.count, 1000);
}

TEST(ASETest, BoneMatricesAreBoundedByTheSlotsAVertexCanName)
{
    // 5000 bone map entries; a vertex can name only the first 256 slots, so only they get a matrix.
    std::string map;
    // The id equals the slot, so the check of the last entry shows that no entry was lost or
    // shifted.
    for (int i = 0; i < 5000; ++i)
        map += "*MESH_BONEMAP " + std::to_string(i) + "\n";
    std::string text = BonedObject;
    text.replace(text.find("*MESH_NUMBONES 2"), 16, "*MESH_NUMBONES 5000");
    // A length of 0 inserts without removing anything. The sample's own two entries now come after
    // the 5000 new ones, beyond the announced count, and are not taken.
    text.replace(text.find("*MESH_BONEMAP 1"), 0, map);
    const Ptr<SkinnedSurface> read = ReadBoned(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->boneIds.count, 5000);
    // The bone map keeps all its 5000 ids; only the matrices stop at 256, since a slot is one byte
    // and reaches 0 to 255.
    EXPECT_EQ(read->boneMatrices.count, SkinnedSurface::MaxBoneSlots);
    EXPECT_EQ(read->boneIds[4999], 4999);
}
