#pragma once

#include "foundation/RefCounted.h"

#include <cstdint>
#include <string>

class TextureDevice;

/// Receives one level of a mipmap chain: level 0 is the full image, each next one half as large.
using MipmapLevelSink = void (*)(void* context, int32_t level, int32_t width, int32_t height,
                                 const uint32_t* pixels);

/// Next power of two at or above n: 0 for 0 and for anything above 65536, 1 for 1.
int32_t NextPowerOfTwo(int32_t n);

/// Power-of-two texture sides for a file of fileWidth x fileHeight: each side rounded up, then no larger
/// than maxTextureSize, then the longer side halved until the texture holds at most
/// Image::MaxTexturePixels.
void FitTextureSides(int32_t fileWidth, int32_t fileHeight, int32_t maxTextureSize, int32_t& width,
                     int32_t& height);

/// Nearest-neighbour resampling of a sourceWidth x sourceHeight image into a destination of
/// width x height (16 fractional bits): destination row j takes source row floor(j h / H), column i
/// takes floor((i + 1/2) w / W). swapRedBlue exchanges the first and third bytes of each value, invert
/// then XORs the colour bytes with 0xFF (alpha untouched). False for a side below 1 or a missing buffer.
bool ResampleImage(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, uint32_t* destination,
                   int32_t width, int32_t height, bool swapRedBlue, bool invert);

/// Hands the image and each reduction to sink until both sides are 1. A level with both sides at least
/// 2 becomes the per-channel average of its 2 x 2 blocks (rounded down); a level one pixel high or wide
/// is resampled to half its longer side. The pixels given are not changed. False for a side below 1 or
/// no pixels; "... BuildMipmaps failed" when the work buffer cannot be had.
bool BuildMipmaps(int32_t width, int32_t height, const uint32_t* pixels, MipmapLevelSink sink, void* context);

/// A texture loaded from an image file: resampled to power-of-two sides no larger than the device
/// allows and within MaxTexturePixels, kept in memory so that it can be inverted and uploaded again.
/// Peak memory while loading: the decoded file and the texture, each at most 64 MB.
class Image : public RefCounted
{
public:
    static constexpr int32_t MaxNameLength = 259; ///< characters of a file name that is looked up
    static constexpr int32_t MaxSide = 65536;     ///< longest side of a file that is read (pixels)
    /// Largest file decoded (pixels: 4096 x 4096, 64 MB as RGBA). A compressed file can be tiny for its
    /// sides, so its memory is bounded by its pixels, not its bytes; a larger file is refused unread.
    static constexpr int64_t MaxFilePixels = int64_t{1} << 24;
    /// Largest texture kept (pixels): the longer side is halved until the power-of-two sides fit.
    static constexpr int64_t MaxTexturePixels = int64_t{1} << 24;

    /// Loads name as given, else dir followed by name, with sides limited to maxTextureSize. The image
    /// exists even when loading fails: sides 0, no texture, no pixels.
    Image(const wchar_t* name, const wchar_t* dir, bool inverted, int32_t maxTextureSize,
          TextureDevice* device);
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    /// Binds the texture; false when there is none.
    bool Bind();
    /// Creates the texture from the pixels; nothing without pixels or device.
    void Upload();
    /// Brings the pixels to the inverted state given, uploading them again when they change.
    void Invert(bool globalInverted);

    std::wstring name;          ///< as requested; the key of the image list
    int32_t width = 0;          ///< texture side (pixels, a power of two), 0 when nothing was loaded
    int32_t height = 0;         ///< texture side (pixels, a power of two), 0 when nothing was loaded
    int32_t texture = -1;       ///< texture name, -1 for none
    uint8_t inverted = 0;       ///< whether the pixels are inverted now
    uint32_t* pixels = nullptr; ///< width x height RGBA values, top row first, or null

private:
    void Load(const wchar_t* dir, bool globalInverted, int32_t maxTextureSize);
    void ReleaseTexture();

    TextureDevice* device = nullptr; ///< where the texture lives; null: none is made
};
