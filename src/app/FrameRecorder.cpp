#include "app/FrameRecorder.h"

#include "app/AtomicFile.h"
#include "app/BatchRun.h"
#include "app/Scene.h"
#include "app/Shell.h"
#include "body/Body.h"
#include "foundation/Matrix4.h"
#include "geometry/MeshImpact.h"
#include "renderer/Renderer.h"
#include "sim/Simulation.h"

#include <cmath>
#include <cstdio>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.1};
constexpr double FainterBlack[4] = {0.0, 0.0, 0.0, 0.25};
constexpr double Blue[4] = {0.0, 0.0, 1.0, 1.0};
constexpr double FaintBlue[4] = {0.0, 0.0, 1.0, 0.2};
constexpr double NoFill[4] = {1.0, 1.0, 1.0, 0.0};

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
    if (!(endTime >= 0.0) || !(fps > 0.0))
        return 0;
    return static_cast<int32_t>(std::floor(endTime * fps + TimeTolerance)) + 1;
}

std::string FrameFileName(int32_t index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "frame_%05d.png", index);
    return name;
}

bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb,
              std::string& error)
{
    if (rgb.size() < static_cast<size_t>(width) * height * 3)
    {
        error = "cannot write " + path + ": the picture is incomplete";
        return false;
    }
    AtomicFile file;
    if (!file.Open(path, error))
        return false;
    auto write = [](void* context, void* data, int size)
    { static_cast<AtomicFile*>(context)->Stream().write(static_cast<const char*>(data), size); };
    if (!stbi_write_png_to_func(write, &file, width, height, 3, rgb.data(), width * 3))
    {
        error = "cannot write " + path + ": the picture could not be encoded";
        return false;
    }
    return file.Commit(error);
}

FrameRecorder::FrameRecorder() = default;

FrameRecorder::~FrameRecorder()
{
    Close();
}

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
    marker = new MeshImpact;
    return true;
}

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
    for (int32_t parts : {MeshImpact::ContactPlane | MeshImpact::FrictionCone,
                          MeshImpact::PointCube | MeshImpact::ImpulseArrow | MeshImpact::ReactionArrow})
    {
        renderer->SetLineColour(Blue);
        renderer->SetFillColour(parts == 3 ? FaintBlue : White);
        for (const ImpactRecord& impact : world.impacts)
        {
            const double stick = Length(impact.stickImpulse);
            if (impact.time > t + TimeTolerance || !(stick > 0.0))
                continue;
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
        world.DrawExtras(renderer);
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
        world.DrawExtras(renderer);
        renderer->FlushParts();
        renderer->SetLineColour(FaintBlack);
        renderer->SetFillColour(NoFill);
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
    Camera camera = run.camera;
    ViewBox box;
    box.near = Scene::NearPlane;
    box.width = window.Width();
    box.height = window.Height();
    box.depth = Scene::ViewDepth;
    camera.SetViewport(box, Scene::FieldOfView);
    const Simulation& world = *run.world;
    if (run.built.followsBody && run.built.followIndex >= 0 && run.built.followIndex < world.bodies.count &&
        world.bodies[run.built.followIndex])
    {
        // The crash scene's follow camera, at the frame's time: the eye stays, the target moves.
        const Body& body = *world.bodies[run.built.followIndex];
        const Vector3 position = TransformPoint(Vector3{}, body.GetTransform(t)).Xyz();
        camera.SetLookAt(camera.eye, {position.x, position.y, camera.target.z}, camera.up);
    }
    renderer->SetShadows(run.scene.IsCrash());
    Scene::BeginSceneFrame(renderer, &camera, DrawsSky(run));
    DrawScene(run, t);
    renderer->FlushParts();
    const bool read = window.ReadPixels(rgba);
    renderer->EndFrame(window.Handle());
    if (!read)
    {
        error = "the frame could not be read back";
        return false;
    }
    rgb.resize(rgba.size() / 4 * 3);
    for (size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3)
    {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    return WritePng(path, window.Width(), window.Height(), rgb, error);
}
