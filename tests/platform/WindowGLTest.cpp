/*
 * Drives a real window on the display and checks which messages reach its procedure. The fixture
 * starts the platform afresh for a test and opens a 640 x 480 window whose procedure appends each
 * message to a journal, calls the test's hook and then the default handling. A test typically
 * installs a hook or timer that posts a quit code, runs the message loop, and compares that code
 * and the journal with what it expects. Journal and hook are globals shared by every window with
 * this procedure, so set-up clears them before creating the window. The shutdown test stands apart
 * from the fixture and runs in a child process.
 */
#include "platform/PlatformWindow.h"
#include "platform/Window.h"

#include "support/ChildProcess.h"
#include "support/Desktop.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace
{

constexpr const char* Title = "platform window test";
// Must differ from the timer ids the tests use on the same window (7 and 666), since timers are
// killed by window and id.
constexpr uint32_t GuardTimer = 999;
// The tests quit with positive codes, so a loop ended by the guard fails their comparison instead
// of hanging.
constexpr int32_t GuardExpired = -1;

// The window is not kept, so entries of two windows cannot be told apart; a test that opens a
// second one clears the journal afterwards.
struct Entry
{
    Message message;
    intptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
};

std::vector<Entry> journal;
// Empty means record only. The hook sees each message but cannot swallow it or change the result.
std::function<void(WindowHandle, Message, intptr_t, intptr_t)> onMessage;

intptr_t RecordingProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    // Recorded before the hook runs, so if the hook sets off another message from inside, the
    // outer one still stands first.
    journal.push_back({message, wParam, lParam, std::this_thread::get_id()});
    if (onMessage)
        onMessage(window, message, wParam, lParam);
    return DefaultWindowProcedure(window, message, wParam, lParam);
}

std::vector<Entry> EntriesOf(std::initializer_list<Message> kinds)
{
    std::vector<Entry> found;
    // The journal is the outer loop, so the result keeps the order of delivery whatever the order
    // of the kinds.
    for (const Entry& entry : journal)
        for (Message kind : kinds)
            if (entry.message == kind)
                found.push_back(entry);
    return found;
}

class WindowGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the window exists, because creation itself sends messages and one test
        // reads them from index 0.
        journal.clear();
        onMessage = {};
        // A fatal failure here skips the test body, but gtest still calls TearDown.
        ASSERT_TRUE(InitializePlatform()) << "needs a display (run under xvfb-run)";
        window = CreateMainWindow(Title, 640, 480, RecordingProcedure);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        // Shutdown may still send messages, and the test body is over by now, so anything a hook
        // captured by reference would be gone.
        onMessage = {};
        ShutdownPlatform();
    }

    /// Runs the loop until the test's handlers quit it, or fails it after guardMilliseconds.
    int32_t RunLoop(uint32_t guardMilliseconds = 10000)
    {
        // The guard has a procedure of its own and so adds no Timer entries to the journal; the
        // timer tests count those.
        SetTimer(window, GuardTimer, guardMilliseconds,
                 [](WindowHandle, uint32_t) { PostQuit(GuardExpired); });
        const int32_t code = RunMessageLoop();
        // Without this the guard could fire during a later loop of the same test.
        KillTimer(window, GuardTimer);
        return code;
    }

    // The anchors demand the whole title and the process id rules out windows of other runs. It
    // works only while the window still bears Title; callers check for an empty result.
    std::string XWindowId() { return WaitForWindowId(std::string("^") + Title + "$", getpid(), 5000); }

    WindowHandle window = nullptr;
};

} // namespace

TEST_F(WindowGLTest, CreationSendsCreateThenResizeWithTheClientSize)
{
    // No loop has run yet, so both messages must have come from within CreateMainWindow. More may
    // follow them, hence no exact count.
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0].message, Message::Create);
    EXPECT_EQ(journal[1].message, Message::Resize);
    EXPECT_EQ(PointX(journal[1].lParam), 640);
    EXPECT_EQ(PointY(journal[1].lParam), 480);
    const ClientSize size = GetClientSize(window);
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
}

TEST_F(WindowGLTest, TimerProcedureTicksOnTheWindowThreadUntilKilled)
{
    const std::thread::id windowThread = std::this_thread::get_id();
    int ticks = 0;
    bool allOnWindowThread = true;
    ASSERT_TRUE(SetTimer(window, 666, 30,
                         [&](WindowHandle tickWindow, uint32_t id)
                         {
                             // Accumulated with &&, so a single tick with the wrong thread, window
                             // or id leaves it false for good.
                             allOnWindowThread = allOnWindowThread &&
                                                 std::this_thread::get_id() == windowThread &&
                                                 tickWindow == window && id == 666;
                             if (++ticks == 3)
                             {
                                 // The timer is killed from inside its own procedure. The count
                                 // staying at 3 shows that no tick follows, and the second
                                 // KillTimer below returns false because nothing is left to kill.
                                 EXPECT_TRUE(KillTimer(window, 666));
                                 PostQuit(3);
                             }
                         }));
    EXPECT_EQ(RunLoop(), 3);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(allOnWindowThread);
    EXPECT_FALSE(KillTimer(window, 666));
    EXPECT_TRUE(EntriesOf({Message::Timer}).empty());
}

TEST_F(WindowGLTest, TimerWithoutProcedureSendsTimerMessages)
{
    onMessage = [](WindowHandle target, Message message, intptr_t wParam, intptr_t)
    {
        // For a timer without a procedure, wParam carries the timer's id.
        if (message == Message::Timer && wParam == 7)
        {
            KillTimer(target, 7);
            PostQuit(7);
        }
    };
    ASSERT_TRUE(SetTimer(window, 7, 20));
    EXPECT_EQ(RunLoop(), 7);
    const std::vector<Entry> timers = EntriesOf({Message::Timer});
    // Exactly one, because the hook kills the timer on its first message.
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].wParam, 7);
}

TEST_F(WindowGLTest, RepaintPaintsAtOnceInvalidateFromTheLoop)
{
    // Drops any paints left from creation, so that the count below belongs to Repaint alone.
    journal.clear();
    Repaint(window);
    ASSERT_EQ(EntriesOf({Message::Paint}).size(), 1u);

    journal.clear();
    onMessage = [](WindowHandle, Message message, intptr_t, intptr_t)
    {
        if (message == Message::Paint)
            PostQuit(1);
    };
    Invalidate(window);
    // Invalidate only marks the window: although the hook is in place, nothing is painted until
    // the loop runs.
    EXPECT_TRUE(EntriesOf({Message::Paint}).empty());
    EXPECT_EQ(RunLoop(), 1);
    EXPECT_FALSE(EntriesOf({Message::Paint}).empty());
}

TEST_F(WindowGLTest, PostRepaintFromAnotherThreadPaintsOnTheWindowThread)
{
    // A request for a window that is gone by the time it arrives is dropped.
    WindowHandle second = CreateMainWindow("platform second window", 200, 100, RecordingProcedure);
    ASSERT_NE(second, nullptr);
    DestroyMainWindow(second);
    // Messages from the second window's creation and destruction must not count as paints of the
    // first.
    journal.clear();

    onMessage = [](WindowHandle, Message message, intptr_t, intptr_t)
    {
        if (message == Message::Paint)
            PostQuit(2);
    };
    std::thread poster(
        [&]
        {
            // The stale request goes first, so that it is in line ahead of the one whose paint
            // ends the loop.
            PostRepaint(second);
            PostRepaint(window);
        });
    // Joined before the loop starts, so both requests must wait until it runs, and the paint
    // cannot come from the poster.
    poster.join();
    EXPECT_EQ(RunLoop(), 2);
    const std::vector<Entry> paints = EntriesOf({Message::Paint});
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints[0].thread, std::this_thread::get_id());
}

TEST_F(WindowGLTest, TitleRoundTripsInUtf8AndReachesTheDisplay)
{
    SetTitle(window, L"platform title Stra\u00dfe");
    // U+00DF becomes the two bytes C3 9F. The literal is split because a hex escape takes in every
    // hex digit that follows, and the "e" is one.
    EXPECT_EQ(GetTitle(window), "platform title Stra\xc3\x9f"
                                "e");
    SetTitle(window, "platform title narrow");
    EXPECT_EQ(GetTitle(window), "platform title narrow");
    // The search is for the new title, as XWindowId would look for the old one. It waits because
    // the X server learns of the change asynchronously.
    const std::string id = WaitForWindowId("^platform title narrow$", getpid(), 5000);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(WindowName(id), "platform title narrow");
}

TEST_F(WindowGLTest, ResizeReportsTheNewClientSize)
{
    onMessage = [](WindowHandle, Message message, intptr_t, intptr_t lParam)
    {
        // Resizes to other sizes are let through without ending the loop.
        if (message == Message::Resize && PointX(lParam) == 500 && PointY(lParam) == 400)
            PostQuit(4);
    };
    // Resized through SDL directly, so the new size has to come back as an event through the loop.
    SDL_SetWindowSize(window->sdl, 500, 400);
    EXPECT_EQ(RunLoop(), 4);
    EXPECT_EQ(GetClientSize(window).width, 500);
    EXPECT_EQ(GetClientSize(window).height, 400);
}

TEST_F(WindowGLTest, FallbackTextIsWhiteOnGreyWithOrWithoutAnEarlierContext)
{
    const std::string id = XWindowId();
    ASSERT_FALSE(id.empty());
    Picture picture;

    PaintGrey(window);
    ASSERT_TRUE(CaptureWindow(id, picture));
    ASSERT_EQ(picture.width, 640);
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    // The baseline: plain grey holds no pixel this bright, so bright pixels found later come from
    // the text.
    EXPECT_EQ(picture.CountAtLeast(0, 0, 640, 480, 230), 0);

    // The text stands at (20, 20) and is white; nothing else is.
    PaintGreyWithText(window, 20, 20, NoAccelerationText);
    ASSERT_TRUE(CaptureWindow(id, picture));
    // A lower bound rather than an exact count, since the shape of the glyphs depends on the font.
    EXPECT_GT(picture.CountAtLeast(20, 20, 320, 40, 230), 50);
    EXPECT_EQ(picture.CountAtLeast(0, 0, 640, 18, 230), 0);
    EXPECT_EQ(picture.CountAtLeast(0, 50, 640, 480, 230), 0);
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    EXPECT_TRUE(picture.IsGrey(600, 400, 128, 2));

    // While a GL context is current the window is painted through GL (grey, no text); once it is
    // gone the text comes back.
    SDL_GLContext context = SDL_GL_CreateContext(window->sdl);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    PaintGreyWithText(window, 20, 20, NoAccelerationText);
    ASSERT_TRUE(CaptureWindow(id, picture));
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    EXPECT_TRUE(picture.IsGrey(600, 400, 128, 2));
    // Released before it is deleted; the next paint must find no current context to bring the text
    // back.
    SDL_GL_MakeCurrent(window->sdl, nullptr);
    SDL_GL_DeleteContext(context);

    PaintGreyWithText(window, 20, 20, NoAccelerationText);
    ASSERT_TRUE(CaptureWindow(id, picture));
    EXPECT_GT(picture.CountAtLeast(20, 20, 320, 40, 230), 50);
}

TEST_F(WindowGLTest, RealInputArrivesAsMessages)
{
    const std::string id = XWindowId();
    ASSERT_FALSE(id.empty());
    onMessage = [](WindowHandle, Message message, intptr_t, intptr_t)
    {
        if (message == Message::Destroy)
            PostQuit(5);
    };
    // Wheel forward is button 4; Alt+F4 closes the window.
    std::thread input(
        [&]
        {
            // Pointer position, focus, click, wheel, F3 and Alt+F4 go in one command, which fixes
            // the order of the messages. It runs on its own thread because the window can only
            // answer while the loop below is running.
            RunCommand("xdotool mousemove --window " + id + " 50 60 windowfocus --sync " + id +
                       " click 1 click 4 key F3 key alt+F4 2>/dev/null");
        });
    const int32_t code = RunLoop();
    // Joined before any assertion can return, since destroying a joinable std::thread terminates
    // the program.
    input.join();
    EXPECT_EQ(code, 5);

    const std::vector<Entry> seen = EntriesOf({Message::LeftButtonDown, Message::LeftButtonUp,
                                               Message::MouseWheel, Message::KeyDown, Message::Destroy});
    // Exactly five: neither Alt nor F4 may appear as a KeyDown, and the wheel's button must not
    // count as a left click.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].message, Message::LeftButtonDown);
    EXPECT_EQ(MouseButtons(seen[0].wParam), MouseLeft);
    EXPECT_EQ(PointX(seen[0].lParam), 50);
    EXPECT_EQ(PointY(seen[0].lParam), 60);
    EXPECT_EQ(seen[1].message, Message::LeftButtonUp);
    // The buttons are those held after the event, so the release reports none.
    EXPECT_EQ(MouseButtons(seen[1].wParam), 0);
    EXPECT_EQ(seen[2].message, Message::MouseWheel);
    EXPECT_EQ(WheelDelta(seen[2].wParam), WheelStep);
    EXPECT_EQ(seen[3].message, Message::KeyDown);
    EXPECT_EQ(static_cast<Key>(seen[3].wParam), Key::F3);
    EXPECT_EQ(seen[4].message, Message::Destroy);
}

// The event loop's wake-up can reach the server after the window is gone; its BadWindow answer may
// come as late as the display connections closing at shutdown and must not end the program.
TEST(WindowShutdownGLTest, ALateBadWindowAnswerDoesNotEndTheProgram)
{
    // The child runs the test binary anew instead of continuing a fork that may already hold
    // threads and display connections.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The window's id is read before shutdown, as the handle is no use afterwards. A new
    // connection then sends an event to that id, and XSync waits for the server's BadWindow
    // answer. Xlib's default error handler would end the process with a failure code, so 0 is
    // reached only if another handler is still installed after ShutdownPlatform. Codes 3, 4 and 5
    // tell which preparation failed: the platform, an X11 window, or the second connection.
    EXPECT_EXIT(
        {
            if (!InitializePlatform())
                std::_Exit(3);
            WindowHandle window = CreateMainWindow(Title, 320, 200, DefaultWindowProcedure);
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (!window || !SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_X11)
                std::_Exit(4);
            const Window gone = info.info.x11.window;
            ShutdownPlatform();

            Display* display = XOpenDisplay(nullptr);
            if (!display)
                std::_Exit(5);
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = gone;
            event.xclient.format = 32;
            XSendEvent(display, gone, False, NoEventMask, &event);
            XSync(display, False);
            XCloseDisplay(display);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
