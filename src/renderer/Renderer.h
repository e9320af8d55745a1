#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "platform/Window.h"

#include <cstdint>

class BoundingBox;
class Camera;
class Surface;
struct SurfacePart;

/// One vertex of the on-screen layer: a window pixel position (origin top left, y down), a point of the
/// overlay image (0 ... 1) and a colour, bytes R, G, B, A in memory order. 20 bytes, as the interface
/// library lays out its own vertices, so that its lists pass without a copy.
struct OverlayVertex
{
    float x = 0.0f; ///< window pixels
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    uint32_t colour = 0;
};
static_assert(sizeof(OverlayVertex) == 20);

/// A run of an overlay list's triangles cut to one scissor rectangle.
struct OverlayCommand
{
    float clip[4] = {};        ///< left, top, right, bottom (window pixels)
    uint32_t firstIndex = 0;   ///< first of the list's indices
    uint32_t indexCount = 0;   ///< three per triangle
    uint32_t vertexOffset = 0; ///< added to every index of the run
};

/// Triangles of the on-screen layer, drawn in command order.
struct OverlayList
{
    const OverlayVertex* vertices = nullptr;
    int32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    int32_t indexCount = 0;
    const OverlayCommand* commands = nullptr;
    int32_t commandCount = 0;
};

/// The RGBA image every overlay triangle samples (the font atlas), owned by the caller. The renderer
/// makes a texture of it when it has none (also after a new Init) or when serial changes.
struct OverlayImage
{
    const uint32_t* pixels = nullptr; ///< width x height, bytes R, G, B, A, top row first
    int32_t width = 0;
    int32_t height = 0;
    uint64_t serial = 0;
};

/// What DrawOverlay draws over the frame.
struct OverlayFrame
{
    const OverlayImage* image = nullptr;
    const OverlayList* lists = nullptr;
    int32_t listCount = 0;
    int32_t width = 0; ///< the window's client area the positions are in (pixels)
    int32_t height = 0;
};

/// The drawing interface of the renderer library: 28 operations in this slot order, reached only
/// through the object that GetRefAPI returns.
///
/// Argument conventions at this boundary:
/// - strings are zero-terminated wide strings (file, image and shader names);
/// - a colour is RGBA as 4 doubles (const double[4]);
/// - a matrix is a Matrix4: 16 doubles row after row for row vectors, which is the column-major image
///   OpenGL loads;
/// - a point or normal is a Vector3; a texture point is (u, v) as 2 doubles;
/// - "or none" arguments are pointers that may be null.
/// Objects handed over (camera, surfaces, parts, boxes) stay the caller's; the renderer keeps pointers
/// to them only until its part list is emptied at the end of the frame, and never frees them.
/// Every operation runs on the window thread and lets no exception out.
class Renderer
{
public:
    /// True when a GL context exists.
    virtual bool IsReady() = 0;
    /// Creates the context on window and reads the shader file. Returns 0 only when the window cannot
    /// be drawn on; success is checked with IsReady.
    virtual int Init(WindowHandle window, const wchar_t* shaderFile) = 0;
    /// Releases shaders, images, context and part list and writes the renderer's log.
    virtual int Shutdown() = 0;
    /// Starts a frame: clears the buffers, loads camera and light, empties batch and part list.
    virtual bool BeginFrame() = 0;
    /// Draws the part list, finishes and presents the frame.
    virtual int EndFrame(WindowHandle window) = 0;
    /// Forgets all shaders and images and reads shaderFile.
    virtual void LoadShaders(const wchar_t* shaderFile) = 0;
    /// Copies the camera and takes its view and projection matrices and viewport.
    virtual void SetCamera(Camera* camera) = 0;
    /// Object-to-world matrix for DrawSurface.
    virtual void SetModelMatrix(const Matrix4& model) = 0;
    /// True when all 8 corners of the box (world coordinates) lie beyond one plane of the view volume.
    virtual bool IsBoxOutside(const BoundingBox* box) = 0;
    /// Binds an image for immediate drawing.
    virtual void SetTexture(const wchar_t* imageName) = 0;
    virtual void SetLineColour(const double colour[4]) = 0;
    virtual void SetFillColour(const double colour[4]) = 0;
    virtual void SetLighting(bool on) = 0;
    virtual void SetShadows(bool on) = 0;
    /// All face edges drawn as lines, or not.
    virtual void SetEdges(bool on) = 0;
    /// Contour and crease edges drawn as lines, or not.
    virtual void SetContours(bool on) = 0;
    /// Always true: strips may be drawn as quads.
    virtual bool SupportsQuads() = 0;
    virtual void InvertImages() = 0;
    /// Draws and empties the part list now.
    virtual void FlushParts() = 0;
    /// Appends one part of surface, placed by transform (object to world), to the part list. The part
    /// is copied; the surface must live until the end of the frame.
    virtual void AddPart(Surface* surface, const Matrix4& transform, const SurfacePart& part) = 0;
    /// Draws the faces of surface whose mark equals mark now, with the current colours and model
    /// matrix.
    virtual void DrawSurface(Surface* surface, int mark) = 0;
    /// Draws the edges of a BoundingBox or OrientedBox now with the line colour.
    virtual void DrawLines(const BoundingBox* box) = 0;
    /// One triangle (0, 1, 2) now; normals, texturePoints and colours may be null.
    virtual void DrawTriangle(const Vector3 points[3], const Vector3* normals,
                              const double (*texturePoints)[2], const double (*colours)[4]) = 0;
    /// Two triangles (0, 1, 3) and (0, 3, 2) now; normals, texturePoints and colours may be null.
    virtual void DrawQuad(const Vector3 points[4], const Vector3* normals, const double (*texturePoints)[2],
                          const double (*colours)[4]) = 0;
    /// One line now with the line colour.
    virtual void DrawLine(const Vector3& from, const Vector3& to) = 0;
    /// The sky box around the eye; its six shaders are prefix + "_up", "_lf", ...
    virtual void DrawSky(const wchar_t* shaderPrefix) = 0;
    /// The ground quad under the eye.
    virtual void DrawGrid(const wchar_t* shaderName) = 0;
    /// The on-screen layer over everything drawn so far (the part list is drawn first): flat textured
    /// triangles in window pixels, blended, without depth, each run cut to its scissor rectangle.
    /// Runs whose indices reach outside their list are skipped and logged.
    virtual void DrawOverlay(const OverlayFrame& frame) = 0;

protected:
    Renderer() = default;
    Renderer(const Renderer&) = default;
    Renderer& operator=(const Renderer&) = default;
    // Not virtual: the slots start with IsReady, and the one renderer object is never deleted through
    // this interface.
    ~Renderer() = default;
};

// The library is built with hidden visibility; only its entry point is exported.
#if defined(SCENEPAINT_LIBRARY)
#define SCENEPAINT_EXPORT __attribute__((visibility("default")))
#else
#define SCENEPAINT_EXPORT
#endif

/// The library's one export: the address of its renderer object, the same on every call.
extern "C" SCENEPAINT_EXPORT Renderer* GetRefAPI();
/// What the program looks the export up as.
using GetRefAPIFunction = Renderer* (*)();
/// Name of the export for the symbol lookup.
inline constexpr const char* GetRefAPIName = "GetRefAPI";
