#pragma once

#include "foundation/Ptr.h"
#include "geometry/SkinnedSurface.h"
#include "geometry/Surface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// The skeleton file: a mesh file image (see KBX.h) under its own magic, followed by the skin and the
/// bone identifiers; little-endian, no padding between sections:
///   magic "#kbq-quor-2005#" (15 bytes, no terminating zero)
///   the five mesh sections: vertices, faces, texture vertices, texture faces, parts
///   int32 skinCount, skinCount x SkinVertex (56 bytes each, byte for byte)
///   int32 boneCount, boneCount x int32 bone identifier
/// Bone matrices are not stored; they start as identities.
inline constexpr char KBQMagic[] = "#kbq-quor-2005#";
inline constexpr size_t KBQMagicLength = sizeof(KBQMagic) - 1;

/// Reads a skeleton file into a new skinned surface (one reference, held by result), finished by
/// FinishSkinnedSurface. Backslashes in path are separators; the name is tried as given, then beside
/// the program. False, with result empty, when the file cannot be opened or has another magic (nothing
/// logged), or when it is cut short or claims counts that are negative or more than the rest of the file
/// can hold ("... ReadKBQ failed" logged; nothing is allocated for such a count). A file without parts
/// gets one part "default" over everything.
bool ReadKBQ(const wchar_t* path, Ptr<SkinnedSurface>& result);
/// The same, for callers that hold surfaces in general.
bool ReadKBQ(const wchar_t* path, Ptr<Surface>& result);
/// The same for a file image in memory.
bool ReadKBQ(const void* data, size_t size, Ptr<SkinnedSurface>& result);

/// Makes a skinned surface consistent after reading: clamps the mesh indices (ClampSurfaceIndices),
/// binds vertices without a skin record to bone slot 0, gives a matrix to every identifier among the
/// first SkinnedSurface::MaxBoneSlots (the slots a vertex can name), clamps every
/// identifier into 0 ... boneCount - 1 and every bone slot to at most boneCount - 1 (all 0 without
/// bones), boneCount being the number of identifiers. Never fails towards the caller.
void FinishSkinnedSurface(SkinnedSurface& surface);

/// CheckSurfaceValues (KBX.h) and, for the skin, rest positions and weights that are all finite.
bool CheckSkinnedValues(const SkinnedSurface& surface, const wchar_t* reader, const wchar_t* file);

/// Writes surface in the layout above (parts and skin records byte for byte). False, with
/// "... WriteKBQ failed" logged, when the file cannot be written.
bool WriteKBQ(const wchar_t* path, const SkinnedSurface& surface);
/// The same into a byte image (replacing its contents).
bool WriteKBQ(const SkinnedSurface& surface, std::vector<uint8_t>& bytes);
