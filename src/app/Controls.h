#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The keys and mouse actions of the window, one section per group of scenes. The --help text and the
/// window's help panel are both made from this table.
struct ControlSection
{
    const char* scenes;    ///< "every scene", "test 3-5", ...
    int32_t firstTest = 0; ///< 0 for every scene, else the tests (1 ... 9) it holds for
    int32_t lastTest = 0;
    std::vector<const char*> lines; ///< the section's text, a line each
};

/// Every section, the one for every scene first.
const std::vector<ControlSection>& ControlSections();

/// Whether section holds for test (1 ... 9).
bool SectionHolds(const ControlSection& section, int32_t test);

/// The --help section: "Controls (the window):" and every section, its name in a column of its own.
std::string ControlsText();
