#pragma once

#include "foundation/Ptr.h"
#include "geometry/Surface.h"

#include <cstddef>
#include <cstdint>

/// The binary car model: little-endian, no padding.
///   8 bytes header (not interpreted), uint16 objectCount (more than Read3DCMaxObjects are not read)
///   per object: 40 bytes zero-terminated name, uint16 vertexCount, uint16 faceCount,
///     vertexCount x 22 bytes: float x, y, z (cm), int16 u, v (1/256), 6 bytes not interpreted
///     faceCount x 9 bytes: uint16 i0, i1, i2 (this object's vertices), 3 bytes not interpreted
/// Each object becomes one part named after its role on a car (see Read3DCPartName); texture vertex k
/// belongs to vertex k. Faces are stored with the second and third corners swapped (the file winds
/// them the other way).
inline constexpr int Read3DCMaxObjects = 8;

/// Reads a car model into a new surface, replacing what result held. Backslashes in path are
/// separators; the name is tried as given, then beside the program. A file cut short is not an error:
/// reading stops at its end and keeps every whole record read, and an object whose name and counts were
/// read gets its part over what of it was read. False when the file cannot be opened (result is left as
/// it was), when CheckSurfaceValues (KBX.h) refuses what was read, or after a failure (both log
/// "... Read3DC failed", result empty).
bool Read3DC(const wchar_t* path, Ptr<Surface>& result);
/// The same for a file image in memory.
bool Read3DC(const void* data, size_t size, Ptr<Surface>& result);

/// The part name for an object name, compared case-blind: "glass", "f lights" -> "front light",
/// "b lights" -> "back light", "r index" and "l index" -> "index", "bogie", "bumper"; anything else
/// is "cab".
const wchar_t* Read3DCPartName(const char* objectName);
