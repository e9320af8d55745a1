/*
 * Turns a shader text file into entries of a ShaderMan and into light colours, all during
 * construction. The top level handles shader blocks and the two light statements, and a block's
 * keywords then set fields of one Shader directly. GetToken(true) may move on to a later line and
 * fetches keywords, while GetToken(false) stays on the line and fetches their values. The closed
 * flag carries a brace found among values back to the block loop.
 */
#include "renderer/ShaderParser.h"

#include "assets/Parser.h"
#include "foundation/Log.h"
#include "renderer/ImageMan.h"
#include "renderer/ShaderMan.h"
#include "renderer/WideName.h"

#include <strings.h>

namespace
{

// Compares the whole token without regard to case, so "*SKY" matches "*sky" but "*skybox" does
// not.
bool Is(const char* token, const char* keyword)
{
    return strcasecmp(token, keyword) == 0;
}

/// The current token as a wide name.
void TokenName(wchar_t* name, int32_t size)
{
    WideName::FromUtf8(name, size, Parser::Token());
}

} // namespace

ShaderParser::ShaderParser(const wchar_t* path, const wchar_t* dir, ShaderMan& shaders_,
                           LightColours& lights_)
    : shaders(shaders_), lights(lights_)
{
    // Shaders and lights are written as they are read, so whatever was set before an exception
    // stays in place.
    try
    {
        Parser parser(path, dir);
        ReadFile(parser);
    }
    catch (...)
    {
        LogPrintf(L"... ShaderParser::ShaderParser failed <%ls>", path ? path : L"");
    }
}

void ShaderParser::ReadFile(Parser& parser)
{
    while (parser.GetToken(true))
    {
        // A brace after light values also sets the flag; left set, it would make ReadValue refuse
        // the values of the next light statement.
        closed = false;
        const char* token = Parser::Token();
        if (Is(token, "*shader"))
        {
            if (!parser.GetToken(false))
                continue;
            wchar_t name[Shader::NameSize];
            TokenName(name, Shader::NameSize);
            // A repeated name yields the shader already listed, so a second block changes only the
            // fields it mentions and keeps the rest from the first.
            Shader* shader = shaders.Add(name);
            if (!shader)
                continue;
            // The opening brace may come on a later line; any other token is dropped.
            if (!parser.GetToken(true))
                break;
            if (Is(Parser::Token(), "{"))
                ReadBlock(parser, *shader);
        }
        else if (Is(token, "*ambient"))
            ReadNumbers(parser, lights.ambient, 4);
        else if (Is(token, "*diffuse"))
            ReadNumbers(parser, lights.diffuse, 4);
        else
            SkipLine(parser);
    }
}

// Ends at a brace of its own, at one met by ReadValue, or at the end of the file. Of several kind
// keywords the last one wins.
void ShaderParser::ReadBlock(Parser& parser, Shader& shader)
{
    closed = false;
    while (!closed && parser.GetToken(true))
    {
        const char* token = Parser::Token();
        if (Is(token, "}"))
            return;
        if (Is(token, "*sky"))
            shader.kind = Shader::Sky;
        else if (Is(token, "*grid"))
            shader.kind = Shader::Grid;
        else if (Is(token, "*ground"))
            shader.kind = Shader::Ground;
        else if (Is(token, "*track"))
            shader.kind = Shader::Track;
        else if (Is(token, "*transparent"))
            shader.transparent = 1;
        else if (Is(token, "*fence"))
            shader.fence = 1;
        else if (Is(token, "*nolighting"))
            shader.lighting = 0;
        else if (Is(token, "*nozdraw"))
            shader.depthWrite = 0;
        else if (Is(token, "*nocontours"))
            shader.contours = 0;
        else if (Is(token, "*noedges"))
            shader.edges = 0;
        else if (Is(token, "*shadowcast"))
            shader.shadowCast = 1;
        else if (Is(token, "*shadowreceive"))
            shader.shadowReceive = 1;
        else if (Is(token, "*cull"))
        {
            if (ReadValue(parser))
            {
                const char* word = Parser::Token();
                // A word other than front or back turns culling off, while a missing word leaves
                // the field as it was.
                shader.cull = Is(word, "front")  ? Shader::CullFront
                              : Is(word, "back") ? Shader::CullBack
                                                 : Shader::CullNone;
            }
        }
        else if (Is(token, "*map"))
        {
            if (ReadValue(parser))
            {
                // Room for 260 characters and the terminator, one more than MaxNameLength, so an
                // overlong name can still be told from one of exactly 259.
                wchar_t file[Image::MaxNameLength + 2];
                TokenName(file, Image::MaxNameLength + 2);
                // The image is loaded during parsing, so the ImageMan needs its directory, device
                // and size limit beforehand.
                shader.image = shaders.images.Add(file);
            }
        }
        else if (Is(token, "*tcgen"))
        {
            if (ReadValue(parser))
            {
                const char* mode = Parser::Token();
                if (Is(mode, "environment"))
                    shader.tcgen = Shader::TexGenEnvironment;
                else if (Is(mode, "planexylocal"))
                    shader.tcgen = Shader::TexGenPlaneLocal;
                else if (Is(mode, "planexyworld"))
                    shader.tcgen = Shader::TexGenPlaneWorld;
                // Read even after an unknown mode, which leaves tcgen unchanged, so that the
                // numbers are not taken for keywords.
                ReadNumbers(parser, shader.tcgenParams, 4);
            }
        }
        else if (Is(token, "*wire"))
            ReadNumbers(parser, shader.wire, 4);
        else if (Is(token, "*solid"))
            ReadNumbers(parser, shader.solid, 4);
        else
            SkipLine(parser);
    }
}

bool ShaderParser::ReadValue(Parser& parser)
{
    if (closed || !parser.GetToken(false))
        return false;
    // A brace after the values closes the block ("*wire 1 0 0 }"): it is never taken for a value.
    if (Is(Parser::Token(), "}"))
    {
        closed = true;
        return false;
    }
    return true;
}

// Values missing from the line keep their previous contents: "*wire 1 0 }" on the default {0, 0,
// 0, 1} gives {1, 0, 0, 1} and closes the block.
void ShaderParser::ReadNumbers(Parser& parser, double* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // A number that is not finite is refused (logged by the parser) and the value keeps what it had.
        if (!ReadValue(parser))
            return;
        parser.TokenNumber(values[i]);
    }
}

// Drops the remaining tokens of the line, known keywords among them.
void ShaderParser::SkipLine(Parser& parser)
{
    while (parser.GetToken(false))
    {
    }
}
