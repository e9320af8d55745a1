#include "app/Panels.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

// The program itself, started under the X display the gl tests run on, driven by keys and read
// through its window title and pictures of its window.

namespace
{

const std::string BinaryDirectory = std::string(TEST_BINARY_DIR) + "/bin/";
constexpr int WindowTimeout = 15000; // ms
constexpr int ExitTimeout = 15000;   // ms
/// Longest wait for a sub-scene to reach a given time, with a slow software renderer (ms).
constexpr int RunTimeout = 60000;

/// "karambo - test 9.N: time T s, speed V" read back.
struct CrashTitle
{
    bool valid = false;
    int subScene = 0; ///< N, 1 ... 19
    double time = 0.0;
    double speed = 0.0;
};

CrashTitle ParseTitle(const std::string& text)
{
    CrashTitle title;
    int consumed = 0;
    title.valid = std::sscanf(text.c_str(), "karambo - test 9.%d: time %lf s, speed %lf%n", &title.subScene,
                              &title.time, &title.speed, &consumed) == 3 &&
                  consumed == static_cast<int>(text.size());
    return title;
}

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

/// The program copied into a fresh directory with the renderer library and the data beside it.
class Bench
{
public:
    Bench()
    {
        namespace fs = std::filesystem;
        fs::copy_file(BinaryDirectory + "impactbench", directory.File("impactbench"));
        fs::copy_file(BinaryDirectory + "libscenepaint.so", directory.File("libscenepaint.so"));
        fs::create_directory_symlink(BinaryDirectory + "data", directory.File("data"));
        process = std::make_unique<ChildProcess>(std::vector<std::string>{directory.File("impactbench")},
                                                 directory.Path());
        if (process->Started())
            window = WaitForWindowId("^karambo", process->Pid(), WindowTimeout);
    }

    ~Bench()
    {
        if (process && process->Started())
        {
            process->Signal(SIGTERM);
            int code = 0;
            process->WaitForExit(ExitTimeout, code);
        }
    }

    CrashTitle Title() const { return ParseTitle(WindowName(window)); }

    /// Waits until the title shows sub-scene n at time t or later.
    bool WaitFor(int n, double t, int timeout = RunTimeout) const
    {
        return WaitUntil(
            [&]
            {
                const CrashTitle title = Title();
                return title.valid && title.subScene == n && title.time >= t;
            },
            timeout);
    }

    void Keys(const std::string& keys) const { SendKeys(window, keys); }

    void Drag(int x, int y, int dx, int dy) const { DragMouse(window, x, y, dx, dy); }
    void MoveMouse(int x, int y) const { MovePointer(window, x, y); }
    void Wheel(int x, int y, int button, int notches) const { WheelAt(window, x, y, button, notches); }

    std::string Log() const { return ReadFileText(directory.File("test.log")); }

    /// A picture of the window once two in a row agree (the picture has settled).
    bool Settled(Picture& picture, int timeout = WindowTimeout) const;

    /// Of ten successive times the title shows once slow motion has set in, how many moved by a slow
    /// step (under 10.5 ms; a normal tick moves 30 ms); 0 when ten did not come.
    size_t SlowMotionIncrements() const
    {
        Sleep(300);
        const std::vector<double> slow = TimeIncrements(10, 30000);
        if (slow.size() != 10)
            return 0;
        size_t small = 0;
        for (double increment : slow)
            small += increment > 0.0 && increment < 0.0105;
        return small;
    }

    /// Times read from the title while it changes: the increments between successive different times,
    /// until count of them are known or timeout ms have passed.
    std::vector<double> TimeIncrements(size_t count, int timeout) const
    {
        std::vector<double> increments;
        double last = Title().time;
        WaitUntil(
            [&]
            {
                const CrashTitle title = Title();
                if (title.valid && title.time != last)
                {
                    increments.push_back(title.time - last);
                    last = title.time;
                }
                return increments.size() >= count;
            },
            timeout);
        return increments;
    }

    TempDir directory;
    std::unique_ptr<ChildProcess> process;
    std::string window;
};

/// Distinct colours among a grid of samples: a drawn world shows many, a grey or black window one.
size_t SampledColours(const Picture& picture)
{
    std::set<uint32_t> colours;
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 64; ++i)
        {
            const uint8_t* p = picture.At(i * (picture.width - 1) / 63, j * (picture.height - 1) / 47);
            colours.insert(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
        }
    return colours.size();
}

bool Bench::Settled(Picture& picture, int timeout) const
{
    Picture previous;
    return WaitUntil(
        [&]
        {
            if (!CaptureWindow(window, picture))
                return false;
            const bool same = DifferentShare(previous, picture) < SameShare;
            previous = picture;
            return same;
        },
        timeout);
}

/// Waits until the window's picture is like (or, with like false, unlike) reference.
bool WaitForPicture(const Bench& bench, const Picture& reference, bool like, Picture& picture)
{
    return WaitForPicture(bench.window, reference, like, picture, WindowTimeout);
}

} // namespace

TEST(CrashReconstructionGLTest, SpaceHoldsTheClockAndPlusMinusAndNActAsTheKeypad)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.1, WindowTimeout)) << WindowName(bench.window);

    bench.Keys("space");
    Sleep(300);
    const std::string held = WindowName(bench.window);
    Sleep(1000);
    EXPECT_EQ(WindowName(bench.window), held);
    ASSERT_TRUE(ParseTitle(held).valid) << held;
    bench.Keys("space");
    EXPECT_TRUE(bench.WaitFor(1, ParseTitle(held).time + 0.1, WindowTimeout)) << WindowName(bench.window);

    // Shift+= and the = key alone are both plus.
    bench.Keys("plus");
    ASSERT_TRUE(bench.WaitFor(2, 0.0, WindowTimeout)) << WindowName(bench.window);
    bench.Keys("equal");
    ASSERT_TRUE(bench.WaitFor(3, 0.0, WindowTimeout)) << WindowName(bench.window);
    bench.Keys("n");
    ASSERT_TRUE(bench.WaitFor(4, 0.0, WindowTimeout)) << WindowName(bench.window);

    bench.Keys("minus");
    EXPECT_GE(bench.SlowMotionIncrements(), 3u);
    EXPECT_EQ(bench.Title().subScene, 4);
}

TEST(CrashReconstructionGLTest, TheFirstF8TurnsTheShadowsOffAndSaysSo)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.5, WindowTimeout)) << WindowName(bench.window);
    bench.Keys("space");
    Picture withShadows;
    ASSERT_TRUE(bench.Settled(withShadows));

    bench.Keys("F8");
    EXPECT_TRUE(
        WaitUntil([&] { return bench.Log().find("F8: shadows off") != std::string::npos; }, WindowTimeout))
        << bench.Log();
    EXPECT_EQ(bench.Log().find("F8: shadows on"), std::string::npos) << bench.Log();
    Picture picture;
    EXPECT_TRUE(WaitUntil(
        [&] { return CaptureWindow(bench.window, picture) && DifferentShare(withShadows, picture) > 0.001; },
        WindowTimeout))
        << "the picture did not change at the first F8";

    bench.Keys("F8");
    EXPECT_TRUE(
        WaitUntil([&] { return bench.Log().find("F8: shadows on") != std::string::npos; }, WindowTimeout))
        << bench.Log();
    EXPECT_TRUE(WaitForPicture(bench, withShadows, true, picture)) << DifferentShare(withShadows, picture);
}

TEST(CrashReconstructionGLTest, HomeTakesTheMovedCameraBackToTheStartView)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.3, WindowTimeout)) << WindowName(bench.window);

    // Test 9, paused: the orbit and the zoom move the view about the followed body; Home brings it back.
    bench.Keys("space");
    Picture start;
    ASSERT_TRUE(bench.Settled(start));
    Picture picture;
    bench.Drag(300, 200, 150, 60);
    EXPECT_TRUE(WaitForPicture(bench, start, false, picture)) << "the drag did not orbit the camera";
    bench.Keys("Home");
    EXPECT_TRUE(WaitForPicture(bench, start, true, picture)) << DifferentShare(start, picture);
    bench.Wheel(300, 200, 5, 3);
    EXPECT_TRUE(WaitForPicture(bench, start, false, picture)) << "the wheel did not zoom";
    bench.Keys("Home");
    EXPECT_TRUE(WaitForPicture(bench, start, true, picture)) << DifferentShare(start, picture);

    // Test 3 stands still: Home, F5 and coming back to the scene all give its start view.
    bench.Keys("F1 F1 F1");
    ASSERT_TRUE(WaitUntil([&] { return WindowName(bench.window) == "karambo - test 3"; }, WindowTimeout))
        << WindowName(bench.window);
    // A body under the pointer is drawn highlighted: every picture is taken with the pointer beside them.
    bench.MoveMouse(60, 60);
    ASSERT_TRUE(bench.Settled(start));
    for (const char* back : {"Home", "F5", "F1 F2"})
    {
        // Beside the bodies a left drag orbits the camera.
        bench.Drag(60, 60, 200, 80);
        EXPECT_TRUE(WaitForPicture(bench, start, false, picture)) << back << ": the drag did not orbit";
        bench.MoveMouse(60, 60);
        bench.Keys(back);
        EXPECT_TRUE(WaitForPicture(bench, start, true, picture))
            << back << ": " << DifferentShare(start, picture);
    }
}

TEST(CrashReconstructionGLTest, StartsOnTheFirstSubSceneAndPauseHoldsTheClock)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.1, WindowTimeout)) << WindowName(bench.window);

    bench.Keys("Pause");
    Sleep(300);
    const std::string held = WindowName(bench.window);
    Sleep(1000);
    EXPECT_EQ(WindowName(bench.window), held);
    EXPECT_TRUE(ParseTitle(held).valid) << held;

    bench.Keys("Pause");
    EXPECT_TRUE(bench.WaitFor(1, ParseTitle(held).time + 0.1, WindowTimeout)) << WindowName(bench.window);
}

TEST(CrashReconstructionGLTest, KeypadPlusMovesOnAndKeypadMinusSlowsTheClockToATenth)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.0, WindowTimeout)) << WindowName(bench.window);
    bench.Keys("KP_Add");
    ASSERT_TRUE(bench.WaitFor(2, 0.0, WindowTimeout)) << WindowName(bench.window);

    // At real time every tick adds 0.03 s, so the title's time never moves by less than 0.02 (after
    // rounding to two decimals); in slow motion the clock moves 5 ms at a time, on three ticks in five.
    const std::vector<double> normal = bench.TimeIncrements(10, 20000);
    ASSERT_EQ(normal.size(), 10u);
    for (double increment : normal)
        EXPECT_GT(increment, 0.0195);

    bench.Keys("KP_Subtract");
    EXPECT_GE(bench.SlowMotionIncrements(), 3u);
    EXPECT_EQ(bench.Title().subScene, 2);
}

TEST(CrashReconstructionGLTest, EverySubSceneIsPicturedAtTwoSeconds)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    const std::string frames = std::string(TEST_BINARY_DIR) + "/frames/";
    std::filesystem::create_directories(frames);
    for (int n = 1; n <= 19; ++n)
    {
        ASSERT_TRUE(bench.WaitFor(n, 2.0)) << "sub-scene " << n << ": " << WindowName(bench.window);
        bench.Keys("Pause");
        Sleep(300);
        char name[64];
        std::snprintf(name, sizeof(name), "test9.%02d.png", n);
        RunCommand("import -window " + ShellQuote(bench.window) + " png:" + ShellQuote(frames + name) +
                   " 2>/dev/null");
        Picture picture;
        ASSERT_TRUE(CaptureWindow(bench.window, picture));
        EXPECT_GE(SampledColours(picture), 16u) << "sub-scene " << n << " shows no world";
        EXPECT_TRUE(std::filesystem::exists(frames + name)) << name;
        bench.Keys("KP_Add");
    }
    EXPECT_TRUE(bench.WaitFor(1, 0.0, WindowTimeout)) << WindowName(bench.window);
}

TEST(CrashReconstructionGLTest, PausedCommaStepsTheRecordBackAndThePictureAndTitleGoWithIt)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.5, RunTimeout)) << WindowName(bench.window);
    bench.Keys("space");
    Picture paused;
    ASSERT_TRUE(bench.Settled(paused));
    const CrashTitle held = bench.Title();
    ASSERT_TRUE(held.valid) << WindowName(bench.window);

    // One recorded step (5 ms): the title shows hundredths, so it goes back by 0 or 0.01.
    bench.Keys("comma");
    Picture stepped;
    ASSERT_TRUE(WaitForPicture(bench, paused, false, stepped)) << "the picture did not change";
    Sleep(300);
    const CrashTitle back = bench.Title();
    ASSERT_TRUE(back.valid);
    EXPECT_LE(back.time, held.time);
    EXPECT_GE(back.time, held.time - 0.0101);
    // Nineteen more: 0.1 s back in all, and the clock still holds (the title rounds to 0.01 s).
    bench.Keys(
        "comma comma comma comma comma comma comma comma comma comma comma comma comma comma comma comma "
        "comma comma comma");
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            const CrashTitle title = bench.Title();
            return title.valid && std::abs(title.time - (held.time - 0.1)) < 0.0101;
        },
        WindowTimeout))
        << WindowName(bench.window) << " after " << held.time;
    Sleep(500);
    EXPECT_NEAR(bench.Title().time, held.time - 0.1, 0.0101);

    // Forward again to where it paused: the picture it showed there.
    bench.Keys("period period period period period period period period period period period period period "
               "period period period period period period period");
    Picture again;
    EXPECT_TRUE(WaitForPicture(bench, paused, true, again)) << DifferentShare(paused, again);
    EXPECT_NEAR(bench.Title().time, held.time, 1e-9);
    EXPECT_EQ(bench.Title().subScene, 1);
}

TEST(CrashReconstructionGLTest, ASpeedNudgeOrTheSpeedSliderRecomputesTheCrashAndTheLoggedEventsChange)
{
    Bench bench;
    ASSERT_FALSE(bench.window.empty()) << "no window";
    ASSERT_TRUE(bench.WaitFor(1, 0.5, RunTimeout)) << WindowName(bench.window);

    /// The event lines logged after the n-th "recomputed" line (1-based), once it is there.
    const auto events = [&](int n, std::vector<std::string>& lines)
    {
        return WaitUntil(
            [&]
            {
                lines.clear();
                const std::string log = bench.Log();
                int seen = 0;
                size_t at = 0;
                for (size_t end = log.find('\n'); end != std::string::npos;
                     at = end + 1, end = log.find('\n', at))
                {
                    const std::string line = log.substr(at, end - at);
                    if (line.find("karambo - test 9.1: recomputed, ") != std::string::npos)
                        ++seen;
                    else if (seen == n && line.find("karambo - test 9.1: event ") != std::string::npos)
                        lines.push_back(line.substr(line.find("karambo")));
                }
                return seen >= n;
            },
            RunTimeout);
    };

    bench.Keys("bracketleft");
    std::vector<std::string> slower;
    ASSERT_TRUE(events(1, slower)) << bench.Log();
    EXPECT_NE(bench.Log().find("car009 at 65.0 km/h"), std::string::npos);
    ASSERT_FALSE(slower.empty());
    // The run is over and stays: the title holds at its end.
    EXPECT_TRUE(bench.WaitFor(1, 6.0, WindowTimeout)) << WindowName(bench.window);

    bench.Keys("bracketright");
    std::vector<std::string> faster;
    ASSERT_TRUE(events(2, faster)) << bench.Log();
    EXPECT_NE(bench.Log().find("car009 at 70.0 km/h"), std::string::npos);
    ASSERT_FALSE(faster.empty());
    EXPECT_NE(slower, faster);

    // The vehicles panel's speed slider does the same when it is let go: a click a fifth along it
    // sets a speed well below 65 km/h.
    Picture picture;
    ASSERT_TRUE(CaptureWindow(bench.window, picture));
    const PanelRect panel = Panels::BottomPanel(Panels::Bottom::Vehicles, static_cast<float>(picture.width),
                                                static_cast<float>(picture.height));
    // Below the title bar and the vehicle's name, the speed slider, as wide as two thirds of the panel.
    ClickAt(bench.window, static_cast<int>(panel.x + 8.0f + 0.2f * 0.65f * panel.width),
            static_cast<int>(panel.y + 58.0f));
    std::vector<std::string> slid;
    ASSERT_TRUE(events(3, slid)) << bench.Log();
    const size_t at = bench.Log().rfind("car009 at ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stod(bench.Log().substr(at + 10)), 60.0) << bench.Log().substr(at, 40);
    EXPECT_NE(slid, faster);
    Sleep(500);
    EXPECT_EQ(bench.Title().subScene, 1);
}
