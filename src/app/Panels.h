#pragma once

#include "platform/Window.h"

#include <cstdint>
#include <string>
#include <vector>

class Body;
struct BodyNaming;
class Scene;
class Simulation;

/// What the status line says of the running scene.
struct SceneStatus
{
    char label[256] = {};               ///< the scene and sub-scene: "karambo - test 9.3"
    bool hasWorld = false;              ///< time and step time are the world's
    double time = 0.0;                  ///< simulated (s)
    double stepMicros = 0.0;            ///< wall time of the world's last step (µs)
    const Body* followed = nullptr;     ///< the body the camera follows, null for none
    const BodyNaming* naming = nullptr; ///< the scene's names for its bodies; null: the plain ones
    bool paused = false;
    bool slowMotion = false;
    const std::string* dataError = nullptr; ///< why the scene cannot run; null or empty while it runs
};

/// How many impact markers the worlds draw.
enum class MarkerMode : int32_t
{
    All,
    OnePerEvent, ///< the strongest impact of each collision event
    None,
};

/// A rectangle of the client area (pixels, origin top left).
struct PanelRect
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float CentreX() const { return x + width / 2; }
    float CentreY() const { return y + height / 2; }
};

/// The panels every scene shows in the window's layer: a status line along the top, the help (H or
/// F10, shown at the first start, Esc closes it), the scene panel (any test, any crash sub-scene, a
/// scenario file) and the display panel (impact markers, trails, tyre marks, shadows, edges) on the
/// right. Their places are fixed, so that tests and users find them where this says.
class Panels
{
public:
    static constexpr float StatusHeight = 24.0f; ///< (pixels)
    static constexpr float PanelWidth = 300.0f;
    static constexpr float Margin = 8.0f;
    static constexpr float ScenePanelHeight = 330.0f;
    static constexpr float DisplayPanelHeight = 230.0f;
    static constexpr int32_t PathCapacity = 1024; ///< bytes of the scenario path field
    /// How often the frame rate and step time on the status line are renewed (s).
    static constexpr double ReadoutPeriod = 0.5;

    static Panels& Instance();

    /// The shared panels of one frame of the layer.
    void Build(WindowHandle window, const SceneStatus& status);
    /// Display settings into world before it is drawn.
    void ApplyDisplay(Simulation& world);
    /// H and F10 toggle the help, Esc closes it. True when the key was used.
    bool HandleKey(Key key);
    /// Carries out what a panel asked for in the last frame (a scene change, a file to open), which
    /// cannot happen inside a frame. True when the scene was changed.
    bool RunPendingAction(WindowHandle window);

    bool HelpShown() const { return helpShown; }
    /// What the display panel's markers, trails and tyre marks are set to.
    void SetDisplay(MarkerMode markers_, bool trails_, bool tyreMarks_);
    MarkerMode Markers() const { return markers; }
    /// The error line of the last scenario file that could not be opened; empty if none.
    const std::string& OpenError() const { return openError; }

    /// Where the scene panel's buttons are in a client area width pixels wide: tests 1 ... 9 are 0 ... 8,
    /// crash sub-scenes 9.1 ... 9.19 are 9 ... 27.
    static PanelRect SceneButton(int32_t index, float width);
    /// The scene panel's path field and its Open button.
    static PanelRect PathField(float width);
    static PanelRect OpenButton(float width);
    /// The display panel's rows: 0 impact markers, 1 trails, 2 tyre marks, 3 shadows, 4 edges; for the
    /// markers column is 0 all, 1 one per event, 2 none.
    static PanelRect DisplayItem(int32_t row, int32_t column, float width);
    static PanelRect ScenePanel(float width);
    static PanelRect DisplayPanel(float width);

    /// The panels along the bottom of a client area width x height pixels, left of the scene and
    /// display panels: the timeline, and above it the vehicles and the results of the crash scenes.
    enum class Bottom : int32_t
    {
        Timeline,
        Vehicles,
        Results,
    };
    static PanelRect BottomPanel(Bottom panel, float width, float height);
    /// Gives the next panel window begun this place and size.
    static void PlaceNext(const PanelRect& rect);

private:
    Panels();

    enum class Action
    {
        None,
        Scene,    ///< pendingScene: a catalogue index
        OpenFile, ///< the path field's file
    };

    void StatusLine(const SceneStatus& status, float width);
    void HelpPanel(float width, float height);
    void ScenePanelContent(float width);
    void DisplayPanelContent(float width);
    void UpdateReadouts(const SceneStatus& status);
    const char* FollowedName(const Body* body, const BodyNaming* naming);

    bool settingsRead = false;
    bool helpShown = false;
    MarkerMode markers = MarkerMode::All;
    bool trails = true;
    bool tyreMarks = true;
    Action action = Action::None;
    int32_t pendingScene = -1;
    char path[PathCapacity] = {};
    std::string openError;
    // Read-outs, renewed every ReadoutPeriod.
    double readoutSeconds = 0.0;
    int32_t readoutFrames = 0;
    double framesPerSecond = 0.0;
    double shownStepMicros = 0.0;
    // The followed body's name, made once per body.
    const Body* namedBody = nullptr;
    const BodyNaming* namedWith = nullptr;
    std::string followedName;
    // The collision events behind one marker per event, found again when the world's records grow.
    const Simulation* eventsWorld = nullptr;
    int32_t eventsImpacts = -1;
    int32_t eventsContacts = -1;
    std::vector<int32_t> strongestImpacts;
};
