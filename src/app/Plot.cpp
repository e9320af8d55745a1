/*
 * Draws a finished run with cairo as three plots: a plan view, the speed and the acceleration of
 * the vehicles. DrawRunPlots hands each plot to PlotFiles::Draw as a callback, which is run once
 * for an SVG and once for a PNG, so the callbacks must give the same picture both times.
 * PlanMappingOf fits world metres to pixels for the plan, and CurvePixelX maps time to pixels for
 * the curves. The streams opened on the way stay in PlotFiles, and the first failure ends the
 * drawing with a message in error.
 */
#include "app/Plot.h"

#include "app/BatchRun.h"
#include "app/RunAnalysis.h"
#include "body/Body.h"
#include "foundation/Matrix4.h"
#include "sim/ImpactRecord.h"
#include "sim/Simulation.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace
{

constexpr double Margin = 60.0; ///< pixels around the drawing
constexpr double Kmh = 3.6;
constexpr double G = 9.80665;

struct Colour
{
    double r, g, b;
};

/// Distinct colours for the objects, in the order of the run's objects.
constexpr Colour Palette[] = {{0.85, 0.10, 0.10}, {0.10, 0.35, 0.85}, {0.10, 0.60, 0.20}, {0.80, 0.45, 0.00},
                              {0.55, 0.15, 0.70}, {0.00, 0.60, 0.65}, {0.60, 0.40, 0.20}, {0.90, 0.20, 0.60}};

Colour ObjectColour(int32_t object)
{
    // Object 1 gets colour 0, and after eight objects the colours repeat: object 9 looks like
    // object 1. Adding 64, a multiple of the palette size, keeps the index from going negative for
    // object 0, which gets colour 7.
    return Palette[(object - 1 + 64) % static_cast<int32_t>(std::size(Palette))];
}

void SetColour(cairo_t* cr, const Colour& c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

/// The 8 corners of body's box at time t (s), world.
std::vector<Vector3> Corners(const Body& body, double t)
{
    const BoundingBox box = body.GetBoundingBox();
    const Matrix4 m = body.GetTransform(t);
    std::vector<Vector3> corners;
    // The bits of i choose the side along x, y and z: corner 5 (binary 101) is at +x, -y, +z.
    // Corners 0 to 3 are therefore the four at the lower local z, on which Footprint relies.
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 local(box.centre.x + ((i & 1) ? 0.5 : -0.5) * box.size.x,
                            box.centre.y + ((i & 2) ? 0.5 : -0.5) * box.size.y,
                            box.centre.z + ((i & 4) ? 0.5 : -0.5) * box.size.z);
        const Vector4 p = TransformPoint(local, m);
        corners.push_back({p.x, p.y, p.z});
    }
    return corners;
}

/// Draws the footprint of a body's box at time t: its bottom rectangle.
void Footprint(cairo_t* cr, const PlanMapping& map, const Body& body, double t)
{
    const std::vector<Vector3> c = Corners(body, t);
    // Corners 2 and 3 are swapped to go round the rectangle; in the order 0, 1, 2, 3 the outline
    // would cross itself.
    const int order[] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
    {
        const Vector3& p = c[order[i]];
        if (i == 0)
            cairo_move_to(cr, map.PixelX(p.x), map.PixelY(p.y));
        else
            cairo_line_to(cr, map.PixelX(p.x), map.PixelY(p.y));
    }
    cairo_close_path(cr);
}

void Text(cairo_t* cr, double x, double y, const std::string& text, double size = 14.0)
{
    PlotText(cr, x, y, text, size);
}

/// A round length for a scale bar about a fifth of span (m).
double RoundLength(double span)
{
    // A span of 37 m gives a target of 7.4, a decade of 1 and a length of 5 m; a span of 12 m
    // gives 2.4 and 2 m. The lower limit of 0.001 keeps the logarithm defined for a span of 0.
    const double target = span / 5.0;
    const double decade = std::pow(10.0, std::floor(std::log10(std::max(target, 1e-3))));
    for (double step : {5.0, 2.0, 1.0})
        if (step * decade <= target)
            return step * decade;
    return decade;
}

// Comes first in each drawing: a new image surface is black and a new SVG is empty, so black lines
// and text need the white ground.
void Background(cairo_t* cr)
{
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
}

// Paints from back to front: fixed bodies, then for each object its outlines, path and rest
// position, then the impact crosses, the measured points and the scale bar. What is drawn later
// covers what came before.
void DrawPlan(cairo_t* cr, const BatchRun& run, const RunAnalysis& analysis,
              const std::vector<PlanMark>& marks)
{
    Background(cr);
    const PlanMapping map = PlanMappingOf(run);
    const Simulation& world = *run.world;
    const int32_t last = run.LastStep();
    const double h = world.timeStep;
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    for (const Ptr<Body>& body : world.bodies)
        if (body && body->Is(BodyFlags::Fixed))
        {
            Footprint(cr, map, *body, 0.0);
            cairo_stroke(cr);
        }
    // Object 0 stands for the world in the events, so the moving objects start at 1.
    for (size_t i = 1; i < analysis.objects.size(); ++i)
    {
        const RunObject& object = analysis.objects[i];
        if (object.members.empty())
            continue;
        const Colour colour = ObjectColour(static_cast<int32_t>(i));
        // Outlines every 0.5 s.
        SetColour(cr, colour, 0.45);
        cairo_set_line_width(cr, 1.0);
        // The number of steps in half a second: 100 for a step of 0.005 s. The lower limit of 1
        // matters for steps longer than 1 s, where rounding gives 0 and the loop below would never
        // end.
        const int32_t every = std::max(1, static_cast<int32_t>(std::lround(0.5 / h)));
        for (int32_t k = 0; k <= last; k += every)
            for (const Body* member : object.members)
            {
                Footprint(cr, map, *member, k * h);
                cairo_stroke(cr);
            }
        // The path of its centre of mass.
        SetColour(cr, colour);
        cairo_set_line_width(cr, 2.5);
        // The path takes in each step, unlike the outlines, so it also shows short kinks at an
        // impact.
        for (int32_t k = 0; k <= last; ++k)
        {
            const Vector3 p = ObjectPosition(object, k);
            if (k == 0)
                cairo_move_to(cr, map.PixelX(p.x), map.PixelY(p.y));
            else
                cairo_line_to(cr, map.PixelX(p.x), map.PixelY(p.y));
        }
        cairo_stroke(cr);
        // Rest position.
        const Vector3 rest = ObjectPosition(object, last);
        cairo_arc(cr, map.PixelX(rest.x), map.PixelY(rest.y), 6.0, 0.0, 2.0 * M_PI);
        cairo_fill(cr);
        Text(cr, map.PixelX(rest.x) + 8.0, map.PixelY(rest.y) - 8.0, object.name, 13.0);
    }
    // Impact points: the impact pass's points, and where an object was at the start of a contact event.
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 2.0);
    const auto cross = [&](const Vector3& p)
    {
        const double x = map.PixelX(p.x);
        const double y = map.PixelY(p.y);
        cairo_move_to(cr, x - 6, y - 6);
        cairo_line_to(cr, x + 6, y + 6);
        cairo_move_to(cr, x - 6, y + 6);
        cairo_line_to(cr, x + 6, y - 6);
        cairo_stroke(cr);
    };
    // Impacts after the last drawn step are left out. The extra half step keeps one that falls on
    // the last step from being lost to rounding: with a step of 0.01 s and last = 300 the limit is
    // 3.005 s.
    for (const ImpactRecord& impact : world.impacts)
        if (impact.time <= last * h + 0.5 * h)
            cross(impact.point);
    // An event without impact records has no point of its own, so the cross goes to where its
    // first object was when the event began.
    for (const CollisionEvent& event : analysis.events)
        if (event.impacts == 0)
            cross(ObjectPosition(analysis.objects[event.sides[0].object], event.startRecord));
    // Measured points, in black, open, so that the computed ones show through.
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 2.0);
    for (const PlanMark& mark : marks)
    {
        const double x = map.PixelX(mark.position.x);
        const double y = map.PixelY(mark.position.y);
        if (mark.impact)
            cairo_rectangle(cr, x - 7.0, y - 7.0, 14.0, 14.0);
        else
            cairo_arc(cr, x, y, 9.0, 0.0, 2.0 * M_PI);
        cairo_stroke(cr);
        Text(cr, x + 11.0, y + 16.0, mark.label, 13.0);
    }
    // Scale bar.
    const double span = (PlotWidth - 2.0 * Margin) / map.scale;
    const double length = RoundLength(span);
    const double x0 = Margin;
    const double y0 = PlotHeight - Margin / 2.0;
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x0 + length * map.scale, y0);
    cairo_stroke(cr);
    char label[64];
    std::snprintf(label, sizeof(label), "%g m", length);
    Text(cr, x0 + length * map.scale + 10.0, y0 + 5.0, label);
    Text(cr, Margin, Margin / 2.0,
         run.scene.id + "  " + run.scene.description + "  (plan view, x right, y up)");
}

/// Curves per vehicle over time, with the events shaded: value(object, k).
void DrawCurves(cairo_t* cr, const BatchRun& run, const RunAnalysis& analysis, const std::string& title,
                const std::function<double(const RunObject&, int32_t)>& value)
{
    Background(cr);
    const double h = run.world->timeStep;
    const int32_t last = run.LastStep();
    // Starts just above 0 so that py does not divide by zero when there is no vehicle or no value
    // above 0.
    double top = 1e-9;
    for (const RunObject& object : analysis.objects)
        if (object.vehicle)
            for (int32_t k = 0; k <= last; ++k)
                top = std::max(top, value(object, k));
    // Leaves 5 percent free above the highest curve: a maximum of 50 gives an axis up to 52.5.
    top *= 1.05;
    const double endTime = std::max(last * h, h);
    const auto px = [&](double t) { return CurvePixelX(run, t); };
    // Pixel rows grow downwards, so the value is subtracted: 0 lies on the lower edge of the frame
    // and top on the upper one.
    const auto py = [&](double v) { return PlotHeight - Margin - (PlotHeight - 2.0 * Margin) * v / top; };
    for (const CollisionEvent& event : analysis.events)
    {
        // A figure standing or a box at rest touches the world all run long; a vehicle touches it
        // only when it hits a barrier or rolls over, which is marked in a colour of its own.
        const bool withWorld = event.sides[1].object == 0;
        if (withWorld && !analysis.objects[static_cast<size_t>(event.sides[0].object)].vehicle)
            continue;
        if (withWorld)
            cairo_set_source_rgba(cr, 0.95, 0.55, 0.05, 0.25);
        else
            cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 0.12);
        // An event that begins and ends at the same step would have no width; at least one pixel
        // keeps it visible.
        cairo_rectangle(cr, px(event.start), Margin, std::max(px(event.end) - px(event.start), 1.0),
                        PlotHeight - 2.0 * Margin);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, Margin, Margin, PlotWidth - 2.0 * Margin, PlotHeight - 2.0 * Margin);
    cairo_stroke(cr);
    // Six labels per axis, both ends included. They divide the range evenly and are not rounded to
    // neat values: with top = 52.5 they read 0, 10.5, 21, 31.5, 42 and 52.5.
    for (int i = 0; i <= 5; ++i)
    {
        char label[32];
        std::snprintf(label, sizeof(label), "%.3g", top * i / 5.0);
        Text(cr, 5.0, py(top * i / 5.0) + 5.0, label, 12.0);
        std::snprintf(label, sizeof(label), "%.3g s", endTime * i / 5.0);
        Text(cr, px(endTime * i / 5.0) - 10.0, PlotHeight - Margin + 20.0, label, 12.0);
    }
    double legend = Margin + 20.0;
    for (size_t i = 1; i < analysis.objects.size(); ++i)
    {
        const RunObject& object = analysis.objects[i];
        if (!object.vehicle)
            continue;
        // The colour follows the index in analysis.objects and not the count of vehicles, so an
        // object has the same colour here as in the plan.
        SetColour(cr, ObjectColour(static_cast<int32_t>(i)));
        cairo_set_line_width(cr, 2.0);
        for (int32_t k = 0; k <= last; ++k)
        {
            if (k == 0)
                cairo_move_to(cr, px(0.0), py(value(object, 0)));
            else
                cairo_line_to(cr, px(k * h), py(value(object, k)));
        }
        cairo_stroke(cr);
        Text(cr, PlotWidth - Margin - 260.0, legend, object.name, 13.0);
        legend += 18.0;
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    Text(cr, Margin, Margin / 2.0,
         run.scene.id + "  " + title +
             " (events shaded: grey between two objects, orange a vehicle with the world)");
}

} // namespace

// Time 0 falls on the left edge of the frame and the end of the run on the right one. A run that
// has only its start is treated as one step long, which avoids a division by zero. Times outside
// the run are not clamped and land outside the frame. DrawCurves uses this mapping too, so a mark
// placed with it lines up with the curves.
double CurvePixelX(const BatchRun& run, double time)
{
    const double endTime = std::max(run.LastStep() * run.world->timeStep, run.world->timeStep);
    return Margin + (PlotWidth - 2.0 * Margin) * time / endTime;
}

// x and y give the left end of the baseline, not the upper corner, so the letters stand above y.
void PlotText(cairo_t* cr, double x, double y, const std::string& text, double size)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

namespace
{

// cairo calls this with the output piece by piece, and closure is the AtomicFile given when the
// surface was made. A failed write is returned as a status, which cairo keeps and Draw reads back.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    std::ostream& out = static_cast<AtomicFile*>(closure)->Stream();
    out.write(reinterpret_cast<const char*>(data), length);
    return out.good() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

// The order matters: Draw writes the SVG to the first path and the PNG to the second.
std::vector<std::string> PlotFiles::PathsOf(const std::string& directory, const std::string& name)
{
    return {directory + "/" + name + ".svg", directory + "/" + name + ".png"};
}

// Names the files a drawing would write, through the same PathsOf that Draw uses, so that both
// agree. Without a directory the list is empty.
std::vector<AtomicFile::Named> PlotOutputs(const std::string& directory,
                                           const std::vector<std::string>& names)
{
    std::vector<AtomicFile::Named> outputs;
    if (!directory.empty())
        for (const std::string& name : names)
            for (const std::string& path : PlotFiles::PathsOf(directory, name))
                outputs.push_back({"--plot", path});
    return outputs;
}

// Writes one plot in both formats and returns false at the first file that fails, with its path
// and the reason in error. A file that was opened stays in files even then.
bool PlotFiles::Draw(const std::string& name, const std::function<void(cairo_t*)>& draw, std::string& error)
{
    const std::vector<std::string> paths = PathsOf(directory, name);
    const auto open = [&](const std::string& path) -> AtomicFile*
    {
        auto file = std::make_unique<AtomicFile>();
        if (!file->Open(path, error))
            return nullptr;
        // files owns the stream through a unique_ptr, so the plain pointer handed out stays valid
        // when the vector grows.
        files.push_back(std::move(file));
        return files.back().get();
    };
    const auto failed = [&](AtomicFile* file, cairo_status_t status)
    {
        if (status == CAIRO_STATUS_SUCCESS)
            return false;
        error = file->Path() + ": " + cairo_status_to_string(status);
        return true;
    };

    AtomicFile* svgFile = open(paths[0]);
    if (!svgFile)
        return false;
    cairo_surface_t* svg = cairo_svg_surface_create_for_stream(WriteToFile, svgFile, PlotWidth, PlotHeight);
    cairo_t* cr = cairo_create(svg);
    draw(cr);
    cairo_destroy(cr);
    // Finishing writes out what the SVG surface still holds. The status is read after that, to
    // take in errors of these last writes, and before the surface is destroyed.
    cairo_surface_finish(svg);
    const cairo_status_t svgStatus = cairo_surface_status(svg);
    cairo_surface_destroy(svg);
    if (failed(svgFile, svgStatus))
        return false;

    AtomicFile* pngFile = open(paths[1]);
    if (!pngFile)
        return false;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, PlotWidth, PlotHeight);
    cr = cairo_create(image);
    draw(cr);
    cairo_destroy(cr);
    // All writing of the PNG happens in this call, so its return value covers the file and there
    // is no separate finish.
    const cairo_status_t pngStatus = cairo_surface_write_to_png_stream(image, WriteToFile, pngFile);
    cairo_surface_destroy(image);
    return !failed(pngFile, pngStatus);
}

// The pointers remain owned by this object and must not outlive it. They come in the order of
// opening, the SVG of a plot before its PNG.
std::vector<AtomicFile*> PlotFiles::Files() const
{
    std::vector<AtomicFile*> list;
    for (const std::unique_ptr<AtomicFile>& file : files)
        list.push_back(file.get());
    return list;
}

// Finds the rectangle that holds the fixed bodies' corners and the recorded positions of the
// others, then the scale and origin that centre it. Without a world the default mapping is
// returned.
PlanMapping PlanMappingOf(const BatchRun& run)
{
    PlanMapping map;
    if (!run.world)
        return map;
    // The bounds start inverted, so the first point added sets all four.
    double minX = std::numeric_limits<double>::max();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    const auto add = [&](const Vector3& p)
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    };
    const int32_t last = run.LastStep();
    for (const Ptr<Body>& body : run.world->bodies)
    {
        if (!body)
            continue;
        if (body->Is(BodyFlags::Fixed))
        {
            for (const Vector3& p : Corners(*body, 0.0))
                add(p);
            continue;
        }
        // Only the position counts for a moving body, not its box, so outlines near the edge may
        // reach into the margin. The test against history.count covers bodies with fewer records
        // than the run.
        for (int32_t k = 0; k <= last && k < body->history.count; ++k)
            add(body->history[k].position);
    }
    // With no points the minimum is still above the maximum; everything then falls back to the
    // world's origin.
    if (!(minX <= maxX))
        minX = maxX = minY = maxY = 0.0;
    // At least 1 m in each direction keeps the scale finite when nothing moves or all points
    // coincide.
    const double width = std::max(maxX - minX, 1.0);
    const double height = std::max(maxY - minY, 1.0);
    // The smaller of the two scales serves both axes, so the whole scene fits and angles and
    // lengths stay true.
    map.scale = std::min((PlotWidth - 2.0 * Margin) / width, (PlotHeight - 2.0 * Margin) / height);
    // Puts the middle of the rectangle at the middle of the picture. The signs differ because
    // world y points up while pixel rows count downwards.
    map.originX = PlotWidth / 2.0 - map.scale * 0.5 * (minX + maxX);
    map.originY = PlotHeight / 2.0 + map.scale * 0.5 * (minY + maxY);
    return map;
}

// The && chain stops at the first plot that fails, so error describes that one and the later plots
// are not begun. The names in RunPlotNames must stay in the order plan, speed, acceleration.
bool DrawRunPlots(PlotFiles& plots, const BatchRun& run, const RunAnalysis& analysis, std::string& error,
                  const std::vector<PlanMark>& marks)
{
    if (!run.world)
    {
        error = "scene " + run.scene.id + " has no world to plot";
        return false;
    }
    const double h = run.world->timeStep;
    return plots.Draw(
               RunPlotNames[0], [&](cairo_t* cr) { DrawPlan(cr, run, analysis, marks); }, error) &&
           plots.Draw(
               RunPlotNames[1],
               [&](cairo_t* cr)
               {
                   DrawCurves(cr, run, analysis, "speed (km/h)",
                              [](const RunObject& o, int32_t k)
                              { return Length(ObjectVelocity(o, k)) * Kmh; });
               },
               error) &&
           plots.Draw(
               RunPlotNames[2],
               [&](cairo_t* cr)
               {
                   DrawCurves(cr, run, analysis, "acceleration of the centre of mass (g)",
                              [h](const RunObject& o, int32_t k) {
                                  // The length of the change of velocity over one step, in g, so
                                  // braking and turning both count. A change of 0.5 m/s within
                                  // 0.005 s is 100 m/s², shown as 10.2. Step 0 has no step before
                                  // it and is given 0.
                                  return k == 0 ? 0.0
                                                : Length(ObjectVelocity(o, k) - ObjectVelocity(o, k - 1)) /
                                                      h / G;
                              });
               },
               error);
}
