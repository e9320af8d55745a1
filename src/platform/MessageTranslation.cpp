#include "platform/MessageTranslation.h"

#include <cmath>

namespace
{

intptr_t ClientPoint(const InputState& state, int32_t x, int32_t y)
{
    return PackPoint(static_cast<int32_t>(std::lround(x * state.pixelsPerPointX)),
                     static_cast<int32_t>(std::lround(y * state.pixelsPerPointY)));
}

int32_t ButtonBit(uint8_t sdlButton)
{
    switch (sdlButton)
    {
    case SDL_BUTTON_LEFT:
        return MouseLeft;
    case SDL_BUTTON_RIGHT:
        return MouseRight;
    default:
        return 0;
    }
}

bool TranslateButton(const SDL_MouseButtonEvent& button, InputState& state, InputMessage& out)
{
    const int32_t bit = ButtonBit(button.button);
    // Leaves before state or out is touched, so an unmapped button changes nothing.
    if (bit == 0)
        return false;
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    // As the system reports it: the state after the press or release.
    state.buttons = down ? (state.buttons | bit) : (state.buttons & ~bit);
    if (bit == MouseLeft)
        out.message = down ? Message::LeftButtonDown : Message::LeftButtonUp;
    else
        out.message = down ? Message::RightButtonDown : Message::RightButtonUp;
    // Carries the buttons after the change: pressing right while left is held reports both, and
    // releasing left then reports right alone.
    out.wParam = MouseState(state.buttons);
    out.lParam = ClientPoint(state, button.x, button.y);
    return true;
}

} // namespace

Key TranslateKey(SDL_Keycode keycode)
{
    switch (keycode)
    {
    case SDLK_F1:
        return Key::F1;
    case SDLK_F2:
        return Key::F2;
    case SDLK_F3:
        return Key::F3;
    case SDLK_F4:
        return Key::F4;
    case SDLK_F5:
        return Key::F5;
    case SDLK_F6:
        return Key::F6;
    case SDLK_F7:
        return Key::F7;
    case SDLK_F8:
        return Key::F8;
    case SDLK_KP_PLUS:
        return Key::KeypadPlus;
    case SDLK_KP_MINUS:
        return Key::KeypadMinus;
    case SDLK_PAUSE:
        return Key::Pause;
    case SDLK_SPACE:
        return Key::Space;
    // Shift+= arrives as the = key on most layouts; either is plus.
    case SDLK_EQUALS:
    case SDLK_PLUS:
        return Key::Plus;
    case SDLK_MINUS:
        return Key::Minus;
    case SDLK_n:
        return Key::N;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_COMMA:
        return Key::Comma;
    case SDLK_PERIOD:
        return Key::Period;
    case SDLK_LEFTBRACKET:
        return Key::LeftBracket;
    case SDLK_RIGHTBRACKET:
        return Key::RightBracket;
    case SDLK_SEMICOLON:
        return Key::Semicolon;
    case SDLK_QUOTE:
        return Key::Apostrophe;
    case SDLK_F10:
        return Key::F10;
    case SDLK_h:
        return Key::H;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_RETURN:
        return Key::Enter;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_END:
        return Key::End;
    default:
        return Key::Other;
    }
}

int32_t TranslateButtonMask(uint32_t sdlMask)
{
    int32_t buttons = 0;
    if (sdlMask & SDL_BUTTON_LMASK)
        buttons |= MouseLeft;
    if (sdlMask & SDL_BUTTON_RMASK)
        buttons |= MouseRight;
    return buttons;
}

int32_t TranslateWheel(int32_t notches, uint32_t direction)
{
    // A flipped event has its sign reversed, so undo that first: 2 flipped notches give -2 *
    // WheelStep.
    const int32_t forward = direction == SDL_MOUSEWHEEL_FLIPPED ? -notches : notches;
    return forward * WheelStep;
}

int32_t DecodeText(const char* text, uint32_t* points, int32_t capacity)
{
    int32_t count = 0;
    const auto* byte = reinterpret_cast<const unsigned char*>(text);
    while (byte && *byte && count < capacity)
    {
        // Length of the sequence from its lead byte; a stray continuation byte is passed over.
        const int length = *byte < 0x80           ? 1
                           : (*byte >> 5) == 0x6  ? 2
                           : (*byte >> 4) == 0xe  ? 3
                           : (*byte >> 3) == 0x1e ? 4
                                                  : 0;
        if (length == 0)
        {
            ++byte;
            continue;
        }
        uint32_t point = length == 1 ? *byte : *byte & (0x7f >> length);
        int i = 1;
        for (; i < length && (byte[i] & 0xc0) == 0x80; ++i)
            point = point << 6 | (byte[i] & 0x3f);
        if (i == length)
            points[count++] = point;
        byte += i;
    }
    return count;
}

bool IsCloseKey(const SDL_Event& event)
{
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F4 && (event.key.keysym.mod & KMOD_ALT);
}

bool TranslateInputEvent(const SDL_Event& event, InputState& state, InputMessage& out)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
        // Alt combinations are system keys, not key presses of the window (auto-repeat is).
        if (event.key.keysym.mod & KMOD_ALT)
            return false;
        out.message = Message::KeyDown;
        // A key without a mapping still makes a KeyDown, with Key::Other.
        out.wParam = static_cast<intptr_t>(TranslateKey(event.key.keysym.sym));
        out.lParam = 0;
        return true;
    case SDL_MOUSEMOTION:
        // A motion event carries the whole button mask, so the held buttons are replaced, which
        // also corrects them after a missed press or release.
        state.buttons = TranslateButtonMask(event.motion.state);
        out.message = Message::MouseMove;
        out.wParam = MouseState(state.buttons);
        out.lParam = ClientPoint(state, event.motion.x, event.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return TranslateButton(event.button, state, out);
    case SDL_MOUSEWHEEL:
        if (event.wheel.y == 0)
            return false;
        out.message = Message::MouseWheel;
        // The wheel event has no button mask of its own, so the buttons come from the earlier
        // events.
        out.wParam = MouseState(state.buttons, TranslateWheel(event.wheel.y, event.wheel.direction));
        out.lParam = ClientPoint(state, event.wheel.mouseX, event.wheel.mouseY);
        return true;
    default:
        return false;
    }
}
