#include "app/Shell.h"
#include "app/Test.h"
#include "platform/Window.h"
#include "support/BenchProcess.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <signal.h>

namespace
{

/// Waits briefly for a scene to set its title; false when the title stays the shell's own (no scene is
/// registered in this build).
bool HasScenes(const BenchProcess& run)
{
    return WaitUntil([&] { return run.Title() != "karambo - test"; }, 2000);
}

} // namespace

TEST(ShellGLTest, WithoutTheRendererTheWindowIsGreyAndTheLoadFailureIsLogged)
{
    BenchProcess run(false);
    ASSERT_FALSE(run.window.empty()) << "no window";
    EXPECT_EQ(WindowName(run.window).rfind("karambo - test", 0), 0u);

    // The window is mapped before its first paint has reached the screen.
    Picture picture;
    const auto grey = [&]
    {
        return CaptureWindow(run.window, picture) && picture.IsGrey(5, 5, 128, 2) &&
               picture.IsGrey(picture.width - 5, picture.height - 5, 128, 2);
    };
    EXPECT_TRUE(WaitUntil(grey, BenchProcess::WindowTimeout));
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    EXPECT_TRUE(picture.IsGrey(picture.width - 5, picture.height - 5, 128, 2));

    // The renderer keys do nothing without a renderer; Alt+F4 closes the window and ends the program.
    SendKeys(run.window, "F3 F7 F8");
    SendKeys(run.window, "alt+F4");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_NE(run.Log().find("... DLL loading failed: libscenepaint.so"), std::string::npos) << run.Log();
}

TEST(ShellGLTest, WithoutTheRendererTheSceneShowsTheFallbackText)
{
    BenchProcess run(false);
    ASSERT_FALSE(run.window.empty()) << "no window";
    if (!HasScenes(run))
        GTEST_SKIP() << "no scene is registered in this build";
    // The scene's first paint may come a little after its title (slowly in a sanitizer build).
    Picture picture;
    EXPECT_TRUE(WaitUntil(
        [&] { return CaptureWindow(run.window, picture) && picture.CountAtLeast(20, 20, 320, 40, 230) > 50; },
        BenchProcess::WindowTimeout));
    EXPECT_GT(picture.CountAtLeast(20, 20, 320, 40, 230), 50);
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    run.process->Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0);
}

TEST(ShellGLTest, TheRendererLibraryBesideTheProgramIsFound)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    BenchProcess run(true);
    ASSERT_FALSE(run.window.empty()) << "no window";
    // Asked to end by the system, the program closes its window, writes its log and ends normally.
    run.process->Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string log = run.Log();
    EXPECT_NE(log.find("date:"), std::string::npos) << "no test.log";
    EXPECT_EQ(log.find("DLL loading failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("DLL GetRefAPI failed"), std::string::npos) << log;
}

TEST(ShellGLTest, FunctionKeysSwitchScenes)
{
    BenchProcess run(HasRendererLibrary());
    ASSERT_FALSE(run.window.empty()) << "no window";
    if (!HasScenes(run))
        GTEST_SKIP() << "no scene is registered in this build";
    EXPECT_TRUE(run.WaitForScene(9)) << WindowName(run.window);
    SendKeys(run.window, "F2");
    EXPECT_TRUE(run.WaitForScene(8)) << WindowName(run.window);
    SendKeys(run.window, "F1");
    EXPECT_TRUE(run.WaitForScene(9)) << WindowName(run.window);
    SendKeys(run.window, "F1");
    EXPECT_TRUE(run.WaitForScene(1)) << WindowName(run.window);
    SendKeys(run.window, "alt+F4");
    EXPECT_EQ(run.WaitForExit(), 0);
}

namespace
{

/// A scene that notes the messages it is given and handles none.
class WatchingScene : public Test
{
public:
    int32_t HandleMessage(WindowHandle, Message message, intptr_t, intptr_t) override
    {
        seen.push_back(message);
        return 0;
    }
    std::vector<Message> seen;
};

} // namespace

TEST(ShellGLTest, EveryKeyRedrawsTheWindowAtOnce)
{
    ClearTests(nullptr);
    ASSERT_TRUE(InitializePlatform()) << "needs a display (run under xvfb-run)";
    WatchingScene scene;
    WindowHandle window = CreateMainWindow("shell redraw test", 320, 200, ShellWindowProcedure);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(CurrentTest(), &scene); // started by the creation
    for (Key key : {Key::Other, Key::F3})
    {
        scene.seen.clear();
        SendWindowMessage(window, Message::KeyDown, static_cast<intptr_t>(key));
        EXPECT_EQ(scene.seen, (std::vector<Message>{Message::KeyDown, Message::Paint}))
            << static_cast<int>(key);
    }
    DestroyMainWindow(window);
    EXPECT_EQ(TestCount(), 0);
    EXPECT_EQ(RunMessageLoop(), 0); // the destruction posted the quit
    ShutdownPlatform();
}
