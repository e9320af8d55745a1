// What every fuzz target asks of a surface a reader hands back: what the box tree needs (every face's
// vertices exist), other indices inside what they index, parts inside the faces and vertices, bone
// slots inside the bones, every number finite. A breach aborts, which the fuzzer reports.
#pragma once

#include "assets/KBQ.h"
#include "foundation/Log.h"
#include "geometry/BoxTree.h"
#include "geometry/MeshBase.h"
#include "geometry/Surface.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

/// An index into count records; with fewer than two records only 0 is valid (the readers clamp so).
inline bool InRange(int32_t index, int32_t count)
{
    return count <= 1 ? index == 0 : index >= 0 && index < count;
}

/// A face's vertex index: the vertex must exist, as the box tree reads it.
inline bool IsVertex(int32_t index, int32_t count)
{
    return index >= 0 && index < count;
}

/// namesEnded: every part's shader name must end inside its field.
inline void CheckSurfaceIndices(const Surface& s, bool namesEnded = true)
{
    for (const SurfaceFace& face : s.faces)
    {
        if (!IsVertex(face.a, s.vertices.count) || !IsVertex(face.b, s.vertices.count) ||
            !IsVertex(face.c, s.vertices.count))
            std::abort();
    }
    for (const SurfaceVertex& vertex : s.vertices)
    {
        if (!IsFinite(vertex.position))
            std::abort();
    }
    for (const SurfaceTexCoord& point : s.texCoords)
    {
        if (!std::isfinite(point.u) || !std::isfinite(point.v))
            std::abort();
    }
    // The tree is what the mesh holder builds next; it throws on a face it cannot bound.
    try
    {
        if (s.faces.count > 0)
            BoxTree(s, MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
    }
    catch (...)
    {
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
            (namesEnded && part.shaderName[SurfacePart::ShaderNameLength - 1] != 0) ||
            !std::isfinite(part.friction))
            std::abort();
    }
}

inline void CheckSkinSlots(const SkinnedSurface& s)
{
    // Matrices only for the slots a vertex can name, so that a bone count costs no more than its bytes.
    if (s.boneMatrices.count > SkinnedSurface::MaxBoneSlots)
        std::abort();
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
