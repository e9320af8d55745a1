/*
 * Checks how shader text becomes Shader records and light colours, from keywords and number lists
 * to block limits, name lookup and logging of bad input. A test passes a short text to Read, which
 * writes it to a temporary file and parses it into the fixture's shader table and lights. It then
 * looks shaders up through Named and compares their fields, often against the value a field keeps
 * when nothing sets it. Reads within one test add to the same table unless it is cleared. Tests
 * that count log lines clear the shared log first.
 */
#include "renderer/ShaderParser.h"
#include "foundation/Log.h"
#include "renderer/ImageMan.h"
#include "renderer/ShaderMan.h"
#include "renderer/WideName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace
{

class ShaderParserTest : public ::testing::Test
{
protected:
    /// Writes text as a shader file and reads it into shaders and lights.
    void Read(const std::string& text)
    {
        // A second Read in the same test overwrites this file, so the name found in log messages
        // stays the same.
        const std::string path = dir.File("test.shd");
        // The unnamed stream closes at the end of this statement, which flushes the text before
        // the parser opens the file. Binary mode keeps the newlines as written on each platform.
        std::ofstream(path, std::ios::binary) << text;
        const std::wstring wide = WideName::FromUtf8(path.c_str());
        ShaderParser(wide.c_str(), nullptr, shaders, lights);
    }

    // Find answers an unknown name with the default shader, not null. Turning that into null lets
    // a test tell a shader that was read from one that was not.
    Shader* Named(const wchar_t* name)
    {
        Shader* shader = shaders.Find(name);
        return shader == shaders.Default() ? nullptr : shader;
    }

    TempDir dir;
    ImageMan images;
    // Built from images, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    ShaderMan shaders{images};
    LightColours lights;
};

void ExpectColour(const double* actual, double r, double g, double b, double a)
{
    EXPECT_DOUBLE_EQ(actual[0], r);
    EXPECT_DOUBLE_EQ(actual[1], g);
    EXPECT_DOUBLE_EQ(actual[2], b);
    EXPECT_DOUBLE_EQ(actual[3], a);
}

TEST_F(ShaderParserTest, CullWordsChooseFacesOrSwitchCullingOff)
{
    Read("*shader f { *cull front }\n*shader b { *cull BACK }\n*shader n { *cull none }\n"
         "*shader s { *cull sideways }\n*shader d { *fence }\n");
    // An unknown word (s) switches culling off, while a shader without the keyword (d) keeps
    // back-face culling.
    const struct
    {
        const wchar_t* name;
        int32_t cull;
    } cases[] = {{L"f", Shader::CullFront},
                 {L"b", Shader::CullBack},
                 {L"n", Shader::CullNone},
                 {L"s", Shader::CullNone},
                 {L"d", Shader::CullBack}};
    for (const auto& c : cases)
    {
        ASSERT_NE(Named(c.name), nullptr) << c.name;
        EXPECT_EQ(Named(c.name)->cull, c.cull) << c.name;
    }
}

TEST_F(ShaderParserTest, FlagKeywordsSetTheirFieldsInAnyLetterCase)
{
    // Mixes letter cases and separators on purpose: keywords may follow each other on a line with
    // a space or a semicolon between them.
    Read("*SHADER all\n{\n*Transparent\n*fence; *NOLIGHTING\n*nozdraw *nocontours\n*noedges\n"
         "*shadowcast\n*shadowReceive\n}\n*shader none { }\n");
    const Shader* all = Named(L"all");
    const Shader* none = Named(L"none");
    ASSERT_NE(all, nullptr);
    ASSERT_NE(none, nullptr);
    const struct
    {
        const char* field;
        // A pointer to member lets one loop check the same field in both shaders; the empty shader
        // supplies the unset value.
        uint8_t Shader::*member;
        uint8_t set;
        uint8_t unset;
    } cases[] = {
        {"transparent", &Shader::transparent, 1, 0}, {"fence", &Shader::fence, 1, 0},
        {"lighting", &Shader::lighting, 0, 1},       {"depthWrite", &Shader::depthWrite, 0, 1},
        {"contours", &Shader::contours, 0, 1},       {"edges", &Shader::edges, 0, 1},
        {"shadowCast", &Shader::shadowCast, 1, 0},   {"shadowReceive", &Shader::shadowReceive, 1, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(all->*c.member, c.set) << c.field;
        EXPECT_EQ(none->*c.member, c.unset) << c.field;
    }
}

TEST_F(ShaderParserTest, KindKeywordsSetTheDrawOrderClass)
{
    Read("*shader a { *sky }\n*shader b { *grid }\n*shader c { *ground }\n*shader d { *track }\n*shader e { "
         "}\n");
    EXPECT_EQ(Named(L"a")->kind, Shader::Sky);
    EXPECT_EQ(Named(L"b")->kind, Shader::Grid);
    EXPECT_EQ(Named(L"c")->kind, Shader::Ground);
    EXPECT_EQ(Named(L"d")->kind, Shader::Track);
    EXPECT_EQ(Named(L"e")->kind, Shader::Other);
}

TEST_F(ShaderParserTest, MissingNumbersKeepEarlierComponentsAndExtraOnesAreSkipped)
{
    // The missing numbers of wire leave 0.0 and 1.0 in place, and those of diffuse leave 0.4, 0.4
    // and 0.0. The fifth number of solid must be dropped without swallowing the fence keyword on
    // the next line.
    Read("*shader w {\n*wire 0.5 0.25\n*solid 0.1 0.2 0.3 0.4 0.9\n*fence\n}\n*ambient 0.1 0.2 0.3 "
         "0.4\n*diffuse 0.5\n");
    const Shader* w = Named(L"w");
    ASSERT_NE(w, nullptr);
    ExpectColour(w->wire, 0.5, 0.25, 0.0, 1.0);
    ExpectColour(w->solid, 0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(w->fence, 1);
    ExpectColour(lights.ambient, 0.1, 0.2, 0.3, 0.4);
    ExpectColour(lights.diffuse, 0.5, 0.4, 0.4, 0.0);
}

TEST_F(ShaderParserTest, NumbersThatAreNotFiniteAreRefusedWithTheFileNamed)
{
    LogClear();
    // A refused number still uses up its place: in wire, nan leaves the second component at 0.0
    // and 0.25 goes to the third. 1e999 is too large for a double and is refused like a written
    // infinity.
    Read("*shader w {\n*wire 0.5 nan 0.25\n*solid 1e999 0.2\n*tcgen planexylocal 1 -inf 3 4\n}\n"
         "*ambient 0.1 0.2 INF 0.4\n");
    const Shader* w = Named(L"w");
    ASSERT_NE(w, nullptr);
    ExpectColour(w->wire, 0.5, 0.0, 0.25, 1.0);
    ExpectColour(w->solid, 1.0, 0.2, 1.0, 1.0);
    EXPECT_EQ(w->tcgenParams[1], 0.0);
    EXPECT_EQ(w->tcgenParams[3], 4.0);
    ExpectColour(lights.ambient, 0.1, 0.2, 0.4, 0.4);
    const std::string file = dir.File("test.shd");
    int32_t refused = 0;
    for (int32_t i = 0; i < LogLineCount(); ++i)
        refused += LogLine(i).find("is not finite <" + file + ">") != std::string::npos;
    // One each for nan, 1e999, -inf and INF.
    EXPECT_EQ(refused, 4);
    EXPECT_NE(LogLine(0).find("on line 2 "), std::string::npos) << LogLine(0);
}

TEST_F(ShaderParserTest, BlockWithoutClosingBraceEndsAtEndOfFile)
{
    // The text stops right after a digit, without a newline, so the last number must also be ended
    // by the end of the file.
    Read("*shader open {\n*fence\n*solid 1 0 0");
    const Shader* open = Named(L"open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->fence, 1);
    ExpectColour(open->solid, 1.0, 0.0, 0.0, 1.0);
}

TEST_F(ShaderParserTest, ClosingBraceAfterValuesOnTheSameLineEndsTheBlock)
{
    Read("*shader one { *wire 1 0 0 }\n*shader two { *cull }\n*fence\n");
    ExpectColour(Named(L"one")->wire, 1.0, 0.0, 0.0, 1.0);
    // The brace is not taken as the cull word: an unknown word would have given CullNone.
    EXPECT_EQ(Named(L"two")->cull, Shader::CullBack);
    EXPECT_EQ(Named(L"two")->fence, 0) << "the block ended before the line after it";
}

TEST_F(ShaderParserTest, BraceOnTheNextLineOpensTheBlock)
{
    // The blank line checks that the search for the brace skips empty lines.
    Read("*shader late\n\n{\n*nolighting\n}\n");
    ASSERT_NE(Named(L"late"), nullptr);
    EXPECT_EQ(Named(L"late")->lighting, 0);
}

TEST_F(ShaderParserTest, NameWithoutBraceCreatesDefaultShaderAndDropsTheNextLine)
{
    // The line after the bare name is used up in looking for a brace, so its solid colour reaches
    // no shader and bare stays at 1 1 1 1. Reading resumes properly at the line after it.
    Read("*shader bare\n*solid 0.1 0.2 0.3 0.4\n*shader next { *fence }\n");
    const Shader* bare = Named(L"bare");
    ASSERT_NE(bare, nullptr);
    ExpectColour(bare->solid, 1.0, 1.0, 1.0, 1.0);
    ASSERT_NE(Named(L"next"), nullptr);
    EXPECT_EQ(Named(L"next")->fence, 1);
    // The default shader is not counted.
    EXPECT_EQ(shaders.Count(), 2);
}

TEST_F(ShaderParserTest, NamesAreFoundIgnoringCaseAndBlocksAccumulate)
{
    Read("*shader Chrome { *fence }\n*shader CHROME { *wire 1 0 0 }\n");
    EXPECT_EQ(shaders.Count(), 1);
    Shader* chrome = shaders.Find(L"chrome");
    ASSERT_NE(chrome, shaders.Default());
    // The second block sets wire on the existing shader and leaves the fence flag from the first
    // block alone.
    EXPECT_EQ(chrome->fence, 1);
    ExpectColour(chrome->wire, 1.0, 0.0, 0.0, 1.0);
    const char16_t partName[] = u"cHrOmE";
    // 7 is the size of the array: six letters and the terminating zero.
    EXPECT_EQ(shaders.Find(partName, 7), chrome);
    EXPECT_EQ(shaders.Find(L"chromium"), shaders.Default());
    // The cast gives the null pointer the type of a wide name; a null name is answered like an
    // unknown one.
    EXPECT_EQ(shaders.Find(static_cast<const wchar_t*>(nullptr)), shaders.Default());
}

TEST_F(ShaderParserTest, TextureGenerationTakesModeAndFourNumbers)
{
    Read("*shader g { *tcgen planexyworld 2 2 0 0 }\n*shader l { *tcgen PlaneXYLocal 4 }\n"
         "*shader e { *tcgen environment }\n*shader u { *tcgen upside 3 }\n");
    const Shader* g = Named(L"g");
    EXPECT_EQ(g->tcgen, Shader::TexGenPlaneWorld);
    ExpectColour(g->tcgenParams, 2.0, 2.0, 0.0, 0.0);
    EXPECT_EQ(Named(L"l")->tcgen, Shader::TexGenPlaneLocal);
    EXPECT_DOUBLE_EQ(Named(L"l")->tcgenParams[0], 4.0);
    EXPECT_EQ(Named(L"e")->tcgen, Shader::TexGenEnvironment);
    EXPECT_EQ(Named(L"u")->tcgen, Shader::TexGenNone);
    // The unknown mode leaves TexGenNone, yet the number after it is still stored.
    EXPECT_DOUBLE_EQ(Named(L"u")->tcgenParams[0], 3.0);
}

TEST_F(ShaderParserTest, MapsOfOneFileInDifferentCaseShareOneImage)
{
    Read("*shader a { *map data/Missing.png }\n*shader b { *map DATA/missing.PNG }\n");
    ASSERT_NE(Named(L"a"), nullptr);
    ASSERT_NE(Named(L"a")->image.get(), nullptr);
    EXPECT_EQ(Named(L"a")->image.get(), Named(L"b")->image.get());
    EXPECT_EQ(images.Count(), 1);
    // The file does not exist, but the image record does, with -1 as its texture.
    EXPECT_EQ(Named(L"a")->image->texture, -1);
}

TEST_F(ShaderParserTest, ReadingTheSameFileAfterClearGivesTheSameShaders)
{
    const std::string text = "# comment\n*shader one { *fence ; *solid 0 1 0 }\n*shader two { *sky }\n";
    Read(text);
    // Blocks of the same name accumulate, so without this the second reading would add to the old
    // shaders instead of building them afresh.
    shaders.Clear();
    EXPECT_EQ(shaders.Count(), 0);
    Read(text);
    ASSERT_EQ(shaders.Count(), 2);
    EXPECT_EQ(Named(L"one")->fence, 1);
    ExpectColour(Named(L"one")->solid, 0.0, 1.0, 0.0, 1.0);
    EXPECT_EQ(Named(L"two")->kind, Shader::Sky);
}

TEST_F(ShaderParserTest, MissingFileReadsNothingAndIsLogged)
{
    LogClear();
    ShaderParser(L"no/such/file.shd", L"/nowhere/", shaders, lights);
    EXPECT_EQ(shaders.Count(), 0);
    // The lights keep the values they had before the reading.
    ExpectColour(lights.ambient, 0.4, 0.4, 0.4, 0.0);
    ASSERT_GE(LogLineCount(), 1);
    // Looks at the last line, since others may be logged before it.
    EXPECT_NE(LogLine(LogLineCount() - 1).find("... Parser::Parser file <no/such/file.shd> not found"),
              std::string::npos);
}

} // namespace
