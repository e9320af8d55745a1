/*
 * Checks where the window settings look for their file, what they write to it and what they make
 * of foreign content. Each test points the environment variables that decide the path at a
 * temporary folder, or at nothing usable, before it asks for the path, loads or saves. The
 * variables belong to the whole process, so their old values are put back for later tests.
 */
#include "app/WindowSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

/// XDG_CONFIG_HOME at a folder of the test while it lives.
class ConfigurationHere
{
public:
    // The old value is copied, since the pointer from getenv may not survive the setenv that
    // follows.
    ConfigurationHere() : previous(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "")
    {
        setenv("XDG_CONFIG_HOME", directory.Path().c_str(), 1);
    }
    ~ConfigurationHere() { setenv("XDG_CONFIG_HOME", previous.c_str(), 1); }

    // Destroyed only after the destructor's body has put the variable back.
    TempDir directory;

private:
    std::string previous;
};

} // namespace

TEST(WindowSettingsTest, NoFileIsTheFirstStartAndASavedFileIsReadBack)
{
    ConfigurationHere here;
    EXPECT_EQ(WindowSettings::Path(), here.directory.File("impactbench/settings"));
    WindowSettings first;
    EXPECT_FALSE(first.Load());
    EXPECT_FALSE(first.helpSeen);

    first.helpSeen = true;
    ASSERT_TRUE(first.Save()) << "the folder is made";
    EXPECT_EQ(ReadFileText(WindowSettings::Path()), "help-seen 1\n");
    WindowSettings next;
    EXPECT_TRUE(next.Load());
    EXPECT_TRUE(next.helpSeen);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(here.directory.File("impactbench")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(WindowSettingsTest, AFileThatIsNotOursReadsAsTheDefaults)
{
    ConfigurationHere here;
    std::filesystem::create_directories(here.directory.File("impactbench"));
    const struct
    {
        std::string text;
        bool helpSeen;
    } cases[] = {
        {"help-seen 0\n", false},
        {"colour blue\r\nhelp-seen 1\r\n", true},
        {"help-seen\n", false},
        {std::string(1 << 20, 'x') + "\nhelp-seen 1\n", false}, // past what is read
        {std::string("\0\xff\x01", 3), false},
    };
    for (const auto& c : cases)
    {
        WriteFileBytes(WindowSettings::Path(), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        WindowSettings settings;
        // True says that there was a file to read, not that it held a known key: the three odd
        // bytes load as well and leave the default.
        EXPECT_TRUE(settings.Load());
        EXPECT_EQ(settings.helpSeen, c.helpSeen) << c.text.substr(0, 40);
    }
}

TEST(WindowSettingsTest, NoConfigurationFolderMeansNoFile)
{
    const std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    unsetenv("HOME");
    // A relative XDG_CONFIG_HOME is not taken, and without HOME there is nothing to fall back on.
    EXPECT_EQ(WindowSettings::Path(), "");
    WindowSettings settings;
    EXPECT_FALSE(settings.Load());
    EXPECT_FALSE(settings.Save());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
}
