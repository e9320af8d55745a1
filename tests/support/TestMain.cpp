#include "app/WindowSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The programs the tests start keep their settings in a folder of this run, where the help has been
    // seen already; a test of the first start points XDG_CONFIG_HOME at a fresh folder of its own.
    TempDir configuration;
    setenv("XDG_CONFIG_HOME", configuration.Path().c_str(), 1);
    WindowSettings settings;
    settings.helpSeen = true;
    settings.Save();
    return RUN_ALL_TESTS();
}
