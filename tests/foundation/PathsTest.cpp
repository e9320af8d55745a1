/*
 * Checks how the executable's folder is reported and how a data file name is resolved: as given
 * relative to the working directory first, then beside the executable, with backslashes turned
 * into slashes. The fixture switches to a temporary working directory and reserves a folder next
 * to the program, then undoes both.
 */
#include "foundation/Paths.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace
{

void Touch(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(PathsTest, ExecutableDirectoryIsTheProgramsFolder)
{
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(dir, std::string(TEST_BINARY_DIR) + "/bin"));
}

/// Runs in a fresh working directory, with a folder of its own beside the executable.
class ResolveDataPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(workDir.Path());
        // The process id keeps test processes running at the same time out of each other's folder.
        besideProgram = ExecutableDirectory() + "paths-test-" + std::to_string(getpid()) + "/";
    }
    void TearDown() override
    {
        // Leaves the temporary directory before workDir is destroyed, which happens after
        // TearDown.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(besideProgram);
    }

    TempDir workDir;
    std::filesystem::path previous;
    std::string besideProgram;
};

TEST_F(ResolveDataPathTest, GivenNameFirstThenBesideTheProgram)
{
    // Cutting off the program's directory leaves a relative name that can exist under both roots.
    const std::string folder = besideProgram.substr(ExecutableDirectory().size()); // "paths-test-N/"
    Touch(workDir.File(folder + "both/a.txt"));
    Touch(besideProgram + "both/a.txt");
    Touch(besideProgram + "program/b.txt");
    Touch(workDir.File(folder + "given/c.txt"));

    // Both copies exist, and the one in the working directory wins.
    EXPECT_EQ(ResolveDataPath(folder + "both\\a.txt"), folder + "both/a.txt");
    EXPECT_EQ(ResolveDataPath(folder + "program\\b.txt"), besideProgram + "program/b.txt");
    EXPECT_EQ(ResolveDataPath(folder + "given/c.txt"), folder + "given/c.txt");
    // Found in neither place, the name comes back as given, apart from its slashes.
    EXPECT_EQ(ResolveDataPath(folder + "nowhere\\d.txt"), folder + "nowhere/d.txt");

    const std::wstring wide(folder.begin(), folder.end());
    EXPECT_EQ(ResolveDataPath((wide + L"program\\b.txt").c_str()), besideProgram + "program/b.txt");
}

} // namespace
