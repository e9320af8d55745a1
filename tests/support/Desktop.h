#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Helpers for tests that look at and drive windows on the X display (under xvfb-run), through xdotool
/// and ImageMagick's import.

/// An RGB picture, 8 bits per channel, rows from the top.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    /// Pixels in [x0, x1) x [y0, y1) whose three channels are all at least level.
    int CountAtLeast(int x0, int y0, int x1, int y1, int level) const;
    /// True when every channel of (x, y) is within tolerance of level.
    bool IsGrey(int x, int y, int level, int tolerance) const;
};

/// True when an X display is there to talk to.
bool HasDisplay();

/// Id of the first window whose name matches the pattern (an extended regular expression), owned by
/// process pid when pid > 0; empty when there is none.
std::string FindWindowId(const std::string& namePattern, int pid = 0);

/// Waits up to timeoutMilliseconds for such a window.
std::string WaitForWindowId(const std::string& namePattern, int pid, int timeoutMilliseconds);

/// The window's name (title).
std::string WindowName(const std::string& windowId);

/// Gives the window the keyboard focus and moves the pointer into it.
void FocusWindow(const std::string& windowId);

/// Presses and releases keys (xdotool key names, e.g. "F1", "alt+F4") with the focus on the window.
void SendKeys(const std::string& windowId, const std::string& keys);

/// Takes a picture of the window's content; false when it cannot be taken.
bool CaptureWindow(const std::string& windowId, Picture& picture);
