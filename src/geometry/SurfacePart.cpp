/*
 * Fills a part record and converts its shader name between wide strings and the fixed UTF-16
 * array. Setting encodes and pads the name, getting decodes it up to the first zero, and comparing
 * works on the decoded form. Code points above 0xFFFF are held as surrogate pairs.
 */
#include "geometry/SurfacePart.h"

SurfacePart::SurfacePart(int32_t firstVertex_, int32_t firstFace_, int32_t vertexCount_, int32_t faceCount_,
                         const wchar_t* shaderName_, uint8_t sharesTransform_, uint8_t hidden_,
                         const double wireColour_[4], const double solidColour_[4])
    : firstVertex(firstVertex_), firstFace(firstFace_), vertexCount(vertexCount_), faceCount(faceCount_),
      sharesTransform(sharesTransform_), hidden(hidden_)
{
    for (int i = 0; i < 4; ++i)
    {
        // A null colour array keeps the white set by the member initialisers.
        if (wireColour_)
            wireColour[i] = wireColour_[i];
        if (solidColour_)
            solidColour[i] = solidColour_[i];
    }
    SetShaderName(shaderName_);
}

void SurfacePart::SetShaderName(const wchar_t* name)
{
    int length = 0;
    for (; name && *name; ++name)
    {
        const auto code = static_cast<uint32_t>(*name);
        if (code >= 0x10000 && code <= 0x10FFFF)
        {
            // A pair that would not fit with the terminating zero is left out whole.
            if (length + 2 > ShaderNameLength - 1)
                break;
            // For example, 0x1F600 gives offset 0xF600, stored as 0xD83D and 0xDE00.
            const uint32_t offset = code - 0x10000;
            shaderName[length++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            shaderName[length++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
            continue;
        }
        if (length + 1 > ShaderNameLength - 1)
            break;
        shaderName[length++] = code > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(code);
    }
    // Clearing the whole tail keeps remains of a longer earlier name out of the raw record.
    for (int i = length; i < ShaderNameLength; ++i)
        shaderName[i] = 0;
}

std::wstring SurfacePart::GetShaderName() const
{
    std::wstring name;
    // The length bound also ends the loop when all 100 units are non-zero.
    for (int i = 0; i < ShaderNameLength && shaderName[i]; ++i)
    {
        const uint32_t unit = shaderName[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < ShaderNameLength && shaderName[i + 1] >= 0xDC00 &&
            shaderName[i + 1] < 0xE000)
        {
            const uint32_t low = shaderName[++i];
            name.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
            continue;
        }
        name.push_back(static_cast<wchar_t>(unit));
    }
    return name;
}

bool SurfacePart::ShaderNameEquals(const wchar_t* name, bool ignoreCase) const
{
    if (!name)
        return false;
    const std::wstring own = GetShaderName();
    size_t i = 0;
    for (; i < own.size(); ++i)
    {
        wchar_t a = own[i];
        wchar_t b = name[i];
        // Tested at each step so that the index never runs past the terminating zero of name.
        if (b == 0)
            return false;
        if (ignoreCase)
        {
            if (a >= L'A' && a <= L'Z')
                a = static_cast<wchar_t>(a - L'A' + L'a');
            if (b >= L'A' && b <= L'Z')
                b = static_cast<wchar_t>(b - L'A' + L'a');
        }
        if (a != b)
            return false;
    }
    // A longer name differs here, so a name that was cut when stored does not equal its full form.
    return name[i] == 0;
}
