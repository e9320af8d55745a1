#include "platform/OffscreenWindow.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace
{

// GL entry points are looked up at run time: the program itself links no GL library.
using FinishFunction = void (*)();
using ReadBufferFunction = void (*)(unsigned int);
using PixelStoreFunction = void (*)(unsigned int, int);
using ReadPixelsFunction = void (*)(int, int, int, int, unsigned int, unsigned int, void*);

constexpr unsigned int GlBack = 0x0405;
constexpr unsigned int GlPackAlignment = 0x0D05;
constexpr unsigned int GlRgba = 0x1908;
constexpr unsigned int GlUnsignedByte = 0x1401;

// A variable that is set but empty counts as not set.
bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

bool DisplayAvailable()
{
    // Looks at the names only and connects to nothing, so Create can still fail after a true
    // result.
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

OffscreenWindow::~OffscreenWindow()
{
    Destroy();
}

bool OffscreenWindow::Create(int32_t width_, int32_t height_)
{
    Destroy();
    error.clear();
    // A program without an event loop must not have SIGINT and SIGTERM turned into quit events
    // that no one reads: they keep their own handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        error = std::string("no window system: ") + SDL_GetError();
        return false;
    }
    videoStarted = true;
    // The visual is chosen when the window is made, so the frame buffer is asked for before.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window.sdl = SDL_CreateWindow("impactbench frames", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  width_, height_, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window.sdl)
    {
        error = std::string("no hidden GL window: ") + SDL_GetError();
        Destroy();
        return false;
    }
    int drawableWidth = 0;
    int drawableHeight = 0;
    SDL_GL_GetDrawableSize(window.sdl, &drawableWidth, &drawableHeight);
    width = drawableWidth > 0 ? drawableWidth : width_;
    height = drawableHeight > 0 ? drawableHeight : height_;
    return true;
}

void OffscreenWindow::Destroy()
{
    // The window goes before the video subsystem it belongs to. Clearing the handle and the flag
    // makes a second call do nothing.
    if (window.sdl)
        SDL_DestroyWindow(window.sdl);
    window.sdl = nullptr;
    width = 0;
    height = 0;
    if (videoStarted)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoStarted = false;
}

bool OffscreenWindow::ReadPixels(std::vector<uint8_t>& rgba) const
{
    // The GL calls below act on the current context, so one must exist. Each false return comes
    // before rgba is changed.
    if (!window.sdl || !SDL_GL_GetCurrentContext() || width <= 0 || height <= 0)
        return false;
    const auto finish = reinterpret_cast<FinishFunction>(SDL_GL_GetProcAddress("glFinish"));
    const auto readBuffer = reinterpret_cast<ReadBufferFunction>(SDL_GL_GetProcAddress("glReadBuffer"));
    const auto pixelStore = reinterpret_cast<PixelStoreFunction>(SDL_GL_GetProcAddress("glPixelStorei"));
    const auto readPixels = reinterpret_cast<ReadPixelsFunction>(SDL_GL_GetProcAddress("glReadPixels"));
    if (!finish || !readBuffer || !pixelStore || !readPixels)
        return false;
    finish();
    readBuffer(GlBack);
    // Rows must follow each other without padding to match row below. With an alignment of 8, a
    // row of 3 pixels (12 bytes) would take 16.
    pixelStore(GlPackAlignment, 1);
    // Widened before multiplying, so the byte count is not limited to 32-bit int: 640 x 480 gives
    // rows of 2560 bytes and 1228800 in all.
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));
    readPixels(0, 0, width, height, GlRgba, GlUnsignedByte, bottomUp.data());
    // GL counts rows from the bottom; pictures from the top.
    rgba.resize(bottomUp.size());
    // With a height of 480, GL's row 0 lands in row 479 and its row 479 in row 0.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&rgba[static_cast<size_t>(height - 1 - y) * row], &bottomUp[static_cast<size_t>(y) * row],
                    row);
    return true;
}
