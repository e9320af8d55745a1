/*
 * Builds the Debian package with cpack in a temporary directory, then checks it from the outside
 * with dpkg-deb: first the dependency list, then the unpacked files, then a real run. Each stage
 * needs the one before it, so a failed build, a missing package or a failed unpacking ends the
 * test at once, while missing names or files are all reported.
 */
#include "support/ChildProcess.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace
{

/// The packages of a Depends field, without their versions.
std::vector<std::string> PackageNames(const std::string& field)
{
    // Splits at commas and keeps the first word of each item, so "libc6 (>= 2.34), libgl1" gives
    // libc6 and libgl1. Of alternatives such as "a | b" only a is kept, and blank items are
    // dropped.
    std::vector<std::string> names;
    std::stringstream items(field);
    for (std::string item; std::getline(items, item, ',');)
    {
        std::stringstream words(item);
        std::string name;
        words >> name;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// The Debian package holds the program, its library and its data under /usr, depends on run-time
// packages only, and the program runs a crash from the unpacked tree.
TEST(InstallTest, TheDebianPackageDependsOnRunTimePackagesAndRuns)
{
    TempDir directory;
    // The output of cpack is discarded so that the exit status printed by echo is the only text
    // left to compare.
    const std::string made =
        RunCommand("cpack --config " + ShellQuote(std::string(TEST_BINARY_DIR) + "/CPackConfig.cmake") +
                   " -G DEB -B " + ShellQuote(directory.Path()) + " > /dev/null 2>&1; echo $?");
    ASSERT_EQ(made, "0");
    std::string package;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path()))
        if (entry.path().extension() == ".deb")
            package = entry.path().string();
    ASSERT_FALSE(package.empty());

    const std::vector<std::string> depends =
        PackageNames(RunCommand("dpkg-deb -f " + ShellQuote(package) + " Depends"));
    for (const char* needed :
         {"libc6", "libstdc++6", "libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libgl1", "fonts-dejavu-core"})
        EXPECT_NE(std::find(depends.begin(), depends.end(), needed), depends.end()) << needed;
    for (const std::string& name : depends)
        EXPECT_EQ(name.find("-dev"), std::string::npos) << name;

    const std::string root = directory.File("root");
    // Extraction with -x only unpacks the files: nothing is installed on the machine and no
    // dependency is resolved.
    ASSERT_EQ(RunCommand("dpkg-deb -x " + ShellQuote(package) + " " + ShellQuote(root) + "; echo $?"), "0");
    for (const char* file :
         {"usr/bin/impactbench", "usr/lib/impactbench/libscenepaint.so",
          "usr/share/impactbench/data/mesh/world4.kbx", "usr/share/impactbench/examples/barrier.json"})
        EXPECT_TRUE(std::filesystem::exists(root + "/" + file)) << file;
    const std::string line =
        RunCommand(ShellQuote(root + "/usr/bin/impactbench") + " run 9.3 --quiet --line");
    // The program from the build tree gets the same arguments, so the two result lines must agree
    // in every character. RunCommand's text lacks the final newline, which is added back for the
    // comparison.
    const ProgramResult built = RunProgram({"run", "9.3", "--quiet", "--line"});
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line + "\n", built.out);
}

} // namespace
