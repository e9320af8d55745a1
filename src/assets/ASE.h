#pragma once

#include "foundation/Ptr.h"
#include "geometry/SkinnedSurface.h"
#include "geometry/Surface.h"

#include <cstddef>
#include <cstdint>

/// ASCII scene exports: whitespace-separated words, keywords matched case-blind against the start of a
/// word. Each "*GEOMOBJECT" with a vertex and a face list becomes one part of one surface, named after
/// its "*NODE_NAME" ("default" without one). The boned form (".ass") also reads per-vertex weights
/// ("W:" w0 w1 w2) and bone slots ("BONE:" s0 s1 s2 s3) and the object's bone map into a skinned surface.
/// Entries missing from a list give zeros, missing sections end the object, indices out of range are
/// clamped at the end. A count whose entries (each at least as long as its keyword) do not fit into the
/// bytes left, or into the bytes that the earlier counts have not claimed, is refused before anything is
/// allocated for it; so is a surface that CheckSurfaceValues (KBX.h) or CheckSkinnedValues (KBQ.h)
/// refuses: "ReadASE: ..." and "... ReadASE failed" are logged and the read fails.

/// The text of an export file, scanned front to back.
struct ASEText
{
    const char* data = nullptr; ///< the whole file; not zero terminated
    size_t size = 0;            ///< bytes of data
    size_t position = 0;        ///< next byte to scan

    size_t Remaining() const { return position < size ? size - position : 0; }
};

/// Longest word compared (characters); the rest of a longer word is read as the next word.
inline constexpr int ASEWordLength = 511;
/// Longest object name kept (characters); the buffer of ReadQuotedName holds one more.
inline constexpr int ASENameLength = 259;

/// Reads words until one begins with keyword, then leaves the position right after the keyword's
/// characters within that word and returns true; or until one begins with stop or stop2 (each may be
/// null), then leaves the position before that word and returns false; or until the text ends (false).
bool FindKeyword(ASEText& file, const char* keyword, const char* stop = nullptr, const char* stop2 = nullptr);

/// Skips to the next double quote and copies the characters up to the closing quote into buffer, at most
/// limit of them, and terminates it (buffer holds limit + 1 bytes). The rest of a longer name is passed
/// over; without an opening quote the buffer is left empty at the end of the text.
void ReadQuotedName(ASEText& file, char* buffer, int limit = ASENameLength);

/// Reads an export file into a new plain surface, replacing what result held. Backslashes in path are
/// separators; the name is tried as given, then beside the program. False when the file cannot be
/// opened (result is left as it was), or when it was refused or failed (result empty, logged).
bool ReadASE(const wchar_t* path, Ptr<Surface>& result);
/// The boned form: a skinned surface, finished by FinishSkinnedSurface. The bone lists are those of
/// the last object that gives "*MESH_NUMBONES".
bool ReadASE(const wchar_t* path, Ptr<SkinnedSurface>& result);
/// The same for a file image in memory.
bool ReadASE(const void* data, size_t size, Ptr<Surface>& result);
bool ReadASE(const void* data, size_t size, Ptr<SkinnedSurface>& result);
