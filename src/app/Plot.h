#pragma once

#include "app/AtomicFile.h"
#include "foundation/Vector3.h"

#include <functional>
#include <memory>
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

/// The plot files of one command. Each is drawn into a temporary file beside its target, and they go
/// in place together with the command's other outputs (AtomicFile::CommitAll over Files()), so that a
/// failure leaves every old plot as it was.
class PlotFiles
{
public:
    /// directory: where the plots go; it must exist before the first Draw.
    explicit PlotFiles(std::string directory_) : directory(std::move(directory_)) {}

    /// Draws with draw (once on each surface, PlotWidth x PlotHeight) into name.svg and name.png of the
    /// directory. False with a message in error when a file cannot be written.
    bool Draw(const std::string& name, const std::function<void(cairo_t*)>& draw, std::string& error);
    /// The two files (SVG, PNG) that Draw(name) writes in directory.
    static std::vector<std::string> PathsOf(const std::string& directory, const std::string& name);
    /// The files drawn so far, to be committed with the other outputs.
    std::vector<AtomicFile*> Files() const;
    /// Puts every file drawn in place, or none.
    bool Commit(std::string& error) const { return AtomicFile::CommitAll(Files(), error); }

private:
    std::string directory;
    std::vector<std::unique_ptr<AtomicFile>> files;
};

/// Draws text with its baseline starting at (x, y), in DejaVu Sans of size (points).
void PlotText(cairo_t* cr, double x, double y, const std::string& text, double size = 14.0);

/// Pixel column of time (s) in the speed and acceleration plots of a run.
double CurvePixelX(const BatchRun& run, double time);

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

/// The names DrawRunPlots draws under.
inline const std::vector<std::string> RunPlotNames = {"plan", "speed", "acceleration"};

/// The files the plots of names put in directory, as outputs of the option --plot, for
/// AtomicFile::RefuseShared; none when directory is empty.
std::vector<AtomicFile::Named> PlotOutputs(const std::string& directory,
                                           const std::vector<std::string>& names);

/// Draws plan.svg/.png (the world's outline from above, each body's path with its outline every
/// 0.5 s, impact points, rest positions and a scale bar), speed.svg/.png and acceleration.svg/.png
/// (per vehicle over time, the events shaded: between two objects, and a vehicle's with the world) into
/// plots; marks go on the plan. False with a message in error when a file cannot be written.
bool DrawRunPlots(PlotFiles& plots, const BatchRun& run, const RunAnalysis& analysis, std::string& error,
                  const std::vector<PlanMark>& marks = {});
