/*
 * Moves names between wide strings, UTF-16 and UTF-8. The functions that fill a caller's buffer
 * refuse a null destination or a size below 1, write at most size - 1 characters and terminate, so
 * a long name is cut silently. Both UTF-8 readers walk the text with DecodeUtf8, which advances
 * their index past what it consumed.
 */
#include "renderer/WideName.h"

#include "foundation/Log.h"

#include <vector>

namespace
{

wchar_t FoldCase(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

/// Decodes one UTF-8 character at text[i], advancing i; malformed input gives U+FFFD and one byte.
uint32_t DecodeUtf8(const unsigned char* text, size_t& i)
{
    const uint32_t first = text[i++];
    if (first < 0x80)
        return first;
    int following = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if ((first & 0xE0) == 0xC0)
    {
        following = 1;
        code = first & 0x1F;
        least = 0x80;
    }
    else if ((first & 0xF0) == 0xE0)
    {
        following = 2;
        code = first & 0x0F;
        least = 0x800;
    }
    else if ((first & 0xF8) == 0xF0)
    {
        following = 3;
        code = first & 0x07;
        least = 0x10000;
    }
    else
        return 0xFFFD;
    const size_t start = i;
    for (int k = 0; k < following; ++k)
    {
        const uint32_t next = text[i];
        // The terminator 0 fails this test too, so a sequence cut off by the end of the text is
        // not read past it.
        if ((next & 0xC0) != 0x80)
        {
            // Back to just after the lead byte, so the bytes that followed it are decoded afresh.
            i = start;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
        ++i;
    }
    // Overlong forms, surrogates and values past U+10FFFF are refused: C0 AF gives 0x2F, below the
    // least 0x80. The whole sequence stays consumed here.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    return code;
}

} // namespace

bool WideName::EqualsIgnoreCase(const wchar_t* a, const wchar_t* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
    {
        if (FoldCase(*a) != FoldCase(*b))
            return false;
    }
    // At least one text has ended; they match only if both have, so "sky" differs from "sky_up".
    return *a == *b;
}

int32_t WideName::Copy(wchar_t* destination, int32_t size, const wchar_t* source)
{
    if (!destination || size < 1)
        return 0;
    int32_t length = 0;
    for (; source && source[length] && length < size - 1; ++length)
        destination[length] = source[length];
    destination[length] = 0;
    return length;
}

int32_t WideName::Append(wchar_t* destination, int32_t size, const wchar_t* source)
{
    if (!destination || size < 1)
        return 0;
    int32_t length = 0;
    // Bounded by size, so a buffer without a terminator is treated as full and its last character
    // becomes the terminator.
    while (length < size - 1 && destination[length])
        ++length;
    for (; source && *source && length < size - 1; ++source)
        destination[length++] = *source;
    destination[length] = 0;
    return length;
}

void WideName::FromUtf16(wchar_t* destination, int32_t size, const char16_t* source, int32_t sourceLength)
{
    if (!destination || size < 1)
        return;
    int32_t length = 0;
    for (int32_t i = 0; source && i < sourceLength && source[i] && length < size - 1; ++i)
    {
        const uint32_t unit = source[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < sourceLength && source[i + 1] >= 0xDC00 &&
            source[i + 1] < 0xE000)
        {
            const uint32_t low = source[++i];
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner
            // is copied unchanged below.
            destination[length++] = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            continue;
        }
        destination[length++] = static_cast<wchar_t>(unit);
    }
    destination[length] = 0;
}

void WideName::FromUtf8(wchar_t* destination, int32_t size, const char* source)
{
    if (!destination || size < 1)
        return;
    int32_t length = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    // A multi-byte character fills one slot, so the cut cannot split it.
    for (size_t i = 0; text && text[i] && length < size - 1;)
        destination[length++] = static_cast<wchar_t>(DecodeUtf8(text, i));
    destination[length] = 0;
}

std::wstring WideName::FromUtf8(const char* source)
{
    std::wstring result;
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    for (size_t i = 0; text && text[i];)
        result.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
    return result;
}

std::string WideName::ToPath(const wchar_t* name)
{
    if (!name)
        return {};
    std::wstring wide(name);
    for (wchar_t& c : wide)
    {
        if (c == L'\\')
            c = L'/';
    }
    // UTF-8 takes at most four bytes per character.
    std::vector<char> narrow(4 * wide.size() + 1, '\0');
    // A failed conversion gives the same empty path as a null name.
    if (!WideToMultiByte(narrow.data(), wide.c_str(), static_cast<int32_t>(narrow.size())))
        return {};
    return std::string(narrow.data());
}
