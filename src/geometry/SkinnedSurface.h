#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

/// How one vertex of a skinned surface follows its bones: up to four bone slots, the last weighted with
/// what the first three leave. Stored byte for byte in skeleton files (56 bytes).
struct SkinVertex
{
    Vector3 rest;                      ///< position in the pose where every bone matrix is the identity (m)
    double w0 = 0.0;                   ///< weight of slot s[0]
    double w1 = 0.0;                   ///< weight of slot s[1]
    double w2 = 0.0;                   ///< weight of slot s[2]; s[3] gets 1 - w0 - w1 - w2
    uint8_t s[4] = {0, 0, 0, 0};       ///< bone slots (indices into boneMatrices)
    uint8_t padding[4] = {0, 0, 0, 0}; ///< not interpreted; written as zero
};

static_assert(sizeof(SkinVertex) == 56 && offsetof(SkinVertex, w0) == 24 && offsetof(SkinVertex, s) == 48,
              "the skin record is 56 bytes in files and in memory");
static_assert(std::is_trivially_copyable_v<SkinVertex>, "skin records are read and written whole");

/// A surface whose vertices are blended from bone matrices (linear blend skinning).
///
/// The owner hands each bone its matrix by identifier (SetBoneMatrix) and then lets the surface move its
/// vertices (Skin). Bone slot k has the identifier boneIds[k] and the matrix boneMatrices[k]. The virtual
/// operations are those of Surface, so the renderer library treats it as any surface.
class SkinnedSurface : public Surface
{
public:
    SkinnedSurface() = default;
    /// Copies the surface and the three skin lists.
    SkinnedSurface(const SkinnedSurface& other);
    SkinnedSurface& operator=(const SkinnedSurface&) = delete;
    ~SkinnedSurface() override = default;

    /// Copies matrix (row-vector convention, p' = p M) into the first bone slot whose identifier is id.
    /// False, changing nothing, when no slot with a matrix has that identifier.
    bool SetBoneMatrix(int32_t id, const Matrix4& matrix);

    /// Moves every vertex to B (rest, 1), B = w0 M[s0] + w1 M[s1] + w2 M[s2] + w3 M[s3] blended entry by
    /// entry, then recomputes face and vertex normals. Nothing when the skin list is not exactly as long
    /// as the vertex list or there are no bone matrices. A slot past the last matrix uses the last one.
    void Skin();

    /// Bone slots a skin record can name (its slots are bytes). Readers give matrices to no more slots
    /// than this: a file's bone count then costs 4 bytes per identifier, not a 128-byte matrix each.
    static constexpr int32_t MaxBoneSlots = 256;

    Array<SkinVertex> skin;      ///< one record per vertex
    Array<Matrix4> boneMatrices; ///< one matrix per bone slot that a vertex can name; new ones are identities
    Array<int32_t> boneIds;      ///< identifier of each bone slot
};
