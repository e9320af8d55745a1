#pragma once

#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "renderer/Image.h"

#include <cstdint>

/// Colours of light 0, which the shader file may set.
struct LightColours
{
    double ambient[4] = {0.4, 0.4, 0.4, 0.0}; ///< RGBA
    double diffuse[4] = {0.4, 0.4, 0.4, 0.0}; ///< RGBA
};

/// A named bundle of drawing state that parts refer to by name: draw order, culling, transparency,
/// lighting, depth writes, lines, shadow roles, generated texture coordinates, colours and an image.
class Shader : public RefCounted
{
public:
    static constexpr int32_t NameSize = 100; ///< characters with the terminator

    /// Draw-order classes: lower kinds are drawn first.
    enum Kind : int32_t
    {
        Sky = 1,
        Grid = 2,
        Ground = 3,
        Track = 4,
        Other = 5,
    };
    enum Cull : int32_t
    {
        CullNone = 0,
        CullFront = 1,
        CullBack = 2,
    };
    enum TexGen : int32_t
    {
        TexGenNone = 0,
        TexGenEnvironment = 1,
        TexGenPlaneLocal = 2,
        TexGenPlaneWorld = 3,
    };

    /// Default values with the name cut to 99 characters (null: empty).
    explicit Shader(const wchar_t* name_ = nullptr);

    /// The order of the part list: kind, then opaque before transparent, then by identity so that the
    /// parts of one shader come together. Null shaders come first.
    static bool DrawsBefore(const Shader* a, const Shader* b);

    wchar_t name[NameSize] = {};
    int32_t kind = Other;
    int32_t cull = CullBack;
    uint8_t transparent = 0;
    uint8_t fence = 0; ///< alpha cut-out at 0.5
    uint8_t lighting = 1;
    uint8_t depthWrite = 1;
    uint8_t contours = 1;
    uint8_t edges = 1;
    uint8_t shadowCast = 0;
    uint8_t shadowReceive = 0;
    int32_t tcgen = TexGenNone;
    double tcgenParams[4] = {0.0, 0.0, 0.0, 0.0}; ///< scaleU, scaleV (m per texture repeat), offsetU, offsetV
    double wire[4] = {0.0, 0.0, 0.0, 1.0};        ///< RGBA of lines
    double solid[4] = {1.0, 1.0, 1.0, 1.0};       ///< RGBA of faces
    Ptr<Image> image;
};
