#pragma once

#include "app/LiveReconstruction.h"
#include "app/Scene.h"
#include "app/Timeline.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Scenario;

/// Test 9: the cycle of crash reconstructions the program opens with. Each sub-scene (CrashScenes.h)
/// runs in real time while the camera follows one body; after 6 s, or after 3 s once the followed
/// body has come to rest, the next sub-scene is built, and after the last one the first again.
///
/// Keys: keypad plus (or plus, or N) moves on to the next sub-scene, Pause (or space) stops and
/// resumes the clock (the camera, the picture and the title keep updating), keypad minus (or minus)
/// toggles slow motion (a tenth of real time), Home returns the camera to the sub-scene's start view.
/// A left drag orbits the camera about the followed body and the wheel zooms, while it keeps following. The
/// sub-scene index, the pause and slow-motion states and the followed body are shared by the whole program,
/// so a restart of the scene rebuilds the sub-scene it was on.
///
/// The run is recorded, and its timeline (GetTimeline) replays it: comma and period step one recorded
/// step back and forward (pausing), and a seek shows any recorded time; playing from there replays the
/// record up to its end, where the run goes on. The picture, the camera and the title show the
/// timeline's time.
///
/// Live reconstruction (Reconstruction): the first moving vehicle's speed and heading (a scenario
/// file's: every vehicle's) are inputs; a change recomputes the run from the start on the world's
/// runner thread, only what the vehicle reaches being computed again, while the picture follows the
/// recomputed steps, and the run's collision events are the results and go to the log when it ends.
/// Brackets change the first vehicle's speed by 5 km/h, semicolon and apostrophe turn it 5 degrees
/// right and left. A recomputed run stays on screen: the cycle waits for keypad plus.
class CrashReconstructionScene : public Scene
{
public:
    /// Simulated time per tick in slow motion (s), a single-precision constant like TickLength.
    static constexpr float SlowTickLength = 0.003f;
    static constexpr double RunLength = 6.0;          ///< a sub-scene ends after this time (s)
    static constexpr double SettleTime = 3.0;         ///< ... or after this one (s) once the followed body
    static constexpr double RestSpeed = 0.05;         ///< is slower than this (m/s)
    static constexpr double FollowDistance = 1.7e308; ///< the follow camera never pulls its eye in (m)

    CrashReconstructionScene();

    static constexpr double SpeedNudge = 5.0;   ///< speed change of a bracket key (km/h)
    static constexpr double HeadingNudge = 5.0; ///< heading change of semicolon and apostrophe (degrees)

    /// Title "karambo - test 9", renderer with shadows, viewport, then LoadSubScene.
    void Init(WindowHandle window) override;
    /// As Scene's, the timeline and the reconstruction let go of the world first.
    void Shutdown(WindowHandle window) override;
    /// Builds the current sub-scene if no world exists, clears pause and slow motion, rewinds the world
    /// to 0, takes one step and starts timer 666. A sub-scene whose data files do not all load does
    /// not run (RefuseMissingData).
    void LoadSubScene(WindowHandle window);
    /// Releases the world and loads the next sub-scene, after the last one the first; a scenario
    /// file's run starts again instead.
    void NextSubScene(WindowHandle window);
    /// Steps by TickLength (SlowTickLength in slow motion) unless paused and moves on when the run is
    /// over; then follows the body, repaints and sets the title.
    void Tick(WindowHandle window) override;
    /// "karambo - test 9.%d: time %.2f s, speed %.2f": sub-scene number, time (s), speed of the world's
    /// second body (km/h).
    std::string TickTitle() const override;
    /// The shared panels, with the sub-scene, the followed body and the clock's state on the status line.
    void BuildPanels(WindowHandle window) override;

    /// The next Init starts at sub-scene index (0 ... CrashSubScenes - 1; others give 0).
    static void StartAt(int32_t index);
    /// The next Init runs the scenario (a file's, named name in the title) instead of the cycle; when
    /// its run is over it starts again, and keypad plus leaves it for the built-in cycle.
    static void StartWith(std::shared_ptr<const Scenario> scenario, const std::string& name);

    /// Index of the running sub-scene, 0 ... CrashSubScenes - 1.
    static int32_t SubScene() { return subScene; }
    static bool Paused() { return timeline.Paused(); }
    static bool SlowMotion() { return slowMotion; }
    /// Index into the world's bodies of the body the camera follows.
    static int32_t FollowIndex() { return followIndex; }

    /// The running sub-scene's timeline (paused holds the clock).
    static Timeline& GetTimeline() { return timeline; }
    /// The running sub-scene's vehicles to change and the results of its last recomputation.
    LiveReconstruction& Reconstruction() { return reconstruction; }
    const std::vector<VehicleRow>& Vehicles() const { return reconstruction.Vehicles(); }
    const std::vector<EventRow>& Results() const { return reconstruction.Results(); }
    /// LiveReconstruction's, with the timeline following the recomputed steps; false for a bad input.
    bool SetVehicleSpeed(int32_t index, double kmh);
    bool SetVehicleHeading(int32_t index, double degrees);

protected:
    void Build(WindowHandle window) override;
    void DrawScene(Renderer* renderer) override;
    /// A left drag orbits the camera about the followed body, the wheel zooms towards it (Scene).
    int32_t HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                        int32_t y) override;
    int32_t HandleKey(WindowHandle window, Key key) override;

private:
    /// Puts the camera's target over the followed body, keeping the eye: where it is at the
    /// timeline's time.
    void FollowBody();
    /// The picture shows the live state: the timeline follows a run computed on this thread.
    bool ShowsLiveState() const;
    /// A step forward at the end of a live run computes that step; elsewhere the timeline's.
    void StepForward();
    /// Called by the runner thread: asks the window for a paint.
    static void Progress(bool flag);
    /// "karambo - test 9.3": the title with the sub-scene's number.
    std::string SubSceneLabel() const;
    /// Speed (m/s) of the world's body at index at the timeline's time, 0 if there is none.
    double SpeedOf(int32_t index) const;
    /// Steps the world by length (s) of simulated time. A fraction of a step left over is carried to the
    /// next call, so that a length shorter than the time step still advances the clock by length per call
    /// on average.
    void Advance(float length);

    static inline int32_t subScene = 0;
    static inline Timeline timeline;
    static inline bool slowMotion = false;
    static inline int32_t followIndex = 1;
    static inline std::shared_ptr<const Scenario> fileScenario;
    static inline std::string fileName;
    double pendingSteps = 0.0; ///< steps owed to the clock from earlier ticks
    LiveReconstruction reconstruction;
    /// The window the progress function repaints; null while the scene does not run.
    static inline std::atomic<WindowHandle> progressWindow{nullptr};
};
