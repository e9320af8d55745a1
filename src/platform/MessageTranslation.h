#pragma once

#include "platform/Window.h"

#include <SDL.h>

#include <cstdint>

/// A window message made from an input event.
struct InputMessage
{
    Message message = Message::KeyDown;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
};

/// What the translation keeps between the events of one window.
struct InputState
{
    int32_t buttons = 0;          ///< MouseButton bits held
    double pixelsPerPointX = 1.0; ///< client pixels per window coordinate (more than 1 on dense displays)
    double pixelsPerPointY = 1.0;
};

/// The Key of an SDL key code; Other for keys the program has no use for.
Key TranslateKey(SDL_Keycode keycode);

/// MouseButton bits of an SDL button mask.
int32_t TranslateButtonMask(uint32_t sdlMask);

/// Wheel delta of an SDL wheel movement (notches, y > 0 away from the user unless flipped).
int32_t TranslateWheel(int32_t notches, uint32_t direction);

/// Turns a key, mouse or wheel event into the window message it stands for and updates state.
/// False for events that are no such message: key releases, keys pressed with Alt (system keys), the
/// middle and extra buttons, horizontal wheel movement, and every other kind of event.
bool TranslateInputEvent(const SDL_Event& event, InputState& state, InputMessage& out);

/// The code points of UTF-8 text (a text input event's) into points, at most capacity of them; how
/// many. Malformed bytes are passed over.
int32_t DecodeText(const char* text, uint32_t* points, int32_t capacity);

/// True for the key that asks to close the window (Alt+F4), which the system handles.
bool IsCloseKey(const SDL_Event& event);
