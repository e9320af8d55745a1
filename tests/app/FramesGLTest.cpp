#include "app/FrameRecorder.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <signal.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace
{

constexpr int Width = 160;
constexpr int Height = 120;

/// An RGB picture read from a PNG file; empty when it cannot be read.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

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
    int32_t frames;
    const char* environment; ///< put before the program: "" keeps the test's display
};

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
    if (*c.environment && FindOnPath("xvfb-run").empty())
        GTEST_SKIP() << "xvfb-run is not installed";
    TempDir directory;
    const std::string frames = directory.File("frames");
    const ProgramResult result =
        RunProgram({"run", c.scene, "--until", c.until, "--frames", frames, "--size",
                    std::to_string(Width) + "x" + std::to_string(Height), "--fps", c.fps, "--quiet"},
                   c.environment);
    ASSERT_EQ(result.exitCode, 0) << result.err;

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
        ASSERT_EQ(picture.width, Width) << FrameFileName(i);
        ASSERT_EQ(picture.height, Height);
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
        return std::string(*info.param.environment ? "UnderXvfb" : "OnDisplay") + "Scene" +
               (std::string(info.param.scene) == "2" ? "2" : "9_3");
    });

namespace
{

struct FramesStopCase
{
    int signal;
    bool underXvfb; ///< without a display: the program runs itself again under xvfb-run
    const char* name;
};

void PrintTo(const FramesStopCase& c, std::ostream* out)
{
    *out << c.name;
}

class FramesStopGLTest : public ::testing::TestWithParam<FramesStopCase>
{
};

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
    std::vector<std::string> arguments = {"/usr/bin/env"};
    if (c.underXvfb)
        arguments.insert(arguments.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    arguments.insert(arguments.end(), {ProgramPath(), "run", "9.3", "--frames", frames, "--size", "160x120",
                                       "--fps", "1000", "--quiet"});
    ChildProcess program(arguments);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitUntil([&] { return Entries(frames) >= 3; }, 60000)) << "no frames were drawn";
    program.Signal(c.signal);
    int code = 0;
    ASSERT_TRUE(program.WaitForExit(10000, code)) << "the signal was ignored";
    EXPECT_EQ(code, 128 + c.signal);
    const size_t drawn = Entries(frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Entries(frames), drawn) << "frames are still being drawn";
    EXPECT_LT(drawn, 6001u);
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << " is left over";
}

INSTANTIATE_TEST_SUITE_P(Signals, FramesStopGLTest,
                         ::testing::Values(FramesStopCase{SIGTERM, false, "TerminateOnDisplay"},
                                           FramesStopCase{SIGINT, false, "InterruptOnDisplay"},
                                           FramesStopCase{SIGTERM, true, "TerminateUnderXvfb"}),
                         [](const auto& info) { return std::string(info.param.name); });
