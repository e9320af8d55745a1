// Pictures of every vehicle and every world the build generates, drawn by the renderer library with
// the bench's own shaders and images, as a person first sees them: the vehicles from the front left
// and a little above, the worlds from above at an angle. Each picture is written to data-shots/ in the
// build tree (or to $DATA_SHOTS_DIR, which data/README.md uses to refresh the committed copies) and
// must show its mesh: many colours, a fair share of the frame, and a vehicle wholly inside it.

#include "app/FrameRecorder.h"
#include "app/Scene.h"
#include "app/Shell.h"
#include "assets/KBX.h"
#include "foundation/Matrix4.h"
#include "geometry/Surface.h"
#include "platform/OffscreenWindow.h"
#include "renderer/Renderer.h"
#include "view/Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int Width = 480;  ///< (pixels)
constexpr int Height = 320; ///< (pixels)
const std::string DataDir = TEST_BINARY_DIR "/bin/data/";

std::string ShotDirectory()
{
    const char* chosen = std::getenv("DATA_SHOTS_DIR");
    return chosen && *chosen ? std::string(chosen) : std::string(TEST_BINARY_DIR "/data-shots");
}

enum class Kind
{
    Vehicle,
    World,
};

/// One mesh and where the camera looks at it from. A vehicle's camera is fitted to its bounding box
/// along the view direction; a world's is placed by hand on its features.
struct Shot
{
    const char* name; ///< file name in mesh/ without ".kbx"
    Kind kind;
    Vector3 eye;    ///< vehicle: direction from the box centre towards the eye; world: the eye (m)
    Vector3 target; ///< world: the point looked at (m); unused for vehicles
};

void PrintTo(const Shot& shot, std::ostream* out)
{
    *out << shot.name;
}

// Front is +x and left is +y, so the front-left three-quarter view looks from (+x, +y, up).
constexpr Vector3 FrontLeft{1.0, 1.25, 0.55};

const Shot Shots[] = {
    {"car000", Kind::Vehicle, FrontLeft, {}},
    {"car001", Kind::Vehicle, FrontLeft, {}},
    {"car009", Kind::Vehicle, FrontLeft, {}},
    {"car010", Kind::Vehicle, FrontLeft, {}},
    {"car005", Kind::Vehicle, FrontLeft, {}},
    {"car008", Kind::Vehicle, FrontLeft, {}},
    {"car012", Kind::Vehicle, FrontLeft, {}},
    {"ramp001", Kind::Vehicle, FrontLeft, {}},
    {"world1", Kind::World, {-25.0, -45.0, 32.0}, {18.0, 4.0, 0.0}},
    {"world3", Kind::World, {-30.0, -62.0, 38.0}, {-15.0, 0.0, 0.0}},
    {"world4", Kind::World, {-14.0, -16.0, 11.0}, {4.0, -0.5, 0.0}},
    {"world5", Kind::World, {8.0, -22.0, 12.0}, {-14.0, 2.0, 0.0}},
    {"world6", Kind::World, {-9.0, -12.0, 7.0}, {0.0, 0.0, 0.5}},
    {"world7", Kind::World, {8.0, -10.0, 6.0}, {0.0, 0.0, 0.3}},
    {"world8", Kind::World, {-3.0, -13.0, 3.0}, {3.0, -4.0, 0.0}},
};

/// Smallest and largest vertex coordinates (m).
struct Extent
{
    Vector3 low;
    Vector3 high;
};

Extent ExtentOf(const Surface& surface)
{
    Extent extent{surface.vertices[0].position, surface.vertices[0].position};
    for (const SurfaceVertex& vertex : surface.vertices)
    {
        const Vector3& p = vertex.position;
        extent.low = {std::min(extent.low.x, p.x), std::min(extent.low.y, p.y), std::min(extent.low.z, p.z)};
        extent.high = {std::max(extent.high.x, p.x), std::max(extent.high.y, p.y),
                       std::max(extent.high.z, p.z)};
    }
    return extent;
}

Camera MakeCamera(const Vector3& eye, const Vector3& target)
{
    Camera camera;
    ViewBox box;
    box.near = Scene::NearPlane;
    box.width = Width;
    box.height = Height;
    box.depth = Scene::ViewDepth;
    camera.SetViewport(box, Scene::FieldOfView);
    camera.SetLookAt(eye, target, {0.0, 0.0, 1.0});
    return camera;
}

/// Largest normalised device coordinate (|x| or |y|) of the extent's corners seen by the camera; above
/// 1 a corner is out of the frame, and a corner behind the eye counts as out.
double FrameReach(const Camera& camera, const Extent& extent)
{
    double elements[16];
    Matrix4 view;
    Matrix4 projection;
    std::memcpy(&view.m[0][0], camera.GetViewMatrix(elements), sizeof elements);
    std::memcpy(&projection.m[0][0], camera.GetProjectionMatrix(elements), sizeof elements);
    const Matrix4 viewProjection = view * projection;
    double reach = 0.0;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 corner{(i & 1) ? extent.high.x : extent.low.x, (i & 2) ? extent.high.y : extent.low.y,
                             (i & 4) ? extent.high.z : extent.low.z};
        const Vector4 clip = TransformPoint(corner, viewProjection);
        if (!(clip.w > 0.0))
            return 1e9;
        reach = std::max({reach, std::abs(clip.x / clip.w), std::abs(clip.y / clip.w)});
    }
    return reach;
}

/// The camera on the line from the extent's centre along direction, as close as lets the extent's
/// corners reach 0.8 of the half frame: the box's corners stand out beyond the rounded body, so the
/// vehicle itself fills a little less.
Camera FitVehicle(const Extent& extent, const Vector3& direction)
{
    const Vector3 centre = (extent.low + extent.high) * 0.5;
    const Vector3 unit = Normalize(direction);
    double near = 0.0;
    double far = 10.0 * Length(extent.high - extent.low) + 10.0;
    for (int i = 0; i < 60; ++i)
    {
        const double middle = 0.5 * (near + far);
        (FrameReach(MakeCamera(centre + unit * middle, centre), extent) > 0.8 ? near : far) = middle;
    }
    return MakeCamera(centre + unit * far, centre);
}

/// An RGB picture, rows from the top.
struct Picture
{
    std::vector<uint8_t> rgb;

    const uint8_t* At(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * Width + x)]; }
};

class DataShotsGLTest : public ::testing::TestWithParam<Shot>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(window.Create(Width, Height)) << window.Error();
        renderer = LoadRenderer(RendererLibraryName);
        ASSERT_NE(renderer, nullptr) << "the renderer library could not be loaded";
        renderer->Init(window.Handle(), Scene::ShaderFile);
        ASSERT_TRUE(renderer->IsReady());
    }

    static void TearDownTestSuite()
    {
        if (renderer)
            renderer->Shutdown();
        renderer = nullptr;
        LoadRenderer(nullptr);
        window.Destroy();
    }

    void SetUp() override { ASSERT_TRUE(renderer && renderer->IsReady()); }

    /// One frame as the scenes draw theirs: sky, ground grid, then the surface's parts lit, with
    /// shadows; a null surface gives the background alone.
    static Picture Draw(Camera& camera, Surface* surface)
    {
        renderer->SetShadows(true);
        Scene::BeginSceneFrame(renderer, &camera, true);
        if (surface)
        {
            for (const SurfacePart& part : surface->parts)
                renderer->AddPart(surface, Matrix4(), part);
        }
        renderer->FlushParts();
        std::vector<uint8_t> rgba;
        const bool read = window.ReadPixels(rgba);
        renderer->EndFrame(window.Handle());
        Picture picture;
        if (!read || rgba.size() != static_cast<size_t>(Width) * Height * 4)
            return picture;
        picture.rgb.resize(rgba.size() / 4 * 3);
        for (size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3)
            std::memcpy(&picture.rgb[j], &rgba[i], 3);
        return picture;
    }

    static inline OffscreenWindow window;
    static inline Renderer* renderer = nullptr;
};

} // namespace

TEST_P(DataShotsGLTest, PictureShowsTheMesh)
{
    const Shot& shot = GetParam();
    Ptr<Surface> surface;
    const std::string file = DataDir + "mesh/" + shot.name + ".kbx";
    ASSERT_TRUE(ReadKBX(std::wstring(file.begin(), file.end()).c_str(), surface)) << file;
    ASSERT_GT(surface->vertices.count, 0);
    // Normals, edges and silhouettes, as a body's surface gets them when a scene loads it.
    surface->Update(Surface::UpdateAll);

    Camera camera = shot.kind == Kind::Vehicle ? FitVehicle(ExtentOf(*surface), shot.eye)
                                               : MakeCamera(shot.eye, shot.target);
    const Picture background = Draw(camera, nullptr);
    const Picture picture = Draw(camera, surface.get());
    const size_t size = static_cast<size_t>(Width) * Height * 3;
    ASSERT_TRUE(background.rgb.size() == size && picture.rgb.size() == size) << "a frame was not read back";

    const std::string directory = ShotDirectory();
    std::filesystem::create_directories(directory);
    std::string error;
    EXPECT_TRUE(WritePng(directory + "/" + shot.name + ".png", Width, Height, picture.rgb, error)) << error;

    // The mesh's pixels are those that differ from the background drawn with the same camera.
    int covered = 0;
    int onBorder = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
        {
            const uint8_t* p = picture.At(x, y);
            if (std::memcmp(p, background.At(x, y), 3) == 0)
                continue;
            ++covered;
            onBorder += x == 0 || y == 0 || x == Width - 1 || y == Height - 1;
            colours.insert(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
        }
    const double share = static_cast<double>(covered) / (Width * Height);
    EXPECT_GE(colours.size(), 64u) << "a flat or blank picture";
    if (shot.kind == Kind::Vehicle)
    {
        EXPECT_GT(share, 0.1) << "the vehicle is too small in the frame";
        EXPECT_EQ(onBorder, 0) << "the vehicle is cut by the frame";
    }
    else
    {
        EXPECT_GT(share, 0.4) << "the world fills too little of the frame";
    }
}

// A mesh the build adds without a picture would go unseen in data/README.md.
TEST(DataShotsTest, EveryGeneratedMeshHasAPicture)
{
    std::set<std::string> shown;
    for (const Shot& shot : Shots)
        shown.insert(shot.name);
    std::set<std::string> generated;
    for (const auto& entry : std::filesystem::directory_iterator(DataDir + "mesh"))
    {
        if (entry.path().extension() == ".kbx")
            generated.insert(entry.path().stem().string());
    }
    EXPECT_FALSE(generated.empty());
    EXPECT_EQ(generated, shown);
}

INSTANTIATE_TEST_SUITE_P(Data, DataShotsGLTest, ::testing::ValuesIn(Shots),
                         [](const ::testing::TestParamInfo<Shot>& info)
                         { return std::string(info.param.name); });
