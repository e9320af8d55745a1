/*
 * Starts the real program, works its panels with keys, clicks and drags, and judges the outcome
 * from the window title, the log and captured pictures. Click positions come from the layout
 * functions of Panels, given the width of the captured window. All tests but the one with the
 * missing data file go through PausedBench, whose settled start picture is the reference for later
 * comparisons. The program answers in its own time, so expected changes are polled for up to
 * BenchProcess::WindowTimeout instead of being read once. Without the renderer library the tests
 * are skipped.
 */
#include "app/Panels.h"
#include "support/BenchProcess.h"
#include "support/Desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// End-to-end: the panels of the real window under the X display, driven with xdotool.

namespace
{

// A fixed wait is for cases with no event to poll for, such as checking that something did not
// change.
void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

/// XDG_CONFIG_HOME pointed at a fresh folder while it lives: the program starts for the first time.
class FreshConfiguration
{
public:
    // The old value is copied into a string before the body overwrites the variable, because the
    // pointer from getenv need not stay valid after setenv.
    FreshConfiguration() : previous(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "")
    {
        // The environment belongs to the whole test process, so this object has to exist before
        // the program is started.
        setenv("XDG_CONFIG_HOME", directory.Path().c_str(), 1);
    }
    ~FreshConfiguration() { setenv("XDG_CONFIG_HOME", previous.c_str(), 1); }

    // Being a member, the folder exists before the constructor body uses its path and is destroyed
    // only after the destructor body has restored the variable.
    TempDir directory;

private:
    std::string previous;
};

/// A picture of the window once two in a row agree.
bool Settled(const BenchProcess& bench, Picture& picture)
{
    // Outlives the single polls, so each capture is compared with the one before it. Captures A,
    // B, B settle at the third, which is then left in picture.
    Picture previous;
    return WaitUntil(
        [&]
        {
            // A failed capture counts as not settled and leaves previous alone, so the next good
            // capture is still compared with the last good one.
            if (!CaptureWindow(bench.window, picture))
                return false;
            const bool same = DifferentShare(previous, picture) < SameShare;
            previous = picture;
            return same;
        },
        BenchProcess::WindowTimeout);
}

/// Waits until the window's picture is like (or, with like false, unlike) reference.
bool WaitForPicture(const BenchProcess& bench, const Picture& reference, bool like, Picture& picture)
{
    return WaitForPicture(bench.window, reference, like, picture, BenchProcess::WindowTimeout);
}

/// Share of the pixels of the window's middle (a third of each side) that are dark, as under a panel.
double DarkMiddle(const Picture& picture)
{
    // Integer division sets the bounds: a 1280 x 720 picture is sampled at x 426 to 852 and y 240
    // to 479, which is 427 * 240 = 102480 pixels.
    int dark = 0;
    int all = 0;
    for (int y = picture.height / 3; y < 2 * picture.height / 3; ++y)
        for (int x = picture.width / 3; x < 2 * picture.width / 3; ++x, ++all)
        {
            const uint8_t* p = picture.At(x, y);
            // All three channels must be below 60, so a strongly coloured pixel does not count as
            // dark.
            dark += p[0] < 60 && p[1] < 60 && p[2] < 60;
        }
    // An empty picture has no samples and gives 0.0 instead of a division by zero.
    return all ? static_cast<double>(dark) / all : 0.0;
}

/// Pixels of the error colour (strong red) in [x0, x1) x [y0, y1).
int RedPixels(const Picture& picture, int x0, int y0, int x1, int y1)
{
    int red = 0;
    // Only the upper bounds are clipped to the picture, so callers must pass x0 and y0 that are
    // not negative.
    for (int y = y0; y < y1 && y < picture.height; ++y)
        for (int x = x0; x < x1 && x < picture.width; ++x)
        {
            const uint8_t* p = picture.At(x, y);
            red += p[0] > 180 && p[1] < 110 && p[2] < 110;
        }
    return red;
}

// Aims at the centre of rect, cut down to whole pixels. The rect must have been laid out for the
// current window width, or the click lands beside its target.
void Click(const BenchProcess& bench, const PanelRect& rect)
{
    ClickAt(bench.window, static_cast<int>(rect.CentreX()), static_cast<int>(rect.CentreY()));
}

/// The program on test 9, paused, its picture settled; width is the client area's.
struct PausedBench
{
    PausedBench()
    {
        // Without a window ready stays false, and the ASSERT on ready in each test stops it before
        // it uses the pictures.
        if (!bench.HasWindow())
            return;
        // Waits until the title shows a time within the first second of the run, so that the pause
        // key reaches a scene that is already running.
        WaitUntil([&] { return bench.Title().find(": time 0.") != std::string::npos; },
                  BenchProcess::WindowTimeout);
        bench.Keys("space");
        // The pause has to come first: in a moving scene two captures in a row would hardly agree.
        ready = Settled(bench, start);
        width = static_cast<float>(start.width);
    }
    // Initialised before the constructor body runs, so the program is already started when the
    // body asks for its window.
    BenchProcess bench{true};
    Picture start;
    bool ready = false;
    float width = 0.0f;
};

} // namespace

// The same pictures serve as references in both directions: H must bring back the start picture,
// and F10 must bring back the one taken after Escape.
TEST(PanelsGLTest, HelpIsShownAtTheFirstStartGoesOnEscAndComesBackWithH)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    FreshConfiguration configuration;
    {
        // The inner block ends the first program before the settings file is read and before a
        // second one starts with the same configuration folder.
        PausedBench run;
        ASSERT_TRUE(run.ready) << run.bench.Title();
        EXPECT_GT(DarkMiddle(run.start), 0.5) << "no help panel in the middle of the window";
        run.bench.Keys("Escape");
        Picture closed;
        // The limits leave a gap: above 0.5 counts as a panel and below 0.3 as none, so a dark
        // patch of the scene does not decide the result.
        EXPECT_TRUE(WaitUntil([&]
                              { return CaptureWindow(run.bench.window, closed) && DarkMiddle(closed) < 0.3; },
                              BenchProcess::WindowTimeout))
            << DarkMiddle(closed);
        run.bench.Keys("h");
        Picture again;
        EXPECT_TRUE(WaitForPicture(run.bench, run.start, true, again)) << DifferentShare(run.start, again);
        run.bench.Keys("F10");
        EXPECT_TRUE(WaitForPicture(run.bench, closed, true, again)) << DifferentShare(closed, again);
        EXPECT_EQ(run.bench.Close(), 0);
    }
    EXPECT_EQ(ReadFileText(configuration.directory.File("impactbench/settings")), "help-seen 1\n");
    // The next start is no first start.
    PausedBench next;
    ASSERT_TRUE(next.ready);
    EXPECT_LT(DarkMiddle(next.start), 0.3);
}

TEST(PanelsGLTest, AClickOnASceneButtonStartsThatSceneOrSubScene)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    PausedBench run;
    ASSERT_TRUE(run.ready) << run.bench.Title();
    // Button indices start at 0, so index 2 is scene 3.
    Click(run.bench, Panels::SceneButton(2, run.width));
    EXPECT_TRUE(
        WaitUntil([&] { return run.bench.Title() == "karambo - test 3"; }, BenchProcess::WindowTimeout))
        << run.bench.Title();
    // The sub-scenes follow the nine scene buttons, so 9.N has index 9 + N - 1, and 9 + 4 = 13 is
    // 9.5. The time in its title keeps running, hence the comparison of the beginning only.
    Click(run.bench, Panels::SceneButton(9 + 4, run.width));
    EXPECT_TRUE(WaitUntil([&] { return run.bench.Title().rfind("karambo - test 9.5: time ", 0) == 0; },
                          BenchProcess::WindowTimeout))
        << run.bench.Title();
    EXPECT_NE(run.bench.Log().find("scene panel: karambo - test 9.5"), std::string::npos) << run.bench.Log();
}

TEST(PanelsGLTest, TheScenarioFieldOpensAFileAndShowsWhyABadOneCannotBeOpened)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    PausedBench run;
    ASSERT_TRUE(run.ready) << run.bench.Title();
    const PanelRect scenes = Panels::ScenePanel(run.width);
    // The panel must hold no red at the start, otherwise the later count could not be put down to
    // the error line.
    EXPECT_EQ(RedPixels(run.start, static_cast<int>(scenes.x), static_cast<int>(scenes.y),
                        static_cast<int>(scenes.x + scenes.width),
                        static_cast<int>(scenes.y + scenes.height)),
              0);

    const std::string missing = run.bench.directory.File("no such file.json");
    Click(run.bench, Panels::PathField(run.width));
    // The click before this gives the field the keyboard focus; the typed text goes wherever the
    // focus is.
    TypeText(run.bench.window, missing);
    Click(run.bench, Panels::OpenButton(run.width));
    EXPECT_TRUE(WaitUntil([&] { return run.bench.Log().find("scene panel: ") != std::string::npos; },
                          BenchProcess::WindowTimeout))
        << run.bench.Log();
    EXPECT_NE(run.bench.Log().find(missing), std::string::npos)
        << "the error names the file: " << run.bench.Log();
    Picture picture;
    // The log line may come before the frame that draws the error, so the picture is polled
    // separately.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return CaptureWindow(run.bench.window, picture) &&
                   RedPixels(picture, static_cast<int>(scenes.x), static_cast<int>(scenes.y),
                             static_cast<int>(scenes.x + scenes.width),
                             static_cast<int>(scenes.y + scenes.height)) > 20;
        },
        BenchProcess::WindowTimeout))
        << "no error line in the panel";
    EXPECT_EQ(SceneOfTitle(run.bench.Title()), 9) << "the scene stays";

    // Enter in the field opens a good file: the field's text is replaced first.
    const std::string example = std::string(TEST_SOURCE_DIR) + "/examples/barrier.json";
    Click(run.bench, Panels::PathField(run.width));
    // BackSpace deletes to the left of the cursor, so the cursor goes to the end first. One key
    // press per character of the old path then empties the field.
    run.bench.Keys("End");
    for (size_t i = 0; i < missing.size(); ++i)
        run.bench.Keys("BackSpace");
    TypeText(run.bench.window, example);
    run.bench.Keys("Return");
    EXPECT_TRUE(
        WaitUntil([&] { return run.bench.Title().rfind("karambo - test 9: " + example + ": time ", 0) == 0; },
                  BenchProcess::WindowTimeout))
        << run.bench.Title() << run.bench.Log();
}

TEST(PanelsGLTest, TheShadowToggleChangesThePictureAndSharesItsStateWithF8)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    PausedBench run;
    ASSERT_TRUE(run.ready) << run.bench.Title();
    // Shadows are on at the start, so the first click must log "off".
    Click(run.bench, Panels::DisplayItem(3, 0, run.width));
    EXPECT_TRUE(WaitUntil([&] { return run.bench.Log().find("display: shadows off") != std::string::npos; },
                          BenchProcess::WindowTimeout))
        << run.bench.Log();
    Picture picture;
    EXPECT_TRUE(WaitForPicture(run.bench, run.start, false, picture)) << DifferentShare(run.start, picture);
    // One state: the F8 after the panel turned the shadows off turns them on again.
    run.bench.Keys("F8");
    // If the key kept a state of its own, still on, this press would turn the shadows off instead.
    // The log must say "on" and the start picture must return.
    EXPECT_TRUE(WaitUntil([&] { return run.bench.Log().find("F8: shadows on") != std::string::npos; },
                          BenchProcess::WindowTimeout))
        << run.bench.Log();
    EXPECT_TRUE(WaitForPicture(run.bench, run.start, true, picture)) << DifferentShare(run.start, picture);
}

TEST(PanelsGLTest, ADragOnAPanelLeavesTheCameraWhereItIs)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    PausedBench run;
    ASSERT_TRUE(run.ready) << run.bench.Title();
    // From the empty foot of the display panel across the window.
    const PanelRect display = Panels::DisplayPanel(run.width);
    // The drag begins on the panel but leaves it on the way, so the place where the button went
    // down has to decide who gets the movement.
    DragMouse(run.bench.window, static_cast<int>(display.x + 150),
              static_cast<int>(display.y + display.height - 10), -400, -100);
    // Gives a wrong camera movement time to show. Without the wait, two equal captures from before
    // the drag took effect could pass as settled.
    Sleep(500);
    Picture picture;
    ASSERT_TRUE(Settled(run.bench, picture));
    EXPECT_LT(DifferentShare(run.start, picture), SameShare) << "the camera moved";
    // Beside the panels the same drag orbits it.
    DragMouse(run.bench.window, 300, 300, -200, -100);
    // Counterpart to the check above: it shows that drags do reach the program, so the unchanged
    // picture was not just lost input.
    EXPECT_TRUE(WaitForPicture(run.bench, run.start, false, picture)) << DifferentShare(run.start, picture);
}

TEST(PanelsGLTest, AMissingDataFileIsShownOnTheStatusLine)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    // The process is started directly because PausedBench waits for a running time in the title,
    // while this scene is expected to report that it cannot run. The callback removes a mesh file
    // from the data folder it is given.
    BenchProcess run(true,
                     [](const std::string& data) { std::filesystem::remove(data + "mesh/world4.kbx"); });
    ASSERT_TRUE(run.HasWindow());
    ASSERT_TRUE(WaitUntil([&] { return run.Title().find("9.1: cannot run") != std::string::npos; },
                          BenchProcess::WindowTimeout))
        << run.Title();
    Picture picture;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return CaptureWindow(run.window, picture) &&
                   RedPixels(picture, 0, 0, picture.width, static_cast<int>(Panels::StatusHeight)) > 30;
        },
        BenchProcess::WindowTimeout))
        << "no error on the status line";
    // A running sub-scene shows none.
    run.Keys("KP_Add");
    ASSERT_TRUE(WaitUntil([&] { return run.Title().rfind("karambo - test 9.2: time ", 0) == 0; },
                          BenchProcess::WindowTimeout));
    // The title can change before the next frame is drawn, so the old error line gets time to
    // disappear before the single capture.
    Sleep(300);
    ASSERT_TRUE(CaptureWindow(run.window, picture));
    EXPECT_EQ(RedPixels(picture, 0, 0, picture.width, static_cast<int>(Panels::StatusHeight)), 0);
}
