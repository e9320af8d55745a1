/*
 * Turns each renderer call into a RecordedCall appended to one list, which tests then query by
 * operation or in order. Overrides go through Record, then fill in the fields that belong to their
 * operation. AddPart also notes the list index of parts with a custom draw number, and FlushParts
 * or EndFrame later passes those to RunDrawHooks. Hooks may call back into this renderer, so their
 * drawing lands in the same list, after the flush that started them.
 */
#include "support/RecordingRenderer.h"

#include "geometry/BoundingBox.h"
#include "geometry/Surface.h"

namespace
{

// The order must follow RendererOp, since the enumerator's value is the index. The assertion below
// catches a missing or extra name, but not two that are swapped.
const char* const OpNames[] = {
    "IsReady",     "Init",           "Shutdown",     "BeginFrame",  "EndFrame",      "LoadShaders",
    "SetCamera",   "SetModelMatrix", "IsBoxOutside", "SetTexture",  "SetLineColour", "SetFillColour",
    "SetLighting", "SetShadows",     "SetEdges",     "SetContours", "SupportsQuads", "InvertImages",
    "FlushParts",  "AddPart",        "DrawSurface",  "DrawLines",   "DrawTriangle",  "DrawQuad",
    "DrawLine",    "DrawSky",        "DrawGrid",     "DrawOverlay",
};
static_assert(sizeof(OpNames) / sizeof(OpNames[0]) == static_cast<size_t>(RendererOp::DrawOverlay) + 1);

// A null name is recorded as empty text, so a test cannot tell null from "".
std::wstring Text(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

void RecordBox(RecordedCall& call, const BoundingBox* box, bool withEdges)
{
    call.box = box;
    if (!box)
        return;
    const int32_t vertexCount = box->GetVertexCount();
    const Vector3* corners = box->GetVertices();
    // The corners are copied because the caller may change or destroy the box before the test
    // looks.
    call.points.assign(corners, corners + vertexCount);
    if (withEdges)
    {
        const int32_t* indices = box->GetEdgeIndices();
        call.edgeIndices.assign(indices, indices + box->GetEdgeIndexCount());
    }
}

} // namespace

const char* RendererOpName(RendererOp op)
{
    return OpNames[static_cast<int>(op)];
}

// The reference is good only until the next Record, as growing the list can move its entries.
// Callers fill it at once.
RecordedCall& RecordingRenderer::Record(RendererOp op)
{
    calls.emplace_back();
    calls.back().op = op;
    return calls.back();
}

void RecordingRenderer::RecordPoints(RecordedCall& call, int n, const Vector3* points, const Vector3* normals,
                                     const double (*texturePoints)[2], const double (*colours)[4])
{
    if (points)
        call.points.assign(points, points + n);
    if (normals)
        call.normals.assign(normals, normals + n);
    // Pairs are laid end to end, so a triangle gives 6 numbers here and 12 colour values below. A
    // null array leaves its list empty.
    for (int i = 0; texturePoints && i < n; ++i)
        call.texturePoints.insert(call.texturePoints.end(), texturePoints[i], texturePoints[i] + 2);
    for (int i = 0; colours && i < n; ++i)
        call.colours.insert(call.colours.end(), colours[i], colours[i] + 4);
}

void RecordingRenderer::RunDrawHooks()
{
    // The hooks may draw through this renderer and so grow the call list: copy what they need first.
    const std::vector<size_t> pending = std::move(pendingCustomParts);
    // The list is emptied before the hooks run, so custom parts they add wait for the next flush.
    pendingCustomParts.clear();
    // With hooks switched off, the waiting parts are dropped, not kept for later.
    if (!callDrawHooks)
        return;
    for (size_t index : pending)
    {
        // Indexes stay right when the list grows, whereas references into it would not. A hook
        // must not call Clear while further parts are waiting, since their indexes would then
        // point past the end.
        Surface* surface = calls[index].surface;
        const int32_t number = calls[index].part.customDraw;
        const Matrix4 matrix = calls[index].matrix;
        surface->DrawCustomPart(this, number, matrix);
    }
}

bool RecordingRenderer::IsReady()
{
    Record(RendererOp::IsReady);
    return ready;
}

int RecordingRenderer::Init(WindowHandle window, const wchar_t* shaderFile)
{
    RecordedCall& call = Record(RendererOp::Init);
    call.window = window;
    call.text = Text(shaderFile);
    return 1;
}

int RecordingRenderer::Shutdown()
{
    Record(RendererOp::Shutdown);
    // Parts still waiting are forgotten without their hooks being called.
    pendingCustomParts.clear();
    return 1;
}

bool RecordingRenderer::BeginFrame()
{
    Record(RendererOp::BeginFrame);
    // A new frame starts with no waiting parts, so those left unflushed earlier never reach their
    // hooks.
    pendingCustomParts.clear();
    return true;
}

int RecordingRenderer::EndFrame(WindowHandle window)
{
    // Recorded before the hooks run, so what they draw appears after EndFrame in the list.
    Record(RendererOp::EndFrame).window = window;
    RunDrawHooks();
    return 1;
}

void RecordingRenderer::LoadShaders(const wchar_t* shaderFile)
{
    Record(RendererOp::LoadShaders).text = Text(shaderFile);
}

void RecordingRenderer::SetCamera(Camera* camera)
{
    Record(RendererOp::SetCamera).camera = camera;
}

void RecordingRenderer::SetModelMatrix(const Matrix4& model)
{
    Record(RendererOp::SetModelMatrix).matrix = model;
}

bool RecordingRenderer::IsBoxOutside(const BoundingBox* box)
{
    RecordedCall& call = Record(RendererOp::IsBoxOutside);
    RecordBox(call, box, false);
    // For a null box outsideTest gets an empty corner list. It must not call this renderer,
    // because call and its points lie inside the list that would grow.
    call.flag = outsideTest ? outsideTest(call.points) : boxOutside;
    return call.flag;
}

void RecordingRenderer::SetTexture(const wchar_t* imageName)
{
    Record(RendererOp::SetTexture).text = Text(imageName);
}

void RecordingRenderer::SetLineColour(const double colour[4])
{
    RecordedCall& call = Record(RendererOp::SetLineColour);
    // A null colour leaves the recorded one at four zeros.
    for (int i = 0; colour && i < 4; ++i)
        call.colour[i] = colour[i];
}

void RecordingRenderer::SetFillColour(const double colour[4])
{
    RecordedCall& call = Record(RendererOp::SetFillColour);
    for (int i = 0; colour && i < 4; ++i)
        call.colour[i] = colour[i];
}

void RecordingRenderer::SetLighting(bool on)
{
    Record(RendererOp::SetLighting).flag = on;
}

void RecordingRenderer::SetShadows(bool on)
{
    Record(RendererOp::SetShadows).flag = on;
}

void RecordingRenderer::SetEdges(bool on)
{
    Record(RendererOp::SetEdges).flag = on;
}

void RecordingRenderer::SetContours(bool on)
{
    Record(RendererOp::SetContours).flag = on;
}

bool RecordingRenderer::SupportsQuads()
{
    Record(RendererOp::SupportsQuads);
    return true;
}

void RecordingRenderer::InvertImages()
{
    Record(RendererOp::InvertImages);
}

void RecordingRenderer::FlushParts()
{
    Record(RendererOp::FlushParts);
    RunDrawHooks();
}

void RecordingRenderer::AddPart(Surface* surface, const Matrix4& transform, const SurfacePart& part)
{
    RecordedCall& call = Record(RendererOp::AddPart);
    call.surface = surface;
    call.matrix = transform;
    call.part = part;
    // Number 0 is a valid custom draw, so the test is for 0 or more. RunDrawHooks uses the surface
    // without checking it, so a part with a null surface is recorded but never queued.
    if (surface && part.customDraw >= 0)
        pendingCustomParts.push_back(calls.size() - 1);
}

void RecordingRenderer::DrawSurface(Surface* surface, int mark)
{
    RecordedCall& call = Record(RendererOp::DrawSurface);
    call.surface = surface;
    call.mark = mark;
}

void RecordingRenderer::DrawLines(const BoundingBox* box)
{
    RecordBox(Record(RendererOp::DrawLines), box, true);
}

void RecordingRenderer::DrawTriangle(const Vector3 points[3], const Vector3* normals,
                                     const double (*texturePoints)[2], const double (*colours)[4])
{
    RecordPoints(Record(RendererOp::DrawTriangle), 3, points, normals, texturePoints, colours);
}

void RecordingRenderer::DrawQuad(const Vector3 points[4], const Vector3* normals,
                                 const double (*texturePoints)[2], const double (*colours)[4])
{
    RecordPoints(Record(RendererOp::DrawQuad), 4, points, normals, texturePoints, colours);
}

void RecordingRenderer::DrawLine(const Vector3& from, const Vector3& to)
{
    Record(RendererOp::DrawLine).points = {from, to};
}

void RecordingRenderer::DrawSky(const wchar_t* shaderPrefix)
{
    Record(RendererOp::DrawSky).text = Text(shaderPrefix);
}

void RecordingRenderer::DrawGrid(const wchar_t* shaderName)
{
    Record(RendererOp::DrawGrid).text = Text(shaderName);
}

void RecordingRenderer::DrawOverlay(const OverlayFrame& frame)
{
    int triangles = 0;
    // Division is done per list, so leftover indices do not combine: lists of 5 and 4 indices give
    // 1 + 1 = 2 triangles, not 3.
    for (int32_t i = 0; i < frame.listCount; ++i)
        triangles += frame.lists[i].indexCount / 3;
    Record(RendererOp::DrawOverlay).mark = triangles;
}

// The pointers lead into the call list, so use them before anything more is recorded or Clear is
// called.
std::vector<const RecordedCall*> RecordingRenderer::CallsOf(RendererOp op) const
{
    std::vector<const RecordedCall*> found;
    for (const RecordedCall& call : calls)
    {
        if (call.op == op)
            found.push_back(&call);
    }
    return found;
}

int RecordingRenderer::Count(RendererOp op) const
{
    int n = 0;
    for (const RecordedCall& call : calls)
        n += call.op == op ? 1 : 0;
    return n;
}

void RecordingRenderer::Clear()
{
    // Both lists go together, since the waiting parts are indexes into the calls.
    calls.clear();
    pendingCustomParts.clear();
}
