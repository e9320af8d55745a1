#pragma once

struct SDL_Window;

/// What a WindowHandle points at. The renderer library reads only sdl, to create its GL context on
/// that window and to present frames; the platform layer may keep more state after it.
///
/// The window must have been created with SDL_WINDOW_OPENGL after the GL attributes were set
/// (RGB 8 bits, depth 24, stencil 8, double buffer, compatibility profile): on X11 the visual is
/// chosen when the window is created, so a window made without them may get no stencil buffer.
struct PlatformWindow
{
    SDL_Window* sdl = nullptr; ///< the window drawn into; null means no window to draw on
};
