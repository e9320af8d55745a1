#pragma once

#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "renderer/Shader.h"

#include <cstdint>

class ImageMan;

/// The shaders read from the shader file, in file order, and the nameless default shader that stands
/// in for every name the file does not define. Names are compared ignoring the case of A-Z.
class ShaderMan
{
public:
    explicit ShaderMan(ImageMan& images_);
    ShaderMan(const ShaderMan&) = delete;
    ShaderMan& operator=(const ShaderMan&) = delete;

    /// The listed shader of that name, else a new one with default values appended to the list.
    /// Null for a null name, or when adding fails ("... ShaderMan::Add failed").
    Shader* Add(const wchar_t* name);
    /// The listed shader of that name, else the default shader; never null.
    Shader* Find(const wchar_t* name);
    /// Find for a part's UTF-16 shader name of at most length units.
    Shader* Find(const char16_t* name, int32_t length);
    /// Empties the shader list and the image list.
    void Clear();

    Shader* Default() { return &defaultShader; }
    int32_t Count() const { return shaders.count; }
    Shader* At(int32_t i) const { return shaders[i].get(); }

    ImageMan& images; ///< where "*map" images come from

private:
    Array<Ptr<Shader>> shaders;
    Shader defaultShader;
};
