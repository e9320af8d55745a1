#pragma once

#include <cstdint>
#include <functional>
#include <string>

/// The program's main window, opaque outside the platform layer.
struct PlatformWindow;
using WindowHandle = PlatformWindow*;

/// Window messages as the scenes see them. Each comes with two integer parameters, wParam and
/// lParam; their meaning per message is given below and read with the helpers that follow.
enum class Message : int32_t
{
    Create,          ///< the window was created; no parameters
    Destroy,         ///< the window is being destroyed; no parameters
    Paint,           ///< the client area must be drawn; no parameters
    KeyDown,         ///< wParam: the Key
    MouseMove,       ///< wParam: MouseState (buttons held), lParam: PackPoint (client pixels)
    LeftButtonDown,  ///< as MouseMove
    LeftButtonUp,    ///< as MouseMove
    RightButtonDown, ///< as MouseMove
    RightButtonUp,   ///< as MouseMove
    MouseWheel,      ///< wParam: MouseState (buttons held and wheel delta, WheelStep per notch, > 0 forward),
                     ///< lParam: PackPoint
    Resize,          ///< lParam: PackPoint of the new client width and height (pixels)
    Timer,           ///< wParam: the timer identifier
    Character,       ///< wParam: a typed character (Unicode code point), after its KeyDown
};

/// Keys the program reacts to; every other key arrives as Other.
enum class Key : int32_t
{
    Other,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    KeypadPlus,
    KeypadMinus,
    Pause,
    Space,
    Plus,  ///< main keyboard: "=" / "+" (the unshifted key of a US layout included)
    Minus, ///< main keyboard
    N,
    Home,
    Comma,
    Period,
    LeftBracket,
    RightBracket,
    Semicolon,
    Apostrophe,
    // Keys of the help panel and of text fields.
    F10,
    H,
    Escape,
    Enter,
    Backspace,
    Delete,
    Tab,
    Left,
    Right,
    Up,
    Down,
    End,
};

/// Mouse buttons held, as bits of a MouseState.
enum MouseButton : int32_t
{
    MouseLeft = 1,
    MouseRight = 2,
};

/// Wheel delta of one notch of the mouse wheel.
inline constexpr int32_t WheelStep = 120;

/// Packs two signed 32-bit values (a point or a size) into one parameter.
inline intptr_t PackPoint(int32_t x, int32_t y)
{
    return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) |
                                 static_cast<uint32_t>(x));
}
inline int32_t PointX(intptr_t packed)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
}
inline int32_t PointY(intptr_t packed)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32));
}

/// Packs the buttons held (MouseButton bits) and a wheel delta into one parameter.
inline intptr_t MouseState(int32_t buttons, int32_t wheelDelta = 0)
{
    return PackPoint(buttons, wheelDelta);
}
inline int32_t MouseButtons(intptr_t state)
{
    return PointX(state);
}
inline int32_t WheelDelta(intptr_t state)
{
    return PointY(state);
}

// ---------------------------------------------------------------------------------------------------
// The window and its message loop. Everything here runs on the window thread (the thread that called
// InitializePlatform), except PostRepaint, which any thread may call.

/// Handles one message of a window. The result is returned to whoever sent the message.
using WindowProcedure = intptr_t (*)(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam);

/// Called for each tick of a window timer, on the window thread.
using TimerProcedure = std::function<void(WindowHandle window, uint32_t id)>;

/// Starts the window system, the timers and the text painter. False (with the reason on stderr) when
/// there is no display.
bool InitializePlatform();
/// Destroys the windows still open and stops what InitializePlatform started.
void ShutdownPlatform();

/// Creates and shows a resizable top-level window with a client area of width x height pixels. Before
/// it returns, procedure receives Create and then Resize with the client size. Null on failure.
/// The window is made for OpenGL when the display offers it, so that the renderer library can create
/// its context on it; otherwise it is a plain window and only the grey painter draws on it.
WindowHandle CreateMainWindow(const char* title, int32_t width, int32_t height, WindowProcedure procedure);
/// Sends Destroy, kills the window's timers and destroys it (the handle is invalid afterwards; what is
/// left of the window on screen is hidden and goes with ShutdownPlatform). Closing the window (or
/// Alt+F4, or a quit request from the system) does the same.
void DestroyMainWindow(WindowHandle window);

/// Runs the message loop until PostQuit; returns its code.
int32_t RunMessageLoop();
/// Ends RunMessageLoop with code once the message being handled is done.
void PostQuit(int32_t code);
/// Sends a message to the window's procedure now and returns its result; 0 for a null window.
intptr_t SendWindowMessage(WindowHandle window, Message message, intptr_t wParam = 0, intptr_t lParam = 0);
/// What a procedure returns for a message it does not handle.
intptr_t DefaultWindowProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam);

/// Starts (or restarts) timer id of window, ticking every milliseconds (at least 10). Each tick calls
/// procedure, or sends Message::Timer with wParam id when procedure is empty. Ticks do not pile up: a
/// tick that comes while the previous one still waits in the queue is dropped.
bool SetTimer(WindowHandle window, uint32_t id, uint32_t milliseconds, TimerProcedure procedure = {});
/// Stops timer id of window; no tick of it arrives afterwards. False when no such timer runs.
bool KillTimer(WindowHandle window, uint32_t id);

/// Marks the client area for painting; Paint follows from the message loop (several requests, one Paint).
void Invalidate(WindowHandle window);
/// Invalidates and paints now: Paint is sent before this returns (inside a Paint it only invalidates).
void Repaint(WindowHandle window);
/// Asks for a Paint from any thread; the window thread paints when it gets to it. A request for a window
/// that is gone by then is dropped.
void PostRepaint(WindowHandle window);

/// Window title (UTF-8).
void SetTitle(WindowHandle window, const char* title);
void SetTitle(WindowHandle window, const wchar_t* title);
std::string GetTitle(WindowHandle window);

/// Size of the client area in pixels, the size GL draws into.
struct ClientSize
{
    int32_t width = 0;  ///< pixels
    int32_t height = 0; ///< pixels
};
ClientSize GetClientSize(WindowHandle window);

/// Keeps mouse messages coming to the window while the pointer is outside it (during drags). The
/// platform already captures from a button press to the release of the last button.
void SetMouseCapture(WindowHandle window, bool on);

/// The text scenes paint when they cannot draw with GL.
inline constexpr const char* NoAccelerationText = "OpenGL acceleration not supported";
/// Fills the client area with the grey window background and shows it.
void PaintGrey(WindowHandle window);
/// Fills the client area grey, writes text in white with its top left corner at (x, y) (client
/// pixels) and shows it. Meant for windows without a GL context.
void PaintGreyWithText(WindowHandle window, int32_t x, int32_t y, const char* text);
