#include "app/Shell.h"
#include "app/Test.h"
#include "platform/Window.h"
#include "support/BenchProcess.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

TEST(ShellGLTest, TheLogIsWrittenAsLinesComeAndSurvivesAKill)
{
    BenchProcess run(false);
    ASSERT_TRUE(run.HasWindow());
    // The renderer's load failure is logged at the start; it is in the file while the window is open.
    const std::string line = "... DLL loading failed: libscenepaint.so";
    EXPECT_TRUE(
        WaitUntil([&] { return run.Log().find(line) != std::string::npos; }, BenchProcess::WindowTimeout))
        << run.Log();
    run.process->Signal(SIGKILL);
    EXPECT_EQ(run.WaitForExit(), 128 + SIGKILL);
    const std::string log = run.Log();
    EXPECT_EQ(log.rfind("----------------\ndate: ", 0), 0u) << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

// The X server going away ends the program with code 1 and a line saying why, not an abort in its
// exit. The program gets a display of its own, which the test then kills.
TEST(ShellGLTest, ALostDisplayEndsTheProgramWithALine)
{
    TempDir server;
    const std::string displayFile = server.File("display");
    ChildProcess xvfb({"/bin/sh", "-c",
                       "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>" +
                           ShellQuote(displayFile) + " 2>/dev/null"});
    ASSERT_TRUE(xvfb.Started());
    std::string number;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            number = ReadFileText(displayFile);
            return number.find('\n') != std::string::npos;
        },
        BenchProcess::WindowTimeout))
        << "Xvfb did not start";
    number.resize(number.find('\n'));
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    {
        BenchProcess run(true);
        if (previous)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
        ASSERT_TRUE(run.HasWindow());
        xvfb.Signal(SIGKILL);
        EXPECT_EQ(run.WaitForExit(), 1);
        EXPECT_NE(run.Log().find("The connection to the display :" + number + " was lost"), std::string::npos)
            << run.Log();
    }
}

namespace
{

struct MissingDataCase
{
    std::string file;  ///< removed from the copied data folder
    int scene;         ///< the scene that needs it
    std::string title; ///< what its title says then
};

void PrintTo(const MissingDataCase& c, std::ostream* out)
{
    *out << c.file << " in test " << c.scene;
}

class ShellDataGLTest : public ::testing::TestWithParam<MissingDataCase>
{
};

} // namespace

TEST_P(ShellDataGLTest, ASceneWithoutItsDataFileDoesNotRunAndSaysSoInTheTitleAndTheLog)
{
    const MissingDataCase& c = GetParam();
    BenchProcess run(HasRendererLibrary(),
                     [&](const std::string& data) { std::filesystem::remove(data + c.file); });
    ASSERT_TRUE(run.HasWindow());
    ASSERT_TRUE(run.GoToScene(c.scene)) << run.Title();
    EXPECT_TRUE(WaitUntil([&] { return run.Title() == c.title; }, BenchProcess::WindowTimeout))
        << run.Title();
    // It stays: nothing steps or computes that would write another title over it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run.Title(), c.title);

    const std::string name = c.file.substr(c.file.rfind('/') + 1);
    const std::string line =
        "... data file missing: " + name + ", looked for at " + run.directory.File("data/" + c.file);
    EXPECT_TRUE(WaitUntil([&] { return run.Log().find(line) != std::string::npos; }, 2000)) << run.Log();
    EXPECT_NE(run.Log().find(c.title.substr(0, c.title.find(':')) + " does not run"), std::string::npos)
        << run.Log();
    EXPECT_EQ(run.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShellDataGLTest,
    ::testing::Values(MissingDataCase{"mesh/world4.kbx", 9,
                                      "karambo - test 9.1: cannot run: world4.kbx missing (see the log)"},
                      MissingDataCase{"multibody/pedestrian.def", 6,
                                      "karambo - test 6: cannot run: pedestrian.def missing (see the log)"},
                      MissingDataCase{"mesh/car000.kbx", 1,
                                      "karambo - test 1: cannot run: car000.kbx missing (see the log)"}));

TEST(ShellDataGLTest, TheCrashCycleMovesOnPastASubSceneThatCannotRun)
{
    BenchProcess run(HasRendererLibrary(),
                     [](const std::string& data) { std::filesystem::remove(data + "mesh/world4.kbx"); });
    ASSERT_TRUE(run.HasWindow());
    ASSERT_TRUE(WaitUntil([&] { return run.Title().find("9.1: cannot run") != std::string::npos; },
                          BenchProcess::WindowTimeout))
        << run.Title();
    // Crash 2 has its files: keypad plus starts it.
    run.Keys("KP_Add");
    EXPECT_TRUE(WaitUntil([&] { return run.Title().rfind("karambo - test 9.2: time ", 0) == 0; },
                          BenchProcess::WindowTimeout))
        << run.Title();
    EXPECT_EQ(run.Close(), 0);
}
