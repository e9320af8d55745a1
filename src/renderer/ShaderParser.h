#pragma once

#include "renderer/Shader.h"

class Parser;
class ShaderMan;

/// Reads a shader file (".shd") into a ShaderMan and the light colours: "*ambient" and "*diffuse"
/// lines, and "*shader name { ... }" blocks of shader keywords. The whole file is read by the
/// constructor; the object keeps nothing.
class ShaderParser
{
public:
    /// Opens path as given, else dir followed by path. A missing file reads nothing (the parser logs
    /// it); a failure on the way logs "... ShaderParser::ShaderParser failed <path>" and keeps what was
    /// read.
    ShaderParser(const wchar_t* path, const wchar_t* dir, ShaderMan& shaders, LightColours& lights);

private:
    void ReadFile(Parser& parser);
    void ReadBlock(Parser& parser, Shader& shader);
    /// Reads the next value on the current line; false at its end or at a closing brace, which then
    /// ends the block.
    bool ReadValue(Parser& parser);
    /// Up to count numbers on the current line into values; missing ones, and ones that are not finite
    /// (logged with the file and line), keep their values.
    void ReadNumbers(Parser& parser, double* values, int count);
    /// Reads tokens up to the end of the current line.
    static void SkipLine(Parser& parser);

    ShaderMan& shaders;
    LightColours& lights;
    bool closed = false; ///< a value read met the block's closing brace
};
