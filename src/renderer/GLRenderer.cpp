/*
 * Collects the drawing requests of a frame and turns them into GL work through GLDevice. Requests
 * take two routes: immediate shapes go into the shared batch, which is flushed when room runs out
 * or when colour, texture or lighting changes, while parts with a named shader wait in the part
 * list until FlushParts sorts and draws them and adds the shadow passes. A frame runs from
 * SetCamera and BeginFrame through the drawing calls, and DrawOverlay if there is a flat layer, to
 * EndFrame, which presents it. The current shader, colours and texture are shared by both routes,
 * so the order of flushes and changes matters.
 */
#include "renderer/GLRenderer.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "geometry/BoundingBox.h"
#include "geometry/Surface.h"
#include "platform/PlatformWindow.h"
#include "renderer/ShaderParser.h"
#include "renderer/ShadowVolume.h"
#include "renderer/ViewVolume.h"
#include "renderer/WideName.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

constexpr double LogoColour[4] = {1.0, 1.0, 1.0, 0.7};
constexpr double LogoWidth = 600.0; ///< twice the logo's width (pixels): NDC spans 2
constexpr double LogoHeight = 90.0; ///< twice the logo's height (pixels)
constexpr const char* LogFileName = "scenepaint.log";

/// A part drawn again over the shadowed pixels.
bool IsShadowReceiver(const DrawItem& item)
{
    return item.surface && item.shader && item.shader->shadowReceive && !item.part.hidden;
}

// Exact comparison is enough: it only saves a flush when the same colour is set again.
bool SameColour(const double a[4], const double b[4])
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

void CopyColour(double destination[4], const double source[4])
{
    for (int i = 0; i < 4; ++i)
        destination[i] = source[i];
}

/// A pixel value as GL takes it: truncated, and held to the int range.
int32_t PixelValue(double value)
{
    // The negated comparison also catches NaN, since converting NaN or a value beyond the range to
    // an integer is undefined. Otherwise 799.9 gives 799 and -0.5 gives 0.
    if (!(value > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// Copies, so the source buffer can be reused straight away; it must hold as many doubles as the
// matrix.
Matrix4 MatrixFrom(const double* elements)
{
    Matrix4 m;
    std::memcpy(&m.m[0][0], elements, sizeof m.m);
    return m;
}

// The library's one renderer, built when the library is loaded and destroyed when it is unloaded.
GLRenderer theRenderer;

} // namespace

// C linkage keeps the name unmangled, so it can be looked up in the loaded library. The object
// stays the library's; callers must not delete it.
extern "C" Renderer* GetRefAPI()
{
    return &theRenderer;
}

GLRenderer::GLRenderer()
{
    // The surfaces' shared scratch list is made before this object, so that it is destroyed after it
    // when the library is unloaded with the sky box still alive.
    Surface::ProjectedVertices();
    // This runs during static initialisation, where an escaping exception would end the program,
    // so a failure is only logged.
    try
    {
        const std::wstring directory = WideName::FromUtf8(DataDirectory().c_str());
        // A path that does not fit is left out rather than cut short, since a shortened one would
        // name another directory.
        if (directory.size() <= static_cast<size_t>(MaxDirectoryLength))
            WideName::Copy(programDirectory, MaxDirectoryLength + 1, directory.c_str());
        images.directory = programDirectory;
    }
    catch (...)
    {
        LogFailure(L"Renderer::Renderer");
    }
    // Outside the try block, so the image list has its device even when the directory could not be
    // set.
    images.device = &device;
}

GLRenderer::~GLRenderer()
{
    // Images release their textures as the members go; no GL call is made after unloading starts.
    device.Abandon();
    parts.Free();
    skyBox = nullptr;
    grid = nullptr;
}

bool GLRenderer::IsReady()
{
    return device.HasContext();
}

// Sets the renderer's own copy of the state and the GL state together, so that the two agree.
void GLRenderer::DefaultState()
{
    lighting = true;
    texture = -1;
    currentShader = nullptr;
    lights = LightColours();
    const double black[4] = {0.0, 0.0, 0.0, 1.0};
    const double white[4] = {1.0, 1.0, 1.0, 1.0};
    CopyColour(lineColour, black);
    CopyColour(fillColour, white);
    device.DefaultState();
    // Copied after device.DefaultState, which is where the device asks the driver for the limit.
    images.maxTextureSize = device.maxTextureSize;
}

// Returns 0 for a missing window. When no context can be made it still returns 1, and IsReady
// tells the difference.
int GLRenderer::Init(WindowHandle window, const wchar_t* shaderFile)
{
    return Guarded(L"Renderer::Init", 0,
                   [&]
                   {
                       if (!window || !window->sdl)
                           return 0;
                       if (device.HasContext())
                       {
                           // A second Init starts over: textures belong to the old context.
                           shaders.Clear();
                           currentShader = nullptr;
                           device.DestroyContext();
                       }
                       // Textures went with the old context.
                       overlayTexture = -1;
                       if (!device.CreateContext(window->sdl))
                           return 1;
                       // Must come before the parser runs: it puts the lights back to their
                       // defaults before the parser gets them, and passes the texture size limit
                       // on to the images.
                       DefaultState();
                       parts.Reserve(PartList::InitialCapacity);
                       // If the sky box or the grid cannot be made, the rest still works; DrawSky
                       // and DrawGrid return early without theirs.
                       try
                       {
                           skyBox = new SkyBox;
                           skyBox->Create();
                           grid = new Grid;
                           grid->Create();
                       }
                       catch (...)
                       {
                           LogFailure(L"Renderer::Init");
                       }
                       ShaderParser(shaderFile, programDirectory, shaders, lights);
                       device.LightSwitch(true, lights);
                       return 1;
                   });
}

int GLRenderer::Shutdown()
{
    return Guarded(L"Renderer::Shutdown", 0,
                   [&]
                   {
                       // Shaders go while the context still exists, so that a texture released
                       // with them can be deleted in it.
                       shaders.Clear();
                       currentShader = nullptr;
                       device.DestroyContext();
                       // The number belonged to the old context; if kept, it could match an
                       // unrelated texture of the next one.
                       overlayTexture = -1;
                       parts.Free();
                       batch.Reset();
                       skyBox = nullptr;
                       grid = nullptr;
                       const std::string path = ExecutableDirectory() + LogFileName;
                       // Written last, so that messages from the steps above are included.
                       return WriteLog(path.c_str()) ? 1 : 0;
                   });
}

bool GLRenderer::BeginFrame()
{
    return Guarded(L"Renderer::BeginFrame", false,
                   [&]
                   {
                       // glClear respects the write masks, so the reset, which opens colour and
                       // depth, comes before the clear.
                       device.StateReset();
                       device.Clear(device.stencilAvailable && shadows);
                       const double eye[3] = {cameraEye.x, cameraEye.y, cameraEye.z};
                       // Loads the matrices of the last SetCamera, so the camera has to be set
                       // before the frame begins.
                       device.LoadCamera(projection.Data(), view.Data(), eye);
                       batch.Reset();
                       parts.Clear();
                       return true;
                   });
}

int GLRenderer::EndFrame(WindowHandle window)
{
    return Guarded(L"Renderer::EndFrame", 0,
                   [&]
                   {
                       // A failure while drawing never keeps the frame from being presented.
                       try
                       {
                           FlushParts();
                           DrawLogo();
                       }
                       catch (...)
                       {
                           LogFailure(L"Renderer::EndFrame");
                       }
                       // Checked only after drawing, so the lists are emptied even without a
                       // window to present to; 0 then means that no frame was shown.
                       if (!window || !window->sdl)
                           return 0;
                       device.Swap(window->sdl);
                       return 1;
                   });
}

namespace
{

/// Whether every index of the run, offset as it says, names a vertex of the list.
bool RunInsideList(const OverlayList& list, const OverlayCommand& run)
{
    if (!list.indices || !list.vertices || list.indexCount < 0 || list.vertexCount < 0)
        return false;
    // The start is checked first, so the subtraction cannot wrap; a sum of start and count could
    // overflow and pass. With 12 indices and a start of 6, at most 6 may follow, and they must
    // make whole triangles.
    if (run.firstIndex > static_cast<uint32_t>(list.indexCount) ||
        run.indexCount > static_cast<uint32_t>(list.indexCount) - run.firstIndex || run.indexCount % 3 != 0)
        return false;
    if (run.vertexOffset > static_cast<uint32_t>(list.vertexCount))
        return false;
    const uint32_t available = static_cast<uint32_t>(list.vertexCount) - run.vertexOffset;
    const uint16_t* index = list.indices + run.firstIndex;
    for (uint32_t i = 0; i < run.indexCount; ++i)
    {
        // Indices count from vertexOffset: with 100 vertices and an offset of 90, only 0 to 9 are
        // accepted.
        if (index[i] >= available)
            return false;
    }
    return true;
}

} // namespace

// Keeps one texture and reuses it while the image's serial stays the same, so changed pixels need
// a new serial to be uploaded. A failed upload leaves -1, which the reuse test rejects, so the
// next call tries again.
int32_t GLRenderer::OverlayTexture(const OverlayImage* image)
{
    if (!image || !image->pixels)
        return -1;
    if (overlayTexture >= 0 && overlaySerial == image->serial)
        return overlayTexture;
    device.DeleteTexture(overlayTexture);
    overlayTexture = device.CreatePlainTexture(image->width, image->height, image->pixels);
    overlaySerial = image->serial;
    if (overlayTexture < 0)
        LogPrintf(L"... Renderer::DrawOverlay: no texture for the %d x %d overlay image", image->width,
                  image->height);
    return overlayTexture;
}

void GLRenderer::DrawOverlay(const OverlayFrame& frame)
{
    Guarded(L"Renderer::DrawOverlay",
            [&]
            {
                if (!device.HasContext() || frame.width <= 0 || frame.height <= 0 || frame.listCount <= 0 ||
                    !frame.lists)
                    return;
                // The scene's parts go first, so that the layer lies over them.
                FlushParts();
                // FlushParts empties the part list, so EndFrame does not draw the same parts
                // again. It returns at once when a flush is already running, and this call then
                // draws what the batch still holds.
                FlushBatch(true);
                // The overlay replaces the GL state the shader had set, so later immediate drawing
                // has to set its state afresh.
                currentShader = nullptr;
                device.BeginOverlay(frame.width, frame.height, OverlayTexture(frame.image));
                for (int32_t l = 0; l < frame.listCount; ++l)
                {
                    const OverlayList& list = frame.lists[l];
                    for (int32_t c = 0; c < list.commandCount && list.commands; ++c)
                    {
                        const OverlayCommand& run = list.commands[c];
                        // Skips empty and inverted clips; the negated form also catches NaN.
                        if (!(run.clip[2] > run.clip[0] && run.clip[3] > run.clip[1]))
                            continue;
                        if (!RunInsideList(list, run))
                        {
                            // Logged once only, since a bad list would otherwise add a line with
                            // every frame.
                            if (!overlayFaultLogged)
                                LogPrintf(L"... Renderer::DrawOverlay: a run of %u indices reaches outside "
                                          L"its list; skipped",
                                          run.indexCount);
                            overlayFaultLogged = true;
                            continue;
                        }
                        device.DrawOverlayRun(list.vertices, list.indices, run, frame.height);
                    }
                }
                device.EndOverlay();
                // The overlay replaced the viewport and both matrices; later drawing in the frame
                // needs the camera's.
                device.SetViewport(PixelValue(cameraBox.x), PixelValue(cameraBox.y),
                                   PixelValue(cameraBox.width), PixelValue(cameraBox.height));
                const double eye[3] = {cameraEye.x, cameraEye.y, cameraEye.z};
                device.LoadCamera(projection.Data(), view.Data(), eye);
            });
}

// Draws a quad in the bottom right corner, in normalised device coordinates. For a camera box of
// 1200 x 900, a is 0.5 and b is 0.1, so the quad spans x from 0.5 to 1 and y from -1 to -0.9,
// which is 300 x 45 pixels.
void GLRenderer::DrawLogo()
{
    device.LoadIdentity();
    const double a = LogoWidth / cameraBox.width;
    const double b = LogoHeight / cameraBox.height;
    const Vector3 corners[4] = {
        {1.0 - a, b - 1.0, 0.0}, {1.0 - a, -1.0, 0.0}, {1.0, b - 1.0, 0.0}, {1.0, -1.0, 0.0}};
    const double texturePoints[4][2] = {{0.01, 0.0}, {0.01, 1.0}, {1.0, 0.0}, {1.0, 1.0}};
    // Both colours keep these values after the frame, until they are set again.
    CopyColour(lineColour, LogoColour);
    CopyColour(fillColour, LogoColour);
    Shader* logo = shaders.Find(L"logo");
    currentShader = logo;
    device.ApplyShader(*logo);
    DrawQuad(corners, nullptr, texturePoints, nullptr);
    // Flushed at once, because the corners are right only under the identity matrices loaded
    // above.
    FlushBatch(true);
}

void GLRenderer::LoadShaders(const wchar_t* shaderFile)
{
    Guarded(L"Renderer::LoadShaders",
            [&]
            {
                // The waiting batch belongs to the old shaders and colours, so it is drawn before
                // they go.
                FlushBatch(true);
                shaders.Clear();
                // Also puts colours, lighting and texture back to their defaults, so a caller has
                // to set its own again after a reload.
                DefaultState();
                ShaderParser(shaderFile, programDirectory, shaders, lights);
                device.LightSwitch(true, lights);
            });
}

// Copies what it needs, so later changes to the camera take effect only with another call. The
// viewport changes at once, but the matrices reach GL with the next BeginFrame or at the end of
// DrawOverlay. Null keeps the previous camera.
void GLRenderer::SetCamera(Camera* camera)
{
    Guarded(L"Renderer::SetCamera",
            [&]
            {
                if (!camera)
                    return;
                cameraBox = camera->box;
                cameraEye = camera->eye;
                cameraTarget = camera->target;
                cameraUp = camera->up;
                cameraFov = camera->fov;
                double elements[16];
                view = MatrixFrom(camera->GetViewMatrix(elements));
                projection = MatrixFrom(camera->GetProjectionMatrix(elements));
                // The view matrix puts the eye at the origin, so its inverse takes the origin back
                // to the eye in world coordinates.
                eyePoint = TransformPoint(Vector3(), Inverse(view)).Xyz();
                device.SetViewport(PixelValue(cameraBox.x), PixelValue(cameraBox.y),
                                   PixelValue(cameraBox.width), PixelValue(cameraBox.height));
            });
}

// Used by DrawSurface alone: parts bring their own transform, and triangles, quads and lines are
// taken in world coordinates.
void GLRenderer::SetModelMatrix(const Matrix4& matrix)
{
    model = matrix;
}

// A null box or a failure counts as not outside, so in doubt the object is drawn. Vectors are
// rows, hence view before projection.
bool GLRenderer::IsBoxOutside(const BoundingBox* box)
{
    return Guarded(L"Renderer::IsBoxOutside", false,
                   [&] { return box && ViewVolume::IsBoxOutside(*box, view * projection); });
}

void GLRenderer::SetTexture(const wchar_t* imageName)
{
    Guarded(L"Renderer::SetTexture",
            [&]
            {
                // What is already in the batch was added under the old texture, so it is drawn
                // first. Clearing the shader makes FlushBatch use the immediate colours, lighting
                // and texture from here on.
                FlushBatch(true);
                currentShader = nullptr;
                // A null image leaves the previous texture in place.
                if (Image* image = images.Add(imageName))
                {
                    image->Bind();
                    texture = image->texture;
                }
            });
}

void GLRenderer::SetLineColour(const double colour[4])
{
    Guarded(L"Renderer::SetLineColour",
            [&]
            {
                // An unchanged colour returns early, so a run of shapes in one colour stays in one
                // batch.
                if (!colour || SameColour(colour, lineColour))
                    return;
                FlushBatch(true);
                currentShader = nullptr;
                CopyColour(lineColour, colour);
            });
}

void GLRenderer::SetFillColour(const double colour[4])
{
    Guarded(L"Renderer::SetFillColour",
            [&]
            {
                if (!colour || SameColour(colour, fillColour))
                    return;
                FlushBatch(true);
                currentShader = nullptr;
                CopyColour(fillColour, colour);
            });
}

void GLRenderer::SetLighting(bool on)
{
    Guarded(L"Renderer::SetLighting",
            [&]
            {
                if (on == lighting)
                    return;
                // Shapes already waiting keep the lighting they were added under.
                FlushBatch(true);
                lighting = on;
            });
}

// The flag is read in BeginFrame, to decide whether the stencil is cleared, and again when parts
// are flushed. Set it before BeginFrame, so that both see the same value.
void GLRenderer::SetShadows(bool on)
{
    shadows = on;
}

void GLRenderer::SetEdges(bool on)
{
    edges = on;
}

void GLRenderer::SetContours(bool on)
{
    contours = on;
}

bool GLRenderer::SupportsQuads()
{
    return true;
}

void GLRenderer::InvertImages()
{
    Guarded(L"Renderer::InvertImages", [&] { images.Invert(); });
}

// Gathered afresh for each mesh, because the fill colour changes from part to part.
BatchOptions GLRenderer::Options() const
{
    BatchOptions options;
    options.edges = edges;
    options.contours = contours;
    options.fillColour = fillColour;
    options.eye = eyePoint;
    return options;
}

// Draws the triangles first and then the lines over them. With reset false the contents stay for
// another draw. Without a context nothing is drawn, but the reset still empties the batch so that
// it does not fill up.
void GLRenderer::FlushBatch(bool reset)
{
    if (batch.vertexCount > 0 && device.HasContext())
    {
        device.SetArrays(batch);
        if (batch.triangleIndexCount > 0)
        {
            // With a shader its state is in place already; only the colour is set.
            if (currentShader)
                device.Colour(fillColour);
            else
                device.ImmediateColourState(fillColour, lighting, texture);
            device.DrawTriangles(batch);
        }
        if (batch.lineIndexCount > 0)
        {
            if (currentShader)
            {
                device.Colour(lineColour);
                device.LineState();
            }
            else
                device.ImmediateColourState(lineColour, false, texture);
            device.DrawLines(batch);
        }
    }
    if (reset)
        batch.Reset();
}

// Draws the triangles under whatever state the caller has set, changing only the current colour.
// The shadow passes need this, because FlushBatch could switch their state.
void GLRenderer::FlushPlain(bool reset)
{
    if (batch.vertexCount > 0 && batch.triangleIndexCount > 0 && device.HasContext())
    {
        device.SetArrays(batch);
        device.Colour(fillColour);
        device.DrawTriangles(batch);
    }
    if (reset)
        batch.Reset();
}

void GLRenderer::FlushParts()
{
    // A part's draw hook receives the renderer and can lead back here; the nested call returns at
    // once, so that the list being walked is neither drawn again nor cleared.
    if (flushing)
        return;
    flushing = true;
    try
    {
        ColourPass();
        if (ShadowsApply())
            ShadowPasses();
    }
    catch (...)
    {
        LogFailure(L"Renderer::FlushParts");
        // A failure in the middle of a shadow pass would otherwise leave colour writes off for
        // what is drawn next.
        device.StateReset();
    }
    // Reached after success and failure alike, so the list keeps no surface pointer beyond the
    // flush and the next flush can run.
    batch.Reset();
    parts.Clear();
    flushing = false;
}

void GLRenderer::ColourPass()
{
    device.StateReset();
    // Immediate shapes that are still waiting are drawn before the parts.
    FlushBatch(true);
    parts.Sort();
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        if (parts[i].surface)
            parts[i].surface->updatedThisFrame = 0;
    }
    const Matrix4 viewProjection = view * projection;
    // Items are read by index: a surface's draw hook may add parts, which can move the list.
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        const DrawItem& item = parts[i];
        Shader* shader = item.shader.get();
        Surface* surface = item.surface;
        if (!shader || !surface || item.part.hidden)
            continue;
        // When three parts share one transform, the first updates the surface and the other two
        // reuse the result; a part that does not share it updates the surface every time.
        if (!item.part.sharesTransform || !surface->updatedThisFrame)
        {
            const Matrix4 clip = item.model * viewProjection;
            surface->Update(Surface::UpdateSilhouettes, &clip);
            surface->updatedThisFrame = 1;
        }
        for (int k = 0; k < 4; ++k)
        {
            // Part and shader colours multiply channel by channel: 0.5 and 0.8 give 0.4. The
            // products replace the colours set by SetLineColour and SetFillColour.
            lineColour[k] = item.part.wireColour[k] * shader->wire[k];
            fillColour[k] = item.part.solidColour[k] * shader->solid[k];
        }
        currentShader = shader;
        device.ApplyShader(*shader);
        if (item.part.customDraw < 0)
            MeshBatcher::Run(batch, item, 0, Options());
        else
        {
            // A copy, because the hook may add parts and move the list, which would leave a
            // reference into it dangling.
            const Matrix4 placement = item.model;
            surface->DrawCustomPart(this, item.part.customDraw, placement);
        }
        // Drawn before the next item, whose shader and colours replace the state these vertices
        // need.
        FlushBatch(true);
    }
}

// A shadow needs both a caster and a receiver to show, so if either kind is absent the two passes
// are skipped.
bool GLRenderer::ShadowsApply() const
{
    if (!device.stencilAvailable || !shadows)
        return false;
    bool caster = false;
    bool receiver = false;
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        const Shader* shader = parts[i].shader.get();
        if (!shader || !parts[i].surface)
            continue;
        caster = caster || shader->shadowCast;
        receiver = receiver || shader->shadowReceive;
    }
    return caster && receiver;
}

void GLRenderer::ShadowPasses()
{
    // 1. Volumes: count hidden volume faces into the stencil buffer, back faces up and front faces
    //    down, so that a pixel inside a volume ends away from 128.
    //    Volumes end just below the lowest receiver: further down they would count pixels no receiver
    //    is drawn over.
    double floor = 1.7e308;
    // The starting value is close to the largest double, so the first receiver's lowest point
    // replaces it.
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        if (IsShadowReceiver(parts[i]))
            floor = std::min(floor, ShadowVolume::LowestPoint(parts[i]));
    }
    //    Many volumes go into one batch and are drawn together, twice: the counts add up the same in
    //    any order, and a frame makes two draws instead of two per caster.
    const auto flushVolumes = [this]
    {
        // The same triangles are drawn twice, so the first flush keeps the batch and the second
        // empties it.
        device.ShadowVolumeFaces(true);
        FlushPlain(false);
        device.ShadowVolumeFaces(false);
        FlushPlain(true);
    };
    device.ShadowVolumeState();
    // Anything left in the batch would be counted as a volume.
    batch.Reset();
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        const DrawItem& item = parts[i];
        if (!item.surface || !item.shader || !item.shader->shadowCast)
            continue;
        // At most two cap triangles per face and two side triangles per edge, three edges per face.
        const int64_t faces = std::max<int64_t>(item.part.faceCount, 0);
        // Two cap triangles and three edges of two side triangles make 8 triangles, or 24 indices,
        // per face, so 100 faces need room for 2400. An empty batch has nothing to flush, so the
        // test is skipped for it.
        if (batch.vertexCount > 0 &&
            !batch.HasRoom(2 * static_cast<int64_t>(item.part.vertexCount), 24 * faces, 0))
            flushVolumes();
        ShadowVolume::BuildCaster(batch, item, floor);
    }
    flushVolumes();

    // 2. Receivers again, blended in the colours of "shadow" where the count is not 128; they too are
    //    drawn together (each pixel is blended once per receiver face over it, in whatever order).
    const Shader* shadow = shaders.Find(L"shadow");
    // One colour serves all receivers, so those with different shaders can share a batch.
    CopyColour(lineColour, shadow->wire);
    CopyColour(fillColour, shadow->solid);
    device.ShadowReceiverState();
    for (int32_t i = 0; i < parts.Count(); ++i)
    {
        const DrawItem& item = parts[i];
        if (!IsShadowReceiver(item))
            continue;
        const int64_t faces = std::max<int64_t>(item.part.faceCount, 0);
        if (batch.vertexCount > 0 && !batch.HasRoom(item.part.vertexCount, 3 * faces, 0))
            FlushPlain(true);
        ShadowVolume::BuildReceiver(batch, item);
    }
    FlushPlain(true);
    // Turns the stencil test off again; blending stays on until the next shader or immediate state
    // sets it.
    device.StateReset();
}

void GLRenderer::AddPart(Surface* surface, const Matrix4& transform, const SurfacePart& part)
{
    Guarded(L"Renderer::AddPart",
            [&]
            {
                if (!surface)
                    return;
                // Only records the part; FlushParts draws it later. The shader is looked up now,
                // whereas the surface is kept as a bare pointer and must live until the list is
                // emptied.
                parts.Add(surface, transform, part,
                          shaders.Find(part.shaderName, SurfacePart::ShaderNameLength));
            });
}

void GLRenderer::DrawSurface(Surface* surface, int mark)
{
    Guarded(L"Renderer::DrawSurface",
            [&]
            {
                // A fill colour without opacity skips the whole surface, edges included.
                if (!surface || fillColour[3] <= 0.0)
                    return;
                // Room for the worst case, in which no vertex is shared: 200 faces take 600
                // vertices, 600 triangle indices and 1200 line indices (three edges with two ends
                // each).
                const int64_t faces = surface->faces.count;
                if (!batch.HasRoom(3 * faces, 3 * faces, 6 * faces))
                    FlushBatch(true);
                const Matrix4 clip = model * view * projection;
                surface->Update(Surface::UpdateSilhouettes, &clip);
                // A temporary item lets MeshBatcher serve immediate drawing too; it carries the
                // current colours and model matrix but no shader.
                DrawItem item;
                item.part.vertexCount = surface->vertices.count;
                item.part.faceCount = surface->faces.count;
                CopyColour(item.part.wireColour, lineColour);
                CopyColour(item.part.solidColour, fillColour);
                item.model = model;
                item.surface = surface;
                MeshBatcher::Run(batch, item, mark, Options());
            });
}

void GLRenderer::DrawLines(const BoundingBox* box)
{
    Guarded(L"Renderer::DrawLines",
            [&]
            {
                if (!box || lineColour[3] <= 0.0)
                    return;
                const int32_t vertexCount = box->GetVertexCount();
                const int32_t indexCount = box->GetEdgeIndexCount();
                // A box larger than the batch's capacity would not fit even after a flush, so it
                // is dropped.
                if (vertexCount < 1 || vertexCount > RenderBatch::Capacity || indexCount < 2 ||
                    indexCount > RenderBatch::Capacity)
                    return;
                const Vector3* corners = box->GetVertices();
                const int32_t* indices = box->GetEdgeIndices();
                if (!corners || !indices)
                    return;
                if (!batch.HasRoom(vertexCount, 0, indexCount))
                    FlushBatch(true);
                const int32_t base = batch.vertexCount;
                for (int32_t i = 0; i < vertexCount; ++i)
                {
                    const int32_t k = batch.AddPosition(corners[i]);
                    CopyColour(batch.colours[k], lineColour);
                }
                for (int32_t i = 0; i + 1 < indexCount; i += 2)
                {
                    // An edge that names a missing corner is left out on its own, and the loop
                    // ignores a single index left at the end.
                    if (indices[i] >= 0 && indices[i] < vertexCount && indices[i + 1] >= 0 &&
                        indices[i + 1] < vertexCount)
                        batch.AddLine(base + indices[i], base + indices[i + 1]);
                }
                batch.workVertexCount = batch.vertexCount;
            });
}

// Common path of DrawTriangle and DrawQuad. The optional arrays may be null: normals and texture
// coordinates then become zero, and vertex colours count as 1, which leaves the fill colour
// unchanged.
void GLRenderer::AddImmediate(const Vector3* points, const Vector3* normals, const double (*texturePoints)[2],
                              const double (*colours)[4], int32_t count, const int32_t* indices,
                              int32_t indexCount)
{
    if (!points || fillColour[3] <= 0.0)
        return;
    if (!batch.HasRoom(count, indexCount, 0))
        FlushBatch(true);
    // Read after the flush, which restarts the vertex numbering. With a base of 8 the indices 0,
    // 1, 3 become 8, 9, 11.
    const int32_t base = batch.vertexCount;
    for (int32_t i = 0; i < count; ++i)
    {
        double colour[4];
        for (int k = 0; k < 4; ++k)
            colour[k] = fillColour[k] * (colours ? colours[i][k] : 1.0);
        batch.AddVertex(points[i], normals ? normals[i] : Vector3(),
                        texturePoints ? texturePoints[i][0] : 0.0, texturePoints ? texturePoints[i][1] : 0.0,
                        colour);
    }
    for (int32_t i = 0; i + 2 < indexCount; i += 3)
        batch.AddTriangle(base + indices[i], base + indices[i + 1], base + indices[i + 2]);
    batch.workVertexCount = batch.vertexCount;
}

void GLRenderer::DrawTriangle(const Vector3 points[3], const Vector3* normals,
                              const double (*texturePoints)[2], const double (*colours)[4])
{
    Guarded(L"Renderer::DrawTriangle",
            [&]
            {
                constexpr int32_t indices[3] = {0, 1, 2};
                AddImmediate(points, normals, texturePoints, colours, 3, indices, 3);
            });
}

void GLRenderer::DrawQuad(const Vector3 points[4], const Vector3* normals, const double (*texturePoints)[2],
                          const double (*colours)[4])
{
    Guarded(L"Renderer::DrawQuad",
            [&]
            {
                // The points run in two columns, as in DrawLogo: top left, bottom left, top right,
                // bottom right. The triangles share the diagonal from point 0 to point 3; points
                // given around the outline would fold the quad over itself.
                constexpr int32_t indices[6] = {0, 1, 3, 0, 3, 2};
                AddImmediate(points, normals, texturePoints, colours, 4, indices, 6);
            });
}

void GLRenderer::DrawLine(const Vector3& from, const Vector3& to)
{
    Guarded(L"Renderer::DrawLine",
            [&]
            {
                if (lineColour[3] <= 0.0)
                    return;
                // Lines collect in the batch, so many calls can end in one draw.
                if (!batch.HasRoom(2, 0, 2))
                    FlushBatch(true);
                const int32_t a = batch.AddVertex(from, Vector3(), 0.0, 0.0, lineColour);
                const int32_t b = batch.AddVertex(to, Vector3(), 0.0, 0.0, lineColour);
                batch.AddLine(a, b);
                batch.workVertexCount = batch.vertexCount;
            });
}

void GLRenderer::DrawSky(const wchar_t* shaderPrefix)
{
    Guarded(L"Renderer::DrawSky",
            [&]
            {
                if (!shaderPrefix || !skyBox || !skyBox->surface)
                    return;
                // Placed from the eye point at each call, so the box follows the camera.
                const Matrix4 placement = SkyBox::ModelMatrix(eyePoint, SkyBox::HalfSide(cameraBox));
                SurfacePart sides[SkyBox::FaceCount];
                SkyBox::MakeParts(shaderPrefix, sides);
                for (const SurfacePart& side : sides)
                    AddPart(skyBox->surface.get(), placement, side);
            });
}

void GLRenderer::DrawGrid(const wchar_t* shaderName)
{
    Guarded(L"Renderer::DrawGrid",
            [&]
            {
                if (!shaderName || !grid || !grid->surface)
                    return;
                // Like the sky, the grid is placed from the current eye point and waits in the
                // part list, so SetCamera has to come before this call.
                AddPart(grid->surface.get(), Grid::ModelMatrix(eyePoint), Grid::MakePart(shaderName));
            });
}
