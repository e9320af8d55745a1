#include "app/Plot.h"
#include "app/BatchRun.h"
#include "app/RunAnalysis.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "body/Body.h"
#include "support/TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

/// Whether the image has a pixel within radius of (x, y) whose colour is mostly red (the first
/// object's colour), read from the PNG file.
bool RedNear(cairo_surface_t* image, double x, double y, int radius)
{
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            const int px = static_cast<int>(std::lround(x)) + dx;
            const int py = static_cast<int>(std::lround(y)) + dy;
            if (px < 0 || py < 0 || px >= width || py >= height)
                continue;
            const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + py * stride + 4 * px);
            const int r = (pixel >> 16) & 0xff;
            const int g = (pixel >> 8) & 0xff;
            const int b = pixel & 0xff;
            if (r > 150 && g < 110 && b < 110)
                return true;
        }
    return false;
}

/// Whether the pixel at (x, y) of the PNG carries the orange shade of a vehicle's event with the world.
bool OrangeAt(cairo_surface_t* image, double x, double y)
{
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(
        data + static_cast<int>(std::lround(y)) * stride + 4 * static_cast<int>(std::lround(x)));
    const int r = (pixel >> 16) & 0xff;
    const int b = pixel & 0xff;
    return r > 200 && r - b > 30;
}

void Compute(BatchRun& run)
{
    std::string error;
    ASSERT_TRUE(run.Build(ModuleDirectory(), error)) << error;
    run.Compute({});
}

/// Draws the run's plots into directory and reads back the picture png of them.
void DrawAndRead(const BatchRun& run, const RunAnalysis& analysis, const TempDir& directory, const char* png,
                 cairo_surface_t*& image)
{
    std::string error;
    PlotFiles plots(directory.Path());
    ASSERT_TRUE(DrawRunPlots(plots, run, analysis, error) && plots.Commit(error)) << error;
    image = cairo_image_surface_create_from_png(directory.File(png).c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
}

} // namespace

// The plan view read back from its PNG shows the car's path where its records say it was, and the
// SVG is a complete drawing of the same size.
TEST(PlotTest, ThePlanViewShowsThePathsWhereTheRecordsPutThem)
{
    BatchRun run(*FindScene("9.4"), RunInputs());
    ASSERT_NO_FATAL_FAILURE(Compute(run));
    const RunAnalysis analysis = AnalyseRun(run);
    TempDir directory;
    cairo_surface_t* image = nullptr;
    ASSERT_NO_FATAL_FAILURE(DrawAndRead(run, analysis, directory, "plan.png", image));
    EXPECT_EQ(cairo_image_surface_get_width(image), PlotWidth);
    EXPECT_EQ(cairo_image_surface_get_height(image), PlotHeight);
    const PlanMapping map = PlanMappingOf(run);
    ASSERT_GE(analysis.objects.size(), 2u);
    const RunObject& car = analysis.objects[1];
    const int32_t last = run.LastStep();
    for (int32_t k = 0; k <= last; k += last / 8)
    {
        const Vector3 p = ObjectPosition(car, k);
        EXPECT_TRUE(RedNear(image, map.PixelX(p.x), map.PixelY(p.y), 2)) << "record " << k;
    }
    // Far from every path and outline the page is blank.
    EXPECT_FALSE(RedNear(image, PlotWidth - 5.0, 5.0, 2));
    cairo_surface_destroy(image);

    for (const char* name : {"plan.svg", "speed.svg", "acceleration.svg"})
    {
        std::ifstream in(directory.File(name));
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("<svg"), std::string::npos) << name;
        EXPECT_NE(text.str().find("</svg>"), std::string::npos) << name;
    }
    for (const char* name : {"speed.png", "acceleration.png"})
    {
        cairo_surface_t* curve = cairo_image_surface_create_from_png(directory.File(name).c_str());
        EXPECT_EQ(cairo_surface_status(curve), CAIRO_STATUS_SUCCESS) << name;
        cairo_surface_destroy(curve);
    }
}

// A plot into a folder that does not exist fails with a message and leaves nothing.
TEST(PlotTest, AFolderThatIsNotThereIsAnError)
{
    BatchRun run(*FindScene("9.4"), RunInputs{0.2});
    ASSERT_NO_FATAL_FAILURE(Compute(run));
    std::string error;
    TempDir directory;
    PlotFiles plots(directory.File("missing"));
    EXPECT_FALSE(DrawRunPlots(plots, run, AnalyseRun(run), error));
    EXPECT_NE(error.find("plan.svg"), std::string::npos) << error;
}

// The plots go in place together: when one cannot be written, the old ones stay as they were and no
// temporary file is left beside them.
TEST(PlotTest, APlotThatCannotBeWrittenLeavesEveryOldPlot)
{
    BatchRun run(*FindScene("9.4"), RunInputs{0.2});
    ASSERT_NO_FATAL_FAILURE(Compute(run));
    std::string error;
    TempDir directory;
    std::ofstream(directory.File("plan.png")) << "old plan";
    std::filesystem::create_directory(directory.File("speed.svg"));
    {
        PlotFiles plots(directory.Path());
        EXPECT_FALSE(DrawRunPlots(plots, run, AnalyseRun(run), error));
        EXPECT_NE(error.find("speed.svg"), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFileText(directory.File("plan.png")), "old plan");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plan.png", "speed.svg"}));
}

// The speed plot marks a vehicle's collision with the world (9.4's car into the wall, its only event)
// but not a figure's time on the ground, which would cover the run (9.10's pedestrian).
TEST(PlotTest, TheSpeedPlotMarksAVehiclesEventWithTheWorld)
{
    for (const char* id : {"9.4", "9.10"})
    {
        BatchRun run(*FindScene(id), RunInputs{});
        ASSERT_NO_FATAL_FAILURE(Compute(run));
        const RunAnalysis analysis = AnalyseRun(run);
        TempDir directory;
        cairo_surface_t* image = nullptr;
        ASSERT_NO_FATAL_FAILURE(DrawAndRead(run, analysis, directory, "speed.png", image));
        int worldEvents = 0;
        for (const CollisionEvent& event : analysis.events)
        {
            if (event.sides[1].object != 0)
                continue;
            ++worldEvents;
            const bool vehicle = analysis.objects[static_cast<size_t>(event.sides[0].object)].vehicle;
            // Just inside the plot's top edge, where no curve runs.
            const double x = CurvePixelX(run, 0.5 * (event.start + event.end));
            EXPECT_EQ(OrangeAt(image, x, 66.0), vehicle) << id << " event at " << event.start;
        }
        EXPECT_GT(worldEvents, 0) << id;
        EXPECT_FALSE(OrangeAt(image, CurvePixelX(run, 0.0) + 1.0, 66.0)) << id;
        cairo_surface_destroy(image);
    }
}
