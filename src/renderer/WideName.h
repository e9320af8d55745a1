#pragma once

#include <cstdint>
#include <string>

/// Conversions and comparisons of the wide names the renderer handles (shader, image and file names).
/// None of them allocates except the two that return strings.
class WideName
{
public:
    /// Equal when they differ at most in the case of the letters A-Z. A null name equals nothing.
    static bool EqualsIgnoreCase(const wchar_t* a, const wchar_t* b);
    /// Copies at most size - 1 characters of source (null: none) and terminates; returns the length.
    static int32_t Copy(wchar_t* destination, int32_t size, const wchar_t* source);
    /// Appends source to the terminated text in destination, cutting at size - 1 characters.
    static int32_t Append(wchar_t* destination, int32_t size, const wchar_t* source);
    /// A zero-terminated UTF-16 name of at most sourceLength units as a wide name, surrogate pairs
    /// joined and cut at size - 1 characters.
    static void FromUtf16(wchar_t* destination, int32_t size, const char16_t* source, int32_t sourceLength);
    /// UTF-8 text (the code page of every 8-bit file here) as a wide name, cut at size - 1 characters.
    /// Bytes that are not UTF-8 become U+FFFD.
    static void FromUtf8(wchar_t* destination, int32_t size, const char* source);
    /// UTF-8 text as a wide string.
    static std::wstring FromUtf8(const char* source);
    /// A file name for the file system: UTF-8, backslashes turned into '/'. Empty for null.
    static std::string ToPath(const wchar_t* name);
};
