/*
 * Builds SDL events in memory and checks what the translation functions make of them, so no window
 * or event queue is needed. Most tests pass an event with an InputState and an InputMessage to
 * TranslateInputEvent, then unpack the key, buttons, wheel delta and position from the message's
 * wParam and lParam. The InputState carries the held buttons and the pixel scale from one call to
 * the next, so the order of calls matters where a test keeps one state. Key lookup, button masks
 * and text decoding are also called directly.
 */
#include "platform/MessageTranslation.h"

#include <gtest/gtest.h>

namespace
{

// SDL_Event is a union, so it is zeroed before the members are set; clearing it later would wipe
// the type as well. The defaults describe a plain key press.
SDL_Event KeyEvent(SDL_Keycode key, Uint16 modifiers = KMOD_NONE, Uint32 type = SDL_KEYDOWN)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.key.keysym.sym = key;
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event ButtonEvent(Uint32 type, Uint8 button, int x, int y)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// The direction is stored beside the notches and does not change them here; undoing a flipped
// wheel is left to the translation.
SDL_Event WheelEvent(int notches, Uint32 direction, int x, int y)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = notches;
    event.wheel.direction = direction;
    event.wheel.mouseX = x;
    event.wheel.mouseY = y;
    return event;
}

} // namespace

TEST(MessageTranslationTest, KeyTable)
{
    // Two keycodes may share one Key: the equals and plus keycodes both give Key::Plus, while the
    // keypad's equals gives Key::Other. The look-alikes at the end catch a match that is too
    // broad.
    const std::pair<SDL_Keycode, Key> table[] = {
        {SDLK_F1, Key::F1},
        {SDLK_F2, Key::F2},
        {SDLK_F3, Key::F3},
        {SDLK_F4, Key::F4},
        {SDLK_F5, Key::F5},
        {SDLK_F6, Key::F6},
        {SDLK_F7, Key::F7},
        {SDLK_F8, Key::F8},
        {SDLK_KP_PLUS, Key::KeypadPlus},
        {SDLK_KP_MINUS, Key::KeypadMinus},
        {SDLK_PAUSE, Key::Pause},
        {SDLK_SPACE, Key::Space},
        {SDLK_EQUALS, Key::Plus},
        {SDLK_PLUS, Key::Plus},
        {SDLK_MINUS, Key::Minus},
        {SDLK_n, Key::N},
        {SDLK_HOME, Key::Home},
        {SDLK_COMMA, Key::Comma},
        {SDLK_PERIOD, Key::Period},
        {SDLK_LEFTBRACKET, Key::LeftBracket},
        {SDLK_RIGHTBRACKET, Key::RightBracket},
        {SDLK_SEMICOLON, Key::Semicolon},
        {SDLK_QUOTE, Key::Apostrophe},
        {SDLK_F10, Key::F10},
        {SDLK_h, Key::H},
        {SDLK_ESCAPE, Key::Escape},
        {SDLK_RETURN, Key::Enter},
        {SDLK_BACKSPACE, Key::Backspace},
        {SDLK_DELETE, Key::Delete},
        {SDLK_TAB, Key::Tab},
        {SDLK_LEFT, Key::Left},
        {SDLK_RIGHT, Key::Right},
        {SDLK_UP, Key::Up},
        {SDLK_DOWN, Key::Down},
        {SDLK_END, Key::End},
        // Look-alikes that are other keys.
        {SDLK_KP_EQUALS, Key::Other},
        {SDLK_m, Key::Other},
        {SDLK_F9, Key::Other},
        {SDLK_KP_ENTER, Key::Other},
        {SDLK_KP_PERIOD, Key::Other},
        {SDLK_LESS, Key::Other},
        {SDLK_a, Key::Other},
    };
    for (const auto& [keycode, key] : table)
        EXPECT_EQ(TranslateKey(keycode), key) << SDL_GetKeyName(keycode);
}

TEST(MessageTranslationTest, KeyPressesBecomeKeyDownButSystemKeysAndReleasesDoNot)
{
    InputState state;
    InputMessage message;
    ASSERT_TRUE(TranslateInputEvent(KeyEvent(SDLK_F5), state, message));
    EXPECT_EQ(message.message, Message::KeyDown);
    EXPECT_EQ(static_cast<Key>(message.wParam), Key::F5);
    // Shift and Ctrl leave the key as it is; Alt makes it a system key.
    ASSERT_TRUE(TranslateInputEvent(KeyEvent(SDLK_KP_PLUS, KMOD_LSHIFT), state, message));
    // The same message object is reused, so reading KeypadPlus rather than the earlier F5 shows
    // that this call wrote it.
    EXPECT_EQ(static_cast<Key>(message.wParam), Key::KeypadPlus);
    EXPECT_FALSE(TranslateInputEvent(KeyEvent(SDLK_F1, KMOD_LALT), state, message));
    EXPECT_FALSE(TranslateInputEvent(KeyEvent(SDLK_F1, KMOD_NONE, SDL_KEYUP), state, message));

    // Either Alt key counts, but only on the press, so one Alt+F4 stroke is reported once. Plain
    // F4 remains an ordinary key.
    EXPECT_TRUE(IsCloseKey(KeyEvent(SDLK_F4, KMOD_LALT)));
    EXPECT_TRUE(IsCloseKey(KeyEvent(SDLK_F4, KMOD_RALT)));
    EXPECT_FALSE(IsCloseKey(KeyEvent(SDLK_F4)));
    EXPECT_FALSE(IsCloseKey(KeyEvent(SDLK_F4, KMOD_LALT, SDL_KEYUP)));
}

TEST(MessageTranslationTest, ButtonsReportTheStateAfterTheChange)
{
    struct Step
    {
        Uint32 type;
        Uint8 button;
        bool translated;
        // Compared only when the step is translated; the middle button's entry is just a filler.
        Message message;
        int32_t held;
    };
    // The steps depend on their order because they share one state. The held set goes from left,
    // to left and right, stays so through the middle button, then drops to right and finally to 0.
    // A release therefore reports what is still held, without the button that was let go.
    const Step steps[] = {
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, true, Message::LeftButtonDown, MouseLeft},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, true, Message::RightButtonDown, MouseLeft | MouseRight},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, false, Message::KeyDown, MouseLeft | MouseRight},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, true, Message::LeftButtonUp, MouseRight},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, true, Message::RightButtonUp, 0},
    };
    InputState state;
    for (const Step& step : steps)
    {
        InputMessage message;
        ASSERT_EQ(TranslateInputEvent(ButtonEvent(step.type, step.button, 30, 40), state, message),
                  step.translated);
        // Checked before the skip below, so that an ignored button is also shown to leave the held
        // set unchanged.
        EXPECT_EQ(state.buttons, step.held);
        if (!step.translated)
            continue;
        EXPECT_EQ(message.message, step.message);
        EXPECT_EQ(MouseButtons(message.wParam), step.held);
        EXPECT_EQ(PointX(message.lParam), 30);
        EXPECT_EQ(PointY(message.lParam), 40);
    }
}

TEST(MessageTranslationTest, MotionCarriesButtonsAndClientPixels)
{
    InputState state;
    state.pixelsPerPointX = 2.0;
    state.pixelsPerPointY = 2.0;
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 10;
    event.motion.y = -3;
    // No button event came before, so the held set must be taken from the motion event's own mask.
    // The middle button is in that mask but has no place in the result, which leaves MouseLeft
    // alone.
    event.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_MMASK;
    InputMessage message;
    ASSERT_TRUE(TranslateInputEvent(event, state, message));
    EXPECT_EQ(message.message, Message::MouseMove);
    EXPECT_EQ(MouseButtons(message.wParam), MouseLeft);
    EXPECT_EQ(state.buttons, MouseLeft);
    EXPECT_EQ(PointX(message.lParam), 20);
    // -3 points times 2 pixels per point is -6: the sign must survive packing into lParam, as it
    // can when the pointer is above the window.
    EXPECT_EQ(PointY(message.lParam), -6);
    EXPECT_EQ(TranslateButtonMask(SDL_BUTTON_LMASK | SDL_BUTTON_RMASK), MouseLeft | MouseRight);
    EXPECT_EQ(TranslateButtonMask(SDL_BUTTON_X1MASK), 0);
}

TEST(MessageTranslationTest, WheelDeltaIsPositiveForward)
{
    struct Case
    {
        int notches;
        Uint32 direction;
        int32_t delta;
    };
    // A flipped direction negates the delta, so one notch reported as flipped gives -WheelStep and
    // minus one gives WheelStep.
    const Case cases[] = {
        {1, SDL_MOUSEWHEEL_NORMAL, WheelStep},
        {-2, SDL_MOUSEWHEEL_NORMAL, -2 * WheelStep},
        {1, SDL_MOUSEWHEEL_FLIPPED, -WheelStep},
        {-1, SDL_MOUSEWHEEL_FLIPPED, WheelStep},
    };
    InputState state;
    // A wheel event carries no button mask, so the buttons in the message have to come from the
    // state.
    state.buttons = MouseRight;
    for (const Case& c : cases)
    {
        InputMessage message;
        ASSERT_TRUE(TranslateInputEvent(WheelEvent(c.notches, c.direction, 7, 9), state, message));
        EXPECT_EQ(message.message, Message::MouseWheel);
        EXPECT_EQ(WheelDelta(message.wParam), c.delta) << c.notches << " " << c.direction;
        EXPECT_EQ(MouseButtons(message.wParam), MouseRight);
        EXPECT_EQ(PointX(message.lParam), 7);
        EXPECT_EQ(PointY(message.lParam), 9);
    }
    // Sideways scrolling is no wheel message.
    InputMessage message;
    // With zero vertical notches there is no delta to report, even though the event type is still
    // SDL_MOUSEWHEEL.
    SDL_Event sideways = WheelEvent(0, SDL_MOUSEWHEEL_NORMAL, 0, 0);
    sideways.wheel.x = 1;
    EXPECT_FALSE(TranslateInputEvent(sideways, state, message));
}

TEST(MessageTranslationTest, OtherEventsAreNotInputMessages)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_TEXTINPUT;
    InputState state;
    InputMessage message;
    EXPECT_FALSE(TranslateInputEvent(event, state, message));
}

TEST(MessageTranslationTest, TextDecodesToCodePointsAndPassesOverMalformedBytes)
{
    struct Case
    {
        const char* text;
        std::vector<uint32_t> points;
    };
    // Malformed bytes yield no replacement character, and the character after them is kept: the y
    // that cuts a sequence short is still decoded. The letters after the hex escapes must not be
    // hex digits, or the compiler would read them as part of the escape; x and y are not, while an
    // a would be.
    const Case cases[] = {
        {"a/b", {'a', '/', 'b'}},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x97", {0xe9, 0x20ac, 0x1f697}}, // e acute, euro, a car
        {"\x80x", {'x'}},                                                  // a stray continuation byte
        {"\xe2\x82y", {'y'}},                                              // a sequence cut short
        {"", {}},
    };
    for (const Case& c : cases)
    {
        uint32_t points[8] = {};
        const int32_t count = DecodeText(c.text, points, 8);
        // The count is in code points, not bytes, and building the vector from it compares length
        // and values together.
        EXPECT_EQ(std::vector<uint32_t>(points, points + count), c.points) << c.text;
    }
    uint32_t two[2] = {};
    EXPECT_EQ(DecodeText("abc", two, 2), 2) << "never more than the capacity";
}
