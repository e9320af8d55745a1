/*
 * Draws a computed run at given times and writes the pictures as numbered PNG files. Open has to
 * succeed before WriteFrame, which aims the camera, draws the scene in the style of its test,
 * reads the pixels back, adds the caption and hands the result to WritePng. The pixel buffers are
 * members and are reused from frame to frame. The free functions for frame counts, file names,
 * captions and PNG output work without an open recorder.
 */
#include "app/FrameRecorder.h"

#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/BodyNames.h"
#include "app/Scene.h"
#include "app/Shell.h"
#include "body/Body.h"
#include "foundation/Matrix4.h"
#include "geometry/MeshImpact.h"
#include "renderer/Renderer.h"
#include "sim/Simulation.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace
{

// Red, green, blue and alpha, each from 0 to 1.
constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.1};
constexpr double FainterBlack[4] = {0.0, 0.0, 0.0, 0.25};
constexpr double Blue[4] = {0.0, 0.0, 1.0, 1.0};
constexpr double FaintBlue[4] = {0.0, 0.0, 1.0, 0.2};
constexpr double NoFill[4] = {1.0, 1.0, 1.0, 0.0};

constexpr double KilometresPerHour = 3.6; ///< per m/s

/// Frame times are multiples of 1/fps; this much below the end still counts as the end (s).
constexpr double TimeTolerance = 1e-9;

/// How the window scene draws its world: lit bodies (tests 1, 7, 8), bodies with their boxes (test 2),
/// or unlit bodies with their trails and impact markers (tests 6 and 9).
enum class Style
{
    Lit,
    Boxes,
    Paths,
};

// The crash check comes first, so a crash scene is drawn with paths whatever its test number.
Style StyleOf(const BatchRun& run)
{
    if (run.scene.IsCrash() || run.scene.test == 6)
        return Style::Paths;
    return run.scene.test == 2 ? Style::Boxes : Style::Lit;
}

bool DrawsSky(const BatchRun& run)
{
    return run.scene.test == 1 || run.scene.test >= 6;
}

} // namespace

int32_t FrameCount(double endTime, double fps)
{
    // Written as negations so that NaN is also turned away, with no frames as the result.
    if (!(endTime >= 0.0) || !(fps > 0.0))
        return 0;
    // The added 1 is the frame at time 0: 2 s at 25 frames per second give 51. The tolerance saves
    // a last frame lost to rounding: 0.29 * 100 comes out just below 29, and without it floor
    // would give 28.
    return static_cast<int32_t>(std::floor(endTime * fps + TimeTolerance)) + 1;
}

std::string FrameFileName(int32_t index)
{
    char name[32];
    // Five digits are a minimum, not a limit: frame 100000 becomes frame_100000.png. Up to 99999
    // the names sort in frame order.
    std::snprintf(name, sizeof(name), "frame_%05d.png", index);
    return name;
}

bool IsFrameFileName(const std::string& name)
{
    const std::string prefix = "frame_", suffix = ".png";
    // The shortest name accepted has 15 characters: 6 of prefix, 5 digits and 4 of suffix. Testing
    // the length first also keeps the positions in the comparisons within the name.
    if (name.size() < prefix.size() + 5 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb,
              std::string& error)
{
    // The encoder reads width * height * 3 bytes through a bare pointer, so a shorter buffer has
    // to be stopped here.
    if (rgb.size() < static_cast<size_t>(width) * height * 3)
    {
        error = "cannot write " + path + ": the picture is incomplete";
        return false;
    }
    AtomicFile file;
    if (!file.Open(path, error))
        return false;
    // A lambda without captures converts to the plain function pointer the encoder expects; the
    // file travels through the context argument.
    auto write = [](void* context, void* data, int size)
    { static_cast<AtomicFile*>(context)->Stream().write(static_cast<const char*>(data), size); };
    if (!stbi_write_png_to_func(write, &file, width, height, 3, rgb.data(), width * 3))
    {
        error = "cannot write " + path + ": the picture could not be encoded";
        return false;
    }
    // Reached only after the encoder has reported success, so a picture that failed to encode is
    // not committed.
    return file.Commit(error);
}

std::string FrameCaption(const BatchRun& run, double t)
{
    char text[160];
    std::snprintf(text, sizeof(text), "t = %.2f s", t);
    std::string caption = text;
    if (const Body* body = FrameRecorder::FollowedBody(run))
    {
        const double speed = Length(body->StateAt(t).velocity) * KilometresPerHour;
        // snprintf cuts the text to the buffer, so a very long body name shortens the caption
        // instead of overrunning it.
        std::snprintf(text, sizeof(text), "   %s %.1f km/h", BodyName(*body, run.built.naming).c_str(),
                      speed);
        caption += text;
    }
    return caption;
}

// Changes the picture in place. If the sizes do not fit or cairo cannot make a surface, it returns
// without a caption and the picture stays as it was.
void DrawCaption(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const std::string& text)
{
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return;
    }
    // The picture goes through cairo's native 0x00RRGGBB words and back.
    uint8_t* data = cairo_image_surface_get_data(surface);
    // Cairo chooses the row length in bytes, which may exceed width * 4, so rows are addressed
    // through the stride.
    const int stride = cairo_image_surface_get_stride(surface);
    const auto word = [&](int32_t x, int32_t y)
    { return reinterpret_cast<uint32_t*>(data + y * stride) + x; };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // Packs for example red 255, green 128, blue 0 into 0x00FF8000; the loop after the
            // drawing undoes it with the same shifts.
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            *word(x, y) = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    // Cairo has to be told that the pixels were changed behind its back before it draws on them.
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    // The text grows with the picture: 22.5 at a height of 720. Below a height of 288 it stays at
    // 9.
    const double size = std::max(9.0, height / 32.0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    const double pad = size * 0.4;
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.6);
    // The band is as wide as the text's advance plus padding on both sides. At a height of 720 the
    // padding is 9 and the band 27 + 18 = 45 pixels high, starting at y = 675.
    cairo_rectangle(cr, 0.0, height - size * 1.2 - 2.0 * pad, extents.x_advance + 2.0 * pad,
                    size * 1.2 + 2.0 * pad);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_move_to(cr, pad, height - pad - size * 0.3);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    // Finishes any pending drawing, so that the direct pixel reads below see the caption.
    cairo_surface_flush(surface);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            const uint32_t w = *word(x, y);
            p[0] = static_cast<uint8_t>(w >> 16);
            p[1] = static_cast<uint8_t>(w >> 8);
            p[2] = static_cast<uint8_t>(w);
        }
    cairo_surface_destroy(surface);
}

// The result points into the run's world and must not be used after that world is gone. A missing
// world or an index out of range gives null, the same as following nothing.
const Body* FrameRecorder::FollowedBody(const BatchRun& run)
{
    const Simulation* world = run.world.get();
    const int32_t i = run.built.followIndex;
    if (!world || !run.built.followsBody || i < 0 || i >= world->bodies.count)
        return nullptr;
    return world->bodies[i].get();
}

FrameRecorder::FrameRecorder() = default;

FrameRecorder::~FrameRecorder()
{
    Close();
}

// Closes whatever was open first, so a recorder can be opened again with another size. The window
// comes before the renderer, because Init needs its handle.
bool FrameRecorder::Open(int32_t width, int32_t height, std::string& error)
{
    Close();
    if (!window.Create(width, height))
    {
        error = window.Error();
        return false;
    }
    renderer = LoadRenderer(RendererLibraryName);
    if (!renderer)
    {
        error =
            std::string("the renderer library ") + RendererLibraryName + " could not be loaded (see the log)";
        Close();
        return false;
    }
    renderer->Init(window.Handle(), Scene::ShaderFile);
    if (!renderer->IsReady())
    {
        error = "no OpenGL context on the hidden window";
        Close();
        return false;
    }
    // Made last, so a successful Open leaves both the renderer and the marker set, as
    // DrawImpactsUntil requires.
    marker = new MeshImpact;
    return true;
}

// Also called by the destructor, at the start of Open and after a failed Open, so it has to work
// when little or nothing is open. The renderer is shut down while its library and window still
// exist; the window goes last.
void FrameRecorder::Close()
{
    if (renderer)
        renderer->Shutdown();
    renderer = nullptr;
    marker = nullptr;
    LoadRenderer(nullptr);
    window.Destroy();
}

void FrameRecorder::DrawImpactsUntil(const BatchRun& run, double t)
{
    // As the world draws its impacts, but only those that have happened by t.
    const Simulation& world = *run.world;
    // Two passes over the impacts: the planes and cones of all of them are drawn before the first
    // cube or arrow.
    for (int32_t parts : {MeshImpact::ContactPlane | MeshImpact::FrictionCone,
                          MeshImpact::PointCube | MeshImpact::ImpulseArrow | MeshImpact::ReactionArrow})
    {
        renderer->SetLineColour(Blue);
        renderer->SetFillColour(parts == 3 ? FaintBlue : White);
        for (const ImpactRecord& impact : world.impacts)
        {
            const double stick = Length(impact.stickImpulse);
            // The tolerance keeps an impact that falls on the frame's time in spite of rounding.
            // An impact without a stick impulse is skipped, since the arrow's length divides by
            // it.
            if (impact.time > t + TimeTolerance || !(stick > 0.0))
                continue;
            // The arrow points along the impulse, and its length is the ratio of the impulse to
            // the stick impulse: 300 against 400 gives 0.75.
            const Vector3 arrow = Normalize(impact.impulse) * (Length(impact.impulse) / stick);
            marker->Set(impact.point, impact.normal, arrow, impact.friction, world.impactArrowScale);
            marker->Draw(renderer, parts);
        }
    }
}

void FrameRecorder::DrawScene(const BatchRun& run, double t)
{
    Simulation& world = *run.world;
    switch (StyleOf(run))
    {
    case Style::Lit:
        renderer->SetLighting(true);
        world.Draw(renderer, t, 0);
        world.DrawExtras(renderer, t);
        renderer->FlushParts();
        break;
    case Style::Boxes:
        renderer->FlushParts();
        renderer->SetLighting(true);
        world.Draw(renderer, t, 0);
        renderer->SetLineColour(FainterBlack);
        world.DrawOrientedBoxes(renderer, t);
        world.DrawBoundingBoxes(renderer, t);
        break;
    case Style::Paths:
        renderer->FlushParts();
        renderer->SetLighting(false);
        world.Draw(renderer, t, 0);
        world.DrawExtras(renderer, t);
        renderer->FlushParts();
        renderer->SetLineColour(FaintBlack);
        renderer->SetFillColour(NoFill);
        // Trails begin at time 0 and end at t, so the frame does not show the path still ahead.
        world.DrawTrails(renderer, 0.0, t);
        renderer->FlushParts();
        DrawImpactsUntil(run, t);
        break;
    }
}

bool FrameRecorder::WriteFrame(const BatchRun& run, double t, const std::string& path, std::string& error)
{
    if (!renderer || !run.world)
    {
        error = "nothing to draw frames with";
        return false;
    }
    // Works on a copy, so each frame starts from the scene's own camera and nothing carries over
    // from the frame before.
    Camera camera = run.camera;
    ViewBox box;
    box.near = Scene::NearPlane;
    box.width = window.Width();
    box.height = window.Height();
    box.depth = Scene::ViewDepth;
    camera.SetViewport(box, Scene::FieldOfView);
    if (const Body* followed = FollowedBody(run))
    {
        // The crash scene's follow camera, at the frame's time: the eye stays, the target moves.
        const Body& body = *followed;
        const Vector3 position = TransformPoint(Vector3{}, body.GetTransform(t)).Xyz();
        // Only x and y follow the body. The target keeps the scene's height, so a body that
        // bounces or rolls does not tilt the view.
        camera.SetLookAt(camera.eye, {position.x, position.y, camera.target.z}, camera.up);
    }
    renderer->SetShadows(run.scene.IsCrash());
    Scene::BeginSceneFrame(renderer, &camera, DrawsSky(run));
    DrawScene(run, t);
    renderer->FlushParts();
    // The pixels are fetched before EndFrame, and the result is checked after it, so a failed read
    // still ends the frame that was begun.
    const bool read = window.ReadPixels(rgba);
    renderer->EndFrame(window.Handle());
    if (!read)
    {
        error = "the frame could not be read back";
        return false;
    }
    // Drops the alpha byte: each 4 bytes read become 3, as DrawCaption and WritePng expect.
    rgb.resize(rgba.size() / 4 * 3);
    for (size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3)
    {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    // Drawn into the pixels after the read-back, so it lies over everything the renderer drew.
    if (caption)
        DrawCaption(rgb, window.Width(), window.Height(), FrameCaption(run, t));
    return WritePng(path, window.Width(), window.Height(), rgb, error);
}
