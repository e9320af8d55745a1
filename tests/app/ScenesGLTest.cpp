#include "support/BenchProcess.h"
#include "support/Desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

// End-to-end: the real program under the X display, driven with xdotool.

namespace
{

/// The time of a title "karambo - test N: time %.2f s...", in hundredths of a second; -1 for others.
int HundredthsOf(const std::string& title, int scene)
{
    const std::string prefix = "karambo - test " + std::to_string(scene) + ": time ";
    if (title.rfind(prefix, 0) != 0)
        return -1;
    double seconds = 0.0;
    if (std::sscanf(title.c_str() + prefix.size(), "%lf s", &seconds) != 1)
        return -1;
    return static_cast<int>(std::lround(seconds * 100.0));
}

/// Titles seen while polling the window until enough different ones have come or the time is up.
std::vector<std::string> WatchTitles(const BenchProcess& bench, size_t distinct, int timeoutMilliseconds)
{
    std::vector<std::string> seen;
    std::set<std::string> different;
    WaitUntil(
        [&]
        {
            const std::string title = bench.Title();
            if (seen.empty() || seen.back() != title)
                seen.push_back(title);
            different.insert(title);
            return different.size() >= distinct;
        },
        timeoutMilliseconds);
    return seen;
}

/// Fraction of pixels that differ between two pictures of the same size (1 if the sizes differ).
double DifferentPixels(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return 1.0;
    int different = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(a.At(x, y)[channel] - b.At(x, y)[channel]) > 8)
                {
                    ++different;
                    break;
                }
    return static_cast<double>(different) / (static_cast<double>(a.width) * a.height);
}

/// Waits until two pictures of the window taken one after the other agree, and returns the last.
bool SteadyPicture(const BenchProcess& bench, Picture& picture)
{
    Picture previous;
    return WaitUntil(
        [&]
        {
            if (!CaptureWindow(bench.window, picture))
                return false;
            const bool steady = DifferentPixels(previous, picture) < 0.001;
            previous = picture;
            return steady;
        },
        10000);
}

} // namespace

TEST(ScenesGLTest, TitlesNameTheirScenes)
{
    EXPECT_EQ(SceneOfTitle("karambo - test 1"), 1);
    EXPECT_EQ(SceneOfTitle("karambo - test 1: time 0.03 s"), 1);
    EXPECT_EQ(SceneOfTitle("karambo - test 9.12: time 1.00 s, speed 3.00"), 9);
    EXPECT_EQ(SceneOfTitle("status - 42 %"), 6);
    EXPECT_EQ(SceneOfTitle("karambo - test"), 0);
    EXPECT_EQ(SceneOfTitle("karambo - test 10"), 0);
}

TEST(ScenesGLTest, TestOneAdvancesThirtyMillisecondsPerTick)
{
    BenchProcess bench(HasRendererLibrary());
    ASSERT_TRUE(bench.HasWindow());
    ASSERT_TRUE(bench.GoToScene(1)) << bench.Title();
    const std::vector<std::string> titles = WatchTitles(bench, 6, 20000);
    std::vector<int> times;
    for (const std::string& title : titles)
    {
        const int hundredths = HundredthsOf(title, 1);
        if (hundredths >= 0)
            times.push_back(hundredths);
        else
            EXPECT_EQ(title, "karambo - test 1");
    }
    ASSERT_GE(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i)
    {
        SCOPED_TRACE(titles[i]);
        // Whole ticks of 0.03 s, never going back.
        EXPECT_EQ(times[i] % 3, 0);
        if (i > 0)
        {
            EXPECT_GT(times[i], times[i - 1]);
        }
    }
    EXPECT_EQ(bench.Close(), 0);
}

TEST(ScenesGLTest, TestOnePausesOnSpaceAndCommaShowsTheRecordedStepBefore)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built: nothing is drawn";
    BenchProcess bench(true);
    ASSERT_TRUE(bench.HasWindow());
    ASSERT_TRUE(bench.GoToScene(1)) << bench.Title();
    // While the car still falls, so that one step moves it.
    ASSERT_TRUE(WaitUntil([&] { return HundredthsOf(bench.Title(), 1) >= 9; }, 20000)) << bench.Title();
    bench.Keys("space");
    Picture paused;
    ASSERT_TRUE(SteadyPicture(bench, paused));
    const int held = HundredthsOf(bench.Title(), 1);
    ASSERT_GE(held, 0) << bench.Title();
    // The clock stands: whole ticks of 30 ms would have passed meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(HundredthsOf(bench.Title(), 1), held) << bench.Title();

    // One recorded step (5 ms) back: the picture changes, the title (in hundredths) shows 0 or 0.01 less.
    bench.Keys("comma");
    Picture back;
    EXPECT_TRUE(WaitUntil(
        [&] { return CaptureWindow(bench.window, back) && DifferentPixels(paused, back) > 0.0005; }, 10000))
        << DifferentPixels(paused, back);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int once = HundredthsOf(bench.Title(), 1);
    EXPECT_TRUE(once == held || once == held - 1) << bench.Title() << " after " << held;
    // A second step: 10 ms back from a whole tick, exactly a hundredth.
    bench.Keys("comma");
    EXPECT_TRUE(WaitUntil([&] { return HundredthsOf(bench.Title(), 1) == held - 1; }, 10000))
        << bench.Title();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(HundredthsOf(bench.Title(), 1), held - 1) << bench.Title();
    EXPECT_EQ(bench.Close(), 0);
}

TEST(ScenesGLTest, TestSixShowsItsProgressWhileComputingAndTheTimeWhileReplaying)
{
    BenchProcess bench(HasRendererLibrary());
    ASSERT_TRUE(bench.HasWindow());
    ASSERT_TRUE(bench.GoToScene(6)) << bench.Title();
    // After every paint: "status - %d %%" with the progress of the run.
    ASSERT_TRUE(WaitUntil([&] { return bench.Title().rfind("status - ", 0) == 0; }, 15000)) << bench.Title();
    int percent = -1;
    ASSERT_EQ(std::sscanf(bench.Title().c_str(), "status - %d %%", &percent), 1) << bench.Title();
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    // The whole run is computed in the background.
    EXPECT_TRUE(WaitUntil([&] { return bench.Title() == "status - 100 %"; }, 60000)) << bench.Title();

    // F6 replays it in real time: each tick shows the time and car A's speed.
    bench.Keys("F6");
    double time = 0.0;
    double speed = -1.0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return std::sscanf(bench.Title().c_str(), "karambo - test 6: time %lf s, speed %lf", &time,
                               &speed) == 2;
        },
        15000))
        << bench.Title();
    EXPECT_GT(time, 0.0);
    EXPECT_GE(speed, 0.0);
    EXPECT_EQ(bench.Close(), 0);
}

TEST(ScenesGLTest, KeypadPlusBringsInTheBallsOfTestsSevenAndEight)
{
    if (!HasRendererLibrary())
        GTEST_SKIP() << "the renderer library is not built: nothing is drawn";
    BenchProcess bench(true);
    ASSERT_TRUE(bench.HasWindow());
    for (int scene : {7, 8})
    {
        SCOPED_TRACE(scene);
        ASSERT_TRUE(bench.GoToScene(scene)) << bench.Title();
        // Nothing moves before a right drag starts the run, so the picture comes to rest.
        Picture plain, balls;
        ASSERT_TRUE(SteadyPicture(bench, plain));
        bench.Keys("KP_Add");
        EXPECT_TRUE(WaitUntil(
            [&] { return CaptureWindow(bench.window, balls) && DifferentPixels(plain, balls) > 0.01; },
            10000));
        EXPECT_EQ(SceneOfTitle(bench.Title()), scene);
    }
    EXPECT_EQ(bench.Close(), 0);
}
