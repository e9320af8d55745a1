/*
 * Draws the results of a sweep as one picture: a coloured table when two inputs vary, a line with
 * dots when one does. DrawSweepPlot takes the JSON lines in grid order, reads the chosen quantity
 * from each, and keeps an empty place for a run that has none. The lowest and highest values set
 * the scale, on which a value becomes a fraction from 0 to 1 and then a colour or a height. Cells,
 * points, labels and colour bar take their positions from the same layout, so that they line up.
 */
#include "app/SweepPlot.h"

#include "app/Plot.h"
#include "app/Sweep.h"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

using json = nlohmann::json;

namespace
{

constexpr double LeftMargin = 110.0;  ///< room for the row labels (pixels)
constexpr double RightMargin = 150.0; ///< room for the colour bar
constexpr double TopMargin = 70.0;
constexpr double BottomMargin = 90.0; ///< room for the column labels
constexpr double ColourBarWidth = 24.0;
constexpr int32_t MaxLabels = 12; ///< axis labels per axis at most, so that they do not overlap
// Grey is not on the colour scale, so a run without a value cannot be mistaken for a low or a high
// one.
constexpr double Failed[3] = {0.82, 0.82, 0.82};

/// The first vehicle's entry of a line's rest list; null when it has none.
const json* FirstVehicle(const json& line)
{
    // The types are tested before use: find gives end() on a line that is not an object, but
    // value() would throw on such a body. The pointer returned leads into line and is valid only
    // as long as line is.
    const auto rest = line.find("rest");
    if (rest == line.end() || !rest->is_array())
        return nullptr;
    for (const json& body : *rest)
        if (body.is_object() && body.value("kind", std::string()) == "car")
            return &body;
    return nullptr;
}

/// Component i of the 3-vector field name of entry.
std::optional<double> Component(const json& entry, const char* name, size_t i)
{
    const auto field = entry.find(name);
    // Only an array of exactly three is accepted, which also keeps i from 0 to 2 within bounds.
    if (field == entry.end() || !field->is_array() || field->size() != 3 || !(*field)[i].is_number())
        return std::nullopt;
    return (*field)[i].get<double>();
}

std::optional<double> LargestDeltaV(const json& line)
{
    // Looks at each number of each event's deltaVKmh, so events with [12.5, 30] and [8] give 30. A
    // line without an events array has no value, whereas an empty array gives 0.
    const auto events = line.find("events");
    if (events == line.end() || !events->is_array())
        return std::nullopt;
    double largest = 0.0; // no collision: no velocity change
    for (const json& event : *events)
        if (event.is_object() && event.contains("deltaVKmh") && event["deltaVKmh"].is_array())
            for (const json& value : event["deltaVKmh"])
                if (value.is_number())
                    largest = std::max(largest, value.get<double>());
    return largest;
}

std::optional<double> RestDistance(const json& vehicle)
{
    const auto x0 = Component(vehicle, "startPosition", 0);
    const auto y0 = Component(vehicle, "startPosition", 1);
    const auto x1 = Component(vehicle, "position", 0);
    const auto y1 = Component(vehicle, "position", 1);
    if (!x0 || !y0 || !x1 || !y1)
        return std::nullopt;
    // The straight line between the two positions, not the length of the path driven: (0, 0) to
    // (3, 4) is 5. The third component plays no part.
    return std::hypot(*x1 - *x0, *y1 - *y0);
}

std::optional<double> Value(const json& line, const std::string& name)
{
    // Text that could not be parsed arrives as a discarded value, which is not an object, so it is
    // turned away here too. A failed run's line is known by its error key.
    if (!line.is_object() || line.contains("error"))
        return std::nullopt;
    // This quantity and the number of events concern the whole line, so they are answered before a
    // vehicle is looked for and do not need one.
    if (name == "max-delta-v")
        return LargestDeltaV(line);
    if (name == "events")
        return line.contains("events") && line["events"].is_array()
                   ? std::optional<double>(static_cast<double>(line["events"].size()))
                   : std::nullopt;
    const json* vehicle = FirstVehicle(line);
    if (!vehicle)
        return std::nullopt;
    if (name == "rest-distance")
        return RestDistance(*vehicle);
    if (name == "rest-x" || name == "rest-y")
        return Component(*vehicle, "position", name == "rest-x" ? 0 : 1);
    if (name == "rest-yaw" && vehicle->contains("yaw") && (*vehicle)["yaw"].is_number())
        return (*vehicle)["yaw"].get<double>();
    // Also the answer for an unknown name. An output added to the SweepOutputs table needs a
    // branch above, or all its runs would show as having no value.
    return std::nullopt;
}

std::string AxisLabel(const SweepAxis& axis)
{
    return axis.name + (axis.name == "speed" ? " (km/h)" : " (deg)");
}

std::string Number(double value)
{
    // Round-off of a value that is zero (a delta-V from recorded velocities) reads as 0.
    if (std::abs(value) < 1e-6)
        value = 0.0;
    char text[32];
    // Four significant digits keep the labels short: 12.3456 reads 12.35 and 12345.6 reads
    // 1.235e+04.
    std::snprintf(text, sizeof(text), "%.4g", value);
    return text;
}

/// Text centred on (x, y).
void CentredText(cairo_t* cr, double x, double y, const std::string& text, double size)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Cairo places text by its baseline origin, and the bearings lead from there to the ink, so
    // they are taken off. With width 40 and x bearing 2, centring on 100 starts at 78 and the ink
    // spans 80 to 120. This holds only if PlotText uses the font measured here.
    PlotText(cr, x - extents.width / 2.0 - extents.x_bearing, y - extents.height / 2.0 - extents.y_bearing,
             text, size);
}

/// Every n-th index gets a label, so that at most MaxLabels do.
int32_t LabelEvery(int32_t count)
{
    // A division rounded up: 12 values give a step of 1, 13 give 2 (7 labels) and 30 give 3 (10
    // labels). The minimum of 1 keeps the labelling loops moving.
    return std::max(1, (count + MaxLabels - 1) / MaxLabels);
}

// The values to draw and the range they span. When all values are equal, Fraction gives 0.5, which
// avoids a division by zero and puts them in the middle of the scale.
struct Table
{
    const SweepOutput* output = nullptr;
    std::vector<std::optional<double>> values; ///< in grid order
    double low = 0.0;
    double high = 0.0;
    double Fraction(double value) const { return high > low ? (value - low) / (high - low) : 0.5; }
};

void DrawColourBar(cairo_t* cr, const SweepTableLayout& layout, const Table& table)
{
    const double x = PlotWidth - RightMargin + 30.0;
    const double top = layout.ValueY(1.0);
    const double height = layout.bottom - top;
    const int32_t bands = 100;
    for (int32_t i = 0; i < bands; ++i)
    {
        double rgb[3];
        // Each band takes the colour at its own middle, from 0.005 at the bottom to 0.995 at the
        // top. The extra half pixel of height reaches into the band below and hides the seam.
        SweepColour((i + 0.5) / bands, rgb);
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        cairo_rectangle(cr, x, layout.bottom - height * (i + 1) / bands, ColourBarWidth,
                        height / bands + 0.5);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    PlotText(cr, x + ColourBarWidth + 6.0, top + 10.0, Number(table.high), 12.0);
    PlotText(cr, x + ColourBarWidth + 6.0, layout.bottom, Number(table.low), 12.0);
    PlotText(cr, x, top - 10.0, table.output->unit, 12.0);
}

void DrawGrid(cairo_t* cr, const std::vector<SweepAxis>& axes, const Table& table)
{
    const int32_t columns = axes[0].Count();
    const int32_t rows = axes[1].Count();
    const SweepTableLayout layout = SweepTableLayoutOf(columns, rows);
    // In smaller cells a number would not be readable, so they show their colour alone.
    const bool roomForValues = layout.cellWidth >= 48.0 && layout.cellHeight >= 18.0;
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r)
        {
            // The second axis varies fastest in grid order, so a column's values lie together:
            // with 4 rows, column 2 and row 1 is entry 2 * 4 + 1 = 9.
            const std::optional<double>& value = table.values[static_cast<size_t>(c) * rows + r];
            double rgb[3] = {Failed[0], Failed[1], Failed[2]};
            if (value)
                SweepColour(table.Fraction(*value), rgb);
            cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
            // Half a pixel of overlap so that small cells leave no seams.
            cairo_rectangle(cr, layout.CellX(c) - layout.cellWidth / 2.0,
                            layout.CellY(r) - layout.cellHeight / 2.0, layout.cellWidth + 0.5,
                            layout.cellHeight + 0.5);
            cairo_fill(cr);
            if (!roomForValues)
                continue;
            // The lower part of the scale is dark and needs white text. Brighter cells and the
            // grey ones get black.
            const bool dark = value && table.Fraction(*value) < 0.6;
            cairo_set_source_rgb(cr, dark ? 1.0 : 0.0, dark ? 1.0 : 0.0, dark ? 1.0 : 0.0);
            CentredText(cr, layout.CellX(c), layout.CellY(r), value ? Number(*value) : "failed",
                        std::min(13.0, layout.cellHeight * 0.6));
        }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    for (int32_t c = 0; c < columns; c += LabelEvery(columns))
        CentredText(cr, layout.CellX(c), layout.bottom + 16.0, Number(axes[0].Value(c)), 12.0);
    for (int32_t r = 0; r < rows; r += LabelEvery(rows))
        CentredText(cr, LeftMargin - 30.0, layout.CellY(r), Number(axes[1].Value(r)), 12.0);
    CentredText(cr, layout.left + layout.columns * layout.cellWidth / 2.0, PlotHeight - BottomMargin / 2.0,
                AxisLabel(axes[0]), 14.0);
    cairo_save(cr);
    // The origin moves to the middle of the table's height before the quarter turn, so the text
    // centred on (0, 0) reads upwards beside the rows. The save and restore keep the turn from
    // affecting the colour bar.
    cairo_translate(cr, 22.0, layout.bottom - layout.rows * layout.cellHeight / 2.0);
    cairo_rotate(cr, -M_PI / 2.0);
    CentredText(cr, 0.0, 0.0, AxisLabel(axes[1]), 14.0);
    cairo_restore(cr);
    DrawColourBar(cr, layout, table);
}

void DrawLine(cairo_t* cr, const SweepAxis& axis, const Table& table)
{
    const int32_t columns = axis.Count();
    // With a single row, the cell height is that of the whole plot area, which is why it serves as
    // the frame's height.
    const SweepTableLayout layout = SweepTableLayoutOf(columns, 1);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, layout.left, layout.ValueY(1.0), columns * layout.cellWidth, layout.cellHeight);
    cairo_stroke(cr);
    // The line breaks where a run has no value.
    cairo_set_source_rgb(cr, 0.10, 0.35, 0.85);
    cairo_set_line_width(cr, 2.0);
    bool drawing = false;
    for (int32_t c = 0; c < columns; ++c)
    {
        const std::optional<double>& value = table.values[c];
        if (!value)
        {
            drawing = false;
            continue;
        }
        const double x = layout.CellX(c);
        const double y = layout.ValueY(table.Fraction(*value));
        // After a gap a new stretch begins: the values 5, none, 7, 9 give a lone point and then a
        // line from 7 to 9. The lone point is visible only through its dot, drawn below.
        if (drawing)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        drawing = true;
    }
    cairo_stroke(cr);
    for (int32_t c = 0; c < columns; ++c)
        if (table.values[c])
        {
            cairo_arc(cr, layout.CellX(c), layout.ValueY(table.Fraction(*table.values[c])), 4.0, 0.0,
                      2.0 * M_PI);
            // Filling also clears the path. Otherwise cairo would join the next arc to this one
            // with a line.
            cairo_fill(cr);
        }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    for (int32_t c = 0; c < columns; c += LabelEvery(columns))
        CentredText(cr, layout.CellX(c), layout.bottom + 16.0, Number(axis.Value(c)), 12.0);
    // Five labels at the quarters of the range: values from 10 to 30 are marked 10, 15, 20, 25 and
    // 30.
    for (int i = 0; i <= 4; ++i)
        CentredText(cr, LeftMargin - 40.0, layout.ValueY(i / 4.0),
                    Number(table.low + (table.high - table.low) * i / 4.0), 12.0);
    CentredText(cr, layout.left + columns * layout.cellWidth / 2.0, PlotHeight - BottomMargin / 2.0,
                AxisLabel(axis), 14.0);
    PlotText(cr, 10.0, TopMargin - 10.0, table.output->unit, 12.0);
}

} // namespace

const std::vector<SweepOutput>& SweepOutputs()
{
    // RunSweep plots the first entry when no output is named, so the order matters. The list lives
    // until the program ends, which lets FindSweepOutput hand out pointers into it.
    static const std::vector<SweepOutput> outputs = {
        {"max-delta-v", "km/h", "largest delta-V of an event, any object"},
        {"rest-distance", "m", "first vehicle: from its start to its rest position, horizontal"},
        {"rest-x", "m", "first vehicle: x of its rest position"},
        {"rest-y", "m", "first vehicle: y of its rest position"},
        {"rest-yaw", "deg", "first vehicle: heading at rest"},
        {"events", "events", "number of collision events"},
    };
    return outputs;
}

const SweepOutput* FindSweepOutput(const std::string& name)
{
    for (const SweepOutput& output : SweepOutputs())
        if (name == output.name)
            return &output;
    return nullptr;
}

bool SweepOutputValue(const json& line, const std::string& name, double& value)
{
    const std::optional<double> found = Value(line, name);
    // An infinite or NaN value would spoil the scale for all the others, so it counts as missing.
    // The caller's value is left unchanged then.
    if (!found || !std::isfinite(*found))
        return false;
    value = *found;
    return true;
}

SweepTableLayout SweepTableLayoutOf(int32_t columns, int32_t rows)
{
    SweepTableLayout layout;
    // At least one column and one row, so that the cell sizes below are not divided by zero.
    layout.columns = std::max(columns, 1);
    layout.rows = std::max(rows, 1);
    layout.left = LeftMargin;
    layout.bottom = PlotHeight - BottomMargin;
    layout.cellWidth = (PlotWidth - LeftMargin - RightMargin) / layout.columns;
    layout.cellHeight = (PlotHeight - TopMargin - BottomMargin) / layout.rows;
    return layout;
}

void SweepColour(double fraction, double rgb[3])
{
    // A few stops of a perceptually even map, dark blue-violet to yellow, readable when printed grey.
    static constexpr double Stops[5][3] = {{0.267, 0.005, 0.329},
                                           {0.229, 0.322, 0.546},
                                           {0.128, 0.567, 0.551},
                                           {0.369, 0.789, 0.383},
                                           {0.993, 0.906, 0.144}};
    // The five stops bound four stretches: 0.6 becomes 2.4, so the colour lies 0.4 of the way from
    // the third stop to the fourth. A fraction of 1 becomes 4.0, and the limit of 3 on i then
    // gives u = 1, the last stop, instead of reading past the array.
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * 4.0;
    const int i = std::min(static_cast<int>(f), 3);
    const double u = f - i;
    for (int c = 0; c < 3; ++c)
        rgb[c] = Stops[i][c] + (Stops[i + 1][c] - Stops[i][c]) * u;
}

bool DrawSweepPlot(PlotFiles& plots, const std::string& scene, const std::vector<SweepAxis>& axes,
                   const std::vector<std::string>& lines, const std::string& output, std::string& error)
{
    Table table;
    table.output = FindSweepOutput(output);
    if (!table.output)
    {
        error = "no sweep output \"" + output + "\"";
        return false;
    }
    if (axes.empty() || axes.size() > 2)
    {
        error = "a sweep plot shows one or two varied inputs, not " + std::to_string(axes.size());
        return false;
    }
    // The axes must multiply to the number of lines, so 3 by 4 values need 12. The drawing code
    // indexes the values by grid position and relies on this.
    size_t runs = 1;
    for (const SweepAxis& axis : axes)
        runs *= static_cast<size_t>(std::max(axis.Count(), 0));
    if (lines.size() != runs)
    {
        error =
            "the sweep has " + std::to_string(lines.size()) + " lines for " + std::to_string(runs) + " runs";
        return false;
    }
    // Starts as an inverted range, so the first value found replaces both ends. If no run has a
    // value it stays inverted, which is recognised after the loop and replaced by 0 to 0.
    table.low = std::numeric_limits<double>::max();
    table.high = -table.low;
    for (const std::string& text : lines)
    {
        // With exceptions turned off, bad text gives a discarded value and costs one cell rather
        // than the whole plot.
        const json line = json::parse(text, nullptr, false);
        double value = 0.0;
        if (!SweepOutputValue(line, output, value))
        {
            // The empty entry keeps the later values at their own grid positions.
            table.values.emplace_back();
            continue;
        }
        table.values.emplace_back(value);
        table.low = std::min(table.low, value);
        table.high = std::max(table.high, value);
    }
    if (table.low > table.high)
        table.low = table.high = 0.0;
    const std::string title =
        scene + " sweep: " + table.output->description + " (" + table.output->unit + ")";
    // The callback uses the table, axes and title by reference, so it must run before this
    // function returns.
    return plots.Draw(
        SweepPlotName,
        [&](cairo_t* cr)
        {
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
            cairo_paint(cr);
            if (axes.size() == 2)
                DrawGrid(cr, axes, table);
            else
                DrawLine(cr, axes[0], table);
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
            PlotText(cr, 10.0, 30.0, title, 15.0);
        },
        error);
}
