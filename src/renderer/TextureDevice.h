#pragma once

#include <cstdint>

/// Where images turn their pixels into textures. The renderer's GL device is the one in use; without
/// a device an image keeps its pixels and has no texture.
class TextureDevice
{
public:
    /// Creates a mip-mapped texture from width x height RGBA pixels (bytes R, G, B, A, top row first).
    /// Returns its name, or -1 when none could be made.
    virtual int32_t CreateTexture(int32_t width, int32_t height, const uint32_t* pixels) = 0;
    virtual void DeleteTexture(int32_t texture) = 0;
    virtual void BindTexture(int32_t texture) = 0;

protected:
    TextureDevice() = default;
    ~TextureDevice() = default;
};
