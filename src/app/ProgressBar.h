#pragma once

#include <chrono>
#include <cstdio>
#include <string>

/// A one-line progress bar on a terminal. It appears only once the work has taken longer than a
/// second, redraws at most ten times a second and is wiped when the work is done, so that short runs
/// and output to files or pipes stay clean.
class ProgressBar
{
public:
    static constexpr double Delay = 1.0;    ///< seconds before the bar appears
    static constexpr double Interval = 0.1; ///< seconds between two redraws
    static constexpr int BarWidth = 40;     ///< characters

    /// enabled: draw at all (standard output is a terminal and not quiet); label precedes the bar.
    ProgressBar(bool enabled_, std::string label_, std::FILE* out_ = stdout);
    ~ProgressBar();

    /// share: 0 ... 1 done; detail: shown after the percentage.
    void Update(double share, const std::string& detail = std::string());
    /// Wipes the bar if it was drawn.
    void Finish();

private:
    bool enabled = false;
    bool shown = false;
    std::string label;
    std::FILE* out = nullptr;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
};
