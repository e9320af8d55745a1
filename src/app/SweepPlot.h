#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class PlotFiles;
struct SweepAxis;

/// An output of a run that a sweep plot can show, read from the run's sweep line.
struct SweepOutput
{
    const char* name;        ///< as given to --plot-output
    const char* unit;        ///< of its values
    const char* description; ///< for the plot's title and the help
};

/// Every output a sweep plot can show; the first is the default.
const std::vector<SweepOutput>& SweepOutputs();

/// The output named name; null when there is none.
const SweepOutput* FindSweepOutput(const std::string& name);

/// The output's value in a run's sweep line. False when the line has none: a failed run, or no vehicle
/// for an output of the first vehicle.
bool SweepOutputValue(const nlohmann::json& line, const std::string& name, double& value);

/// Where a sweep plot puts its cells (pixels): one column per value of the first axis, left to right,
/// one row per value of the second, bottom to top (a single row for one axis).
struct SweepTableLayout
{
    int32_t columns = 1;
    int32_t rows = 1;
    double left = 0.0;   ///< left edge of the first column
    double bottom = 0.0; ///< lower edge of the first row
    double cellWidth = 1.0;
    double cellHeight = 1.0;
    double CellX(int32_t column) const { return left + (column + 0.5) * cellWidth; }
    double CellY(int32_t row) const { return bottom - (row + 0.5) * cellHeight; }
    /// Row of the line plot at a fraction of the value range (0 the smallest value, 1 the largest).
    double ValueY(double fraction) const { return bottom - fraction * rows * cellHeight; }
};

SweepTableLayout SweepTableLayoutOf(int32_t columns, int32_t rows);

/// Colour (red, green, blue in 0 ... 1) of a cell at a fraction of the value range.
void SweepColour(double fraction, double rgb[3]);

/// The name DrawSweepPlot draws under.
inline const std::string SweepPlotName = "sweep";

/// Draws sweep.svg and sweep.png into plots: for two axes a grid of cells
/// coloured by the output's value, for one axis a line of the value over the input. lines are the
/// runs' sweep lines in grid order (the last axis turning fastest); a run without a value is a grey
/// cell or a gap. False with a message in error when a file cannot be written or the output is unknown.
bool DrawSweepPlot(PlotFiles& plots, const std::string& scene, const std::vector<SweepAxis>& axes,
                   const std::vector<std::string>& lines, const std::string& output, std::string& error);
