#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

/// A consecutive range of a surface's faces and vertices drawn with one shader.
///
/// The record is stored byte for byte in mesh files and read field by field by the renderer library,
/// so its layout is fixed: 296 bytes, no hidden padding, the shader name as 100 UTF-16 units.
struct SurfacePart
{
    static constexpr int ShaderNameLength = 100; ///< UTF-16 units, terminating zero included
    static constexpr double Unset = -1.7e308;    ///< friction not given

    int32_t customDraw = -1; ///< -1: drawn by the renderer; >= 0: number handed to the surface's draw hook
    int32_t firstVertex = 0; ///< first vertex of the part
    int32_t firstFace = 0;   ///< first face of the part
    int32_t vertexCount = 0; ///< consecutive vertices of the part
    int32_t faceCount = 0;   ///< consecutive faces of the part
    uint8_t sharesTransform = 1; ///< 1: moves with the other parts, eye-space update done once per surface
    uint8_t hidden = 0;          ///< 1: not drawn, still casts shadow volumes
    uint8_t padding[2] = {0, 0}; ///< not interpreted; written as zero
    double wireColour[4] = {1.0, 1.0, 1.0, 1.0};  ///< RGBA multiplied with the shader's line colour
    double solidColour[4] = {1.0, 1.0, 1.0, 1.0}; ///< RGBA multiplied with the shader's face colour
    double friction = Unset;                      ///< friction coefficient of the part; Unset = world's
    char16_t shaderName[ShaderNameLength] = {};   ///< zero-terminated UTF-16 shader name

    /// customDraw -1, no faces or vertices, shader name empty, colours white, friction unset.
    SurfacePart() = default;

    /// The part the readers and generators make: customDraw -1, friction unset. A null shader name
    /// leaves the name empty.
    SurfacePart(int32_t firstVertex_, int32_t firstFace_, int32_t vertexCount_, int32_t faceCount_,
                const wchar_t* shaderName_, uint8_t sharesTransform_, uint8_t hidden_,
                const double wireColour_[4], const double solidColour_[4]);

    /// Stores a wide name as UTF-16, cut to 99 units (a surrogate pair is never split); null empties it.
    void SetShaderName(const wchar_t* name);
    /// The shader name as a wide string (surrogate pairs joined, unpaired ones kept as they are).
    std::wstring GetShaderName() const;
    /// True when the stored name equals name; ignoreCase folds only the letters A-Z. Null is never equal.
    bool ShaderNameEquals(const wchar_t* name, bool ignoreCase = false) const;
};

static_assert(sizeof(SurfacePart) == 296, "the part record is 296 bytes in files and in memory");
static_assert(std::is_standard_layout_v<SurfacePart> && std::is_trivially_copyable_v<SurfacePart>,
              "parts are read, written and copied as raw bytes");
static_assert(offsetof(SurfacePart, customDraw) == 0);
static_assert(offsetof(SurfacePart, firstVertex) == 4);
static_assert(offsetof(SurfacePart, firstFace) == 8);
static_assert(offsetof(SurfacePart, vertexCount) == 12);
static_assert(offsetof(SurfacePart, faceCount) == 16);
static_assert(offsetof(SurfacePart, sharesTransform) == 20);
static_assert(offsetof(SurfacePart, hidden) == 21);
static_assert(offsetof(SurfacePart, padding) == 22);
static_assert(offsetof(SurfacePart, wireColour) == 24);
static_assert(offsetof(SurfacePart, solidColour) == 56);
static_assert(offsetof(SurfacePart, friction) == 88);
static_assert(offsetof(SurfacePart, shaderName) == 96);
