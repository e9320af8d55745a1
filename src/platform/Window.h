#pragma once

#include <cstdint>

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
    MouseWheel,      ///< wParam: MouseState (buttons held and wheel delta, > 0 forward), lParam: PackPoint
    Resize,          ///< lParam: PackPoint of the new client width and height (pixels)
    Timer,           ///< wParam: the timer identifier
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
};

/// Mouse buttons held, as bits of a MouseState.
enum MouseButton : int32_t
{
    MouseLeft = 1,
    MouseRight = 2,
};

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
