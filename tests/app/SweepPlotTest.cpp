/*
 * Checks the plot a sweep draws by reading the finished image back. Hand-made run lines, or those
 * of a real sweep, go through the drawing code into a temporary folder, and the PNG is then
 * sampled at points computed from the same SweepTableLayout the tests ask for by columns and rows.
 * Run lines follow grid order with the last axis turning fastest, so run c * rows + r belongs to
 * cell (c, r). The remaining tests cover reading one output from a run's line and the refusal of
 * unusable options.
 */
#include "app/SweepPlot.h"
#include "app/Plot.h"
#include "app/Sweep.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace
{

/// The PNG's pixel at (x, y) as red, green, blue in 0 ... 255.
struct Pixel
{
    int r, g, b;
};

// Owns a cairo surface loaded from a PNG file. A file that cannot be read still gives a surface,
// one in an error state, so Good() has to be checked before At(): without an image the width is 0
// and the clamp there has no valid range.
class Png
{
public:
    explicit Png(const std::string& path) : image(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(image); }
    // A copy would hold the same surface pointer, and both destructors would then destroy it.
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    bool Good() const { return cairo_surface_status(image) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(image); }
    int Height() const { return cairo_image_surface_get_height(image); }
    Pixel At(double x, double y) const
    {
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Layout positions are fractional, so they are cut down to whole pixels and held inside
        // the image: in an image 100 pixels wide, x = 12.9 reads column 12 and x = 250 reads
        // column 99.
        const int px = std::clamp(static_cast<int>(x), 0, Width() - 1);
        const int py = std::clamp(static_cast<int>(y), 0, Height() - 1);
        // The stride is in bytes and can be larger than 4 * width, so rows are stepped by it.
        // Cairo keeps each pixel as one 32-bit word in the machine's own byte order, with red in
        // bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Shifting the whole word therefore
        // works on either byte order, where picking single bytes would not.
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + py * stride + 4 * px);
        return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                static_cast<int>(pixel & 0xff)};
    }

private:
    cairo_surface_t* image;
};

/// Whether the pixel is the colour map's colour at fraction, to rounding.
bool IsColour(const Pixel& p, double fraction)
{
    double rgb[3];
    // SweepColour gives channels as fractions of one, hence the factor 255. The margin of 3 steps
    // per channel absorbs the rounding to whole bytes.
    SweepColour(fraction, rgb);
    return std::abs(p.r - rgb[0] * 255.0) < 3.0 && std::abs(p.g - rgb[1] * 255.0) < 3.0 &&
           std::abs(p.b - rgb[2] * 255.0) < 3.0;
}

/// A point of the cell (column, row) away from the value written at its centre.
double CellCornerX(const SweepTableLayout& layout, int32_t column)
{
    // Four tenths of a cell left of the centre is still a tenth of a cell inside its edge, clear
    // of both the text and the neighbouring cell.
    return layout.CellX(column) - 0.4 * layout.cellWidth;
}
double CellCornerY(const SweepTableLayout& layout, int32_t row)
{
    return layout.CellY(row) - 0.4 * layout.cellHeight;
}

// Builds the axis through the parser the command line's NAME=FROM:TO:STEP text needs, for example
// "speed=40.000000:60.000000:10.000000". A parse failure marks the test failed but still returns
// the axis, because a fatal assertion cannot be used in a function that returns a value.
SweepAxis Axis(const std::string& name, double from, double to, double step)
{
    SweepAxis axis;
    std::string error;
    EXPECT_TRUE(ParseSweepAxis(name + "=" + std::to_string(from) + ":" + std::to_string(to) + ":" +
                                   std::to_string(step),
                               axis, error))
        << error;
    return axis;
}

/// A run's line whose one event gives the two objects deltaA and deltaB (km/h).
std::string EventLine(double deltaA, double deltaB)
{
    return json{{"scene", "9.3"}, {"events", json::array({{{"deltaVKmh", json::array({deltaA, deltaB})}}})}}
        .dump();
}

std::string SvgText(const std::string& path)
{
    return ReadFileText(path);
}

} // namespace

// The grid shows each run's value in the colour of its place in the range, a failed run in grey, and
// the SVG is a complete drawing.
TEST(SweepPlotTest, TheGridColoursEveryRunByItsValue)
{
    const std::vector<SweepAxis> axes = {Axis("speed", 40, 60, 10), Axis("heading", -5, 5, 10)};
    // Grid order: the heading turns fastest. Values 10 ... 30 km/h; the run at (50, 5) failed.
    const std::vector<std::string> lines = {EventLine(10, 2),  EventLine(3, 15),
                                            EventLine(20, 1),  json{{"error", "exit code 1"}}.dump(),
                                            EventLine(25, 30), EventLine(0, 12.5)};
    TempDir directory;
    std::string error;
    PlotFiles plots(directory.Path());
    // The files are looked at only after Commit, which runs only when the drawing succeeded;
    // either step's failure leaves its reason in error.
    ASSERT_TRUE(DrawSweepPlot(plots, "9.3", axes, lines, "max-delta-v", error) && plots.Commit(error))
        << error;

    Png png(directory.File("sweep.png"));
    ASSERT_TRUE(png.Good());
    EXPECT_EQ(png.Width(), PlotWidth);
    EXPECT_EQ(png.Height(), PlotHeight);
    const SweepTableLayout layout = SweepTableLayoutOf(3, 2);
    // Indexed [column][row], speed by heading. Each value is the larger of the run's two numbers,
    // so EventLine(3, 15) counts as 15, and -1 marks the failed run.
    const double expected[3][2] = {{10, 15}, {20, -1}, {30, 12.5}};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 2; ++r)
        {
            const Pixel p = png.At(CellCornerX(layout, c), CellCornerY(layout, r));
            // The marker is tested first, since it has no place on the colour scale. The scale
            // runs from the smallest to the largest value of the runs that succeeded, 10 to 30, so
            // 12.5 is expected at (12.5 - 10) / 20 = 0.125.
            if (expected[c][r] < 0.0)
                EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r > 180 && p.r < 230)
                    << "the failed run is grey, not " << p.r << "," << p.g << "," << p.b;
            else
                EXPECT_TRUE(IsColour(p, (expected[c][r] - 10.0) / 20.0))
                    << "cell " << c << "," << r << ": " << p.r << "," << p.g << "," << p.b;
        }
    // Outside the grid the page is white.
    const Pixel corner = png.At(PlotWidth - 3, PlotHeight - 3);
    EXPECT_TRUE(corner.r == 255 && corner.g == 255 && corner.b == 255);

    const std::string svg = SvgText(directory.File("sweep.svg"));
    // The closing tag is looked for as well, as a drawing cut short would have only the opening
    // one.
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// One varied input gives a line through each run's value, broken where a run has none.
TEST(SweepPlotTest, OneInputGivesALineOfTheValue)
{
    const std::vector<SweepAxis> axes = {Axis("speed", 10, 40, 10)};
    const std::vector<std::string> lines = {EventLine(5, 1), EventLine(15, 2), "not json", EventLine(25, 3)};
    TempDir directory;
    std::string error;
    PlotFiles plots(directory.Path());
    ASSERT_TRUE(DrawSweepPlot(plots, "9.4", axes, lines, "max-delta-v", error) && plots.Commit(error))
        << error;
    Png png(directory.File("sweep.png"));
    ASSERT_TRUE(png.Good());
    // One varied input is laid out as a single row, with a column for each of the speeds 10, 20,
    // 30 and 40.
    const SweepTableLayout layout = SweepTableLayoutOf(4, 1);
    const auto blue = [&](double x, double y)
    {
        const Pixel p = png.At(x, y);
        return p.b > 150 && p.r < 100;
    };
    EXPECT_TRUE(blue(layout.CellX(0), layout.ValueY(0.0)));
    // ValueY takes a fraction of the value range. The readable runs span 5 to 25, so the 15 of the
    // second run lies at (15 - 5) / 20 = 0.5.
    EXPECT_TRUE(blue(layout.CellX(1), layout.ValueY(0.5)));
    EXPECT_TRUE(blue(layout.CellX(3), layout.ValueY(1.0)));
    // Between the runs around the unreadable one the line is broken.
    EXPECT_FALSE(blue((layout.CellX(1) + layout.CellX(2)) / 2.0, layout.ValueY(0.75)));
    // Halfway between the first two runs a straight line is halfway between 0 and 0.5.
    EXPECT_TRUE(blue((layout.CellX(0) + layout.CellX(1)) / 2.0, layout.ValueY(0.25)));
}

// The outputs read from a sweep line, and what has no value.
TEST(SweepPlotTest, OutputsReadFromASweepLine)
{
    // The parts that must not count are put in on purpose: a null speed change beside a number,
    // and a "body" entry ahead of the car. The car moves by 3 and 4 in the plane, giving a
    // distance of 5; its change in height from 0.5 to 0.6 is left out.
    const json line = {
        {"events", json::array({{{"deltaVKmh", json::array({12.0, nullptr})}},
                                {{"deltaVKmh", json::array({4.0, 18.5})}}})},
        {"rest", json::array({{{"kind", "body"}, {"startPosition", {0, 0, 0}}, {"position", {9, 9, 0}}},
                              {{"kind", "car"},
                               {"startPosition", {1.0, 2.0, 0.5}},
                               {"position", {4.0, 6.0, 0.6}},
                               {"yaw", -30.0}}})}};
    struct Case
    {
        const char* output;
        double value;
    };
    for (const Case& c : {Case{"max-delta-v", 18.5}, Case{"rest-distance", 5.0}, Case{"rest-x", 4.0},
                          Case{"rest-y", 6.0}, Case{"rest-yaw", -30.0}, Case{"events", 2.0}})
    {
        double value = 0.0;
        EXPECT_TRUE(SweepOutputValue(line, c.output, value)) << c.output;
        EXPECT_DOUBLE_EQ(value, c.value) << c.output;
    }
    double value = 0.0;
    // No value comes from a failed run's line, an empty "rest" list or an output name that is not
    // known.
    EXPECT_FALSE(SweepOutputValue(json{{"error", "exit code 1"}}, "max-delta-v", value));
    EXPECT_FALSE(SweepOutputValue(json{{"rest", json::array()}}, "rest-distance", value));
    EXPECT_FALSE(SweepOutputValue(line, "no-such-output", value));
    TempDir directory;
    std::string error;
    PlotFiles plots(directory.Path());
    // Two speeds match the two lines, so the unknown output is what the error has to name.
    EXPECT_FALSE(DrawSweepPlot(plots, "9.3", {Axis("speed", 1, 2, 1)}, {"{}", "{}"}, "nothing", error));
    EXPECT_NE(error.find("nothing"), std::string::npos) << error;
}

// A real sweep with --plot: each cell of the PNG has the colour of the value its run's line reports.
TEST(SweepPlotTest, ASweepPlotsWhatItsRunsReport)
{
    TempDir directory;
    const ProgramResult result = RunProgram(
        {"sweep", "9.4", "--vary", "speed=12:18:6", "--vary", "heading=-4:4:8", "--until", "1.5", "--quiet",
         "--jobs", "4", "--plot", directory.File("plots"), "--plot-output", "rest-distance"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<double> values;
    std::istringstream out(result.out);
    for (std::string text; std::getline(out, text);)
    {
        double value = 0.0;
        // Lines are paired with cells by position alone below, so they must arrive in grid order
        // even though up to four runs go at once.
        ASSERT_TRUE(SweepOutputValue(json::parse(text), "rest-distance", value)) << text;
        values.push_back(value);
    }
    ASSERT_EQ(values.size(), 4u);
    const double low = *std::min_element(values.begin(), values.end());
    const double high = *std::max_element(values.begin(), values.end());
    // Equal values would make the division by high - low below meaningless, so the test stops
    // here.
    ASSERT_GT(high, low) << "a faster car comes to rest elsewhere";
    Png png(directory.File("plots/sweep.png"));
    ASSERT_TRUE(png.Good());
    const SweepTableLayout layout = SweepTableLayoutOf(2, 2);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t r = 0; r < 2; ++r)
        {
            const Pixel p = png.At(CellCornerX(layout, c), CellCornerY(layout, r));
            // With two headings per speed, the run at speed 18 and heading -4 is values[1 * 2 +
            // 0], the third line.
            EXPECT_TRUE(IsColour(p, (values[c * 2 + r] - low) / (high - low)))
                << "cell " << c << "," << r << ": " << p.r << "," << p.g << "," << p.b;
        }
    EXPECT_NE(SvgText(directory.File("plots/sweep.svg")).find("</svg>"), std::string::npos);
}

// Options that cannot make a plot are refused before any run starts.
TEST(SweepPlotTest, PlotOptionsThatCannotWorkAreRefused)
{
    TempDir directory;
    struct Case
    {
        std::vector<std::string> options;
        const char* message;
    };
    // In turn: an input's name given as the output, an output without a plot, and a plot together
    // with --commands. Each must end with exit code 2 and name its cause on the error stream.
    for (const Case& c :
         {Case{{"--plot", directory.File("p"), "--plot-output", "speed"}, "no output \"speed\""},
          Case{{"--plot-output", "rest-x"}, "needs --plot"},
          Case{{"--plot", directory.File("p"), "--commands"}, "--commands"}})
    {
        std::vector<std::string> arguments = {"sweep", "9.4", "--vary", "speed=10:20:10"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}
