#pragma once

#include "foundation/Ptr.h"
#include "geometry/Surface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// The binary mesh file: a raw dump of one surface behind a 15-byte magic, little-endian, no padding
/// between sections and no trailer:
///   magic "#kbx-quor-2005#" (15 bytes, no terminating zero)
///   int32 vertexCount,        vertexCount x (3 doubles: position)
///   int32 faceCount,          faceCount x (3 int32: vertex indices)
///   int32 textureVertexCount, textureVertexCount x (2 doubles: u, v)
///   int32 textureFaceCount,   textureFaceCount x (3 int32: texture vertex indices)
///   int32 partCount,          partCount x SurfacePart (296 bytes each, byte for byte)
/// Normals, face flags and marks are not stored; the loader's Update computes them.
inline constexpr char KBXMagic[] = "#kbx-quor-2005#";
inline constexpr size_t KBXMagicLength = sizeof(KBXMagic) - 1;

/// Reads a mesh file into a new surface (one reference, held by result). Backslashes in path are taken
/// as separators. Returns false, with result empty, when the file cannot be opened or does not start
/// with the magic (nothing logged), or when it is cut short or claims counts that are negative or that
/// the rest of the file cannot hold, or when CheckSurfaceValues refuses it ("... ReadKBX failed"
/// logged; nothing is allocated for such a count). A file without parts gets one part "default" over
/// everything. Indices out of range are clamped (ClampSurfaceIndices), not reported.
bool ReadKBX(const wchar_t* path, Ptr<Surface>& result);
/// The same for a file image in memory.
bool ReadKBX(const void* data, size_t size, Ptr<Surface>& result);

class ByteSource;

/// Reads the five mesh sections that follow the magic of a mesh file (and of the skinned-surface file,
/// which shares them): each count is checked against what is left, laterSections more counted sections
/// coming after the five. Part names are cut to their field; a surface without parts gets one part
/// "default" over everything. Indices are not clamped. False when cut short or a count cannot fit.
bool ReadMeshSections(ByteSource& in, Surface& surface, int laterSections);

/// Refuses what a mesh cannot be drawn or collided with: a vertex, texture vertex, part colour or part
/// friction that is not finite (it would reach the physics and the reports as NaN), or faces without any
/// vertex (clamping would point them all at a vertex that does not exist). Logs
/// "<reader>: <file> refused: ..." (file null: a file image) and returns false; true when sound.
bool CheckSurfaceValues(const Surface& surface, const wchar_t* reader, const wchar_t* file);

/// Clamps every face's vertex indices into the vertices and every texture face's indices into the
/// texture coordinates (all 0 when there are fewer than two), then each part's firstVertex,
/// firstFace, vertexCount and faceCount into the ranges that exist, in that order.
void ClampSurfaceIndices(Surface& surface);

/// Writes surface in the layout above, parts byte for byte. False, with "... WriteKBX failed"
/// logged, when the file cannot be written.
bool WriteKBX(const wchar_t* path, const Surface& surface);
/// The same into a byte image (replacing its contents).
bool WriteKBX(const Surface& surface, std::vector<uint8_t>& bytes);
