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

/// A left-button drag from window point (x, y) by (dx, dy) pixels, in a few moves.
void DragMouse(const std::string& windowId, int x, int y, int dx, int dy);

/// The pointer to window point (x, y), without a button.
void MovePointer(const std::string& windowId, int x, int y);

/// A left click at window point (x, y).
void ClickAt(const std::string& windowId, int x, int y);

/// Wheel notches at window point (x, y): xdotool button 4 is forward, 5 backward.
void WheelAt(const std::string& windowId, int x, int y, int button, int notches);

/// Types text (xdotool type) into the window that has the focus.
void TypeText(const std::string& windowId, const std::string& text);

/// Share of pixels that differ by more than a little in some channel (1 when the sizes differ).
double DifferentShare(const Picture& a, const Picture& b);

/// Takes a picture of the window's content; false when it cannot be taken.
bool CaptureWindow(const std::string& windowId, Picture& picture);

constexpr double SameShare = 0.002;  ///< pictures of one view differ in fewer pixels than this
constexpr double MovedShare = 0.005; ///< a changed picture (a moved camera) differs in more

/// Waits up to timeout ms until the window's picture is like (or, with like false, unlike) reference;
/// picture is the last one taken.
bool WaitForPicture(const std::string& windowId, const Picture& reference, bool like, Picture& picture,
                    int timeout);
