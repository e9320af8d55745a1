#pragma once

#include "platform/PlatformWindow.h"
#include "platform/Window.h"

#include <cstdint>
#include <string>
#include <vector>

/// True when a window system is there to connect to (an X or Wayland display is named).
bool DisplayAvailable();

/// A window that is never shown, with the frame buffer the program's window asks for (8-bit colour,
/// depth 24, stencil 8, double buffered), so that the renderer library can make its context on it and
/// draw frames that are read back instead of shown.
class OffscreenWindow
{
public:
    OffscreenWindow() = default;
    ~OffscreenWindow();
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

    /// Connects to the window system and makes the hidden window with a client area of width x height
    /// pixels. False, with the reason in Error, when there is no display or no such window.
    bool Create(int32_t width, int32_t height);
    /// Destroys the window and leaves the window system. The renderer must have been shut down first.
    void Destroy();

    /// What the renderer draws on; null before Create.
    WindowHandle Handle() { return window.sdl ? &window : nullptr; }
    /// The size GL draws into (pixels).
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }

    /// Waits for the GL context current on this thread to finish and reads its back buffer as RGBA,
    /// 8 bits per channel, rows from the top. Call it after drawing, before the frame is presented.
    /// False when no context is current.
    bool ReadPixels(std::vector<uint8_t>& rgba) const;

    const std::string& Error() const { return error; }

private:
    PlatformWindow window;
    int32_t width = 0;
    int32_t height = 0;
    bool videoStarted = false;
    std::string error;
};
