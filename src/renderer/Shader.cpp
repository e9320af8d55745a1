#include "renderer/Shader.h"

#include "renderer/WideName.h"

#include <functional>

Shader::Shader(const wchar_t* name_)
{
    WideName::Copy(name, NameSize, name_);
}

bool Shader::DrawsBefore(const Shader* a, const Shader* b)
{
    // Items without a shader are never drawn; putting them first keeps the order strict and weak,
    // which the sort needs.
    if (!a || !b)
        return !a && b;
    if (a->kind != b->kind)
        return a->kind < b->kind;
    if (a->transparent != b->transparent)
        return a->transparent < b->transparent;
    return std::less<const Shader*>()(a, b);
}
