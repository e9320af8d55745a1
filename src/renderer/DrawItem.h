#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "geometry/SurfacePart.h"
#include "renderer/Shader.h"

class Surface;

/// One entry of the part list: what to draw of which surface, where, and with which shader.
struct DrawItem
{
    SurfacePart part;           ///< a copy of the caller's part
    Matrix4 model;              ///< object to world (row vectors)
    Surface* surface = nullptr; ///< the caller's, kept only until the list is emptied
    Ptr<Shader> shader;         ///< the shader found for the part's name; held so that reloading shaders
                                ///< during a frame leaves no item pointing at a freed one
};

/// The part, matrix and counted shader reference all survive a byte copy.
template <> struct IsBitwiseRelocatable<DrawItem> : std::true_type
{
};
