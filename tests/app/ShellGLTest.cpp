#include "app/Shell.h"
#include "app/Test.h"
#include "platform/Window.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

namespace
{

const std::string BinaryDirectory = std::string(TEST_BINARY_DIR) + "/bin/";
const std::string RendererLibrary = "libscenepaint.so";
constexpr int WindowTimeout = 15000; // ms
constexpr int ExitTimeout = 15000;   // ms

/// True when title shows scene number (1 ... 9): "karambo - test 9", "... test 9: time", "... test 9.3: ...".
bool ShowsScene(const std::string& title, int number)
{
    const std::string prefix = "karambo - test " + std::to_string(number);
    if (title.compare(0, prefix.size(), prefix) != 0)
        return false;
    return title.size() == prefix.size() || title[prefix.size()] == ':' || title[prefix.size()] == '.';
}

/// The bench started from a copy of the program in a fresh directory, with or without the renderer
/// library beside it, and its window.
class BenchRun
{
public:
    explicit BenchRun(bool withLibrary)
    {
        namespace fs = std::filesystem;
        fs::copy_file(BinaryDirectory + "impactbench", directory.File("impactbench"));
        if (withLibrary)
            fs::copy_file(BinaryDirectory + RendererLibrary, directory.File(RendererLibrary));
        for (const std::string& data : {BinaryDirectory + "data", std::string(TEST_SOURCE_DIR) + "/data"})
            if (fs::exists(data))
            {
                fs::create_directory_symlink(data, directory.File("data"));
                break;
            }
        process = std::make_unique<ChildProcess>(std::vector<std::string>{directory.File("impactbench")},
                                                 directory.Path());
        if (process->Started())
            window = WaitForWindowId("^karambo", process->Pid(), WindowTimeout);
    }

    /// Waits for the end of the program; its exit code, or -1 when it did not end in time.
    int WaitForExit()
    {
        int code = -1;
        return process->WaitForExit(ExitTimeout, code) ? code : -1;
    }

    /// Waits briefly for a scene to set its title; false when the title stays the shell's own (no scene
    /// is registered in this build).
    bool HasScenes()
    {
        return WaitUntil([&] { return WindowName(window) != "karambo - test"; }, 2000);
    }

    bool WaitForScene(int number)
    {
        return WaitUntil([&] { return ShowsScene(WindowName(window), number); }, WindowTimeout);
    }

    std::string Log() const { return ReadFileText(directory.File("test.log")); }

    TempDir directory;
    std::unique_ptr<ChildProcess> process;
    std::string window;
};

bool HasLibrary()
{
    return std::filesystem::exists(BinaryDirectory + RendererLibrary);
}

} // namespace

TEST(ShellGLTest, WithoutTheRendererTheWindowIsGreyAndTheLoadFailureIsLogged)
{
    BenchRun run(false);
    ASSERT_FALSE(run.window.empty()) << "no window";
    EXPECT_EQ(WindowName(run.window).rfind("karambo - test", 0), 0u);

    Picture picture;
    ASSERT_TRUE(CaptureWindow(run.window, picture));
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
    BenchRun run(false);
    ASSERT_FALSE(run.window.empty()) << "no window";
    if (!run.HasScenes())
        GTEST_SKIP() << "no scene is registered in this build";
    // The scene's first paint may come a little after its title (slowly in a sanitizer build).
    Picture picture;
    EXPECT_TRUE(WaitUntil(
        [&] { return CaptureWindow(run.window, picture) && picture.CountAtLeast(20, 20, 320, 40, 230) > 50; },
        WindowTimeout));
    EXPECT_GT(picture.CountAtLeast(20, 20, 320, 40, 230), 50);
    EXPECT_TRUE(picture.IsGrey(5, 5, 128, 2));
    run.process->Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0);
}

TEST(ShellGLTest, TheRendererLibraryBesideTheProgramIsFound)
{
    if (!HasLibrary())
        GTEST_SKIP() << "the renderer library is not built";
    BenchRun run(true);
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
    BenchRun run(HasLibrary());
    ASSERT_FALSE(run.window.empty()) << "no window";
    if (!run.HasScenes())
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
