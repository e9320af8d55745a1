/*
 * Checks the pictures drawn of simulated crashes, by reading the PNG files back and comparing
 * their pixels. The first two suites start the program with --frames: one checks the number,
 * names, size and content of the files, the other that a signal ends the drawing. The last suite
 * computes runs in-process and draws single frames with a FrameRecorder, to check tyre marks and
 * caption. Cases without a display go through xvfb-run and are skipped where it is not installed.
 */
#include "app/BatchRun.h"
#include "app/FrameRecorder.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "body/Body.h"
#include "platform/Process.h"
#include "sim/Simulation.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include <signal.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace
{

// Both the size asked of the program, as "160x120", and the size expected of every picture it
// writes.
constexpr int Width = 160;
constexpr int Height = 120;

/// An RGB picture read from a PNG file; empty when it cannot be read.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Asks for three channels whatever the file holds, so pixels are always three bytes apart. On
// failure the decoder returns null and rgb stays empty; freeing null does nothing.
Picture Load(const std::string& path)
{
    Picture picture;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 3);
    if (data)
        picture.rgb.assign(data, data + static_cast<size_t>(picture.width) * picture.height * 3);
    stbi_image_free(data);
    return picture;
}

/// Different colours in the picture, counted up to limit.
size_t Colours(const Picture& picture, size_t limit = 64)
{
    // Each pixel is packed into one number, so (255, 128, 0) becomes 0xFF8000. Counting ends at
    // the limit, and an empty picture gives 0.
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 2 < picture.rgb.size() && seen.size() < limit; i += 3)
        seen.insert(picture.rgb[i] << 16 | picture.rgb[i + 1] << 8 | picture.rgb[i + 2]);
    return seen.size();
}

struct FramesCase
{
    const char* scene;
    const char* until;
    const char* fps;
    // Frames are expected at both ends of the run, so the number is until times fps plus one: 0.4
    // s at 10 frames per second gives 0, 0.1, 0.2, 0.3 and 0.4 s, five pictures.
    int32_t frames;
    const char* environment; ///< put before the program: "" keeps the test's display
};

// GoogleTest finds this function through the parameter's namespace and uses it to print the case;
// otherwise it would show the raw bytes of the struct.
void PrintTo(const FramesCase& c, std::ostream* out)
{
    *out << "scene " << c.scene << (*c.environment ? " without display" : "");
}

class FramesGLTest : public ::testing::TestWithParam<FramesCase>
{
};

} // namespace

TEST_P(FramesGLTest, TheRunIsDrawnAtTheFrameRateIntoPictures)
{
    const FramesCase& c = GetParam();
    // A non-empty environment takes the display away, so that case depends on xvfb-run.
    if (*c.environment && FindOnPath("xvfb-run").empty())
        GTEST_SKIP() << "xvfb-run is not installed";
    TempDir directory;
    const std::string frames = directory.File("frames");
    const ProgramResult result =
        RunProgram({"run", c.scene, "--until", c.until, "--frames", frames, "--size",
                    std::to_string(Width) + "x" + std::to_string(Height), "--fps", c.fps, "--quiet"},
                   c.environment);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Directory iteration has no fixed order, so names are compared as sets. A missing picture and
    // a surplus file both fail.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        names.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (int32_t i = 0; i < c.frames; ++i)
        expected.insert(FrameFileName(i));
    EXPECT_EQ(names, expected) << "one picture per frame and nothing else";

    Picture first;
    Picture last;
    for (int32_t i = 0; i < c.frames; ++i)
    {
        const Picture picture = Load(frames + "/" + FrameFileName(i));
        // The sizes are asserted so that a wrong picture ends the test before its colours are
        // counted.
        ASSERT_EQ(picture.width, Width) << FrameFileName(i);
        ASSERT_EQ(picture.height, Height);
        // A picture of one flat colour counts as 1, far below the 16 required.
        EXPECT_GE(Colours(picture), 16u) << FrameFileName(i) << " is blank";
        if (i == 0)
            first = picture;
        last = picture;
    }
    EXPECT_NE(first.rgb, last.rgb) << "the bodies move between the first and the last frame";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, FramesGLTest,
    ::testing::Values(FramesCase{"9.3", "0.4", "10", 5, ""}, FramesCase{"2", "1", "4", 5, ""},
                      FramesCase{"9.3", "0.2", "20", 5, "env -u DISPLAY -u WAYLAND_DISPLAY"}),
    [](const auto& info)
    {
        // Test names may not contain a dot, so scene "9.3" is written as 9_3, giving for instance
        // UnderXvfbScene9_3.
        return std::string(*info.param.environment ? "UnderXvfb" : "OnDisplay") + "Scene" +
               (std::string(info.param.scene) == "2" ? "2" : "9_3");
    });

namespace
{

struct FramesStopCase
{
    int signal;
    bool underXvfb; ///< without a display: the program runs itself again under xvfb-run
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
};

void PrintTo(const FramesStopCase& c, std::ostream* out)
{
    *out << c.name;
}

class FramesStopGLTest : public ::testing::TestWithParam<FramesStopCase>
{
};

// Counts whatever is in the directory, not just pictures. A missing directory counts as 0 without
// throwing, which the polling below needs because it starts before the program has made one.
size_t Entries(const std::string& directory)
{
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        return 0;
    return std::distance(std::filesystem::directory_iterator(directory), {});
}

} // namespace

// Drawing frames is stopped by SIGINT and SIGTERM as every other mode is, and stops drawing at once,
// also in the copy of the program that runs under Xvfb.
TEST_P(FramesStopGLTest, AFramesRunStopsOnASignal)
{
    const FramesStopCase& c = GetParam();
    if (c.underXvfb && FindOnPath("xvfb-run").empty())
        GTEST_SKIP() << "xvfb-run is not installed";
    TempDir directory;
    const std::string frames = directory.File("frames");
    // env replaces itself with the program it starts, so the signal goes to the program itself.
    // Its -u options must stand before the program's path.
    std::vector<std::string> arguments = {"/usr/bin/env"};
    if (c.underXvfb)
        arguments.insert(arguments.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    // No end time is given and the frame rate is very high, so that plenty of frames remain to be
    // drawn when the signal arrives.
    arguments.insert(arguments.end(), {ProgramPath(), "run", "9.3", "--frames", frames, "--size", "160x120",
                                       "--fps", "1000", "--quiet"});
    ChildProcess program(arguments);
    ASSERT_TRUE(program.Started());
    // Waiting for three entries makes sure that the signal arrives during drawing and not during
    // start-up.
    ASSERT_TRUE(WaitUntil([&] { return Entries(frames) >= 3; }, 60000)) << "no frames were drawn";
    program.Signal(c.signal);
    int code = 0;
    ASSERT_TRUE(program.WaitForExit(10000, code)) << "the signal was ignored";
    // Follows the shell convention for a process ended by a signal: 143 for SIGTERM (15) and 130
    // for SIGINT (2).
    EXPECT_EQ(code, 128 + c.signal);
    // Counted after the exit and again a second later, so a process left behind that keeps writing
    // frames is noticed.
    const size_t drawn = Entries(frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Entries(frames), drawn) << "frames are still being drawn";
    // With a frame at both ends, 6001 is the count for 6 s at 1000 frames per second; fewer shows
    // that drawing was cut short.
    EXPECT_LT(drawn, 6001u);
    // Any entry with another extension, such as an unfinished temporary file, fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << " is left over";
}

INSTANTIATE_TEST_SUITE_P(Signals, FramesStopGLTest,
                         ::testing::Values(FramesStopCase{SIGTERM, false, "TerminateOnDisplay"},
                                           FramesStopCase{SIGINT, false, "InterruptOnDisplay"},
                                           FramesStopCase{SIGTERM, true, "TerminateUnderXvfb"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{

/// A computed crash run and a recorder drawing it in-process, on the test's display.
class FrameRecorderGLTest : public ::testing::Test
{
protected:
    // Builds the scene and then computes it to the given time. The name must be in the catalogue,
    // because the result of FindScene is dereferenced unchecked. The caller owns the run and must
    // keep it while frames are drawn from it.
    std::unique_ptr<BatchRun> Compute(const char* scene, double until)
    {
        auto run = std::make_unique<BatchRun>(*FindScene(scene), RunInputs{until});
        std::string error;
        EXPECT_TRUE(run->Build(ModuleDirectory(), error)) << error;
        run->Compute({});
        return run;
    }

    /// The frame of run at t (s) as written, read back.
    Picture Frame(FrameRecorder& recorder, const BatchRun& run, double t)
    {
        // The counter rises before use, so files are frame-1.png, frame-2.png and so on, and no
        // frame overwrites an earlier one of the same test.
        const std::string path = directory.File("frame-" + std::to_string(++frames) + ".png");
        std::string error;
        EXPECT_TRUE(recorder.WriteFrame(run, t, path, error)) << error;
        return Load(path);
    }

    /// Tyre-mark points of every car of the run laid by time t (s).
    static int32_t MarksBy(const BatchRun& run, double t)
    {
        int32_t marks = 0;
        // Bodies that are not cars fail the cast and are passed over.
        for (const Ptr<Body>& body : run.world->bodies)
            if (const Car* car = dynamic_cast<const Car*>(body.get()))
                for (const Ptr<DampedWheel>& wheel : car->wheels)
                    for (const TrackPoint& point : wheel->tracks)
                        marks += point.time <= t ? 1 : 0;
        return marks;
    }

    /// Whether the pictures differ inside the rectangle [x0, x1) x [y0, y1).
    static bool Differ(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    // The offset uses the width of a for both pictures, so they must be equally
                    // wide. At width 320, x = 10, y = 2 and c = 1 give (2 * 320 + 10) * 3 + 1 =
                    // 1951. at() throws if the rectangle reaches past the pixel data.
                    const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
                    if (a.rgb.at(i) != b.rgb.at(i))
                        return true;
                }
        return false;
    }

    TempDir directory;
    int frames = 0;
};

} // namespace

// A frame shows the tyre marks laid by its time: the first frame of a long run is the first frame of
// a short one, and a later frame loses pixels when its marks are taken away.
TEST_F(FrameRecorderGLTest, TyreMarksAreDrawnAsOfTheFramesTime)
{
    FrameRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open(320, 240, error)) << error;
    const std::unique_ptr<BatchRun> long_ = Compute("9.1", 3.0);
    const std::unique_ptr<BatchRun> short_ = Compute("9.1", 0.1);
    const double later = 2.0;
    // The two runs must agree on their early marks; otherwise a difference between the first
    // frames would say nothing about later marks being left out.
    ASSERT_EQ(MarksBy(*long_, 0.1), MarksBy(*short_, 0.1));
    ASSERT_GT(MarksBy(*long_, later), MarksBy(*long_, 0.1)) << "the car skids before " << later << " s";

    const Picture longStart = Frame(recorder, *long_, 0.0);
    const Picture shortStart = Frame(recorder, *short_, 0.0);
    // Two unreadable pictures would both be empty and compare equal, so the full size is required
    // first.
    ASSERT_EQ(longStart.rgb.size(), 320u * 240 * 3);
    EXPECT_EQ(longStart.rgb, shortStart.rgb) << "no mark of the later run is drawn at 0 s";

    // Must be drawn before the loop below, which deletes the marks from the run itself. Time,
    // recorder and run stay the same, leaving the marks as the only thing changed between the two
    // frames.
    const Picture withMarks = Frame(recorder, *long_, later);
    for (const Ptr<Body>& body : long_->world->bodies)
        if (Car* car = dynamic_cast<Car*>(body.get()))
            for (const Ptr<DampedWheel>& wheel : car->wheels)
                wheel->tracks.Resize(0);
    const Picture withoutMarks = Frame(recorder, *long_, later);
    EXPECT_NE(withMarks.rgb, withoutMarks.rgb) << "the marks laid by " << later << " s are drawn";
}

// The caption gives the frame's time and the followed body's speed; it is drawn into the lower left
// corner and nowhere else.
TEST_F(FrameRecorderGLTest, TheCaptionGivesTheTimeAndTheFollowedBodysSpeed)
{
    const std::unique_ptr<BatchRun> run = Compute("9.3", 1.0);
    const Body* followed = FrameRecorder::FollowedBody(*run);
    ASSERT_NE(followed, nullptr);
    const double t = 0.5;
    char speed[32];
    // Speed is converted from m/s to km/h, so 10 m/s reads "36.0 km/h". The single decimal has to
    // match the caption's own format for the search below to succeed.
    std::snprintf(speed, sizeof(speed), "%.1f km/h", Length(followed->StateAt(t).velocity) * 3.6);
    const std::string caption = FrameCaption(*run, t);
    // rfind with position 0 tests only the start of the text, so the time must come first in the
    // caption.
    EXPECT_EQ(caption.rfind("t = 0.50 s", 0), 0u) << caption;
    EXPECT_NE(caption.find(speed), std::string::npos) << caption << " has not " << speed;

    FrameRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open(320, 240, error)) << error;
    const Picture with = Frame(recorder, *run, t);
    // The same recorder, run and time are used again, so switching the caption off is the only
    // change.
    recorder.caption = false;
    const Picture without = Frame(recorder, *run, t);
    // Differ indexes both pictures with one offset, which needs equal sizes.
    ASSERT_EQ(with.rgb.size(), without.rgb.size());
    // Rows count from the top, so this covers the lowest 20 rows, 220 to 239, in the left half.
    // The next check covers rows 0 to 209 at full width; rows 210 to 219 are left to neither, as a
    // margin for the caption's height.
    EXPECT_TRUE(Differ(with, without, 0, 240 - 20, 160, 240)) << "the caption is in the lower left corner";
    EXPECT_FALSE(Differ(with, without, 0, 0, 320, 240 - 30)) << "above it the frame is the same";
}
