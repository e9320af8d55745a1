/*
 * Keeps the window's key and mouse help as one table and answers questions about it. The table is
 * built on the first request and shared by reference from then on; a range check tells which of
 * its sections apply to a given test, while the text builder ignores those ranges and lays out the
 * whole table in order.
 */
#include "app/Controls.h"

const std::vector<ControlSection>& ControlSections()
{
    // Each entry gives the name, the first and last test, then the lines. The comma between two
    // literals is what separates the lines: without it the compiler joins them into one.
    static const std::vector<ControlSection> sections = {
        {"every scene",
         0,
         0,
         {"F1 / F2 next / previous scene, F5 restart, Home camera back to the start view,",
          "F3 edges on/off, F7 invert images, F8 shadows on/off (the log says which),",
          "H or F10 this help on/off (Esc closes it), Alt+F4 quit; left drag orbits the camera,",
          "the wheel zooms (forward: out); the panels take the mouse over them"}},
        {"test 1, 2",
         1,
         2,
         {"space or Pause pause / resume; , / . one recorded step back / forward (pauses;",
          "at the end of the run . computes the next step), space plays the record on"}},
        {"test 3-5",
         3,
         5,
         {"move the mouse over a body to pick it; left drag moves it over the ground,",
          "right drag turns it about X and Y, the wheel turns it about Z;",
          "left drag beside the bodies orbits the camera"}},
        {"test 6",
         6,
         6,
         {"point at a car: left drag moves its start, the wheel with the left button",
          "held changes its speed (1 km/h a notch); right drag changes steering (left-right)",
          "and brake (up-down); each change recomputes the run from what it affects;",
          ", / . show the bodies one computed step earlier / later, space or Pause",
          "plays the computed run from there"}},
        {"test 7, 8",
         7,
         8,
         {"point at a body, left drag places it (the wheel, left button held, turns it);",
          "right drag starts the run; keypad plus or + next variant; space or Pause and",
          ", / . as in test 1, 2 once the run has started"}},
        {"test 9",
         9,
         9,
         {"space or Pause pause / resume, keypad plus, + or N next crash,",
          "keypad minus or - slow motion (a tenth); left drag orbits about the followed",
          "body, the wheel zooms towards it, while the camera keeps following;",
          ", / . one recorded step back / forward (pauses; at the end of the run . computes",
          "the next step), space plays the record on from there;",
          "[ / ] the first moving vehicle's speed -/+ 5 km/h, ; / ' its heading 5 degrees",
          "right / left: the run is recomputed from the start, its collision events go to",
          "the log and the crash stays on screen until N"}},
    };
    return sections;
}

bool SectionHolds(const ControlSection& section, int32_t test)
{
    // A firstTest of 0 matches before lastTest is looked at. Otherwise both ends count: the
    // section with 3 and 5 holds for 3, 4 and 5, not for 6.
    return section.firstTest == 0 || (test >= section.firstTest && test <= section.lastTest);
}

std::string ControlsText()
{
    constexpr size_t Column = 14; ///< width of the scenes' column
    std::string text = "Controls (the window):\n";
    for (const ControlSection& section : ControlSections())
    {
        for (size_t i = 0; i < section.lines.size(); ++i)
        {
            // Only a section's first line carries its name; the blank label below it keeps the
            // text aligned. A section without lines would not show even its name.
            std::string label = i == 0 ? section.scenes : "";
            // Pads or cuts to exactly 14 characters: "every scene" (11) gets 3 spaces. A name of
            // 14 or more would touch the text, and a longer one would lose its end.
            label.resize(Column, ' ');
            text += "  " + label + section.lines[i] + "\n";
        }
    }
    return text;
}
