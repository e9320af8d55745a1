// What every fuzz target asks of a surface a reader hands back: indices inside what they index, parts
// inside the faces and vertices, bone slots inside the bones. A breach aborts, which the fuzzer reports.
#pragma once

#include "assets/KBQ.h"
#include "foundation/Log.h"
#include "geometry/Surface.h"

#include <cstdint>
#include <cstdlib>

/// An index into count records; with fewer than two records only 0 is valid (the readers clamp so).
inline bool InRange(int32_t index, int32_t count)
{
    return count <= 1 ? index == 0 : index >= 0 && index < count;
}

/// namesEnded: every part's shader name must end inside its field.
inline void CheckSurfaceIndices(const Surface& s, bool namesEnded = true)
{
    for (const SurfaceFace& face : s.faces)
    {
        if (!InRange(face.a, s.vertices.count) || !InRange(face.b, s.vertices.count) ||
            !InRange(face.c, s.vertices.count))
            std::abort();
    }
    for (const SurfaceTexFace& face : s.texFaces)
    {
        if (!InRange(face.a, s.texCoords.count) || !InRange(face.b, s.texCoords.count) ||
            !InRange(face.c, s.texCoords.count))
            std::abort();
    }
    for (const SurfacePart& part : s.parts)
    {
        if (part.firstVertex < 0 || part.vertexCount < 0 ||
            int64_t{part.firstVertex} + part.vertexCount > s.vertices.count || part.firstFace < 0 ||
            part.faceCount < 0 || int64_t{part.firstFace} + part.faceCount > s.faces.count ||
            (namesEnded && part.shaderName[SurfacePart::ShaderNameLength - 1] != 0))
            std::abort();
    }
}

inline void CheckSkinSlots(const SkinnedSurface& s)
{
    for (const SkinVertex& bound : s.skin)
    {
        for (uint8_t slot : bound.s)
        {
            if (!InRange(slot, s.boneIds.count))
                std::abort();
        }
    }
}

/// Messages pile up in memory until the log is written; drop them so long runs stay bounded.
inline void KeepLogBounded()
{
    if (LogLineCount() > 10000)
        LogClear();
}
