#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"
#include "renderer/GLDevice.h"
#include "renderer/Grid.h"
#include "renderer/ImageMan.h"
#include "renderer/MeshBatcher.h"
#include "renderer/PartList.h"
#include "renderer/RenderBatch.h"
#include "renderer/Renderer.h"
#include "renderer/Shader.h"
#include "renderer/ShaderMan.h"
#include "renderer/SkyBox.h"
#include "view/Camera.h"

#include <cstdint>

/// The library's one renderer, with static storage: the part list and the batch of a frame, the
/// shaders and images, the GL device and the state the drawing operations share. Every operation
/// catches what is raised inside it, logs "... Renderer::<Operation> failed" and returns quietly.
class GLRenderer final : public Renderer
{
public:
    static constexpr int32_t MaxDirectoryLength = 259; ///< characters of the program directory

    GLRenderer();
    ~GLRenderer();
    GLRenderer(const GLRenderer&) = delete;
    GLRenderer& operator=(const GLRenderer&) = delete;

    bool IsReady() override;
    int Init(WindowHandle window, const wchar_t* shaderFile) override;
    int Shutdown() override;
    bool BeginFrame() override;
    int EndFrame(WindowHandle window) override;
    void LoadShaders(const wchar_t* shaderFile) override;
    void SetCamera(Camera* camera) override;
    void SetModelMatrix(const Matrix4& model) override;
    bool IsBoxOutside(const BoundingBox* box) override;
    void SetTexture(const wchar_t* imageName) override;
    void SetLineColour(const double colour[4]) override;
    void SetFillColour(const double colour[4]) override;
    void SetLighting(bool on) override;
    void SetShadows(bool on) override;
    void SetEdges(bool on) override;
    void SetContours(bool on) override;
    bool SupportsQuads() override;
    void InvertImages() override;
    void FlushParts() override;
    void AddPart(Surface* surface, const Matrix4& transform, const SurfacePart& part) override;
    void DrawSurface(Surface* surface, int mark) override;
    void DrawLines(const BoundingBox* box) override;
    void DrawTriangle(const Vector3 points[3], const Vector3* normals, const double (*texturePoints)[2],
                      const double (*colours)[4]) override;
    void DrawQuad(const Vector3 points[4], const Vector3* normals, const double (*texturePoints)[2],
                  const double (*colours)[4]) override;
    void DrawLine(const Vector3& from, const Vector3& to) override;
    void DrawSky(const wchar_t* shaderPrefix) override;
    void DrawGrid(const wchar_t* shaderName) override;
    void DrawOverlay(const OverlayFrame& frame) override;

private:
    /// Default values of the shared state, then the device's default GL state.
    void DefaultState();
    /// Sends the batch to GL with the current shader or the immediate colour state; reset empties it.
    void FlushBatch(bool reset);
    /// Sends the batch's triangles in the fill colour with the GL state as it is (shadow passes).
    void FlushPlain(bool reset);
    void ColourPass();
    bool ShadowsApply() const;
    void ShadowPasses();
    void DrawLogo();
    /// Appends count vertices with positions, optional normals, texture points and colours (scaled
    /// by the fill colour) and the triangles of indices; flushes first when they do not fit.
    void AddImmediate(const Vector3* points, const Vector3* normals, const double (*texturePoints)[2],
                      const double (*colours)[4], int32_t count, const int32_t* indices, int32_t indexCount);
    BatchOptions Options() const;
    /// The overlay image's texture, made anew when the context or the image changed; -1 without one.
    int32_t OverlayTexture(const OverlayImage* image);

    wchar_t programDirectory[MaxDirectoryLength + 1] = {}; ///< ends with '/'; shader files, images, log

    GLDevice device;
    ImageMan images;
    ShaderMan shaders{images};
    LightColours lights;

    RenderBatch batch;
    PartList parts;
    Ptr<SkyBox> skyBox;
    Ptr<Grid> grid;

    // Copy of the camera of the last SetCamera and its matrices (row vectors: world to eye, eye to clip).
    ViewBox cameraBox;
    Vector3 cameraEye{5.0, -5.0, 5.0};
    Vector3 cameraTarget;
    Vector3 cameraUp{0.0, 0.0, 1.0};
    double cameraFov = 1.0471975511965976;
    Matrix4 view;
    Matrix4 projection;
    Vector3 eyePoint{5.0, -5.0, 5.0}; ///< the view's eye, world coordinates (m)

    Matrix4 model; ///< object to world for DrawSurface
    double lineColour[4] = {0.0, 0.0, 0.0, 1.0};
    double fillColour[4] = {1.0, 1.0, 1.0, 1.0};
    bool lighting = true;
    int32_t texture = -1; ///< texture of SetTexture for immediate drawing, -1 none
    bool shadows = false;
    bool edges = false;
    bool contours = true;
    bool flushing = false;       ///< the part list is being drawn; a nested FlushParts does nothing
    int32_t overlayTexture = -1; ///< of the overlay image with overlaySerial, in the present context
    uint64_t overlaySerial = 0;
    bool overlayFaultLogged = false; ///< a bad overlay run is logged once

    // Declared last, so that it lets go of its shader before the shader list is destroyed.
    Ptr<Shader> currentShader;
};
