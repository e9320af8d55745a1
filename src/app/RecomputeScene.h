#pragma once

#include "app/Scene.h"
#include "app/SceneBuilders.h"
#include "app/Timeline.h"

#include <atomic>

/// Test 6: incremental recomputation. The world (two crash cars and a pedestrian) is computed on its
/// runner thread; every change of an input recomputes only what the changed car reaches, and the
/// window shows all bodies at their start (or at the hovered moment) together with the computed paths
/// and collisions.
///
/// Inputs: moving the mouse without buttons hovers a body and the step of its path under the cursor;
/// a left drag on car A or B moves its start over the ground (its start height kept); a left drag
/// elsewhere orbits the camera; a right drag steers car A (100° across the window) and brakes it
/// (fully over the window's height); the wheel with the left button held over a body changes car A's
/// speed by 1 km/h per notch, else it zooms. F6 replays the run from time 0 in real time.
///
/// The timeline (GetTimeline) starts paused at time 0, where the scene shows its bodies: comma and
/// period step the shown moment one recorded step back and forward, a seek shows any computed time,
/// and space (or Pause) plays the record from there in real time. A hovered step of a path is shown
/// in its place while the pointer is on it.
class RecomputeScene : public Scene
{
public:
    /// Steering change of a right drag across the whole window (degrees).
    static constexpr double DragSteering = 100.0;

    RecomputeScene();

    void Init(WindowHandle window) override;
    void Shutdown(WindowHandle window) override;
    /// Replays one tick of the run computed last (after F6).
    void Tick(WindowHandle window) override;

    /// Applies the inputs that changed and recomputes on the runner thread; with full, rewinds instead
    /// and replays the run from time 0 on timer 666. Ends with the input title.
    void Rebuild(WindowHandle window, bool full);

    /// The title after Rebuild: "karambo - test 6: speed %d, steering %d, brake %d".
    std::string InputTitle() const;
    /// The title after every paint: "status - %d %%", the run's progress.
    std::string ProgressTitle() const;

    Timeline& GetTimeline() { return timeline; }
    /// The moment the bodies are drawn at (s): the hovered step's, else the timeline's.
    double ShownTime() const;
    /// "karambo - test 6: time %.2f s, speed %.2f": the time replayed (s) and car A's speed then (km/h).
    std::string TickTitle() const override;

    RecomputeInputs inputs;              ///< what the user set
    RecomputeSceneContent content;       ///< the world's cars and pedestrian while it exists
    RefCounted* hoveredObject = nullptr; ///< body or multibody under the cursor
    int32_t hoveredStep = -1;            ///< step of a path under the cursor, -1 for none

protected:
    void Build(WindowHandle window) override {}
    void DrawScene(Renderer* renderer) override;
    int32_t HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                        int32_t y) override;
    int32_t HandleKey(WindowHandle window, Key key) override;
    /// The shared panels and the timeline over the computed run along the bottom.
    void BuildPanels(WindowHandle window) override;
    void AfterPaint(WindowHandle window) override;

private:
    /// Called by the runner thread: asks the window for a paint.
    static void Progress(bool flag);
    /// The car of the scene that object is, null for anything else.
    Car* CarOf(RefCounted* object) const;
    /// The hovered object as a body (a multibody is one), null if none.
    Body* HoveredBody() const;

    RecomputeInputs applied; ///< the inputs the world was last given
    Timeline timeline;
    bool stepsOnTick = false; ///< timer 666 replays the run by stepping it (F6), not the timeline
    /// The window the progress function repaints; null while the scene does not run.
    static inline std::atomic<WindowHandle> progressWindow{nullptr};
};
