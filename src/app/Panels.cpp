/*
 * Lays out and draws the ImGui panels the scenes share, and holds what the user chose in them.
 * Static functions compute fixed rectangles from the client size, and the drawing code places its
 * widgets by those same rectangles. Build runs inside an ImGui frame: it renews the read-outs,
 * then draws the status line, the scene and display panels and, while it is switched on, the help.
 * A click on a scene or on Open just records an action, which RunPendingAction carries out between
 * frames. ApplyDisplay copies the marker, trail and tyre mark choices into a world before it is
 * drawn.
 */
#include "app/Panels.h"

#include "app/BodyNames.h"
#include "app/CollisionEvents.h"
#include "app/Controls.h"
#include "app/Interface.h"
#include "app/SceneCatalogue.h"
#include "app/Shell.h"
#include "app/Test.h"
#include "app/WindowSettings.h"
#include "body/Body.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "sim/Simulation.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace
{

constexpr float ButtonHeight = 24.0f;
constexpr float Gap = 4.0f;
constexpr float Padding = 8.0f;   ///< inside a panel
constexpr float TitleBar = 22.0f; ///< a panel's title bar
// These flags hold a panel at the place the layout functions give it, and ImGui neither stores nor
// restores that place. The widgets are set at absolute screen positions computed from the same
// rectangles, so a panel that could move or scroll would leave them behind.
constexpr ImGuiWindowFlags FixedPanel = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse;
const ImVec4 ErrorColour(1.0f, 0.25f, 0.25f, 1.0f);
const ImVec4 PausedColour(1.0f, 0.8f, 0.2f, 1.0f);

// ImGui derives a button's ID from its label, so the test and sub-scene labels, which share one
// window, must all differ.
const char* const TestLabels[9] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
const char* const SubSceneLabels[19] = {"9.1",  "9.2",  "9.3",  "9.4",  "9.5",  "9.6",  "9.7",
                                        "9.8",  "9.9",  "9.10", "9.11", "9.12", "9.13", "9.14",
                                        "9.15", "9.16", "9.17", "9.18", "9.19"};
// Indexed by the value of MarkerMode, so the order here must follow the enum.
const char* const MarkerLabels[3] = {"all", "one per event", "none"};

ImVec2 At(const PanelRect& rect)
{
    return ImVec2(rect.x, rect.y);
}

ImVec2 SizeOf(const PanelRect& rect)
{
    return ImVec2(rect.width, rect.height);
}

/// The catalogue entry of a scene button: test n is entry n - 1 for tests 1 to 8; test 9 starts the
/// cycle at its first sub-scene, entries 8 on.
const SceneEntry* EntryOfButton(int32_t index)
{
    const std::vector<SceneEntry>& catalogue = SceneCatalogue();
    // Buttons 8 ("9") and 9 ("9.1") both give entry 8, and button 27 ("9.19") gives entry 26. An
    // index that falls outside the catalogue gives null, so callers must check.
    const int32_t entry = index < 9 ? index : index - 1;
    return entry >= 0 && entry < static_cast<int32_t>(catalogue.size()) ? &catalogue[entry] : nullptr;
}

} // namespace

Panels& Panels::Instance()
{
    static Panels panels;
    return panels;
}

Panels::Panels()
{
    followedName.reserve(128);
    openError.reserve(256);
    // ApplyDisplay empties this list with clear(), which keeps the capacity, so up to 64 markers
    // are refilled without a new allocation.
    strongestImpacts.reserve(64);
}

PanelRect Panels::ScenePanel(float width)
{
    return {width - Margin - PanelWidth, StatusHeight + Margin, PanelWidth, ScenePanelHeight};
}

// Hangs under the scene panel: that one starts at 24 + 8 = 32 and is 330 high, so this one starts
// at 370 and ends at 600. A change of ScenePanelHeight moves it along.
PanelRect Panels::DisplayPanel(float width)
{
    const PanelRect scenes = ScenePanel(width);
    return {scenes.x, scenes.y + scenes.height + Margin, PanelWidth, DisplayPanelHeight};
}

PanelRect Panels::BottomPanel(Bottom panel, float width, float height)
{
    constexpr float TimelineHeight = 104.0f;
    constexpr float RowHeight = 150.0f;
    // The three margins are the one at the left edge, the one between these panels and the scene
    // panel, and the one at the right edge. At a width of 1280 this leaves 1280 - 300 - 24 = 956,
    // from 8 to 964, and the scene panel starts at 972. Below a width of 624 the value stays at
    // 300.
    const float left = std::max(width - PanelWidth - 3.0f * Margin, 300.0f);
    const float timelineTop = height - Margin - TimelineHeight;
    const float rowTop = timelineTop - Margin - RowHeight;
    const float vehiclesWidth = 0.4f * left;
    switch (panel)
    {
    case Bottom::Timeline:
        return {Margin, timelineTop, left, TimelineHeight};
    case Bottom::Vehicles:
        return {Margin, rowTop, vehiclesWidth, RowHeight};
    case Bottom::Results:
        break;
    }
    // Results takes what the vehicles leave of the row. With left = 956 the vehicles are 382.4
    // wide, so this panel starts at 398.4, is 565.6 wide and ends at 964, flush with the timeline
    // below.
    return {2.0f * Margin + vehiclesWidth, rowTop, left - vehiclesWidth - Margin, RowHeight};
}

// The position and size hold for the next ImGui::Begin alone, so this has to be called again in
// each frame, directly before the panel's window is begun.
void Panels::PlaceNext(const PanelRect& rect)
{
    ImGui::SetNextWindowPos(At(rect));
    ImGui::SetNextWindowSize(SizeOf(rect));
}

PanelRect Panels::SceneButton(int32_t index, float width)
{
    const PanelRect panel = ScenePanel(width);
    const float left = panel.x + Padding;
    const float inner = PanelWidth - 2 * Padding;
    if (index < 9)
    {
        // Nine buttons and eight gaps fill the inner width of 300 - 16 = 284: (284 - 32) / 9 = 28
        // pixels each.
        const float side = (inner - 8 * Gap) / 9;
        return {left + index * (side + Gap), panel.y + TitleBar + 28.0f, side, ButtonHeight};
    }
    // The sub-scenes fill rows of five, each button (284 - 16) / 5 = 53.6 wide. Button 27 has k =
    // 18, hence row 3, column 3. Row 3 ends 84 + 3 * 28 + 24 = 192 pixels below the title bar,
    // above the path field's caption at 206.
    const int32_t k = index - 9;
    const float side = (inner - 4 * Gap) / 5;
    return {left + (k % 5) * (side + Gap), panel.y + TitleBar + 84.0f + (k / 5) * (ButtonHeight + Gap), side,
            ButtonHeight};
}

PanelRect Panels::PathField(float width)
{
    const PanelRect panel = ScenePanel(width);
    // The 60 pixels left free on the right are the gap of 4 and the Open button's 56, so a change
    // here must go with one in OpenButton.
    return {panel.x + Padding, panel.y + TitleBar + 226.0f, PanelWidth - 2 * Padding - 60.0f, ButtonHeight};
}

PanelRect Panels::OpenButton(float width)
{
    const PanelRect field = PathField(width);
    return {field.x + field.width + Gap, field.y, 56.0f, ButtonHeight};
}

PanelRect Panels::DisplayItem(int32_t row, int32_t column, float width)
{
    const PanelRect panel = DisplayPanel(width);
    // The 22 pixels leave room for the "impact markers" caption above row 0. Rows follow every 34
    // pixels, so row 4 ends at 52 + 4 * 34 + 24 = 212, inside the panel's 230.
    const float y = panel.y + TitleBar + Padding + 22.0f + row * (ButtonHeight + Gap + 6.0f);
    if (row == 0)
    {
        const float widths[3] = {50.0f, 120.0f, 60.0f};
        float x = panel.x + Padding;
        // The radio buttons have unequal widths, so x adds up those to the left: column 2 starts
        // 50 + 4 + 120 + 4 = 178 pixels after column 0. A column above 2 gets the last width and a
        // place to the right of column 2.
        for (int32_t c = 0; c < column && c < 3; ++c)
            x += widths[c] + Gap;
        return {x, y, widths[column < 3 ? column : 2], ButtonHeight};
    }
    return {panel.x + Padding, y, 160.0f, ButtonHeight};
}

bool Panels::HandleKey(Key key)
{
    if (key == Key::H || key == Key::F10)
    {
        helpShown = !helpShown;
        return true;
    }
    // Escape counts as used only while the help is open; otherwise false leaves the key to the
    // caller.
    if (key == Key::Escape && helpShown)
    {
        helpShown = false;
        return true;
    }
    return false;
}

bool Panels::RunPendingAction(WindowHandle window)
{
    // The request is taken and cleared before it is carried out, so it runs once, even when the
    // file cannot be read or the button has no catalogue entry.
    const Action what = action;
    action = Action::None;
    if (what == Action::Scene)
    {
        // A button without an entry changes nothing, and the function ends with false.
        if (const SceneEntry* entry = EntryOfButton(pendingScene))
        {
            LogPrintf(L"scene panel: %s", entry->title.c_str());
            OpenScene(window, *entry);
            return true;
        }
    }
    if (what == Action::OpenFile)
    {
        SceneEntry entry;
        std::string error;
        // On failure the running scene stays as it is. The reason is kept in openError, which the
        // scene panel shows under the path field until a scenario file is read successfully, and
        // the repaint brings it up.
        if (!ReadScenarioScene(path, entry, error))
        {
            openError = error;
            LogPrintf(L"scene panel: %s", error.c_str());
            Repaint(window);
            return false;
        }
        openError.clear();
        LogPrintf(L"scene panel: %s", entry.title.c_str());
        OpenScene(window, entry);
        return true;
    }
    return false;
}

void Panels::SetDisplay(MarkerMode markers_, bool trails_, bool tyreMarks_)
{
    markers = markers_;
    trails = trails_;
    tyreMarks = tyreMarks_;
}

// Must run before each drawing of a world, since the choices live here and not in the world. With
// All, markEveryImpact is set and markedImpacts is left alone; with None the list is emptied; with
// OnePerEvent it is filled with the index of each event's strongest impact.
void Panels::ApplyDisplay(Simulation& world)
{
    world.showTrails = trails;
    world.showTyreMarks = tyreMarks;
    world.markEveryImpact = markers == MarkerMode::All;
    if (markers == MarkerMode::None)
    {
        world.markedImpacts.Resize(0, false);
        return;
    }
    if (markers != MarkerMode::OnePerEvent)
        return;
    // The events change only with new impacts or contacts, or when the run goes back.
    if (eventsWorld != &world || eventsImpacts != world.impacts.count ||
        eventsContacts != world.contactLog.count)
    {
        eventsWorld = &world;
        eventsImpacts = world.impacts.count;
        eventsContacts = world.contactLog.count;
        strongestImpacts.clear();
        const std::vector<RunObject> objects = RunObjects(world, BodyNaming());
        // A negative strongestImpact is no index into the impacts, so such an event adds no
        // marker.
        for (const CollisionEvent& event : FindCollisionEvents(world, objects, world.stepIndex))
            if (event.strongestImpact >= 0)
                strongestImpacts.push_back(event.strongestImpact);
    }
    // The list is written again even when the cached events still hold, because the world's own
    // list may have been emptied by a spell with None.
    world.markedImpacts.Resize(0, false);
    for (int32_t index : strongestImpacts)
        world.markedImpacts.Append(index);
}

// Makes the name anew only when the body or the naming differs by address from the last call. No
// body gives an empty name, and no naming gives the default BodyNaming. The returned text belongs
// to followedName and holds until a later call replaces it.
const char* Panels::FollowedName(const Body* body, const BodyNaming* naming)
{
    if (body != namedBody || naming != namedWith)
    {
        namedBody = body;
        namedWith = naming;
        followedName = body ? BodyName(*body, naming ? *naming : BodyNaming()) : std::string();
    }
    return followedName.c_str();
}

// Averages the frame rate over at least ReadoutPeriod, so the figures stay readable: 30 frames in
// 0.5 s show as 60 fps. The step time is not averaged; it is the value of the frame in which the
// read-outs are renewed.
void Panels::UpdateReadouts(const SceneStatus& status)
{
    readoutSeconds += Interface::Instance().FrameSeconds();
    ++readoutFrames;
    // While no rate is known yet the period is not waited for, so the first frame with a
    // measurable duration already gives a figure.
    if (readoutSeconds < ReadoutPeriod && framesPerSecond > 0.0)
        return;
    // Without any elapsed time the rate stays 0 instead of dividing by zero, and the next frame
    // tries again.
    framesPerSecond = readoutSeconds > 0.0 ? readoutFrames / readoutSeconds : 0.0;
    shownStepMicros = status.stepMicros;
    readoutSeconds = 0.0;
    readoutFrames = 0;
}

void Panels::Build(WindowHandle window, const SceneStatus& status)
{
    if (!settingsRead)
    {
        // The first start shows the help once, and says so for the next starts.
        settingsRead = true;
        WindowSettings settings;
        if (!settings.Load() || !settings.helpSeen)
        {
            helpShown = true;
            settings.helpSeen = true;
            settings.Save();
        }
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Comes before StatusLine, which prints the figures renewed here.
    UpdateReadouts(status);
    StatusLine(status, display.x);
    ScenePanelContent(display.x);
    DisplayPanelContent(display.x);
    if (helpShown)
        HelpPanel(display.x, display.y);
}

// Draws the line from left to right, each item continuing the last through SameLine. A data error
// takes the place of time, speed and pause state. The window takes no input, so clicks on it reach
// what lies beneath.
void Panels::StatusLine(const SceneStatus& status, float width)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, StatusHeight));
    ImGui::SetNextWindowBgAlpha(1.0f);
    // ImGui reads padding and rounding when the window begins, so both are pushed before Begin.
    // The PopStyleVar(2) after End must match the number pushed.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("status", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::TextUnformatted(status.label);
    if (status.dataError && !status.dataError->empty())
    {
        ImGui::SameLine();
        ImGui::TextColored(ErrorColour, "cannot run for want of a data file: see the log");
    }
    else if (status.hasWorld)
    {
        ImGui::SameLine(0.0f, 16.0f);
        ImGui::Text("time %.2f s", status.time);
        if (status.followed)
        {
            ImGui::SameLine(0.0f, 16.0f);
            // The factor 3.6 turns m/s into km/h: a speed of 20 m/s shows as 72.0 km/h.
            ImGui::Text("%s %.1f km/h", FollowedName(status.followed, status.naming),
                        Length(status.followed->velocity) * 3.6);
        }
        if (status.paused || status.slowMotion)
        {
            ImGui::SameLine(0.0f, 16.0f);
            // When a scene is both paused and in slow motion, "paused" is shown.
            ImGui::TextColored(PausedColour, "%s", status.paused ? "paused" : "slow motion (1/10)");
        }
    }
    ImGui::SameLine(0.0f, 16.0f);
    ImGui::Text("%.0f fps", framesPerSecond);
    if (status.hasWorld)
    {
        ImGui::SameLine(0.0f, 16.0f);
        ImGui::Text("step %.2f ms", shownStepMicros / 1000.0);
    }
    ImGui::SameLine(0.0f, 16.0f);
    ImGui::TextDisabled("H: help");
    ImGui::End();
    ImGui::PopStyleVar(2);
    if (status.dataError && !status.dataError->empty())
    {
        // The reason in the middle of the window too: the scene draws nothing else.
        ImGui::SetNextWindowPos(ImVec2(width / 2, StatusHeight + 60.0f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.0f));
        ImGui::Begin("cannot run", nullptr,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
        // The reason goes through "%s" so that a percent sign in it is printed and not read as a
        // format.
        ImGui::TextColored(ErrorColour, "%s", status.dataError->c_str());
        ImGui::End();
    }
}

void Panels::HelpPanel(float width, float height)
{
    ImGui::SetNextWindowPos(ImVec2(width / 2, height / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The window sizes itself to its content, at least 300 wide and no larger than the client area
    // less a margin on each side.
    ImGui::SetNextWindowSizeConstraints(ImVec2(300.0f, 0.0f),
                                        ImVec2(width - 2 * Margin, height - 2 * Margin));
    bool open = true;
    ImGui::Begin("Help (H or F10; Esc closes)", &open,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
    // CurrentTestIndex counts from 0, while SectionHolds is given the test number from 1.
    const int32_t test = CurrentTestIndex() + 1;
    // ImGui asks for EndTable only when BeginTable returned true, which is why it stands inside
    // this block, whereas End below is called regardless.
    if (ImGui::BeginTable("controls", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH))
    {
        ImGui::TableSetupColumn("where", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("keys and mouse", ImGuiTableColumnFlags_WidthStretch);
        for (const ControlSection& section : ControlSections())
        {
            if (!SectionHolds(section, test))
                continue;
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted(section.scenes);
            ImGui::TableSetColumnIndex(1);
            for (const char* line : section.lines)
                ImGui::TextUnformatted(line);
        }
        ImGui::EndTable();
    }
    ImGui::TextDisabled("Panels: the status line on top; scenes and display on the right;\n"
                        "in the crashes the timeline, the vehicles and the results at the bottom.");
    ImGui::End();
    // The window's close cross clears open during Begin. The help is still drawn in this frame and
    // gone from the next.
    if (!open)
        helpShown = false;
}

// Draws the buttons in index order at the places SceneButton gives, so a position computed there
// is where a click lands. Clicks just store the request: changing the scene here would happen in
// the middle of the ImGui frame.
void Panels::ScenePanelContent(float width)
{
    const PanelRect panel = ScenePanel(width);
    PlaceNext(panel);
    ImGui::Begin("Scenes", nullptr, FixedPanel);
    ImGui::SetCursorScreenPos(ImVec2(panel.x + Padding, panel.y + TitleBar + 6.0f));
    ImGui::TextUnformatted("tests");
    const int32_t running = CurrentTestIndex();
    for (int32_t i = 0; i < 9 + 19; ++i)
    {
        if (i == 9)
        {
            ImGui::SetCursorScreenPos(ImVec2(panel.x + Padding, panel.y + TitleBar + 62.0f));
            ImGui::TextUnformatted("crash reconstructions");
        }
        const PanelRect button = SceneButton(i, width);
        ImGui::SetCursorScreenPos(At(button));
        // Only the nine test buttons are highlighted; during test 9 that is button "9", whichever
        // sub-scene runs.
        const bool current = i < 9 && running == i;
        if (current)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button(i < 9 ? TestLabels[i] : SubSceneLabels[i - 9], SizeOf(button)))
        {
            action = Action::Scene;
            pendingScene = i;
        }
        if (current)
            ImGui::PopStyleColor();
        if (ImGui::IsItemHovered())
            if (const SceneEntry* entry = EntryOfButton(i))
                ImGui::SetTooltip("%s", entry->description.c_str());
    }
    const PanelRect field = PathField(width);
    ImGui::SetCursorScreenPos(ImVec2(field.x, field.y - 20.0f));
    ImGui::TextUnformatted("scenario file");
    ImGui::SetCursorScreenPos(At(field));
    ImGui::SetNextItemWidth(field.width);
    // Returns true only when Enter is pressed, but path receives the text as it is typed, so the
    // Open button also sees the current text. The size includes the terminating zero, which leaves
    // 1023 bytes for the path.
    const bool entered = ImGui::InputText("##path", path, sizeof(path), ImGuiInputTextFlags_EnterReturnsTrue);
    const PanelRect open = OpenButton(width);
    ImGui::SetCursorScreenPos(At(open));
    // The button has to stand first: with entered on the left, the || would skip drawing the
    // button in the frame in which Enter is pressed.
    if (ImGui::Button("Open", SizeOf(open)) || entered)
        action = Action::OpenFile;
    if (!openError.empty())
    {
        ImGui::SetCursorScreenPos(ImVec2(field.x, field.y + ButtonHeight + Gap));
        ImGui::PushTextWrapPos(panel.x + panel.width - Padding);
        ImGui::TextColored(ErrorColour, "%s", openError.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
}

void Panels::DisplayPanelContent(float width)
{
    const PanelRect panel = DisplayPanel(width);
    PlaceNext(panel);
    ImGui::Begin("Display", nullptr, FixedPanel);
    ImGui::SetCursorScreenPos(ImVec2(panel.x + Padding, panel.y + TitleBar + Padding));
    ImGui::TextUnformatted("impact markers");
    for (int32_t c = 0; c < 3; ++c)
    {
        ImGui::SetCursorScreenPos(At(DisplayItem(0, c, width)));
        // The column number is cast to MarkerMode, so columns, labels and enum values must keep
        // the same order.
        if (ImGui::RadioButton(MarkerLabels[c], markers == static_cast<MarkerMode>(c)))
        {
            markers = static_cast<MarkerMode>(c);
            LogPrintf(L"display: impact markers %s", MarkerLabels[c]);
        }
    }
    // Draws one checkbox from the current value and calls set only in the frame in which it is
    // clicked. The state stays with its owner, so a change made elsewhere, such as by a key, shows
    // in the next frame.
    const auto toggle = [&](int32_t row, const char* label, bool value, auto&& set)
    {
        ImGui::SetCursorScreenPos(At(DisplayItem(row, 0, width)));
        bool on = value;
        if (ImGui::Checkbox(label, &on))
        {
            set(on);
            LogPrintf(L"display: %s %s", label, on ? "on" : "off");
        }
    };
    toggle(1, "trails", trails, [&](bool on) { trails = on; });
    toggle(2, "tyre marks", tyreMarks, [&](bool on) { tyreMarks = on; });
    // The same states F8 and F3 turn over.
    toggle(3, "shadows", ShadowsOn(), [](bool on) { SetShadowsOn(on); });
    toggle(4, "edges", EdgesOn(), [](bool on) { SetEdgesOn(on); });
    ImGui::End();
}
