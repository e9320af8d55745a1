/*
 * Renders small scenes through the renderer library in a real OpenGL window and checks the pixels
 * that come back. The fixture loads the library once per suite, writes a shader file and a texture
 * to a temporary directory and initialises the renderer with them; tests then share that renderer,
 * so SetUp resets its shadow, edge and contour switches. A test aims the camera with LookAt and
 * hands Draw a function that adds parts. It then compares the returned Frame with colours at
 * pixels found by projecting world points through the same camera. The last test runs outside the
 * fixture and covers start-up, shutdown and the log.
 */
#include "geometry/BoundingBox.h"
#include "geometry/Generators.h"
#include "geometry/Surface.h"
#include "platform/PlatformWindow.h"
#include "renderer/Renderer.h"
#include "support/TempDir.h"
#include "view/Camera.h"

#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace
{

constexpr int Width = 320;
constexpr int Height = 240;
// TEST_BINARY_DIR has to be a string literal supplied by the build, because it is joined to the
// rest of the path by literal concatenation.
constexpr const char* LibraryPath = TEST_BINARY_DIR "/bin/libscenepaint.so";

using ReadPixelsFunction = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using FinishFunction = void (*)();
using ClearFunction = void (*)(GLbitfield);
using ClearStencilFunction = void (*)(GLint);
using StencilMaskFunction = void (*)(GLuint);

// Channels are held as int, so that Near can subtract them and get negative differences without
// wrapping.
struct Rgb
{
    int r = 0;
    int g = 0;
    int b = 0;
};

/// The colour and stencil buffers after a frame, rows from the bottom as GL reads them.
struct Frame
{
    std::vector<unsigned char> rgba;
    std::vector<unsigned char> stencil;

    // There is no range check, so x must be in 0..319 and y in 0..239. Pixel (10, 2) starts at
    // byte 4 * (2 * 320 + 10) = 2600. Alpha is dropped.
    Rgb At(int x, int y) const
    {
        const unsigned char* p = &rgba[4 * (static_cast<size_t>(y) * Width + x)];
        return {p[0], p[1], p[2]};
    }
    int StencilAt(int x, int y) const { return stencil[static_cast<size_t>(y) * Width + x]; }
};

// The tolerance applies to each channel on its own and is inclusive. Tests pass 0 where a colour
// must come out exactly, such as the white background, and keep the default of 8 where blending or
// filtering may round.
bool Near(const Rgb& c, int r, int g, int b, int tolerance = 8)
{
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

std::string Describe(const Rgb& c)
{
    return std::string("(") + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

/// A rectangle facing -y at depth y, from (x0, z0) to (x1, z1), texture u along x and v along z; or
/// facing +z at height y over (x0, z0) to (x1, z1) in the x-y plane.
Ptr<Surface> Rectangle(double x0, double x1, double z0, double z1, double y, const wchar_t* shader,
                       bool flat = false)
{
    Ptr<Surface> surface(new Surface);
    // The corners run round the rectangle from (x0, z0). With z upwards this order gives a normal
    // of -y, and with flat set the same order in the x-y plane gives +z, so one triangle list
    // serves both cases.
    const double corners[4][2] = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
    const double texture[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        SurfaceVertex vertex;
        vertex.position =
            flat ? Vector3{corners[i][0], corners[i][1], y} : Vector3{corners[i][0], y, corners[i][1]};
        surface->vertices.Append(vertex);
        SurfaceTexCoord point;
        point.u = texture[i][0];
        point.v = texture[i][1];
        surface->texCoords.Append(point);
    }
    // Both triangles share the diagonal from corner 0 to corner 2 and keep the winding of the
    // corner list. Texture faces reuse the same indices, because texture point i belongs to vertex
    // i.
    const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : triangles)
    {
        SurfaceFace face;
        face.a = t[0];
        face.b = t[1];
        face.c = t[2];
        surface->faces.Append(face);
        SurfaceTexFace texFace;
        texFace.a = t[0];
        texFace.b = t[1];
        texFace.c = t[2];
        surface->texFaces.Append(texFace);
    }
    // Update and WholeSurfacePart read the finished geometry, so they come after all vertices and
    // faces are in. The shader name is set last, on the part stored in the surface.
    surface->Update(Surface::UpdateAll);
    surface->parts.Append(WholeSurfacePart(*surface));
    surface->parts[0].SetShaderName(shader);
    return surface;
}

// The static members belong to the suite and outlive a single test, while camera and
// viewProjection are new for each test, since gtest builds a fresh fixture object every time.
class RendererGLTest : public ::testing::Test
{
protected:
    // gtest also runs this for ShadowGLTest, which inherits it, so the renderer is initialised
    // again after an earlier Shutdown. A failed ASSERT returns early and leaves the later members
    // unset; SetUp and TearDownTestSuite check for that.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "no display: run under xvfb-run (" << SDL_GetError() << ")";
        // SDL reads these attributes when the window is created, so they must be set before
        // SDL_CreateWindow. The 8 stencil bits are needed by the shadow tests, which compare
        // stencil values with 128.
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window.sdl =
            SDL_CreateWindow("renderer test", 0, 0, Width, Height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window.sdl, nullptr) << SDL_GetError();

        // The library is loaded as the program loads it: by file name, the one export looked up.
        library = dlopen(LibraryPath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto getRefAPI = reinterpret_cast<GetRefAPIFunction>(dlsym(library, GetRefAPIName));
        ASSERT_NE(getRefAPI, nullptr);
        renderer = getRefAPI();
        // A second call must give the same pointer: the library hands out one shared renderer, not
        // a new one per call.
        ASSERT_EQ(renderer, getRefAPI());

        directory = new TempDir;
        WriteTexture(directory->File("halves.png"));
        const std::string shaderFile = directory->File("test.shd");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before Init is given its path.
        std::ofstream(shaderFile) << "*shader red { *solid 1 0 0 1 }\n"
                                     "*shader flatred { *nolighting *solid 1 0 0 1 }\n"
                                     "*shader glass { *nolighting *transparent *solid 0 0 1 0.5 }\n"
                                     "*shader textured { *nolighting\n*map \"" +
                                         directory->File("halves.png") +
                                         "\"\n}\n"
                                         "*shader caster { *nolighting *solid 0 1 0 1 *shadowcast }\n"
                                         "*shader ground { *nolighting *solid 1 1 0 1 *shadowreceive }\n"
                                         "*shader shadow { *solid 0 0 0 0.5 }\n"
                                         "*shader lined { *nolighting *solid 1 0 0 1 *wire 0 0 0 1 }\n"
                                         "*shader logo { *nolighting *transparent *solid 1 1 1 0 }\n"
                                         "*shader floor { *nolighting *solid 0.5 0.5 0.5 1 *grid }\n";
        // Widens the path character by character, which is enough for an ASCII path.
        const std::wstring wide(shaderFile.begin(), shaderFile.end());
        EXPECT_EQ(renderer->Init(&window, wide.c_str()), 1);
        ASSERT_TRUE(renderer->IsReady());

        // SDL_GL_GetProcAddress needs a current GL context, so the lookups wait until Init has
        // succeeded.
        readPixels = reinterpret_cast<ReadPixelsFunction>(SDL_GL_GetProcAddress("glReadPixels"));
        finish = reinterpret_cast<FinishFunction>(SDL_GL_GetProcAddress("glFinish"));
        clear = reinterpret_cast<ClearFunction>(SDL_GL_GetProcAddress("glClear"));
        clearStencil = reinterpret_cast<ClearStencilFunction>(SDL_GL_GetProcAddress("glClearStencil"));
        stencilMask = reinterpret_cast<StencilMaskFunction>(SDL_GL_GetProcAddress("glStencilMask"));
        ASSERT_TRUE(readPixels && finish && clear && clearStencil && stencilMask);
    }

    // The renderer shuts down while its window still exists, and SDL itself goes last. The null
    // checks let this run after a set-up that stopped half way.
    static void TearDownTestSuite()
    {
        if (renderer)
            renderer->Shutdown();
        delete directory;
        directory = nullptr;
        if (window.sdl)
            SDL_DestroyWindow(window.sdl);
        window.sdl = nullptr;
        SDL_Quit();
    }

    // The renderer is shared, so switches changed by an earlier test would carry over: the shadow
    // tests turn shadows on, and the edge test leaves contours off and edges on. Lighting is not
    // reset here, so a test that turns it off has to turn it back on.
    void SetUp() override
    {
        ASSERT_TRUE(renderer && renderer->IsReady());
        renderer->SetShadows(false);
        renderer->SetEdges(false);
        renderer->SetContours(true);
        // The eye is 5 units in front of the origin looking along +y, so world x runs to the right
        // on the screen and z runs up.
        LookAt({0.0, -5.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    }

    /// A 64 x 32 image, red on its left half and blue on its right.
    static void WriteTexture(const std::string& path)
    {
        std::vector<unsigned char> pixels(64 * 32 * 4);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
            {
                unsigned char* p = &pixels[4 * (y * 64 + x)];
                p[0] = x < 32 ? 255 : 0;
                p[1] = 0;
                p[2] = x < 32 ? 0 : 255;
                p[3] = 255;
            }
        ASSERT_NE(stbi_write_png(path.c_str(), 64, 32, 4, pixels.data(), 64 * 4), 0);
    }

    // Sets the camera and keeps the matching matrix for Project. Pixels of a frame must therefore
    // be looked up before the next LookAt, or the points are projected through the wrong view.
    void LookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
    {
        ViewBox box;
        box.width = Width;
        box.height = Height;
        box.near = 0.1;
        box.depth = 99.9;
        camera.SetViewport(box, camera.fov);
        camera.SetLookAt(eye, target, up);
        double elements[16];
        Matrix4 view;
        Matrix4 projection;
        // Both getters fill the same array, so the view matrix is copied out before the projection
        // overwrites it.
        std::memcpy(&view.m[0][0], camera.GetViewMatrix(elements), sizeof elements);
        std::memcpy(&projection.m[0][0], camera.GetProjectionMatrix(elements), sizeof elements);
        // TransformPoint treats the point as a row vector, so the view stands on the left and is
        // applied first.
        viewProjection = view * projection;
    }

    /// Window pixel of a world point, x from the left and y from the bottom as GL counts them.
    void Project(const Vector3& point, int& x, int& y) const
    {
        // The division by w assumes a point in front of the eye. A quotient of -1 gives x 0, 0
        // gives 160 and 1 gives 320, which is already one past the last column, so points have to
        // project inside the window.
        const Vector4 clip = TransformPoint(point, viewProjection);
        x = static_cast<int>((clip.x / clip.w + 1.0) * 0.5 * Width);
        y = static_cast<int>((clip.y / clip.w + 1.0) * 0.5 * Height);
    }
    Rgb ColourAt(const Frame& frame, const Vector3& point) const
    {
        int x = 0;
        int y = 0;
        Project(point, x, y);
        return frame.At(x, y);
    }
    /// True when a pixel within radius of the point's pixel is dark (a black line over red or white).
    bool DarkNear(const Frame& frame, const Vector3& point, int radius = 2) const
    {
        int x = 0;
        int y = 0;
        Project(point, x, y);
        for (int dy = -radius; dy <= radius; ++dy)
        {
            for (int dx = -radius; dx <= radius; ++dx)
            {
                if (frame.At(x + dx, y + dy).r < 100)
                    return true;
            }
        }
        return false;
    }

    /// Runs one frame with the scene's parts, reads it back before presenting it, and keeps it as
    /// frames/<name>.png.
    Frame Draw(const std::function<void()>& scene, const std::string& name)
    {
        renderer->SetCamera(&camera);
        EXPECT_TRUE(renderer->BeginFrame());
        // The scene function may only queue its parts, so FlushParts has to follow it before the
        // pixels are read.
        scene();
        renderer->FlushParts();
        finish();
        Frame frame;
        frame.rgba.resize(static_cast<size_t>(Width) * Height * 4);
        // Stencil rows are tightly packed because 320 is a multiple of 4, GL's default pack
        // alignment. A width of 322 would make glReadPixels step 324 bytes per row and write past
        // this buffer.
        frame.stencil.resize(static_cast<size_t>(Width) * Height);
        readPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
        readPixels(0, 0, Width, Height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, frame.stencil.data());
        // Presenting comes after the readback, because the contents of the back buffer are
        // undefined once the buffers have been swapped.
        EXPECT_EQ(renderer->EndFrame(&window), 1);
        Save(frame, name);
        return frame;
    }

    static void Save(const Frame& frame, const std::string& name)
    {
        const std::string folder = std::string(TEST_BINARY_DIR) + "/frames/";
        std::filesystem::create_directories(folder);
        std::vector<unsigned char> topDown(frame.rgba.size());
        // GL's first row is the bottom one and PNG's is the top one, so row 0 is copied to row 239
        // and row 239 to row 0.
        for (int y = 0; y < Height; ++y)
            std::memcpy(&topDown[static_cast<size_t>(Height - 1 - y) * Width * 4],
                        &frame.rgba[static_cast<size_t>(y) * Width * 4], Width * 4);
        stbi_write_png((folder + name + ".png").c_str(), Width, Height, 4, topDown.data(), Width * 4);
    }

    // Passes a raw pointer, and Draw flushes after the scene function has returned. Tests
    // therefore hold their surfaces outside the lambda, so that they are still alive at the flush.
    static void Add(Surface* surface, const Matrix4& model = Matrix4())
    {
        for (const SurfacePart& part : surface->parts)
            renderer->AddPart(surface, model, part);
    }

    /// A cube of 8 shared corners, so that its only open edges are where faces turn away from the eye.
    static Ptr<Surface> SharedCube(double side, const wchar_t* shader)
    {
        Ptr<Surface> cube(new Surface);
        // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is
        // binary 101 and lies at (+, -, +) half a side from the centre.
        for (int i = 0; i < 8; ++i)
        {
            SurfaceVertex vertex;
            vertex.position =
                Vector3{(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5} * side;
            cube->vertices.Append(vertex);
        }
        // Each quad lists its corners so that the normal points outwards. For {0, 1, 5, 4} the
        // first step is +x and the next +z, whose cross product is -y, the front. Reversing one
        // quad would turn that face inwards and change which edges count as silhouette.
        const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& quad : sides)
        {
            const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& t : triangles)
            {
                SurfaceFace face;
                face.a = quad[t[0]];
                face.b = quad[t[1]];
                face.c = quad[t[2]];
                cube->faces.Append(face);
            }
        }
        cube->Update(Surface::UpdateAll);
        cube->parts.Append(WholeSurfacePart(*cube));
        cube->parts[0].SetShaderName(shader);
        return cube;
    }

    static Ptr<Surface> Cube(double side, const wchar_t* shader)
    {
        Ptr<Surface> cube = CreateBoxSurface(side, side, side, 1, 1, 1, false);
        cube->parts[0].SetShaderName(shader);
        return cube;
    }

    static inline PlatformWindow window;
    static inline void* library = nullptr;
    static inline Renderer* renderer = nullptr;
    static inline TempDir* directory = nullptr;
    static inline ReadPixelsFunction readPixels = nullptr;
    static inline FinishFunction finish = nullptr;
    static inline ClearFunction clear = nullptr;
    static inline ClearStencilFunction clearStencil = nullptr;
    static inline StencilMaskFunction stencilMask = nullptr;

    Camera camera;
    Matrix4 viewProjection;
};

TEST_F(RendererGLTest, LitCubeCoversItsProjectionAndItsSidesAreShadedByTheLightAtTheEye)
{
    Ptr<Surface> cube = Cube(1.0, L"red");
    const Frame front = Draw([&] { Add(cube.get()); }, "lit_cube_front");
    int left = 0;
    int bottom = 0;
    int right = 0;
    int top = 0;
    Project({-0.5, -0.5, -0.5}, left, bottom);
    Project({0.5, -0.5, 0.5}, right, top);
    // Guards the loop below: with a cube projected too small, the inner branch would check few
    // pixels or none.
    ASSERT_GT(right - left, 40);
    for (int y = 0; y < Height; y += 3)
        for (int x = 0; x < Width; x += 3)
        {
            const Rgb c = front.At(x, y);
            // The band of 2 pixels on either side of the border falls in neither branch, since
            // outline and rounding make its colour uncertain.
            if (x > left + 2 && x < right - 2 && y > bottom + 2 && y < top - 2)
            {
                ASSERT_TRUE(c.r > 150 && c.g < 40 && c.b < 40) << x << ", " << y << " " << Describe(c);
            }
            else if (x < left - 2 || x > right + 2 || y < bottom - 2 || y > top + 2)
            {
                ASSERT_TRUE(Near(c, 255, 255, 255, 0)) << x << ", " << y << " " << Describe(c);
            }
        }

    // Seen from the right, the side facing the eye more directly is brighter.
    LookAt({2.0, -5.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    const Frame turned = Draw([&] { Add(cube.get()); }, "lit_cube_turned");
    // With the light at the eye, brightness follows the angle to the eye. From (2, -5) the front
    // face meets it at a cosine of 4.5 / 4.92, about 0.91, and the right face at 1.5 / 5.22, about
    // 0.29, which leaves ample room for the margin of 30.
    const Rgb facing = ColourAt(turned, {0.0, -0.5, 0.0});
    const Rgb sideways = ColourAt(turned, {0.5, 0.0, 0.0});
    EXPECT_GT(facing.r, sideways.r + 30) << Describe(facing) << " " << Describe(sideways);
    EXPECT_LT(facing.g, 40);
    EXPECT_LT(sideways.g, 40);
}

TEST_F(RendererGLTest, BoxBehindTheEyeIsOutsideAndDrawsNothing)
{
    Ptr<Surface> cube = Cube(1.0, L"red");
    const Matrix4 behind = Translation({0.0, -10.0, 0.0});
    // IsBoxOutside is asked before Draw, which would otherwise set the camera, so the test sets it
    // here. The eye is at y -5 looking along +y, which puts y -10 behind it.
    renderer->SetCamera(&camera);
    const BoundingBox behindBox({0.0, -10.0, 0.0}, {1.0, 1.0, 1.0});
    const BoundingBox frontBox({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    EXPECT_TRUE(renderer->IsBoxOutside(&behindBox));
    EXPECT_FALSE(renderer->IsBoxOutside(&frontBox));
    const Frame frame = Draw([&] { Add(cube.get(), behind); }, "box_behind_eye");
    for (int y = 0; y < Height; ++y)
    {
        for (int x = 0; x < Width; ++x)
        {
            ASSERT_TRUE(Near(frame.At(x, y), 255, 255, 255, 0)) << x << ", " << y;
        }
    }
}

TEST_F(RendererGLTest, TransparentShaderBlendsOverWhatIsBehindIt)
{
    Ptr<Surface> opaque = Rectangle(-1.5, 0.0, -1.0, 1.0, 0.0, L"flatred");
    Ptr<Surface> glass = Rectangle(-0.5, 1.0, -0.5, 0.5, -1.0, L"glass");
    // Handed in first, the glass is still drawn after the opaque part behind it.
    const Frame frame = Draw(
        [&]
        {
            Add(glass.get());
            Add(opaque.get());
        },
        "transparent_blend");
    // The glass is nearer the eye than the red part, so points are chosen along the line of sight.
    // The ray through (-0.2, -1) reaches y 0 at x -0.25, which is red, while the one through (0.6,
    // -1) arrives at 0.75, past the red part's edge at 0.
    const Rgb overlap = ColourAt(frame, {-0.2, -1.0, 0.0});
    const Rgb overWhite = ColourAt(frame, {0.6, -1.0, 0.0});
    const Rgb red = ColourAt(frame, {-1.2, 0.0, 0.8});
    // Half of blue over half of red gives 127.5, 0, 127.5; over white, red and green drop to 127.5
    // and blue stays 255.
    EXPECT_TRUE(Near(overlap, 128, 0, 128)) << Describe(overlap);
    EXPECT_TRUE(Near(overWhite, 128, 128, 255)) << Describe(overWhite);
    EXPECT_TRUE(Near(red, 255, 0, 0)) << Describe(red);
}

TEST_F(RendererGLTest, TextureFromAnImageFileAppears)
{
    Ptr<Surface> quad = Rectangle(-1.0, 1.0, -0.5, 0.5, 0.0, L"textured");
    const Frame frame = Draw([&] { Add(quad.get()); }, "texture_png");
    // The quad spans x -1 to 1, so x -0.5 has u 0.25, column 16 of the red half, and x 0.5 has u
    // 0.75, column 48 of the blue half. Both are far from the seam at column 32, where filtering
    // would mix the colours.
    const Rgb leftHalf = ColourAt(frame, {-0.5, 0.0, 0.0});
    const Rgb rightHalf = ColourAt(frame, {0.5, 0.0, 0.0});
    EXPECT_TRUE(Near(leftHalf, 255, 0, 0)) << Describe(leftHalf);
    EXPECT_TRUE(Near(rightHalf, 0, 0, 255)) << Describe(rightHalf);
}

TEST_F(RendererGLTest, ImmediateDrawingUsesTheCurrentFillColourAndNothingAtAlphaZero)
{
    Ptr<Surface> cube = Cube(1.0, L"red");
    const double green[4] = {0.0, 1.0, 0.0, 1.0};
    // Inside this test the name hides the fixture's glClear pointer.
    const double clear[4] = {1.0, 0.0, 0.0, 0.0};
    // These corners go row by row, bottom pair then top pair, and not round the outline as in
    // Rectangle.
    const Vector3 corners[4] = {{-2.0, 0.0, 0.2}, {-1.0, 0.0, 0.2}, {-2.0, 0.0, 1.2}, {-1.0, 0.0, 1.2}};
    const Frame frame = Draw(
        [&]
        {
            renderer->SetLighting(false);
            renderer->SetFillColour(green);
            renderer->DrawQuad(corners, nullptr, nullptr, nullptr);
            renderer->SetFillColour(clear);
            renderer->SetModelMatrix(Matrix4());
            renderer->DrawSurface(cube.get(), 0);
            // SetUp does not restore lighting, so leaving it off would affect the tests that
            // follow.
            renderer->SetLighting(true);
        },
        "immediate");
    EXPECT_TRUE(Near(ColourAt(frame, {-1.5, 0.0, 0.7}), 0, 255, 0, 0))
        << Describe(ColourAt(frame, {-1.5, 0.0, 0.7}));
    // Neither faces nor their outline lines.
    EXPECT_TRUE(Near(ColourAt(frame, {0.0, -0.5, 0.0}), 255, 255, 255, 0));
    // Contours are on from SetUp, so this front right edge is a place where an outline could show
    // if alpha 0 did not suppress it.
    EXPECT_FALSE(DarkNear(frame, {0.5, -0.5, 0.0}));
}

TEST_F(RendererGLTest, GridFollowsTheEyeAndFillsTheGroundBelowIt)
{
    // Far from the origin, the 200 m quad still lies under the whole view.
    LookAt({500.0, 300.0, 10.0}, {500.0, 300.0, 0.0}, {0.0, 1.0, 0.0});
    // A 200 m quad fixed at the origin would end at x 100 and leave this view, centred on x 500,
    // white. The grey of 0.5 is 127.5, hence the tolerance of 1.
    const Frame frame = Draw([&] { renderer->DrawGrid(L"floor"); }, "grid");
    for (int y = 0; y < Height; y += 4)
    {
        for (int x = 0; x < Width; x += 4)
        {
            ASSERT_TRUE(Near(frame.At(x, y), 128, 128, 128, 1)) << x << ", " << y;
        }
    }
}

// Adds a ground and a caster seen from above. The suite set-up is inherited, and both surfaces are
// built anew for each test.
class ShadowGLTest : public RendererGLTest
{
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it points the camera at the front view, which the
        // call after it replaces.
        RendererGLTest::SetUp();
        // Straight down onto a 20 m ground, with y up on the screen.
        LookAt({0.0, 0.0, 10.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
        ground = Rectangle(-10.0, 10.0, -10.0, 10.0, 0.0, L"ground", true);
        caster = Rectangle(-1.0, 1.0, -1.0, 1.0, 0.0, L"caster", true);
        // Hidden: it is not drawn, so its whole shadow can be seen from above, but it still casts.
        caster->parts[0].hidden = 1;
    }

    // The caster is modelled at height 0 and lifted by its matrix, so casterHeight is also its
    // distance above the ground.
    Frame DrawScene(double casterHeight, const std::string& name)
    {
        return Draw(
            [&]
            {
                Add(ground.get());
                Add(caster.get(), Translation({0.0, 0.0, casterHeight}));
            },
            name);
    }

    Ptr<Surface> ground;
    Ptr<Surface> caster;
};

TEST_F(ShadowGLTest, FlatCasterDarkensExactlyItsVerticalProjection)
{
    // The volume's polygon offset moves its nearly edge-on sides back by about two pixels of their
    // depth slope, so the border may shift by that much.
    constexpr int Band = 3;
    renderer->SetShadows(true);
    const Frame frame = DrawScene(1.0, "shadow_on");
    int left = 0;
    int bottom = 0;
    int right = 0;
    int top = 0;
    // The corners are projected at ground height, not at the caster's. The shadow falls straight
    // down and keeps the 2 m square, but the caster itself at height 1 is 9 m from the eye instead
    // of 10 and would look larger by a ninth.
    Project({-1.0, -1.0, 0.0}, left, bottom);
    Project({1.0, 1.0, 0.0}, right, top);
    ASSERT_GT(right - left, 20);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
        {
            const Rgb c = frame.At(x, y);
            if (x > left + Band && x < right - Band && y > bottom + Band && y < top - Band)
            {
                // The shadow shader is black at alpha 0.5, so yellow 255, 255, 0 falls to about
                // 128, 128, 0. The stencil value 128 marks pixels outside the shadow; inside it
                // any other value will do.
                ASSERT_TRUE(Near(c, 128, 128, 0)) << x << ", " << y << " " << Describe(c);
                ASSERT_NE(frame.StencilAt(x, y), 128) << x << ", " << y;
            }
            else if (x < left - Band || x > right + Band || y < bottom - Band || y > top + Band)
            {
                ASSERT_TRUE(Near(c, 255, 255, 0, 0)) << x << ", " << y << " " << Describe(c);
                ASSERT_EQ(frame.StencilAt(x, y), 128) << x << ", " << y;
            }
        }
}

TEST_F(ShadowGLTest, ReceiverMoreThanFiftyMetresBelowStaysLit)
{
    renderer->SetShadows(true);
    // A caster at 51 is 1 m past the reach. It is also above the eye at height 10, so the shadow
    // must be ruled out by distance and not by what is in view.
    const Frame frame = DrawScene(51.0, "shadow_beyond_reach");
    for (int y = 0; y < Height; ++y)
    {
        for (int x = 0; x < Width; ++x)
        {
            ASSERT_TRUE(Near(frame.At(x, y), 255, 255, 0, 0)) << x << ", " << y;
        }
    }
}

TEST_F(ShadowGLTest, WithShadowsOffTheStencilBufferIsUntouched)
{
    // A stencil value no pass of the renderer writes, set behind its back.
    stencilMask(~0u);
    clearStencil(7);
    clear(GL_STENCIL_BUFFER_BIT);
    clearStencil(128);
    stencilMask(0);
    const Frame frame = DrawScene(1.0, "shadow_off");
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
        {
            ASSERT_EQ(frame.StencilAt(x, y), 7) << x << ", " << y;
            ASSERT_TRUE(Near(frame.At(x, y), 255, 255, 0, 0)) << x << ", " << y;
        }
}

// Draws one cube three times, changing just the line switches: contours alone as SetUp leaves
// them, then neither, then edges alone. The shader's wire colour is black, which DarkNear can tell
// from the red faces and the white background.
TEST_F(RendererGLTest, EdgesDrawEveryFaceEdgeAndContoursOnlyTheSilhouette)
{
    Ptr<Surface> cube = SharedCube(2.0, L"lined");
    LookAt({3.0, -4.0, 2.5}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
    const Vector3 silhouette{0.0, -1.0, -1.0}; // front bottom edge: front face seen, bottom face not
    const Vector3 inner{1.0, -1.0, 0.0};       // front right edge: both faces seen
    const Vector3 diagonal{0.0, -1.0, 0.0};    // centre of the front face, where its diagonal runs

    const Frame contours = Draw([&] { Add(cube.get()); }, "contours");
    EXPECT_TRUE(DarkNear(contours, silhouette));
    EXPECT_FALSE(DarkNear(contours, inner));
    EXPECT_FALSE(DarkNear(contours, diagonal));
    // This point also lies on the front face's diagonal, which runs from (-1, -1, -1) to (1, -1,
    // 1), so pure red here confirms that no diagonal is drawn with contours.
    EXPECT_TRUE(Near(ColourAt(contours, {0.5, -1.0, 0.5}), 255, 0, 0, 0));

    renderer->SetContours(false);
    const Frame none = Draw([&] { Add(cube.get()); }, "no_lines");
    EXPECT_FALSE(DarkNear(none, silhouette));

    renderer->SetEdges(true);
    const Frame edges = Draw([&] { Add(cube.get()); }, "edges");
    EXPECT_TRUE(DarkNear(edges, silhouette));
    EXPECT_TRUE(DarkNear(edges, inner));
    EXPECT_TRUE(DarkNear(edges, diagonal));
}

TEST_F(RendererGLTest, OverlayTrianglesLieOverTheSceneInWindowPixelsCutToTheirRectangles)
{
    // Left column opaque white, right column transparent: u picks solid or nothing.
    const uint32_t pixels[2 * 2] = {0xffffffffu, 0x00ffffffu, 0xffffffffu, 0x00ffffffu};
    OverlayImage image;
    image.pixels = pixels;
    image.width = 2;
    image.height = 2;
    image.serial = 1;
    // All four vertices get the same u, so a quad samples one texel column throughout: 0.25 is the
    // centre of the opaque one and 0.75 that of the transparent one. With v at 0.5 the two equal
    // rows make no difference.
    const auto quad = [](float x0, float y0, float x1, float y1, float u, uint32_t colour)
    {
        std::vector<OverlayVertex> v(4);
        const float xs[4] = {x0, x1, x1, x0};
        const float ys[4] = {y0, y0, y1, y1};
        for (int i = 0; i < 4; ++i)
            v[i] = {xs[i], ys[i], u, 0.5f, colour};
        return v;
    };
    constexpr uint32_t Green = 0xff00ff00u; // bytes R 0, G 255, B 0, A 255
    // The highest byte is alpha, here 128 of 255, and the next is blue. Over white, red and green
    // become 255 * 127 / 255 = 127 while blue stays 255.
    constexpr uint32_t HalfBlue = 0x80ff0000u;
    // Three quads: green over the cube's middle cut at x 170 by its rectangle, half-transparent blue
    // at the top left, and one sampling the transparent column, which leaves the picture as it was.
    std::vector<OverlayVertex> vertices = quad(120.0f, 100.0f, 200.0f, 140.0f, 0.25f, Green);
    for (const auto& more : {quad(10.0f, 10.0f, 50.0f, 50.0f, 0.25f, HalfBlue),
                             quad(10.0f, 180.0f, 50.0f, 220.0f, 0.75f, Green)})
        vertices.insert(vertices.end(), more.begin(), more.end());
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 1, 9};
    std::vector<OverlayCommand> commands(4);
    // After the rectangle come the first index, the index count and an offset added to each index.
    // The second command reads indices 6 to 11, values 0 to 3, and with offset 4 reaches vertices
    // 4 to 7, the blue quad.
    commands[0] = {{0.0f, 0.0f, 170.0f, 240.0f}, 0, 6, 0};
    commands[1] = {{0.0f, 0.0f, 320.0f, 240.0f}, 6, 6, 4};
    commands[2] = {{0.0f, 0.0f, 320.0f, 240.0f}, 12, 6, 8};
    commands[3] = {{0.0f, 0.0f, 320.0f, 240.0f}, 18, 3, 8}; // index 9 + 8 is past the 12 vertices
    OverlayList list;
    // The list borrows the vectors' storage, so they must be complete before data() is taken and
    // stay unchanged until Draw returns.
    list.vertices = vertices.data();
    list.vertexCount = static_cast<int32_t>(vertices.size());
    list.indices = indices.data();
    list.indexCount = static_cast<int32_t>(indices.size());
    list.commands = commands.data();
    list.commandCount = static_cast<int32_t>(commands.size());
    OverlayFrame overlay;
    overlay.image = &image;
    overlay.lists = &list;
    overlay.listCount = 1;
    overlay.width = Width;
    overlay.height = Height;

    Ptr<Surface> cube = Cube(2.0, L"flatred");
    Ptr<Surface> later = Cube(0.5, L"flatred");
    const Matrix4 right = Translation({1.6, 0.0, 0.0});
    const Frame frame = Draw(
        [&]
        {
            Add(cube.get());
            // The cube has been added but not flushed by Draw at this point. For green to cover
            // it, parts handed in earlier must be painted beneath the layer.
            renderer->DrawOverlay(overlay);
            // The 3D state is back for what comes after the layer.
            Add(later.get(), right);
        },
        "overlay");
    // Window pixel (x, y from the top) as read back.
    const auto at = [&](int x, int y) { return frame.At(x, Height - 1 - y); };
    EXPECT_TRUE(Near(at(140, 120), 0, 255, 0, 0)) << "over the cube: " << Describe(at(140, 120));
    // x 185 is inside the green quad, which spans 120 to 200, but beyond the command's limit of
    // 170.
    EXPECT_TRUE(Near(at(185, 120), 255, 0, 0, 0)) << "cut off: the cube shows " << Describe(at(185, 120));
    EXPECT_TRUE(Near(at(30, 30), 127, 127, 255, 2)) << "blended over white: " << Describe(at(30, 30));
    EXPECT_TRUE(Near(at(30, 200), 255, 255, 255, 0)) << "transparent texels: " << Describe(at(30, 200));
    EXPECT_TRUE(Near(at(5, 30), 255, 255, 255, 0)) << "outside every quad";
    EXPECT_TRUE(Near(ColourAt(frame, {1.6, -0.25, 0.0}), 255, 0, 0, 0))
        << "the part after the layer: " << Describe(ColourAt(frame, {1.6, -0.25, 0.0}));
}

// Stands apart from the fixture because it needs Init to fail first and then to succeed on the
// same renderer, with a window of its own.
TEST(RendererDeviceGLTest, InitLogsTheDriverAndShutdownWritesTheLog)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    PlatformWindow window;
    window.sdl = SDL_CreateWindow("renderer device", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
    ASSERT_NE(window.sdl, nullptr) << SDL_GetError();
    void* library = dlopen(LibraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Renderer* renderer = reinterpret_cast<GetRefAPIFunction>(dlsym(library, GetRefAPIName))();

    PlatformWindow none;
    // The refused call must leave the renderer not ready yet still usable, since the next Init is
    // made on the same object.
    EXPECT_EQ(renderer->Init(&none, L"missing.shd"), 0) << "no window to draw on";
    EXPECT_FALSE(renderer->IsReady());
    // A missing shader file does not make Init fail; it is reported in the log, which is checked
    // below.
    EXPECT_EQ(renderer->Init(&window, L"missing.shd"), 1);
    EXPECT_TRUE(renderer->IsReady());
    EXPECT_TRUE(renderer->SupportsQuads());
    EXPECT_EQ(renderer->Shutdown(), 1);
    EXPECT_FALSE(renderer->IsReady());

    // The log is read after Shutdown, which writes it. If the file cannot be opened, the string
    // stays empty and the searches fail.
    std::ifstream file(std::string(TEST_BINARY_DIR) + "/bin/scenepaint.log");
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("gl_renderer     - "), std::string::npos);
    EXPECT_NE(log.find("gl_stencil_bits - 8"), std::string::npos);
    EXPECT_NE(log.find("gl_extension    - "), std::string::npos);
    EXPECT_NE(log.find("... Parser::Parser file <missing.shd> not found"), std::string::npos);
    SDL_DestroyWindow(window.sdl);
    SDL_Quit();
}

} // namespace
