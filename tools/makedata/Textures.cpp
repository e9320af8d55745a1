// The texture images of the shader file, drawn pixel by pixel from fixed formulas and seeded noise
// so that every build writes the same files.

#include "Models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_easy_font.h>
#include <stb/stb_perlin.h>
#pragma GCC diagnostic pop

namespace
{

constexpr double Pi = 3.14159265358979323846;

// Channels are meant for 0 ... 1 but may stray outside while shades are computed; Image::Write
// clamps them. Alpha defaults to opaque.
struct Rgba
{
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
};

// The weight is clamped, so callers can pass raw noise or an unbounded ratio and get one of the
// two end colours instead of an extrapolated one.
Rgba Mix(const Rgba& x, const Rgba& y, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Changes brightness only; alpha is kept.
Rgba Scaled(const Rgba& c, double s)
{
    return {c.r * s, c.g * s, c.b * s, c.a};
}

// A cubic step from 0 to 1 that is level at both ends, so no crease shows where a fade starts or
// stops. The edges must differ, or the division has no meaning.
double Smooth(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

class Image
{
public:
    Image(int width_, int height_)
        : width(width_), height(height_), pixels(static_cast<size_t>(width_ * height_))
    {
    }

    // Samples at pixel centres, so u and v never reach 0 or 1: with 256 columns the first u is 0.5
    // / 256.
    template <typename Shade> void Fill(Shade shade)
    {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                pixels[static_cast<size_t>(j * width + i)] = shade((i + 0.5) / width, (j + 0.5) / height);
    }

    // Clamping comes before the cast to a byte, since a value above 1 would otherwise wrap round
    // to a dark one. Rounding turns 0.5 into 128. A failed write throws.
    void Write(const std::string& path) const
    {
        std::vector<uint8_t> bytes(pixels.size() * 4);
        for (size_t k = 0; k < pixels.size(); ++k)
        {
            const Rgba& c = pixels[k];
            const double channel[4] = {c.r, c.g, c.b, c.a};
            for (int n = 0; n < 4; ++n)
                bytes[k * 4 + n] =
                    static_cast<uint8_t>(std::lround(std::clamp(channel[n], 0.0, 1.0) * 255.0));
        }
        if (!stbi_write_png(path.c_str(), width, height, 4, bytes.data(), width * 4))
            throw std::runtime_error("cannot write " + path);
    }

    int width, height;
    std::vector<Rgba> pixels; ///< top row first
};

/// Noise in about -1 ... 1 that repeats across the image's edges: octaves of Perlin noise whose
/// periods divide the image.
double TiledNoise(double u, double v, int baseFrequency, int octaves, double seed)
{
    // Each octave has twice the frequency and half the weight of the one before. Dividing by the
    // summed weights keeps the range independent of the octave count: four octaves add up to
    // 1.875.
    double sum = 0.0, amplitude = 1.0, norm = 0.0;
    int frequency = baseFrequency;
    for (int k = 0; k < octaves; ++k)
    {
        // The frequency is also the wrap period, which is what makes opposite edges meet.
        // stb_perlin wraps at powers of two only, so baseFrequency must be one; doubling preserves
        // that. The third coordinate picks a separate slice of noise per seed and octave.
        sum += amplitude * stb_perlin_noise3(static_cast<float>(u * frequency),
                                             static_cast<float>(v * frequency),
                                             static_cast<float>(seed + k * 7.31), frequency, frequency, 0);
        norm += amplitude;
        amplitude *= 0.5;
        frequency *= 2;
    }
    return sum / norm;
}

/// A fixed sequence of pseudo-random numbers in 0 ... 1 (xorshift).
double Hash(uint32_t i, uint32_t j, uint32_t seed)
{
    // Keeps no state between calls: the same pixel and seed give the same number in whatever order
    // pixels are drawn. Unsigned overflow is intended here. An x of 0 would stay 0 through the
    // shifts.
    uint32_t x = i * 73856093u ^ j * 19349663u ^ seed * 83492791u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The low 24 bits divided by 2^24 give a value that can be 0 but stays below 1.
    return (x & 0xFFFFFF) / double(0x1000000);
}

// Shared by the plain asphalt and the road so that both have the same tone. The coarse noise
// follows u and v and tiles, while the grain is drawn per pixel from i and j and shifts the grey
// by at most 0.03.
Rgba AsphaltShade(double u, double v, int i, int j)
{
    const double coarse = TiledNoise(u, v, 4, 4, 1.0);
    const double grain = Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 7) - 0.5;
    const double grey = 0.36 + 0.05 * coarse + 0.06 * grain;
    return {grey, grey, grey * 1.03, 1.0};
}

void WriteAsphalt(const std::string& path)
{
    Image image(256, 256);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
            image.pixels[static_cast<size_t>(j * 256 + i)] =
                AsphaltShade((i + 0.5) / 256, (j + 0.5) / 256, i, j);
    image.Write(path);
}

/// Asphalt across u (0 ... 1 over the road's width) with white edge lines and, along v, a centre line
/// dashed over half of each repeat.
void WriteRoad(const std::string& path)
{
    Image image(512, 512);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
        {
            const double u = (i + 0.5) / image.width;
            const double v = (j + 0.5) / image.height;
            Rgba c = AsphaltShade(u, v, i, j);
            // On a road 9 m wide each edge line is 0.015 * 9 = 0.135 m wide and starts 0.315 m in
            // from the side; the centre line is 0.162 m wide.
            const bool edge = (u > 0.035 && u < 0.05) || (u > 0.95 && u < 0.965);
            const bool centre = std::fabs(u - 0.5) < 0.009 && v < 0.5;
            // The paint's weight varies between about 0.8 and 1, so a little asphalt shows through
            // unevenly.
            if (edge || centre)
                c = Mix(c, {0.93, 0.93, 0.9, 1.0}, 0.9 + 0.1 * TiledNoise(u, v, 16, 2, 3.0));
            image.pixels[static_cast<size_t>(j * image.width + i)] = c;
        }
    image.Write(path);
}

void WriteGrass(const std::string& path)
{
    Image image(256, 256);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
        {
            const double u = (i + 0.5) / 256;
            const double v = (j + 0.5) / 256;
            const double patches = TiledNoise(u, v, 2, 3, 11.0);
            const double blades = Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 3) - 0.5;
            const Rgba lush{0.26, 0.48, 0.18, 1.0};
            const Rgba dry{0.45, 0.52, 0.24, 1.0};
            // Zero noise gives an even blend; beyond about -0.625 or +0.625 the weight is clamped
            // to pure lush or pure dry. The per-pixel blades then change brightness by up to 9 %.
            const Rgba c = Mix(lush, dry, 0.5 + 0.8 * patches);
            image.pixels[static_cast<size_t>(j * 256 + i)] = Scaled(c, 1.0 + 0.18 * blades);
        }
    image.Write(path);
}

void WriteConcrete(const std::string& path)
{
    Image image(256, 256);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
        {
            const double u = (i + 0.5) / 256;
            const double v = (j + 0.5) / 256;
            const double n = TiledNoise(u, v, 4, 5, 21.0);
            // About 1.5 % of the pixels, roughly 980 of 65536, become dark pores.
            const double pores =
                Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), 5) > 0.985 ? -0.12 : 0.0;
            const double grey = 0.72 + 0.06 * n + pores;
            image.pixels[static_cast<size_t>(j * 256 + i)] = {grey, grey * 0.99, grey * 0.96, 1.0};
        }
    image.Write(path);
}

/// Red and white bands along v: eight per repeat.
void WritePole(const std::string& path)
{
    Image image(64, 256);
    image.Fill(
        [](double u, double v)
        {
            // Even bands are red: v = 0.13 gives 1.04, so band 1, white. An even number of bands
            // lets red follow white across the repeat. KerbPiece in WorldModels.cpp divides by the
            // same 8, so the two must change together.
            const bool red = static_cast<int>(std::floor(v * 8.0)) % 2 == 0;
            // One full cosine across u, from 1.0 at the edges down to 0.84 in the middle, so the
            // shading meets itself around a pole.
            const double shade = 0.92 + 0.08 * std::cos(2.0 * Pi * u);
            return red ? Rgba{0.80 * shade, 0.10 * shade, 0.08 * shade, 1.0}
                       : Rgba{0.95 * shade, 0.95 * shade, 0.93 * shade, 1.0};
        });
    image.Write(path);
}

/// Thin lines on a clear background: strong ones at the image's edges, faint ones every tenth.
void WriteGrid(const std::string& path)
{
    Image image(256, 256);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
        {
            // Strong lines lie on the left and top edges only; the next repeat supplies the
            // opposite sides. Row and column 0 are also multiples of 26, so major has to win over
            // minor below.
            const bool major = i < 2 || j < 2;
            const bool minor = i % 26 == 0 || j % 26 == 0;
            const double alpha = major ? 0.55 : (minor ? 0.22 : 0.0);
            // The colour stays the same where alpha is 0, so filtering does not blend another
            // colour into the lines.
            image.pixels[static_cast<size_t>(j * 256 + i)] = {0.25, 0.25, 0.25, alpha};
        }
    image.Write(path);
}

/// The direction that texture point (u, v) of a sky box face looks along, from the face's corners
/// and their texture points as the sky box is built (the side faces have their top row at v = 0).
Vector3 SkyDirection(const std::string& face, double u, double v)
{
    // The results are not unit length; SkyColour normalizes them. Neighbouring faces agree on
    // their shared edge: "rt" at u = 1 and "fr" at u = 0 both give (1, -1, -b).
    const double a = 2.0 * u - 1.0;
    const double b = 2.0 * v - 1.0;
    if (face == "up")
        return {a, b, 1.0};
    if (face == "dn")
        return {a, -b, -1.0};
    if (face == "lf")
        return {-1.0, a, -b};
    if (face == "rt")
        return {1.0, -a, -b};
    if (face == "bk")
        return {a, 1.0, -b};
    // An unknown face name also ends up here.
    return {-a, -1.0, -b}; // "fr"
}

Rgba SkyColour(const Vector3& direction)
{
    const Vector3 d = Normalize(direction);
    // Rounding can leave d.z just outside -1 ... 1, where asin would return NaN.
    const double elevation = std::asin(std::clamp(d.z, -1.0, 1.0));
    const Rgba horizon{0.86, 0.90, 0.95, 1.0};
    const Rgba zenith{0.28, 0.48, 0.84, 1.0};
    if (elevation < 0.0)
    {
        const Rgba haze{0.70, 0.74, 0.72, 1.0};
        const Rgba ground{0.42, 0.45, 0.40, 1.0};
        // Angles are in radians: the horizon turns to haze within 0.02 (about 1°) and to ground by
        // 0.4 (about 23°). Mix clamps both weights further down.
        return Mix(Mix(horizon, haze, -elevation / 0.02), ground, -elevation / 0.4);
    }
    // The square root confines the pale band to low angles: at 22.5°, a quarter of the way up, the
    // sky is already half zenith blue.
    Rgba sky = Mix(horizon, zenith, std::sqrt(elevation / (0.5 * Pi)));
    // Soft clouds from noise on the direction itself, so that neighbouring faces match at their edges.
    const double n = stb_perlin_fbm_noise3(static_cast<float>(d.x * 3.0), static_cast<float>(d.y * 3.0),
                                           static_cast<float>(d.z * 6.0), 2.0f, 0.5f, 5);
    // Three factors multiply: noise above a threshold, a fade-in just over the horizon that hides
    // the seam with the ground, and a fade-out from about 52° to 80°.
    const double cloud =
        Smooth(0.05, 0.45, n) * Smooth(0.02, 0.15, elevation) * (1.0 - Smooth(0.9, 1.4, elevation));
    sky = Mix(sky, {0.97, 0.97, 0.98, 1.0}, 0.85 * cloud);
    return sky;
}

void WriteSky(const std::string& path, const std::string& face)
{
    Image image(256, 256);
    image.Fill([&](double u, double v) { return SkyColour(SkyDirection(face, u, v)); });
    image.Write(path);
}

/// The product name in white with a dark rim on a clear background, drawn from the quads of the
/// easy-font glyphs with exact pixel coverage.
void WriteLogo(const std::string& path)
{
    const int width = 512, height = 64;
    char text[] = "ImpactBench";
    // A vertex takes 16 bytes, x, y, z and a packed colour, which is four floats here; a quad
    // takes 16 floats, so this holds 1024 quads.
    std::vector<float> buffer(16 * 1024);
    const int quads = stb_easy_font_print(0.0f, 0.0f, text, nullptr, buffer.data(),
                                          static_cast<int>(buffer.size() * sizeof(float)));
    // Glyph bounds, then a scale that fills the image with a margin for the rim.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int q = 0; q < quads * 4; ++q)
    {
        const float* vtx = &buffer[static_cast<size_t>(q) * 4];
        x0 = std::min(x0, vtx[0]);
        x1 = std::max(x1, vtx[0]);
        y0 = std::min(y0, vtx[1]);
        y1 = std::max(y1, vtx[1]);
    }
    // The smaller scale wins, so the letters keep their proportions. At least 8 pixels stay free
    // left and right and 6 above and below, more than the rim of 3 needs.
    const double scale = std::min((width - 16.0) / (x1 - x0), (height - 12.0) / (y1 - y0));
    const double offsetX = 0.5 * (width - scale * (x1 - x0)) - scale * x0;
    const double offsetY = 0.5 * (height - scale * (y1 - y0)) - scale * y0;
    std::vector<double> cover(static_cast<size_t>(width * height), 0.0);
    for (int q = 0; q < quads; ++q)
    {
        const float* v = &buffer[static_cast<size_t>(q) * 16];
        // Vertices 0 and 2 are opposite corners, enough to describe an upright rectangle.
        const double qx0 = offsetX + scale * std::min(v[0], v[8]),
                     qx1 = offsetX + scale * std::max(v[0], v[8]);
        const double qy0 = offsetY + scale * std::min(v[1], v[9]),
                     qy1 = offsetY + scale * std::max(v[1], v[9]);
        for (int j = std::max(0, static_cast<int>(qy0)); j < std::min(height, static_cast<int>(qy1) + 1); ++j)
            for (int i = std::max(0, static_cast<int>(qx0)); i < std::min(width, static_cast<int>(qx1) + 1);
                 ++i)
            {
                // Overlap of the pixel's unit square with the quad along each axis: a quad ending
                // at x = 10.25 covers a quarter of column 10. The product is the covered area.
                const double ox = std::max(0.0, std::min(qx1, i + 1.0) - std::max(qx0, double(i)));
                const double oy = std::max(0.0, std::min(qy1, j + 1.0) - std::max(qy0, double(j)));
                cover[static_cast<size_t>(j * width + i)] += ox * oy;
            }
    }
    // Quads that share a pixel add up and may exceed full coverage.
    for (auto& c : cover)
        c = std::min(c, 1.0);
    Image image(width, height);
    const int rim = 3;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            // The highest coverage within 3 pixels widens the glyphs into a round-cornered rim: an
            // offset of (3, 0) counts, (3, 1) does not.
            double outline = 0.0;
            for (int dj = -rim; dj <= rim; ++dj)
                for (int di = -rim; di <= rim; ++di)
                {
                    const int x = i + di, y = j + dj;
                    if (x < 0 || y < 0 || x >= width || y >= height || di * di + dj * dj > rim * rim)
                        continue;
                    outline = std::max(outline, cover[static_cast<size_t>(y * width + x)]);
                }
            const double inside = cover[static_cast<size_t>(j * width + i)];
            const Rgba text{1.0, 1.0, 1.0, 1.0};
            // The disc includes the pixel itself, so outline is at least inside, and the alpha
            // after mixing never falls below the glyph's own coverage.
            const Rgba edge{0.08, 0.10, 0.14, outline};
            image.pixels[static_cast<size_t>(j * width + i)] = Mix(edge, text, inside);
        }
    image.Write(path);
}

} // namespace

// Paths are relative to the directory given to WriteTextures. The two lists are kept by hand, so a
// texture added to one must be added to the other.
std::vector<std::string> TextureFiles()
{
    return {"textures/asphalt.png", "textures/road.png",   "textures/grass.png",  "textures/concrete.png",
            "textures/pole.png",    "textures/grid.png",   "textures/logo.png",   "textures/sky_up.png",
            "textures/sky_dn.png",  "textures/sky_lf.png", "textures/sky_rt.png", "textures/sky_bk.png",
            "textures/sky_fr.png"};
}

// The textures folder has to exist beforehand, since nothing here creates it. The first image that
// cannot be written throws and leaves the later ones undone.
void WriteTextures(const std::string& directory)
{
    const std::string dir = directory + "/textures/";
    WriteAsphalt(dir + "asphalt.png");
    WriteRoad(dir + "road.png");
    WriteGrass(dir + "grass.png");
    WriteConcrete(dir + "concrete.png");
    WritePole(dir + "pole.png");
    WriteGrid(dir + "grid.png");
    WriteLogo(dir + "logo.png");
    for (const char* face : {"up", "dn", "lf", "rt", "bk", "fr"})
        WriteSky(dir + "sky_" + face + ".png", face);
}
