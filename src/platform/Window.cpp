#include "platform/Window.h"

#include "foundation/Log.h"
#include "platform/MessageTranslation.h"
#include "platform/PlatformWindow.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace
{

using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
XErrorHandlerFunction previousXErrorHandler = nullptr;

/// SDL wakes a waiting event loop by sending an X event to a window over a second connection. When
/// that window is destroyed before the server handles the event, the server answers BadWindow on the
/// second connection, and Xlib's default handler would end the process with code 1 at SDL_Quit. That
/// error is harmless (the loop is no longer waiting), so it alone is ignored. The handler goes in
/// before SDL's own: SDL puts back the handler it found before it closes its connections, which is
/// when a late answer usually arrives.
int IgnoreLateWakeups(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow && error->request_code == X_SendEvent)
        return 0;
    return previousXErrorHandler ? previousXErrorHandler(display, error) : 0;
}

/// A lost display connection (the X server ended or was killed). Xlib's default handler calls exit(),
/// whose static destructors then run while other threads and the window's objects still use what
/// they free, and the process aborts. Nothing is left to save (the log is written as it goes), so
/// the program says why and ends at once.
int DisplayLost(Display* display)
{
    const char* name = display ? DisplayString(display) : "";
    LogPrintf(L"The connection to the display %s was lost: the program ends", name ? name : "");
    std::fprintf(stderr, "impactbench: the connection to the display %s was lost\n", name ? name : "");
    std::fflush(stderr);
    _exit(1);
}

/// What the platform's own events (type eventType) carry in their code.
enum EventCode : Sint32
{
    WakeUp = 1,  ///< nothing: lets the loop see a quit request
    PaintQueued, ///< data1: window whose Invalidate asked for a Paint
    PaintPosted, ///< data1: window (maybe gone) that PostRepaint named
    TimerTick,   ///< data1: serial of the timer
};

/// The platform's state of a window, behind the part the renderer library sees. Used on the window
/// thread only.
struct WindowRecord final : PlatformWindow
{
    WindowProcedure procedure = nullptr; ///< receives every message of this window
    bool dirty = false;                  ///< the client area must be painted
    bool paintQueued = false;            ///< a paint request is in the event queue
    bool painting = false;               ///< the Paint message is being handled
    bool destroying = false;             ///< the Destroy message has been sent
    bool hasGL = false;                  ///< created with SDL_WINDOW_OPENGL
    InputState input;                    ///< buttons held and pixel scale for the mouse messages
};

struct TimerEntry
{
    PlatformWindow* window = nullptr;
    uint32_t id = 0;
    SDL_TimerID sdlTimer = 0;
    TimerProcedure procedure;
    bool pending = false; ///< a tick of this timer waits in the queue
};

struct PlatformState
{
    std::atomic<bool> initialized{false};
    std::atomic<Uint32> eventType{0};
    std::vector<WindowRecord*> windows; ///< windows that exist, window thread only
    std::vector<SDL_Window*> retired;   ///< destroyed windows, hidden until ShutdownPlatform
    bool quit = false;
    int32_t quitCode = 0;
    TTF_Font* font = nullptr;
    bool fontMissing = false;

    // Timers: the timer thread looks its entries up under timerLock, so that a killed timer never
    // reaches a freed entry. Serials are never reused.
    std::mutex timerLock;
    std::map<uintptr_t, TimerEntry> timers;
    uintptr_t nextTimerSerial = 1;
};

PlatformState& State()
{
    // Never destroyed: the timer thread may still look at it while static objects are torn down.
    static PlatformState* state = new PlatformState;
    return *state;
}

/// Font of the painted text: DejaVu Sans, the size of a dialog font (pixels).
constexpr const char* FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int FontSize = 13;
/// The grey of the window background (the stock grey brush).
constexpr Uint8 GreyLevel = 128;
/// Shortest timer period, as the system timers have (ms).
constexpr uint32_t MinimumTimerPeriod = 10;

bool PushPlatformEvent(EventCode code, void* data1)
{
    const Uint32 type = State().eventType.load();
    if (type == 0)
        return false;
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.user.code = code;
    event.user.data1 = data1;
    return SDL_PushEvent(&event) == 1;
}

bool IsAlive(const PlatformWindow* window)
{
    const std::vector<WindowRecord*>& windows = State().windows;
    return window && std::find(windows.begin(), windows.end(), window) != windows.end();
}

/// The record of a handle, null unless the window exists.
WindowRecord* Record(WindowHandle window)
{
    return IsAlive(window) ? static_cast<WindowRecord*>(window) : nullptr;
}

WindowRecord* FindWindow(Uint32 sdlId)
{
    for (WindowRecord* window : State().windows)
        if (SDL_GetWindowID(window->sdl) == sdlId)
            return window;
    // Input that no window has focus for (id 0) goes to the only window there is.
    return sdlId == 0 && State().windows.size() == 1 ? State().windows.front() : nullptr;
}

void UpdatePixelScale(WindowRecord* window)
{
    int pointsWide = 0, pointsHigh = 0, pixelsWide = 0, pixelsHigh = 0;
    SDL_GetWindowSize(window->sdl, &pointsWide, &pointsHigh);
    SDL_GL_GetDrawableSize(window->sdl, &pixelsWide, &pixelsHigh);
    window->input.pixelsPerPointX = pointsWide > 0 && pixelsWide > 0 ? double(pixelsWide) / pointsWide : 1.0;
    window->input.pixelsPerPointY = pointsHigh > 0 && pixelsHigh > 0 ? double(pixelsHigh) / pointsHigh : 1.0;
}

/// The frame buffer the renderer library's context asks for: 8 bits per colour, depth 24, stencil 8,
/// double buffered, fixed-function GL. On X11 the window's visual is chosen when the window is made,
/// so these are set before it.
void SetWindowGLAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

SDL_Window* CreateSdlWindow(const char* title, int32_t width, int32_t height, bool& hasGL)
{
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
    SetWindowGLAttributes();
    hasGL = true;
    SDL_Window* sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                       flags | SDL_WINDOW_OPENGL);
    if (sdl)
        return sdl;
    // A display without such a frame buffer: any GL visual, else a window only the painter draws on.
    SDL_GL_ResetAttributes();
    sdl = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                           flags | SDL_WINDOW_OPENGL);
    if (sdl)
        return sdl;
    hasGL = false;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
}

void PaintNow(WindowRecord* window)
{
    if (window->painting)
    {
        Invalidate(window);
        return;
    }
    window->painting = true;
    window->dirty = false;
    SendWindowMessage(window, Message::Paint);
    if (IsAlive(window))
        window->painting = false;
}

void KillWindowTimers(PlatformWindow* window)
{
    std::vector<SDL_TimerID> stopped;
    {
        PlatformState& state = State();
        std::lock_guard<std::mutex> guard(state.timerLock);
        for (auto i = state.timers.begin(); i != state.timers.end();)
        {
            if (i->second.window == window)
            {
                stopped.push_back(i->second.sdlTimer);
                i = state.timers.erase(i);
            }
            else
                ++i;
        }
    }
    // Outside the lock: a tick being delivered needs it to finish.
    for (SDL_TimerID timer : stopped)
        SDL_RemoveTimer(timer);
}

Uint32 TimerCallback(Uint32 interval, void* param)
{
    // Timer thread: only queue the tick, the procedure runs on the window thread.
    PlatformState& state = State();
    std::lock_guard<std::mutex> guard(state.timerLock);
    const auto entry = state.timers.find(reinterpret_cast<uintptr_t>(param));
    if (entry == state.timers.end())
        return 0;
    if (!entry->second.pending && PushPlatformEvent(TimerTick, param))
        entry->second.pending = true;
    return interval;
}

void DeliverTimerTick(uintptr_t serial)
{
    PlatformWindow* window = nullptr;
    uint32_t id = 0;
    TimerProcedure procedure;
    {
        PlatformState& state = State();
        std::lock_guard<std::mutex> guard(state.timerLock);
        const auto entry = state.timers.find(serial);
        if (entry == state.timers.end())
            return;
        entry->second.pending = false;
        window = entry->second.window;
        id = entry->second.id;
        procedure = entry->second.procedure; // a copy: the procedure may kill its own timer
    }
    if (!IsAlive(window))
        return;
    if (procedure)
        procedure(window, id);
    else
        SendWindowMessage(window, Message::Timer, static_cast<intptr_t>(id), 0);
}

void HandlePlatformEvent(const SDL_UserEvent& event)
{
    WindowRecord* window = Record(static_cast<PlatformWindow*>(event.data1));
    switch (event.code)
    {
    case PaintQueued:
        if (window)
        {
            window->paintQueued = false;
            if (window->dirty)
                PaintNow(window);
        }
        break;
    case PaintPosted:
        if (window)
            PaintNow(window);
        break;
    case TimerTick:
        DeliverTimerTick(reinterpret_cast<uintptr_t>(event.data1));
        break;
    default:
        break;
    }
}

void HandleWindowEvent(const SDL_WindowEvent& event)
{
    WindowRecord* window = FindWindow(event.windowID);
    if (!window)
        return;
    switch (event.event)
    {
    case SDL_WINDOWEVENT_CLOSE:
        DestroyMainWindow(window);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    {
        UpdatePixelScale(window);
        const ClientSize size = GetClientSize(window);
        SendWindowMessage(window, Message::Resize, 0, PackPoint(size.width, size.height));
        if (IsAlive(window))
            Invalidate(window);
        break;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        Invalidate(window);
        break;
    default:
        break;
    }
}

Uint32 InputWindowId(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    case SDL_MOUSEMOTION:
        return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return event.button.windowID;
    case SDL_MOUSEWHEEL:
        return event.wheel.windowID;
    case SDL_TEXTINPUT:
        return event.text.windowID;
    default:
        return 0;
    }
}

void HandleInputEvent(const SDL_Event& event)
{
    WindowRecord* window = FindWindow(InputWindowId(event));
    if (!window)
        return;
    if (IsCloseKey(event))
    {
        DestroyMainWindow(window);
        return;
    }
    if (event.type == SDL_TEXTINPUT)
    {
        uint32_t points[SDL_TEXTINPUTEVENT_TEXT_SIZE];
        const int32_t count = DecodeText(event.text.text, points, SDL_TEXTINPUTEVENT_TEXT_SIZE);
        for (int32_t i = 0; i < count && FindWindow(InputWindowId(event)); ++i)
            SendWindowMessage(window, Message::Character, static_cast<intptr_t>(points[i]));
        return;
    }
    InputMessage message;
    if (TranslateInputEvent(event, window->input, message))
        SendWindowMessage(window, message.message, message.wParam, message.lParam);
}

void Dispatch(const SDL_Event& event)
{
    if (event.type == State().eventType.load())
    {
        HandlePlatformEvent(event.user);
        return;
    }
    switch (event.type)
    {
    case SDL_QUIT:
    {
        // The system asks the program to end (a signal, the session closing): close every window.
        const std::vector<WindowRecord*> open = State().windows;
        for (WindowRecord* window : open)
            DestroyMainWindow(window);
        break;
    }
    case SDL_WINDOWEVENT:
        HandleWindowEvent(event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_TEXTINPUT:
        HandleInputEvent(event);
        break;
    default:
        break;
    }
}

TTF_Font* PaintFont()
{
    PlatformState& state = State();
    if (!state.font && !state.fontMissing)
    {
        state.font = TTF_OpenFont(FontPath, FontSize);
        if (!state.font)
        {
            state.fontMissing = true;
            LogPrintf(L"... PaintGreyWithText failed: no font %s (%s)", FontPath, TTF_GetError());
        }
    }
    return state.font;
}

/// True when a GL context is current on the window: then it is painted with GL, not its surface.
bool HasCurrentContext(const WindowRecord* window)
{
    return window->hasGL && SDL_GL_GetCurrentContext() && SDL_GL_GetCurrentWindow() == window->sdl;
}

void PaintGreyWithGL(WindowRecord* window)
{
    using ClearColour = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    constexpr unsigned ColourBufferBit = 0x00004000; // GL_COLOR_BUFFER_BIT
    const auto clearColour = reinterpret_cast<ClearColour>(SDL_GL_GetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    if (!clearColour || !clear)
        return;
    const float grey = GreyLevel / 255.0f;
    clearColour(grey, grey, grey, 1.0f);
    clear(ColourBufferBit);
    SDL_GL_SwapWindow(window->sdl);
}

void PaintSurface(WindowRecord* window, int32_t x, int32_t y, const char* text)
{
    if (HasCurrentContext(window))
    {
        // The window belongs to GL now; its frame buffer must not be drawn over from outside.
        PaintGreyWithGL(window);
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface)
        return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, GreyLevel, GreyLevel, GreyLevel));
    TTF_Font* font = text && *text ? PaintFont() : nullptr;
    if (font)
    {
        const SDL_Color white = {255, 255, 255, 255};
        // Blended: anti-aliased glyphs over the grey, the background showing through.
        SDL_Surface* glyphs = TTF_RenderUTF8_Blended(font, text, white);
        if (glyphs)
        {
            SDL_Rect place = {x, y, glyphs->w, glyphs->h};
            SDL_BlitSurface(glyphs, nullptr, surface, &place);
            SDL_FreeSurface(glyphs);
        }
    }
    SDL_UpdateWindowSurface(window->sdl);
}

} // namespace

bool InitializePlatform()
{
    PlatformState& state = State();
    if (state.initialized)
        return true;
    // The window's own frame buffer must not be made through a GL renderer of SDL's: the renderer
    // library makes the one GL context of the window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Drags keep their mouse messages when the pointer leaves the window.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "1");
    // A click that activates the window is also a click in it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (!previousXErrorHandler)
        previousXErrorHandler = XSetErrorHandler(IgnoreLateWakeups);
    XSetIOErrorHandler(DisplayLost);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    {
        std::fprintf(stderr, "impactbench: no window system: %s\n", SDL_GetError());
        return false;
    }
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1))
    {
        std::fprintf(stderr, "impactbench: no event type left\n");
        SDL_Quit();
        return false;
    }
    if (TTF_Init() != 0)
        std::fprintf(stderr, "impactbench: no text painter: %s\n", TTF_GetError());
    state.eventType = type;
    state.quit = false;
    state.initialized = true;
    return true;
}

void ShutdownPlatform()
{
    PlatformState& state = State();
    if (!state.initialized)
        return;
    const std::vector<WindowRecord*> open = state.windows;
    for (WindowRecord* window : open)
        DestroyMainWindow(window);
    for (SDL_Window* sdl : state.retired)
        SDL_DestroyWindow(sdl);
    state.retired.clear();
    if (state.font)
        TTF_CloseFont(state.font);
    state.font = nullptr;
    state.fontMissing = false;
    if (TTF_WasInit())
        TTF_Quit();
    state.eventType = 0;
    state.initialized = false;
    SDL_Quit();
}

WindowHandle CreateMainWindow(const char* title, int32_t width, int32_t height, WindowProcedure procedure)
{
    if (!State().initialized || !procedure)
        return nullptr;
    bool hasGL = false;
    SDL_Window* sdl = CreateSdlWindow(title ? title : "", width, height, hasGL);
    if (!sdl)
    {
        std::fprintf(stderr, "impactbench: no window: %s\n", SDL_GetError());
        return nullptr;
    }
    WindowRecord* window = new WindowRecord;
    window->sdl = sdl;
    window->procedure = procedure;
    window->hasGL = hasGL;
    UpdatePixelScale(window);
    State().windows.push_back(window);
    SendWindowMessage(window, Message::Create);
    if (!IsAlive(window))
        return nullptr;
    const ClientSize size = GetClientSize(window);
    SendWindowMessage(window, Message::Resize, 0, PackPoint(size.width, size.height));
    return IsAlive(window) ? window : nullptr;
}

void DestroyMainWindow(WindowHandle handle)
{
    WindowRecord* window = Record(handle);
    if (!window || window->destroying)
        return;
    window->destroying = true;
    SendWindowMessage(window, Message::Destroy);
    KillWindowTimers(window);
    std::vector<WindowRecord*>& windows = State().windows;
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    // Only hidden for now. While the loop waits, SDL wakes it by sending an X event to a window over
    // a second connection; if that window is destroyed before the server gets to the event, the X
    // error ends the process. ShutdownPlatform destroys it, after the loop has stopped waiting.
    SDL_HideWindow(window->sdl);
    State().retired.push_back(window->sdl);
    delete window;
}

int32_t RunMessageLoop()
{
    PlatformState& state = State();
    if (!state.initialized)
        return 0;
    while (!state.quit)
    {
        SDL_Event event;
        if (!SDL_WaitEvent(&event))
            break;
        try
        {
            Dispatch(event);
        }
        catch (...)
        {
            LogFailure(L"RunMessageLoop");
        }
    }
    state.quit = false;
    return state.quitCode;
}

void PostQuit(int32_t code)
{
    PlatformState& state = State();
    state.quit = true;
    state.quitCode = code;
    PushPlatformEvent(WakeUp, nullptr);
}

intptr_t SendWindowMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    WindowRecord* record = Record(window);
    if (!record || !record->procedure)
        return 0;
    return record->procedure(window, message, wParam, lParam);
}

intptr_t DefaultWindowProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    return 0;
}

bool SetTimer(WindowHandle window, uint32_t id, uint32_t milliseconds, TimerProcedure procedure)
{
    WindowRecord* record = Record(window);
    if (!record || record->destroying)
        return false;
    KillTimer(window, id);
    PlatformState& state = State();
    uintptr_t serial = 0;
    {
        std::lock_guard<std::mutex> guard(state.timerLock);
        serial = state.nextTimerSerial++;
        TimerEntry& entry = state.timers[serial];
        entry.window = window;
        entry.id = id;
        entry.procedure = std::move(procedure);
    }
    const SDL_TimerID timer = SDL_AddTimer(std::max(milliseconds, MinimumTimerPeriod), TimerCallback,
                                           reinterpret_cast<void*>(serial));
    std::lock_guard<std::mutex> guard(state.timerLock);
    if (timer == 0)
    {
        state.timers.erase(serial);
        return false;
    }
    state.timers[serial].sdlTimer = timer;
    return true;
}

bool KillTimer(WindowHandle window, uint32_t id)
{
    PlatformState& state = State();
    SDL_TimerID timer = 0;
    {
        std::lock_guard<std::mutex> guard(state.timerLock);
        const auto entry = std::find_if(state.timers.begin(), state.timers.end(),
                                        [&](const auto& item)
                                        { return item.second.window == window && item.second.id == id; });
        if (entry == state.timers.end())
            return false;
        timer = entry->second.sdlTimer;
        state.timers.erase(entry);
    }
    if (timer)
        SDL_RemoveTimer(timer);
    return true;
}

void Invalidate(WindowHandle handle)
{
    WindowRecord* window = Record(handle);
    if (!window)
        return;
    window->dirty = true;
    if (!window->paintQueued && PushPlatformEvent(PaintQueued, window))
        window->paintQueued = true;
}

void Repaint(WindowHandle handle)
{
    WindowRecord* window = Record(handle);
    if (!window)
        return;
    window->dirty = true;
    PaintNow(window);
}

void PostRepaint(WindowHandle window)
{
    // Any thread: the window is not touched here, the loop checks that it still exists.
    if (window)
        PushPlatformEvent(PaintPosted, window);
}

void SetTitle(WindowHandle window, const char* title)
{
    if (IsAlive(window))
        SDL_SetWindowTitle(window->sdl, title ? title : "");
}

void SetTitle(WindowHandle window, const wchar_t* title)
{
    if (!IsAlive(window))
        return;
    const size_t length = title ? std::wcslen(title) : 0;
    // UTF-8 needs at most 4 bytes per character.
    std::vector<char> text(length * 4 + 1);
    if (title && WideToMultiByte(text.data(), title, static_cast<int32_t>(text.size())))
        SDL_SetWindowTitle(window->sdl, text.data());
    else
        SDL_SetWindowTitle(window->sdl, "");
}

std::string GetTitle(WindowHandle window)
{
    if (!IsAlive(window))
        return {};
    const char* title = SDL_GetWindowTitle(window->sdl);
    return title ? title : "";
}

ClientSize GetClientSize(WindowHandle window)
{
    ClientSize size;
    if (IsAlive(window))
        SDL_GL_GetDrawableSize(window->sdl, &size.width, &size.height);
    return size;
}

void SetMouseCapture(WindowHandle window, bool on)
{
    if (IsAlive(window))
        SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

void PaintGrey(WindowHandle window)
{
    if (WindowRecord* record = Record(window))
        PaintSurface(record, 0, 0, nullptr);
}

void PaintGreyWithText(WindowHandle window, int32_t x, int32_t y, const char* text)
{
    if (WindowRecord* record = Record(window))
        PaintSurface(record, x, y, text);
}
