/*
 * Keeps the shaders in a list that is searched from the front, with the default shader as a member
 * outside it. Add extends the list while the shader file is read; Find only searches it and falls
 * back to the default shader.
 */
#include "renderer/ShaderMan.h"

#include "foundation/Log.h"
#include "renderer/ImageMan.h"
#include "renderer/WideName.h"

#include <new>

ShaderMan::ShaderMan(ImageMan& images_) : images(images_)
{
    // The default shader is a member: its own reference keeps counted holders from deleting it.
    defaultShader.AddRef();
}

Shader* ShaderMan::Add(const wchar_t* name)
{
    if (!name)
        return nullptr;
    try
    {
        wchar_t cut[Shader::NameSize];
        // Stored names are cut to 99 characters, so the search has to compare the cut name too.
        // With the full one, a longer name would miss its own entry and be appended again.
        WideName::Copy(cut, Shader::NameSize, name);
        for (const Ptr<Shader>& shader : shaders)
        {
            if (WideName::EqualsIgnoreCase(shader->name, cut))
                return shader.get();
        }
        Ptr<Shader> shader(new Shader(cut));
        if (!shaders.Append(shader))
            throw std::bad_alloc();
        return shader.get();
    }
    catch (...)
    {
        LogFailure(L"ShaderMan::Add");
        return nullptr;
    }
}

Shader* ShaderMan::Find(const wchar_t* name)
{
    if (!name)
        return &defaultShader;
    for (const Ptr<Shader>& shader : shaders)
    {
        if (WideName::EqualsIgnoreCase(shader->name, name))
            return shader.get();
    }
    return &defaultShader;
}

Shader* ShaderMan::Find(const char16_t* name, int32_t length)
{
    wchar_t wide[Shader::NameSize];
    WideName::FromUtf16(wide, Shader::NameSize, name, length);
    return Find(wide);
}

void ShaderMan::Clear()
{
    shaders.Resize(0);
    images.Clear();
}
