/*
 * Redraws one terminal line in place with a carriage return and erases it at the end. Update
 * returns early until the delay and then the interval have passed; shown records whether there is
 * a line to wipe.
 */
#include "app/ProgressBar.h"

#include <algorithm>

ProgressBar::ProgressBar(bool enabled_, std::string label_, std::FILE* out_)
    : enabled(enabled_), label(std::move(label_)), out(out_), start(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar()
{
    Finish();
}

void ProgressBar::Update(double share, const std::string& detail)
{
    if (!enabled || !out)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - start).count() < Delay)
        return;
    if (shown && std::chrono::duration<double>(now - lastDraw).count() < Interval)
        return;
    lastDraw = now;
    shown = true;
    const double done = std::clamp(share, 0.0, 1.0);
    // The casts truncate: a share of 0.999 gives 39 of 40 characters and 99 %.
    const int filled = static_cast<int>(done * BarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BarWidth - filled), '.');
    std::fprintf(out, "\r%s [%s] %3d%% %s\x1b[K", label.c_str(), bar.c_str(), static_cast<int>(done * 100.0),
                 detail.c_str());
    std::fflush(out);
}

void ProgressBar::Finish()
{
    // Makes the destructor's call harmless after an explicit Finish.
    if (!shown || !out)
        return;
    std::fprintf(out, "\r\x1b[K");
    std::fflush(out);
    shown = false;
}
