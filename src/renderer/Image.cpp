#include "renderer/Image.h"

#include "assets/ByteSource.h"
#include "foundation/Log.h"
#include "renderer/TextureDevice.h"
#include "renderer/WideName.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace
{

// Bytes 0 and 2 change places while bytes 1 and 3 stay: 0x44332211 becomes 0x44112233.
uint32_t SwapRedBlue(uint32_t value)
{
    return (value & 0xFF00FF00u) | ((value & 0xFFu) << 16) | ((value >> 16) & 0xFFu);
}

constexpr uint32_t ColourBits = 0x00FFFFFFu; ///< R, G and B of an RGBA value on a little-endian machine

/// Anything of that name: whether it can be read as an image is for the opening to tell.
bool FileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

/// Average of the four 8-bit channels of a 2 x 2 block, each rounded down.
uint32_t AverageOfFour(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // The sum needs more than 8 bits (up to 1020), so each channel is taken out before adding.
        // Channels 255, 255, 255 and 254 give 1019 / 4 = 254.
        const uint32_t sum =
            ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) + ((d >> shift) & 0xFF);
        result |= (sum / 4) << shift;
    }
    return result;
}

/// Halves both sides of a width x height image in place (both sides at least 2). Each written index
/// is below every index still to be read, so one buffer serves.
void HalveInPlace(uint32_t* pixels, int32_t width, int32_t height)
{
    const int32_t halfWidth = width / 2;
    const int32_t halfHeight = height / 2;
    for (int32_t y = 0; y < halfHeight; ++y)
    {
        for (int32_t x = 0; x < halfWidth; ++x)
        {
            // Reading steps by the full width, writing by the half width, so the result is packed
            // at the front of the buffer. An odd last column or row is dropped: a width of 5 gives
            // 2 and never reads column 4.
            const uint32_t* top = pixels + static_cast<size_t>(2 * y) * width + 2 * x;
            const uint32_t* bottom = top + width;
            pixels[static_cast<size_t>(y) * halfWidth + x] =
                AverageOfFour(top[0], top[1], bottom[0], bottom[1]);
        }
    }
}

} // namespace

int32_t NextPowerOfTwo(int32_t n)
{
    // The upper bound also keeps the doubling below from overflowing. A side of 300 gives 512.
    if (n <= 0 || n > Image::MaxSide)
        return 0;
    int32_t power = 1;
    while (power < n)
        power *= 2;
    return power;
}

void FitTextureSides(int32_t fileWidth, int32_t fileHeight, int32_t maxTextureSize, int32_t& width,
                     int32_t& height)
{
    width = std::min(NextPowerOfTwo(fileWidth), maxTextureSize);
    height = std::min(NextPowerOfTwo(fileHeight), maxTextureSize);
    while (width > 0 && height > 0 && static_cast<int64_t>(width) * height > Image::MaxTexturePixels)
    {
        if (width >= height)
            width /= 2;
        else
            height /= 2;
    }
}

bool ResampleImage(const uint32_t* source, int32_t sourceWidth, int32_t sourceHeight, uint32_t* destination,
                   int32_t width, int32_t height, bool swapRedBlue, bool invert)
{
    if (!source || !destination || sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1)
        return false;
    // Source column in fixed point with 16 fractional bits; starting half a step in samples the
    // destination pixel's centre.
    const int64_t step = static_cast<int64_t>(sourceWidth) * 65536 / width;
    for (int32_t j = 0; j < height; ++j)
    {
        const int64_t sourceRow = static_cast<int64_t>(j) * sourceHeight / height;
        const uint32_t* row = source + sourceRow * sourceWidth;
        uint32_t* out = destination + static_cast<int64_t>(j) * width;
        // For 3 source columns and 4 destination columns, step is 49152 and column runs 24576,
        // 73728, 122880, 172032, which picks source columns 0, 1, 1, 2.
        int64_t column = step / 2;
        for (int32_t i = 0; i < width; ++i, column += step)
        {
            uint32_t value = row[std::min<int64_t>(column >> 16, sourceWidth - 1)];
            if (swapRedBlue)
                value = SwapRedBlue(value);
            if (invert)
                value ^= ColourBits;
            out[i] = value;
        }
    }
    return true;
}

bool BuildMipmaps(int32_t width, int32_t height, const uint32_t* pixels, MipmapLevelSink sink, void* context)
{
    if (width < 1 || height < 1 || !pixels)
        return false;
    try
    {
        std::vector<uint32_t> work;
        std::vector<uint32_t> resampled;
        const uint32_t* level = pixels;
        for (int32_t index = 0;; ++index)
        {
            if (sink)
                sink(context, index, width, height, level);
            if (width < 2 && height < 2)
                return true;
            // The caller's pixels stay as they are: reductions work on a copy.
            if (work.empty())
                work.assign(pixels, pixels + static_cast<size_t>(width) * height);
            if (width >= 2 && height >= 2)
            {
                HalveInPlace(work.data(), width, height);
                width /= 2;
                height /= 2;
            }
            else
            {
                // At least one side is 1 here, and it stays 1 while the other halves: 8 x 1 goes
                // to 4 x 1, 2 x 1 and 1 x 1. A side of 2 or 3 goes straight to 1, so no side
                // reaches 0 and the loop ends.
                const int32_t nextWidth = width >= 4 ? width / 2 : 1;
                const int32_t nextHeight = height >= 4 ? height / 2 : 1;
                resampled.resize(static_cast<size_t>(nextWidth) * nextHeight);
                ResampleImage(work.data(), width, height, resampled.data(), nextWidth, nextHeight, false,
                              false);
                // The smaller level is copied to the front of work, which keeps its full size, so
                // the next reduction reads from there again.
                std::copy(resampled.begin(), resampled.end(), work.begin());
                width = nextWidth;
                height = nextHeight;
            }
            level = work.data();
        }
    }
    catch (...)
    {
        LogFailure(L"BuildMipmaps");
        return false;
    }
}

Image::Image(const wchar_t* name_, const wchar_t* dir, bool globalInverted, int32_t maxTextureSize,
             TextureDevice* device_)
    : device(device_)
{
    try
    {
        // The name is set before loading, so that an image whose file fails still carries its key
        // in the image list.
        name = name_ ? name_ : L"";
        Load(dir, globalInverted, maxTextureSize);
    }
    catch (...)
    {
        LogPrintf(L"... Image::Image <%ls> creating failed", name_ ? name_ : L"");
        // The exception ends here, so the object counts as constructed and its destructor will run
        // later. Clearing the pointer keeps that destructor from deleting the pixels a second
        // time.
        delete[] pixels;
        pixels = nullptr;
        width = height = 0;
        ReleaseTexture();
    }
}

Image::~Image()
{
    ReleaseTexture();
    delete[] pixels;
}

void Image::Load(const wchar_t* dir, bool globalInverted, int32_t maxTextureSize)
{
    // The file as named, else in the image directory. A longer name is never cut down: the cut name
    // could open some other file.
    std::string path;
    if (name.size() <= static_cast<size_t>(MaxNameLength))
    {
        path = WideName::ToPath(name.c_str());
        if (!FileExists(path) && dir)
        {
            const std::wstring joined = std::wstring(dir) + name;
            path =
                joined.size() <= static_cast<size_t>(MaxNameLength) ? WideName::ToPath(joined.c_str()) : "";
        }
    }
    if (!FileExists(path))
    {
        LogPrintf(L"... Image::Image file <%ls> not found", name.c_str());
        return;
    }

    const FileHandle file = OpenRegularFile(path.c_str(), name.c_str());
    if (!file)
    {
        LogPrintf(L"... Image::Image <%ls> creating failed", name.c_str());
        return;
    }
    // The sides are checked before decoding, so that a huge file is refused without reading it.
    int fileWidth = 0;
    int fileHeight = 0;
    int channels = 0;
    if (!stbi_info_from_file(file.get(), &fileWidth, &fileHeight, &channels) || fileWidth < 1 ||
        fileHeight < 1 || fileWidth > MaxSide || fileHeight > MaxSide ||
        static_cast<int64_t>(fileWidth) * fileHeight > MaxFilePixels)
    {
        LogPrintf(L"... Image::Image <%ls> creating failed: %d x %d pixels, at most %lld are read",
                  name.c_str(), fileWidth, fileHeight, static_cast<long long>(MaxFilePixels));
        return;
    }
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    FitTextureSides(fileWidth, fileHeight, maxTextureSize, textureWidth, textureHeight);
    if (textureWidth < 1 || textureHeight < 1)
        return;

    const std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_file(file.get(), &fileWidth, &fileHeight, &channels, 4), stbi_image_free);
    if (!decoded)
    {
        LogPrintf(L"... Image::Image <%ls> creating failed", name.c_str());
        return;
    }
    // The decoder delivers bytes R, G, B, A already: no exchange of red and blue is needed, and its
    // buffer (malloc'd, so aligned for any value) is resampled as it is, without a copy.
    pixels = new uint32_t[static_cast<size_t>(textureWidth) * textureHeight];
    inverted = globalInverted ? 1 : 0;
    ResampleImage(reinterpret_cast<const uint32_t*>(decoded.get()), fileWidth, fileHeight, pixels,
                  textureWidth, textureHeight, false, globalInverted);
    width = textureWidth;
    height = textureHeight;
    Upload();
}

bool Image::Bind()
{
    if (texture == -1)
        return false;
    if (device)
        device->BindTexture(texture);
    return true;
}

// The texture name is overwritten without deleting an earlier texture, so a caller that has one
// must call ReleaseTexture first, as Invert does.
void Image::Upload()
{
    if (!pixels || !device || width < 1 || height < 1)
        return;
    texture = device->CreateTexture(width, height, pixels);
}

void Image::ReleaseTexture()
{
    if (texture != -1 && device)
        device->DeleteTexture(texture);
    texture = -1;
}

void Image::Invert(bool globalInverted)
{
    // XOR is its own inverse, so running it on pixels already in the wanted state would undo them.
    if ((inverted != 0) == globalInverted)
        return;
    try
    {
        ReleaseTexture();
        const size_t count = pixels ? static_cast<size_t>(width) * height : 0;
        // Alpha is kept: 0xFF123456 becomes 0xFFEDCBA9, and a second pass brings it back.
        for (size_t i = 0; i < count; ++i)
            pixels[i] ^= ColourBits;
        inverted = globalInverted ? 1 : 0;
        Upload();
    }
    catch (...)
    {
        LogFailure(L"Image::Invert");
    }
}
