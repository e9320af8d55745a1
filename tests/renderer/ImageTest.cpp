/*
 * Checks the image code in two layers. The first calls the size, resampling and mipmap functions
 * on arrays in memory; the second writes PNG files into a temporary directory and loads them
 * through Image and ImageMan. The Coordinates pattern stores each pixel's position in its colour,
 * so an output pixel tells which source pixel it came from. The images are made without a device,
 * so the checks read their pixels rather than a texture. The log is shared between tests, so those
 * that inspect it clear it first.
 */
#include "renderer/Image.h"
#include "foundation/Log.h"
#include "renderer/ImageMan.h"
#include "renderer/WideName.h"
#include "support/Fifo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace
{

/// An RGBA value from its bytes as they lie in memory.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // The arguments are not masked: each must lie in 0 to 255, or it spills into the next channel.
    // Red as the lowest byte comes first in memory on a little-endian machine, the order in which
    // the PNG writer reads its four components.
    return r | (g << 8) | (b << 16) | (a << 24);
}

/// A w x h image whose pixel (x, y) holds x in red, y in green, 7 in blue and 255 in alpha.
std::vector<uint32_t> Coordinates(int w, int h)
{
    // Rows are stored top to bottom without padding. Positions wrap at 256 to fit a channel, so
    // columns 0 and 256 look alike.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = Rgba(x % 256, y % 256, 7, 255);
    return pixels;
}

void WritePng(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // its later checks fail as well. The last argument is the row stride in bytes.
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4), 0);
}

struct Level
{
    int32_t level;
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
};

// The context is the vector that the test passed to BuildMipmaps. The pixels are copied, so the
// checks do not depend on the buffer outliving the call. Levels are appended, so a test that
// builds a second chain must clear the vector first.
void RecordLevel(void* context, int32_t level, int32_t width, int32_t height, const uint32_t* pixels)
{
    auto* levels = static_cast<std::vector<Level>*>(context);
    levels->push_back({level, width, height, std::vector<uint32_t>(pixels, pixels + size_t(width) * height)});
}

TEST(ImageTest, NextPowerOfTwo)
{
    // Powers of two map to themselves and 65536 is the largest result. Zero, negative and larger
    // inputs give 0, which callers can tell from a valid side.
    const int32_t cases[][2] = {{0, 0},     {1, 1},         {2, 2},     {3, 4}, {200, 256},
                                {300, 512}, {65536, 65536}, {65537, 0}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(ImageTest, ResamplingPicksTheNearestSourcePixel)
{
    // The width grows and the height shrinks, so both directions are covered. The eight output
    // columns read source columns 0 0 0 1 1 2 2 2, and the four rows read 0 1 2 3, leaving source
    // row 4 unused. Columns sample at their centre and rows at their top edge, so the two formulas
    // must not be exchanged.
    const int w = 3;
    const int h = 5;
    const std::vector<uint32_t> source = Coordinates(w, h);
    const int W = 8;
    const int H = 4;
    std::vector<uint32_t> out(W * H);
    ASSERT_TRUE(ResampleImage(source.data(), w, h, out.data(), W, H, false, false));
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
        {
            // Column floor((i + 1/2) w / W), row floor(j h / H).
            const uint32_t x = static_cast<uint32_t>((2 * i + 1) * w / (2 * W));
            const uint32_t y = static_cast<uint32_t>(j * h / H);
            EXPECT_EQ(out[j * W + i], Rgba(x, y, 7, 255)) << i << ", " << j;
        }
}

TEST(ImageTest, ResamplingSwapsRedAndBlueAndInvertsColoursOnly)
{
    const uint32_t source = Rgba(10, 20, 30, 40);
    uint32_t out = 0;
    // Inverting turns a channel c into 255 - c, so red 10 becomes 245, while alpha stays 40 in
    // each case. A single pixel keeps sampling out of the result.
    const struct
    {
        bool swap;
        bool invert;
        uint32_t expected;
    } cases[] = {{false, false, Rgba(10, 20, 30, 40)},
                 {true, false, Rgba(30, 20, 10, 40)},
                 {false, true, Rgba(245, 235, 225, 40)},
                 {true, true, Rgba(225, 235, 245, 40)}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(ResampleImage(&source, 1, 1, &out, 1, 1, c.swap, c.invert));
        EXPECT_EQ(out, c.expected) << c.swap << c.invert;
    }
    EXPECT_FALSE(ResampleImage(&source, 0, 1, &out, 1, 1, false, false));
    EXPECT_FALSE(ResampleImage(nullptr, 1, 1, &out, 1, 1, false, false));
    EXPECT_FALSE(ResampleImage(&source, 1, 1, &out, 1, 0, false, false));
}

// The width needs eight halvings to reach 1, which with the base makes nine levels; the height
// reaches 1 at level 6 and stays there. The pixel checked last is column 5, row 3 of level 1: it
// averages columns 10 and 11 and rows 6 and 7, so 10.5 and 6.5 round down to 10 and 6.
TEST(ImageTest, MipmapChainOfA256By64TextureHasNineLevels)
{
    const std::vector<uint32_t> pixels = Coordinates(256, 64);
    const std::vector<uint32_t> original = pixels;
    std::vector<Level> levels;
    ASSERT_TRUE(BuildMipmaps(256, 64, pixels.data(), RecordLevel, &levels));
    const int32_t sizes[][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                {8, 2},    {4, 1},    {2, 1},   {1, 1}};
    // Fatal, because the loop below indexes sizes by the number of levels.
    ASSERT_EQ(levels.size(), std::size(sizes));
    for (size_t i = 0; i < levels.size(); ++i)
    {
        EXPECT_EQ(levels[i].level, static_cast<int32_t>(i));
        EXPECT_EQ(levels[i].width, sizes[i][0]);
        EXPECT_EQ(levels[i].height, sizes[i][1]);
    }
    EXPECT_EQ(levels[0].pixels, original);
    EXPECT_EQ(pixels, original) << "the caller's pixels are left alone";
    // Level 1 averages 2 x 2 blocks: red (2x + 2x + 1 + ...) / 4 rounds down to 2x, and so on.
    EXPECT_EQ(levels[1].pixels[3 * 128 + 5], Rgba(10, 6, 7, 255));
}

TEST(ImageTest, MipmapAveragesRoundDownAndThinLevelsAreResampled)
{
    // 2 x 2 -> 1 x 1 by averaging: (1 + 2 + 2 + 2) / 4 = 1.75 rounds down to 1.
    const uint32_t square[4] = {Rgba(1, 0, 255, 4), Rgba(2, 1, 255, 4), Rgba(2, 2, 254, 4),
                                Rgba(2, 3, 255, 3)};
    std::vector<Level> levels;
    ASSERT_TRUE(BuildMipmaps(2, 2, square, RecordLevel, &levels));
    ASSERT_EQ(levels.size(), 2u);
    // Each channel is averaged by itself, alpha included: green 6 / 4 gives 1, blue 1019 / 4 gives
    // 254 and alpha 15 / 4 gives 3.
    EXPECT_EQ(levels[1].pixels[0], Rgba(1, 1, 254, 3));

    // 4 x 1 -> 2 x 1 -> 1 x 1 by resampling: columns floor((i + 1/2) w / W).
    const uint32_t row[4] = {Rgba(0, 0, 0, 0), Rgba(1, 0, 0, 0), Rgba(2, 0, 0, 0), Rgba(3, 0, 0, 0)};
    levels.clear();
    ASSERT_TRUE(BuildMipmaps(4, 1, row, RecordLevel, &levels));
    ASSERT_EQ(levels.size(), 3u);
    // Output columns 0 and 1 read source columns 1 and 3. Averaging would have given 0 and 2, so
    // the values tell the two methods apart.
    EXPECT_EQ(levels[1].pixels, (std::vector<uint32_t>{Rgba(1, 0, 0, 0), Rgba(3, 0, 0, 0)}));
    EXPECT_EQ(levels[2].pixels, (std::vector<uint32_t>{Rgba(3, 0, 0, 0)}));

    levels.clear();
    ASSERT_TRUE(BuildMipmaps(1, 1, row, RecordLevel, &levels));
    EXPECT_EQ(levels.size(), 1u);
    // A zero side or null pixels is reported by the return value.
    EXPECT_FALSE(BuildMipmaps(0, 4, row, RecordLevel, &levels));
    EXPECT_FALSE(BuildMipmaps(4, 4, nullptr, RecordLevel, &levels));
}

// GoogleTest makes a new fixture for each test, so every test here has its own directory and files
// cannot clash between them.
class ImageFileTest : public ::testing::Test
{
protected:
    std::wstring Wide(const std::string& text) { return WideName::FromUtf8(text.c_str()); }
    TempDir dir;
};

TEST_F(ImageFileTest, SidesBecomePowersOfTwoNoLargerThanTheDeviceTakes)
{
    WritePng(dir.File("wide.png"), 300, 200, Coordinates(300, 200));
    const std::wstring name = Wide(dir.File("wide.png"));
    // 300 x 200 rounds up to 512 x 256; with a largest side of 256 the width is held at 256, so
    // the picture is squeezed rather than cropped.
    const struct
    {
        int32_t maxSize;
        int32_t width;
        int32_t height;
    } cases[] = {{4096, 512, 256}, {256, 256, 256}};
    for (const auto& c : cases)
    {
        const Image image(name.c_str(), nullptr, false, c.maxSize, nullptr);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(image.texture, -1) << "no device, no texture";
        // The bottom-right texel samples the bottom-right corner of the file, top row first.
        const uint32_t x = static_cast<uint32_t>((2 * (c.width - 1) + 1) * 300 / (2 * c.width));
        // For the 512 x 256 case the column is 1023 * 300 / 1024 = 299 and the row 255 * 200 / 256
        // = 199. Column 299 appears as red 43 because the pattern wraps at 256.
        const uint32_t y = static_cast<uint32_t>((c.height - 1) * 200 / c.height);
        EXPECT_EQ(image.pixels[size_t(c.height - 1) * c.width + c.width - 1], Rgba(x % 256, y, 7, 255));
    }
}

TEST_F(ImageFileTest, FileIsFoundInTheImageDirectory)
{
    WritePng(dir.File("tile.png"), 4, 4, Coordinates(4, 4));
    ImageMan images;
    images.directory = Wide(dir.Path());
    Image* image = images.Add(L"tile.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    // A name that differs only in case returns the same pointer, and the count stays at 1, so the
    // image is shared rather than added again.
    EXPECT_EQ(images.Add(L"TILE.PNG"), image);
    EXPECT_EQ(images.Count(), 1);
    EXPECT_EQ(images.Add(nullptr), nullptr);
}

TEST_F(ImageFileTest, MissingOrOversizedFilesGiveNoTextureAndALogLine)
{
    // The width is one more than NextPowerOfTwo can round, while the pixel count stays small, so
    // it is the side that makes this file too large.
    WritePng(dir.File("long.png"), 65537, 1, std::vector<uint32_t>(65537, Rgba(1, 2, 3, 4)));
    LogClear();
    const Image missing(L"no_such_image.png", nullptr, false, 256, nullptr);
    EXPECT_EQ(missing.width, 0);
    EXPECT_EQ(missing.pixels, nullptr);
    ASSERT_EQ(LogLineCount(), 1);
    EXPECT_NE(LogLine(0).find("... Image::Image file <no_such_image.png> not found"), std::string::npos);

    const std::wstring name = Wide(dir.File("long.png"));
    const Image oversized(name.c_str(), nullptr, false, 256, nullptr);
    EXPECT_EQ(oversized.width, 0);
    EXPECT_EQ(oversized.pixels, nullptr);
    // The log is not cleared in between, so the second failure is the line at index 1. The count
    // is asserted before that line is read.
    ASSERT_EQ(LogLineCount(), 2);
    EXPECT_NE(LogLine(1).find("creating failed"), std::string::npos);
}

TEST_F(ImageFileTest, InvertingTwiceRestoresTheColoursAndNewImagesFollowTheState)
{
    const std::vector<uint32_t> file = Coordinates(2, 2);
    WritePng(dir.File("a.png"), 2, 2, file);
    WritePng(dir.File("b.png"), 2, 2, file);
    ImageMan images;
    images.directory = Wide(dir.Path());
    Image* a = images.Add(L"a.png");
    ASSERT_NE(a->pixels, nullptr);
    // Switches the manager's state and the images it already holds. Image a is loaded before this
    // call and b after it, so both ways of becoming inverted are covered.
    images.Invert();
    EXPECT_TRUE(images.IsInverted());
    EXPECT_EQ(a->inverted, 1);
    // The mask flips the three colour bytes and leaves alpha, the top byte, alone. The file is
    // already 2 x 2, so pixel indices match those of the file.
    EXPECT_EQ(a->pixels[1], file[1] ^ 0x00FFFFFFu);
    Image* b = images.Add(L"b.png");
    EXPECT_EQ(b->inverted, 1);
    EXPECT_EQ(b->pixels[2], file[2] ^ 0x00FFFFFFu);
    // On an image the argument names the wanted state; it is not a toggle. Flipping again here
    // would bring back the file's colours.
    a->Invert(true);
    EXPECT_EQ(a->pixels[1], file[1] ^ 0x00FFFFFFu) << "already in that state";
    images.Invert();
    EXPECT_EQ(std::vector<uint32_t>(a->pixels, a->pixels + 4), file);
    EXPECT_EQ(std::vector<uint32_t>(b->pixels, b->pixels + 4), file);
}

} // namespace

TEST(ImageTest, TextureSidesStayWithinTheDeviceAndThePixelLimit)
{
    // 4097 would round up to 8192, and 8192 x 4096 is over the pixel limit although the device
    // would take it, so the width ends at 4096. Both 4096 x 4096 and 16384 x 1024 come to 16777216
    // pixels, and 65536 x 1 shows that a long side is fine when the other is short.
    const struct
    {
        int32_t fileWidth, fileHeight, maxSize, width, height;
    } cases[] = {
        {300, 200, 4096, 512, 256},      {300, 200, 256, 256, 256},   {4096, 4096, 16384, 4096, 4096},
        {4097, 4095, 16384, 4096, 4096}, {65536, 1, 65536, 65536, 1}, {16385, 1024, 16384, 16384, 1024},
    };
    for (const auto& c : cases)
    {
        int32_t width = 0;
        int32_t height = 0;
        FitTextureSides(c.fileWidth, c.fileHeight, c.maxSize, width, height);
        EXPECT_EQ(width, c.width) << c.fileWidth << " x " << c.fileHeight;
        EXPECT_EQ(height, c.height) << c.fileWidth << " x " << c.fileHeight;
        // Widened before multiplying, since two sides of 65536 would overflow 32 bits.
        EXPECT_LE(int64_t{width} * height, Image::MaxTexturePixels);
    }
}

TEST_F(ImageFileTest, FilesOfTooManyPixelsAndWhatIsNotARegularFileAreRefused)
{
    // A PNG whose header claims 8192 x 8192 pixels: its sides are known before any pixel is decoded,
    // and a tiny file would otherwise ask for 256 MB per copy.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,
                                13,   'I', 'H', 'D', 'R',  0,    0,    0x20, 0, 0, 0,
                                0x20, 0,   8,   6,   0,    0,    0,    0,    0, 0, 0};
    WriteFileBytes(dir.File("huge.png"), png);
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened
    // it before checking its type could hang this test instead of failing it.
    const ScopedFifo fifo(dir.File("pipe.png"));
    ASSERT_TRUE(fifo.Made());
    const struct
    {
        const char* file;
        const char* logged;
    } cases[] = {
        {"huge.png", "8192 x 8192 pixels, at most 16777216 are read"},
        {"pipe.png", "is not a regular file"},
    };
    for (const auto& c : cases)
    {
        LogClear();
        // The largest side allowed is 16384, above the claimed 8192, so the refusal comes from the
        // pixel count: 67108864 is four times the limit. The temporary wide string lasts until the
        // constructor returns.
        const Image image(Wide(dir.File(c.file)).c_str(), nullptr, false, 16384, nullptr);
        EXPECT_EQ(image.width, 0) << c.file;
        EXPECT_EQ(image.pixels, nullptr) << c.file;
        bool logged = false;
        // Searches the whole log, so the check does not depend on how many lines a refusal writes
        // or in what order.
        for (int32_t i = 0; i < LogLineCount(); ++i)
            logged = logged || LogLine(i).find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << c.file;
    }
}
