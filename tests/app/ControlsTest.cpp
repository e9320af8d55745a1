/*
 * Checks that the help text shows each control section in its fixed layout, and that tests 1 to 9
 * each get one common section and one of their own.
 */
#include "app/Controls.h"

#include <gtest/gtest.h>

#include <string>

TEST(ControlsTest, TheHelpTextHoldsEveryLineOfEverySectionUnderItsScenes)
{
    const std::string text = ControlsText();
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(text.rfind("Controls (the window):\n", 0), 0u);
    for (const ControlSection& section : ControlSections())
    {
        ASSERT_FALSE(section.lines.empty());
        std::string first = section.scenes;
        // Pads the scenes to the 14-character column; longer text would be cut and not found.
        first.resize(14, ' ');
        EXPECT_NE(text.find("  " + first + section.lines[0] + "\n"), std::string::npos) << section.scenes;
        for (const char* line : section.lines)
        {
            EXPECT_NE(text.find(line), std::string::npos) << line;
            EXPECT_LE(2 + 14 + std::string(line).size(), 102u) << "too long for a terminal: " << line;
        }
    }
}

TEST(ControlsTest, EverySceneHasTheCommonSectionAndItsOwn)
{
    for (int32_t test = 1; test <= 9; ++test)
    {
        int common = 0;
        int own = 0;
        for (const ControlSection& section : ControlSections())
        {
            // A firstTest of 0 marks the common section.
            if (!SectionHolds(section, test))
                continue;
            (section.firstTest == 0 ? common : own) += 1;
        }
        EXPECT_EQ(common, 1) << test;
        EXPECT_EQ(own, 1) << "test " << test;
    }
}
