#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace
{

constexpr int Timeout = 20000; ///< ms

std::string HashOfLine(const std::string& line)
{
    return nlohmann::json::accept(line) ? nlohmann::json::parse(line).value("hash", "") : std::string();
}

/// Opens the installed program's window with arguments, waits for a title that starts with title and
/// closes it. The program's exit code, or -1 when the window or the title did not come.
int OpenWindow(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& title, const std::string& directory)
{
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess process(command, directory);
    const std::string window = WaitForWindowId("^karambo", process.Pid(), Timeout);
    EXPECT_FALSE(window.empty()) << "no window for " << arguments.front();
    if (window.empty())
        return -1;
    const bool titled = WaitUntil([&] { return WindowName(window).rfind(title, 0) == 0; }, Timeout);
    EXPECT_TRUE(titled) << "title: " << WindowName(window) << ", expected " << title;
    SendKeys(window, "alt+F4");
    int code = -1;
    return process.WaitForExit(Timeout, code) ? code : -1;
}

// Installed into a prefix, the program finds its renderer library and data from its own place: it
// runs a crash to the build's hash, runs an installed example and opens its window at a crash.
TEST(InstallGLTest, AnInstalledProgramRunsACrashAndOpensTheWindow)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no X display";
    TempDir prefix;
    const std::string installed = RunCommand("cmake --install " + ShellQuote(TEST_BINARY_DIR) + " --prefix " +
                                             ShellQuote(prefix.Path()) + " > /dev/null 2>&1; echo $?");
    ASSERT_EQ(installed, "0");
    for (const char* file :
         {"bin/impactbench", "lib/impactbench/libscenepaint.so", "share/impactbench/data/mesh/car009.kbx",
          "share/impactbench/data/shaders/default.shd", "share/impactbench/examples/t-bone.json",
          "share/doc/impactbench/scenario.md"})
        EXPECT_TRUE(std::filesystem::exists(prefix.File(file))) << file;
    EXPECT_FALSE(std::filesystem::exists(prefix.File("bin/data")));
    EXPECT_FALSE(std::filesystem::exists(prefix.File("bin/libscenepaint.so")));

    const std::string program = prefix.File("bin/impactbench");
    const std::string line = RunCommand(ShellQuote(program) + " run 9.3 --line --quiet");
    const ProgramResult built = RunProgram({"run", "9.3", "--line", "--quiet"});
    ASSERT_FALSE(HashOfLine(line).empty()) << line;
    EXPECT_EQ(HashOfLine(line), HashOfLine(built.out));

    const std::string example = prefix.File("share/impactbench/examples/t-bone.json");
    const std::string exampleLine =
        RunCommand("cd / && " + ShellQuote(program) + " run " + ShellQuote(example) + " --line --quiet");
    const ProgramResult exampleBuilt =
        RunProgram({"run", std::string(TEST_SOURCE_DIR) + "/examples/t-bone.json", "--line", "--quiet"});
    ASSERT_FALSE(HashOfLine(exampleLine).empty()) << exampleLine;
    EXPECT_EQ(HashOfLine(exampleLine), HashOfLine(exampleBuilt.out));

    EXPECT_EQ(OpenWindow(program, {example}, "karambo - test 9: " + example + ": time", prefix.Path()), 0);
    EXPECT_EQ(OpenWindow(program, {"--scene", "9.4"}, "karambo - test 9.4: time", prefix.Path()), 0);

    // The renderer library drew: it was loaded from lib/, made its context and read its shaders.
    const std::string rendererLog = ReadFileText(prefix.File("bin/scenepaint.log"));
    EXPECT_NE(rendererLog.find("gl_renderer"), std::string::npos) << rendererLog;
    EXPECT_EQ(rendererLog.find("failed"), std::string::npos) << rendererLog;
    const std::string programLog = ReadFileText(prefix.File("bin/test.log"));
    EXPECT_EQ(programLog.find("failed"), std::string::npos) << programLog;
}

} // namespace
