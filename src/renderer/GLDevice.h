#pragma once

#include "renderer/TextureDevice.h"

#include <cstdint>

struct OverlayCommand;
struct OverlayVertex;
struct RenderBatch;
struct SDL_Window;
struct LightColours;
class Shader;

/// The renderer's contact with the window system and OpenGL 1.1: the context on the program's window,
/// what the driver offers, the default state and the state routines every drawing pass uses, the
/// vertex-array draws of the batch and the textures. Without a context every routine does nothing.
class GLDevice : public TextureDevice
{
public:
    GLDevice() = default;
    GLDevice(const GLDevice&) = delete;
    GLDevice& operator=(const GLDevice&) = delete;
    ~GLDevice() = default;

    /// Requests RGB 8, depth 24, stencil 8, double buffering and the compatibility profile, creates
    /// the context on window and makes it current; logs the depth and stencil bits it got.
    bool CreateContext(SDL_Window* window);
    /// Makes no context current and deletes the context.
    void DestroyContext();
    bool HasContext() const { return context != nullptr; }
    /// Forgets the context without touching GL, for when the library is unloaded without Shutdown:
    /// the window system may be gone by then, and the process ends anyway.
    void Abandon() { context = nullptr; }
    /// Finishes the frame and presents it.
    void Swap(SDL_Window* window);

    /// The GL information log, the default values and GL state, a state reset and the anisotropy query.
    void DefaultState();
    /// Stencil off (always, 128, keep), depth writes on with less-or-equal, polygon offset (1, 0), colour
    /// writes on.
    void StateReset();
    /// State for drawing without a shader: blending for an alpha below 1, the colour, lighting and the
    /// immediate texture when lit.
    void ImmediateColourState(const double colour[4], bool lit, int32_t texture);
    /// Light 0 on with the colours given, or off.
    void LightSwitch(bool on, const LightColours& lights);
    /// Culling, blending, alpha test, lighting and texture of shader.
    void ApplyShader(const Shader& shader);
    /// Unlit, untextured lines in the current colour.
    void LineState();

    /// Points GL's four vertex arrays at the batch.
    void SetArrays(const RenderBatch& batch);
    void Colour(const double colour[4]);
    void DrawTriangles(const RenderBatch& batch);
    void DrawLines(const RenderBatch& batch);

    /// The fixed state of the shadow volume pass; frontFaces picks the faces culled and the stencil
    /// operation (front culled: increment on depth fail; back culled: decrement).
    void ShadowVolumeState();
    void ShadowVolumeFaces(bool cullFront);
    /// The state that blends the receivers over the pixels whose stencil count is not 128.
    void ShadowReceiverState();

    /// Loads the projection and view matrices (16 doubles, column-major) and puts light 0 at the eye.
    void LoadCamera(const double* projection, const double* view, const double eye[3]);
    void LoadIdentity();
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    /// Clears colour and depth, and the stencil to 128 when withStencil.
    void Clear(bool withStencil);

    /// Flat 2D drawing over the whole client area of width x height pixels, y down: no depth, stencil,
    /// culling or lighting, blended, sampling texture, with vertex colours.
    void BeginOverlay(int32_t width, int32_t height, int32_t texture);
    /// The run's triangles, cut to its clip rectangle; height is BeginOverlay's.
    void DrawOverlayRun(const OverlayVertex* vertices, const uint16_t* indices, const OverlayCommand& run,
                        int32_t height);
    /// Back to the 3D state the passes expect (matrices and viewport are the caller's to load).
    void EndOverlay();
    /// A texture without mip-maps, clamped at its edges, for images drawn pixel for pixel. -1 if none.
    int32_t CreatePlainTexture(int32_t width, int32_t height, const uint32_t* pixels);

    int32_t CreateTexture(int32_t width, int32_t height, const uint32_t* pixels) override;
    void DeleteTexture(int32_t texture) override;
    void BindTexture(int32_t texture) override;

    bool stencilAvailable = false;    ///< the window has at least 8 stencil bits
    int32_t maxTextureSize = 256;     ///< longest texture side (pixels)
    bool anisotropySupported = false; ///< "GL_EXT_texture_filter_anisotropic"
    float maxAnisotropy = 1.0f;       ///< at most 16

private:
    void LogInformation();

    void* context = nullptr; ///< SDL_GLContext
};
