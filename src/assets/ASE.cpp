#include "assets/ASE.h"

#include "assets/ByteSource.h"
#include "assets/KBQ.h"
#include "assets/KBX.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace
{

/// Blanks of the standard formatted input in the C locale; a carriage return is one of them.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void SkipBlanks(ASEText& text)
{
    while (text.position < text.size && IsBlank(text.data[text.position]))
        ++text.position;
}

/// Length of the word at the current position (no blanks before it), cut at ASEWordLength.
size_t WordLength(const ASEText& text)
{
    size_t length = 0;
    const size_t limit = std::min<size_t>(ASEWordLength, text.Remaining());
    while (length < limit && !IsBlank(text.data[text.position + length]))
        ++length;
    return length;
}

/// Whether the word of wordLength characters at the current position begins with prefix, case-blind.
bool WordBegins(const ASEText& text, size_t wordLength, const char* prefix)
{
    if (!prefix)
        return false;
    const size_t length = std::strlen(prefix);
    if (length > wordLength)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        if (LowerAscii(text.data[text.position + i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

/// "%d": optional sign and decimal digits after blanks; a value beyond 32 bits saturates. False, with
/// value unchanged, when no digits follow.
bool ReadInt(ASEText& text, int32_t& value)
{
    SkipBlanks(text);
    size_t at = text.position;
    bool negative = false;
    if (at < text.size && (text.data[at] == '+' || text.data[at] == '-'))
        negative = text.data[at++] == '-';
    int64_t magnitude = 0;
    const size_t digitsFrom = at;
    // Capping the magnitude at 2^32 on each digit keeps the 64-bit sum from overflowing however
    // many digits follow. The cap still lies outside the 32-bit range, so the clamp below gives
    // the right limit: 99999999999 becomes 2147483647 and -99999999999 becomes -2147483648.
    for (; at < text.size && text.data[at] >= '0' && text.data[at] <= '9'; ++at)
        magnitude = std::min<int64_t>(magnitude * 10 + (text.data[at] - '0'), int64_t{1} << 32);
    if (at == digitsFrom)
        return false;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int32_t>(std::clamp<int64_t>(signedValue, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
    text.position = at;
    return true;
}

/// "%f": a single-precision number after blanks (more digits are rounded). False, with value unchanged,
/// when none follows.
bool ReadFloat(ASEText& text, float& value)
{
    SkipBlanks(text);
    // strtof needs a terminated string and the text has none, so the word is copied first. Only
    // the characters strtof used are consumed: from 1.5abc the value is 1.5 and abc is left to be
    // read next.
    char word[128];
    const size_t length = std::min(WordLength(text), sizeof word - 1);
    std::memcpy(word, text.data + text.position, length);
    word[length] = 0;
    char* end = word;
    const float read = std::strtof(word, &end);
    if (end == word)
        return false;
    value = read;
    text.position += static_cast<size_t>(end - word);
    return true;
}

/// 8-bit text as UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::wstring DecodeName(const char* text)
{
    std::wstring wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; bytes[i];)
    {
        const unsigned lead = bytes[i];
        // The lead byte gives the number of continuation bytes, or -1 when no sequence can begin
        // with it. The bytes C3 A9 give extra 1 and code 3, then (3 << 6) | 0x29 = 0xE9.
        int extra = lead < 0x80                   ? 0
                    : lead >= 0xC2 && lead < 0xE0 ? 1
                    : lead >= 0xE0 && lead < 0xF0 ? 2
                    : lead >= 0xF0 && lead < 0xF5 ? 3
                                                  : -1;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xC0) != 0x80)
            {
                extra = -1;
                break;
            }
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong sequences, surrogates and values past the Unicode range. E0 80 80
        // yields code 0, below 0x800; only its first byte is skipped and the other two are judged
        // again, giving three replacement characters. The test for a negative extra has to come
        // first because extra indexes the table.
        const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (extra < 0 || code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        {
            wide.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(code));
        i += 1 + static_cast<size_t>(extra);
    }
    return wide;
}

/// Content the reader refuses: a count that claims more entries than the file can hold (trusting it
/// would let a small file demand unbounded storage), or values that are not finite.
struct Refused
{
};

template <typename T> void Push(Array<T>& array, const T& value)
{
    if (!array.Append(value))
        throw std::bad_alloc();
}

class Reader
{
public:
    Reader(ASEText& text_, Surface& surface_, SkinnedSurface* skinned_)
        : text(text_), surface(surface_), skinned(skinned_)
    {
    }

    void ReadAll()
    {
        // A search that halts inside an object leaves the next *GEOMOBJECT unread, so this loop
        // picks it up. Text without any object gives an empty surface, not a failure.
        while (FindKeyword(text, "*GEOMOBJECT"))
            ReadObject();
    }

private:
    /// Reads the count after a keyword and tests it against the text: every entry it claims takes at
    /// least the characters of its keyword (entry), within the bytes left and, added up over every
    /// count read so far, within the whole file. Missing entries still give zeros, so a count is all
    /// that bounds what a list appends; checked one count at a time, a file of many objects could
    /// claim its size over and over.
    int32_t ReadCount(const wchar_t* what, const char* entry)
    {
        int32_t count = 0;
        ReadInt(text, count);
        if (count <= 0)
            return count;
        const uint64_t claimed = static_cast<uint64_t>(count) * std::strlen(entry);
        if (claimed > text.Remaining() || claimed > unclaimed)
        {
            LogPrintf(L"ReadASE: %ls count %d (at least %llu bytes) is more than the %llu bytes left in the "
                      L"file can hold",
                      what, count, static_cast<unsigned long long>(claimed),
                      static_cast<unsigned long long>(std::min<uint64_t>(text.Remaining(), unclaimed)));
            throw Refused();
        }
        unclaimed -= claimed;
        return count;
    }

    void ReadObject()
    {
        char name[ASENameLength + 1] = {};
        if (FindKeyword(text, "*NODE_NAME", "*MESH"))
            ReadQuotedName(text, name, ASENameLength);

        if (!FindKeyword(text, "*MESH_NUMVERTEX", "*GEOMOBJECT"))
            return;
        const int32_t vertexCount = ReadCount(L"vertex", "*MESH_VERTEX");
        if (!FindKeyword(text, "*MESH_NUMFACES", "*GEOMOBJECT"))
            return;
        const int32_t faceCount = ReadCount(L"face", "*MESH_FACE");
        int32_t boneCount = 0;
        if (skinned)
        {
            if (!FindKeyword(text, "*MESH_NUMBONES", "*GEOMOBJECT"))
                return;
            boneCount = ReadCount(L"bone", "*MESH_BONEMAP");
            // The bone lists are this object's, not an extension of the previous ones; only the slots a
            // vertex can name get a matrix.
            const int32_t matrixCount = std::min(boneCount, SkinnedSurface::MaxBoneSlots);
            if (!skinned->boneMatrices.Resize(0) || !skinned->boneIds.Resize(0) ||
                !skinned->boneMatrices.Resize(std::max(matrixCount, 0)) ||
                !skinned->boneIds.Resize(boneCount))
                throw std::bad_alloc();
        }

        if (!FindKeyword(text, "*MESH_VERTEX_LIST", "*GEOMOBJECT"))
            return;
        for (int32_t i = 0; i < vertexCount; ++i)
            ReadVertex();

        if (!FindKeyword(text, "*MESH_FACE_LIST", "*GEOMOBJECT"))
            return;
        for (int32_t i = 0; i < faceCount; ++i)
            ReadFace();

        ReadTexture(skinned ? "*MESH_BONEMAP_LIST" : "*GEOMOBJECT");
        if (skinned && FindKeyword(text, "*MESH_BONEMAP_LIST", "*GEOMOBJECT"))
        {
            for (int32_t i = 0; i < boneCount; ++i)
            {
                int32_t id = 0;
                if (FindKeyword(text, "*MESH_BONEMAP", "}"))
                    ReadInt(text, id);
                skinned->boneIds[i] = id;
            }
        }

        const double white[4] = {1.0, 1.0, 1.0, 1.0};
        const std::wstring partName = name[0] ? DecodeName(name) : std::wstring(L"default");
        Push(surface.parts,
             SurfacePart(vertexBase, faceBase, surface.vertices.count - vertexBase,
                         surface.faces.count - faceBase, partName.c_str(), 1, 0, white, white));
        vertexBase = surface.vertices.count;
        textureVertexBase = surface.texCoords.count;
        faceBase = surface.faces.count;
    }

    void ReadVertex()
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float w[3] = {0.0f, 0.0f, 0.0f};
        int32_t slots[4] = {0, 0, 0, 0};
        if (FindKeyword(text, "*MESH_VERTEX", "}"))
        {
            int32_t index = 0;
            ReadInt(text, index);
            ReadFloat(text, x);
            ReadFloat(text, y);
            ReadFloat(text, z);
            // Weights have to precede bone slots: a search for W: that fails has already run on to
            // the next word starting with *, past any BONE: of this vertex, which then keeps slots
            // of 0.
            if (skinned && FindKeyword(text, "W:", "*"))
            {
                for (float& weight : w)
                    ReadFloat(text, weight);
            }
            if (skinned && FindKeyword(text, "BONE:", "*"))
            {
                for (int32_t& slot : slots)
                    ReadInt(text, slot);
            }
        }
        SurfaceVertex vertex;
        vertex.position = {x, y, z};
        Push(surface.vertices, vertex);
        if (!skinned)
            return;
        SkinVertex bound;
        bound.rest = vertex.position;
        bound.w0 = w[0];
        bound.w1 = w[1];
        bound.w2 = w[2];
        // The slots are packed into one word, so a value above 255 spills into the next slot.
        const auto packed =
            ((((static_cast<uint32_t>(slots[3]) << 8) | static_cast<uint32_t>(slots[2])) << 8 |
              static_cast<uint32_t>(slots[1]))
             << 8) |
            static_cast<uint32_t>(slots[0]);
        // Slot 0 comes from the lowest byte: slots 1, 2, 3, 4 pack to 0x04030201 and unpack to
        // s[0] = 1 up to s[3] = 4.
        for (int k = 0; k < 4; ++k)
            bound.s[k] = static_cast<uint8_t>(packed >> (8 * k));
        Push(skinned->skin, bound);
    }

    void ReadFace()
    {
        int32_t corners[3] = {0, 0, 0};
        if (FindKeyword(text, "*MESH_FACE", "}"))
        {
            int32_t index = 0;
            ReadInt(text, index);
            const char* labels[3] = {"A:", "B:", "C:"};
            for (int k = 0; k < 3; ++k)
            {
                if (FindKeyword(text, labels[k], "*"))
                    ReadInt(text, corners[k]);
            }
        }
        SurfaceFace face;
        face.a = Offset(corners[0], vertexBase);
        face.b = Offset(corners[1], vertexBase);
        face.c = Offset(corners[2], vertexBase);
        Push(surface.faces, face);
    }

    /// Texture vertices, then texture faces; a missing keyword ends the texture sections.
    void ReadTexture(const char* stop)
    {
        if (!FindKeyword(text, "*MESH_NUMTVERTEX", stop))
            return;
        const int32_t texCoordCount = ReadCount(L"texture vertex", "*MESH_TVERT");
        if (!FindKeyword(text, "*MESH_TVERTLIST", stop))
            return;
        for (int32_t i = 0; i < texCoordCount; ++i)
        {
            float u = 0.0f, v = 0.0f;
            if (FindKeyword(text, "*MESH_TVERT", "}"))
            {
                int32_t index = 0;
                ReadInt(text, index);
                ReadFloat(text, u);
                ReadFloat(text, v);
            }
            Push(surface.texCoords, SurfaceTexCoord{u, v});
        }

        if (!FindKeyword(text, "*MESH_NUMTVFACES", stop))
            return;
        const int32_t texFaceCount = ReadCount(L"texture face", "*MESH_TFACE");
        if (!FindKeyword(text, "*MESH_TFACELIST", stop))
            return;
        for (int32_t i = 0; i < texFaceCount; ++i)
        {
            int32_t corners[4] = {0, 0, 0, 0}; // index, a, b, c
            if (FindKeyword(text, "*MESH_TFACE", "}"))
            {
                for (int32_t& corner : corners)
                    ReadInt(text, corner);
            }
            Push(surface.texFaces,
                 SurfaceTexFace{Offset(corners[1], textureVertexBase), Offset(corners[2], textureVertexBase),
                                Offset(corners[3], textureVertexBase)});
        }
    }

    /// An object's index moved behind the earlier objects; the final clamp handles what overflows.
    static int32_t Offset(int32_t index, int32_t base)
    {
        return static_cast<int32_t>(std::clamp<int64_t>(
            int64_t{index} + base, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }

    ASEText& text;
    Surface& surface;
    SkinnedSurface* skinned; ///< the same surface in the boned form, else null
    int32_t vertexBase = 0;
    int32_t textureVertexBase = 0;
    int32_t faceBase = 0;
    uint64_t unclaimed = text.size; ///< bytes of the file not yet claimed by a count's entries
};

/// Reads the whole file; false when it cannot be opened or read.
bool LoadFile(const wchar_t* path, std::string& contents)
{
    FileHandle file = OpenDataFile(path);
    if (!file)
        return false;
    char block[64 * 1024];
    for (;;)
    {
        const size_t read = std::fread(block, 1, sizeof block, file.get());
        contents.append(block, read);
        if (read < sizeof block)
            return !std::ferror(file.get());
    }
}

/// Reads text into a new surface of type S held by result; skinned selects the boned form.
template <typename S> bool ReadText(ASEText& text, const wchar_t* path, Ptr<S>& result)
{
    try
    {
        Ptr<S> surface = new S();
        SkinnedSurface* skinned = nullptr;
        if constexpr (std::is_same_v<S, SkinnedSurface>)
            skinned = surface.get();
        result = surface;
        Reader(text, *surface, skinned).ReadAll();
        if (skinned ? !CheckSkinnedValues(*skinned, L"ReadASE", path)
                    : !CheckSurfaceValues(*surface, L"ReadASE", path))
            throw Refused();
        if (skinned)
            FinishSkinnedSurface(*skinned);
        else
            ClampSurfaceIndices(*surface);
        return true;
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadASE");
        return false;
    }
}

template <typename S> bool ReadPath(const wchar_t* path, Ptr<S>& result)
{
    std::string contents;
    try
    {
        if (!LoadFile(path, contents))
            return false;
    }
    catch (...)
    {
        result = nullptr;
        LogFailure(L"ReadASE");
        return false;
    }
    ASEText text{contents.data(), contents.size(), 0};
    return ReadText(text, path, result);
}

template <typename S> bool ReadImage(const void* data, size_t size, Ptr<S>& result)
{
    if (!data && size > 0)
        return false;
    ASEText text{static_cast<const char*>(data), data ? size : 0, 0};
    return ReadText(text, nullptr, result);
}

} // namespace

bool FindKeyword(ASEText& file, const char* keyword, const char* stop, const char* stop2)
{
    if (!keyword)
        return false;
    for (;;)
    {
        SkipBlanks(file);
        const size_t length = WordLength(file);
        if (length == 0)
            return false;
        if (WordBegins(file, length, keyword))
        {
            // Only the keyword's characters are passed, so in A:12 the number directly behind the
            // label can be read next.
            file.position += std::strlen(keyword);
            return true;
        }
        if (WordBegins(file, length, stop) || WordBegins(file, length, stop2))
            return false;
        file.position += length;
    }
}

void ReadQuotedName(ASEText& file, char* buffer, int limit)
{
    if (!buffer)
        return;
    limit = std::max(limit, 0);
    buffer[0] = 0;
    while (file.position < file.size && file.data[file.position] != '"')
        ++file.position;
    if (file.position >= file.size)
        return;
    ++file.position;
    int length = 0;
    // Scanning goes on to the closing quote after the buffer is full, so the rest of a long name
    // is not taken for keywords. Without a closing quote, the characters up to the end of the text
    // belong to the name.
    for (; file.position < file.size && file.data[file.position] != '"'; ++file.position)
    {
        if (length < limit)
            buffer[length++] = file.data[file.position];
    }
    if (file.position < file.size)
        ++file.position;
    buffer[length] = 0;
}

bool ReadASE(const wchar_t* path, Ptr<Surface>& result)
{
    return ReadPath(path, result);
}

bool ReadASE(const wchar_t* path, Ptr<SkinnedSurface>& result)
{
    return ReadPath(path, result);
}

bool ReadASE(const void* data, size_t size, Ptr<Surface>& result)
{
    return ReadImage(data, size, result);
}

bool ReadASE(const void* data, size_t size, Ptr<SkinnedSurface>& result)
{
    return ReadImage(data, size, result);
}
