#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Vector3.h"
#include "geometry/SurfacePart.h"
#include "renderer/Renderer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// The renderer operations, in slot order.
enum class RendererOp
{
    IsReady,
    Init,
    Shutdown,
    BeginFrame,
    EndFrame,
    LoadShaders,
    SetCamera,
    SetModelMatrix,
    IsBoxOutside,
    SetTexture,
    SetLineColour,
    SetFillColour,
    SetLighting,
    SetShadows,
    SetEdges,
    SetContours,
    SupportsQuads,
    InvertImages,
    FlushParts,
    AddPart,
    DrawSurface,
    DrawLines,
    DrawTriangle,
    DrawQuad,
    DrawLine,
    DrawSky,
    DrawGrid,
    DrawOverlay,
};

const char* RendererOpName(RendererOp op);

/// One call as the renderer received it. Only the fields the operation has are filled; objects passed
/// by pointer are kept as pointers (valid only while the caller keeps them), and what a box, part or
/// point list says is copied at the time of the call.
struct RecordedCall
{
    RendererOp op = RendererOp::IsReady;
    std::wstring text;                 ///< shader file, image name, sky prefix or grid shader
    bool flag = false;                 ///< SetLighting ... SetContours; the answer of IsBoxOutside
    int mark = 0;                      ///< DrawSurface; DrawOverlay: its triangles
    double colour[4] = {};             ///< SetLineColour, SetFillColour
    Matrix4 matrix;                    ///< SetModelMatrix, AddPart
    Surface* surface = nullptr;        ///< AddPart, DrawSurface
    SurfacePart part;                  ///< AddPart (a copy)
    Camera* camera = nullptr;          ///< SetCamera
    WindowHandle window = nullptr;     ///< Init, EndFrame
    const BoundingBox* box = nullptr;  ///< IsBoxOutside, DrawLines
    std::vector<Vector3> points;       ///< box corners (GetVertices), triangle, quad or line points
    std::vector<int32_t> edgeIndices;  ///< DrawLines: the box's edge index pairs
    std::vector<Vector3> normals;      ///< DrawTriangle, DrawQuad when given
    std::vector<double> texturePoints; ///< u, v per point when given
    std::vector<double> colours;       ///< r, g, b, a per point when given
};

/// A Renderer for tests: draws nothing and records every call, so that drawing code can be checked for
/// what it hands over. IsBoxOutside answers boxOutside, or what outsideTest says of the corners when it
/// is set. FlushParts and EndFrame hand the parts added since the last flush whose customDraw is 0 or
/// more to their surface's draw hook, as the real renderer does.
class RecordingRenderer final : public Renderer
{
public:
    RecordingRenderer() = default;
    ~RecordingRenderer() = default;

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

    /// Every call so far, in order.
    const std::vector<RecordedCall>& Calls() const { return calls; }
    /// The calls of one operation, in order.
    std::vector<const RecordedCall*> CallsOf(RendererOp op) const;
    /// How many calls of op were made.
    int Count(RendererOp op) const;
    /// Forgets the recorded calls and the parts waiting for a flush.
    void Clear();

    bool ready = true;       ///< answer of IsReady
    bool boxOutside = false; ///< answer of IsBoxOutside when outsideTest is not set
    std::function<bool(const std::vector<Vector3>& corners)> outsideTest; ///< overrides boxOutside
    bool callDrawHooks = true; ///< FlushParts and EndFrame call the draw hooks of custom parts

private:
    RecordedCall& Record(RendererOp op);
    void RecordPoints(RecordedCall& call, int n, const Vector3* points, const Vector3* normals,
                      const double (*texturePoints)[2], const double (*colours)[4]);
    void RunDrawHooks();

    std::vector<RecordedCall> calls;
    std::vector<size_t> pendingCustomParts; ///< AddPart calls not yet flushed, by index into calls
};
