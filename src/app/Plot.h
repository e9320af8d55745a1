#pragma once

#include "foundation/Vector3.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

class BatchRun;
struct RunAnalysis;

/// Where the plan view puts world points: x to the right, y up, the same scale on both axes.
struct PlanMapping
{
    double scale = 1.0;   ///< pixels per metre
    double originX = 0.0; ///< pixel column of world x = 0
    double originY = 0.0; ///< pixel row of world y = 0
    double PixelX(double x) const { return originX + scale * x; }
    double PixelY(double y) const { return originY - scale * y; }
};

/// Size of every plot (pixels, and points in the SVG).
inline constexpr int PlotWidth = 1200;
inline constexpr int PlotHeight = 900;

/// Draws with draw (once on each surface, PlotWidth x PlotHeight) into directory/name.svg and .png.
/// False with a message in error when a file cannot be written.
bool WritePlotFiles(const std::string& directory, const std::string& name,
                    const std::function<void(cairo_t*)>& draw, std::string& error);

/// Draws text with its baseline starting at (x, y), in DejaVu Sans of size (points).
void PlotText(cairo_t* cr, double x, double y, const std::string& text, double size = 14.0);

/// The plan view's mapping for a run: the world's outline and every path inside, with a margin.
PlanMapping PlanMappingOf(const BatchRun& run);

/// A measured point drawn on the plan beside the run's own: an open ring (a measured rest position)
/// or an open square (a measured point of impact), with its label.
struct PlanMark
{
    Vector3 position; ///< (m)
    std::string label;
    bool impact = false;
};

/// Writes plan.svg/.png (the world's outline from above, each body's path with its outline every
/// 0.5 s, impact points, rest positions and a scale bar), speed.svg/.png and acceleration.svg/.png
/// (per vehicle over time, the events shaded) into directory, which must exist; marks go on the plan.
/// False with a message in error when a file cannot be written.
bool WriteRunPlots(const std::string& directory, const BatchRun& run, const RunAnalysis& analysis,
                   std::string& error, const std::vector<PlanMark>& marks = {});
