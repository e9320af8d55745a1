#pragma once

#include "app/Test.h"
#include "app/Timeline.h"
#include "foundation/Ptr.h"
#include "sim/Simulation.h"
#include "view/Camera.h"

#include <cstdint>
#include <mutex>
#include <string>

class DataFileCheck;
class Renderer;
struct SceneStatus;

/// What the bench's scenes share: the program directory their data files are named from, a camera, a
/// world, the last mouse position, and the common handling of the window.
///
/// Init sets the title, initialises the renderer on the window, sets the camera's viewport to the
/// client area, builds the scene, rewinds its world to 0 and starts timer 666, whose ticks step the
/// world in real time. Shutdown undoes it. Messages: a resize sets the viewport; a paint draws a frame
/// (sky, grid and the scene's own drawing) or, without a usable renderer, the fallback text; a drag with
/// the left button orbits the camera and the wheel zooms it; Home takes the camera back to the view the
/// scene started with, as every start does. A scene overrides the parts it changes.
///
/// A scene that replays its run (replaysRun) has a timeline over the record (RunTimeline): ticks
/// replay the record while it is shown behind its end and step the world at the end; Pause (space)
/// pauses and resumes, comma and period pause and show one recorded step earlier or later (at the
/// end, period computes the next step of a running run). The picture, the title and the status line
/// show the timeline's time, and the timeline panel lies along the bottom.
class Scene : public Test
{
public:
    static constexpr uint32_t StepTimer = 666; ///< identifier of the stepping timer
    static constexpr uint32_t TickPeriod = 30; ///< (ms)
    /// Simulated time per tick (s), a single-precision constant: 6 steps of the default 5 ms step.
    static constexpr float TickLength = 0.03f;
    static constexpr const wchar_t* ShaderFile = L"data/shaders/default.shd";
    static constexpr double FieldOfView = 1.0471975511965976; ///< vertical (rad)
    static constexpr double NearPlane = 0.001;                ///< (m)
    static constexpr double ViewDepth = 9999.999;             ///< far minus near (m)
    static constexpr int32_t TextX = 20; ///< where the fallback text goes (client pixels)
    static constexpr int32_t TextY = 20;

    ~Scene() override;

    void Init(WindowHandle window) override;
    void Shutdown(WindowHandle window) override;
    int32_t HandleMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam) override;

    /// One tick of timer 666: advances the run by TickLength (AdvanceRun), repaints and sets the tick
    /// title.
    virtual void Tick(WindowHandle window);

    /// The timeline over the recorded run of a scene that replays it; attached to no world otherwise.
    Timeline& RunTimeline() { return runTimeline; }
    bool ReplaysRun() const { return replaysRun; }

    /// The timeline panel along the bottom of the window, left of the shared panels.
    static void BottomTimelinePanel(WindowHandle window, Timeline& timeline);

    /// The scene's world, null while the scene is not running or has none.
    Simulation* World() const { return world.get(); }
    const Camera& GetCamera() const { return camera; }
    /// The view Home returns to.
    Vector3 StartEye() const { return startEye; }
    Vector3 StartTarget() const { return startTarget; }
    const std::wstring& ModuleDir() const { return moduleDir; }
    /// The title Init sets, e.g. "karambo - test 1".
    const std::string& Title() const { return title; }
    /// The title of a scene that cannot run for want of a data file; empty while the scene runs.
    const std::string& DataError() const { return dataError; }

    /// The scene's part of the window's on-screen layer, built in every frame after the scene's own
    /// drawing. Here the panels every scene shows (Panels) with StatusOf; a scene with panels of its
    /// own adds them after calling this, or passes a fuller status.
    virtual void BuildPanels(WindowHandle window);
    /// The status line of the scene: its title, and its world's time and step time.
    SceneStatus StatusOf() const;

    /// Starts a frame as every scene's paint does: the camera, the sky box and grid in grey when drawsSky,
    /// then black lines, white fills and lighting on for the scene's own drawing.
    static void BeginSceneFrame(Renderer* renderer, Camera* camera, bool drawsSky);

protected:
    /// title: the scene's window title; drawsSky: the frame starts with the sky box and the grid.
    Scene(const char* title_, bool drawsSky_);

    /// Creates and fills the scene's world (or, without a world, what the scene shows).
    virtual void Build(WindowHandle window) = 0;
    /// The scene's drawing inside the frame, after the sky and grid, before the frame ends.
    virtual void DrawScene(Renderer* renderer) = 0;
    /// The title after each tick; "<title>: time %.2f s" here.
    virtual std::string TickTitle() const;
    /// Whether Init starts the stepping timer.
    virtual bool StartsTimer() const { return true; }
    /// Mouse messages (client pixel position x, y); non-zero when handled. Here: camera orbit and zoom.
    virtual int32_t HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel,
                                int32_t x, int32_t y);
    /// Key messages, the laptop keys already read as their keypad twins (LaptopKey); non-zero when
    /// handled. Here none.
    virtual int32_t HandleKey(WindowHandle window, Key key) { return 0; }
    /// Takes the camera back to the view the scene started with; HandleMessage calls it on Home,
    /// SetUpWindow on every start.
    void ResetView();
    /// Notes the camera's present view as the one Home returns to.
    void RememberStartView();
    /// Whether the world is being run, so that period at the end of the record may compute a step.
    virtual bool RunsWorld() const { return world != nullptr; }
    /// A tick's share of the run: replays the record behind its end, else steps the world, unless
    /// paused. Plain stepping for a scene that does not replay its run.
    void AdvanceRun();
    /// The time the bodies are drawn at: the timeline's, or UnsetValue (the live state) at the end.
    double ReplayTime() const;
    /// The world's bodies and their extras at ReplayTime.
    void DrawShownWorld(Renderer* renderer);
    /// Pause, comma and period on the timeline; non-zero when handled.
    int32_t HandleTimelineKey(WindowHandle window, Key key);
    /// Called after every paint, drawn or not.
    virtual void AfterPaint(WindowHandle window) {}

    /// After a build under check: when a data file the scene needs did not load, the scene does not run.
    /// Its world goes, the title says which files ("<label>: cannot run: car000.kbx missing (see the
    /// log)"), the log says where they were looked for, and until the next build the scene draws
    /// nothing of its own and the mouse only moves the camera. True then.
    bool RefuseMissingData(WindowHandle window, const DataFileCheck& check, const std::string& label);
    /// Title, start view, renderer and viewport: the first part of Init.
    void SetUpWindow(WindowHandle window);
    /// The camera's viewport over a client area of width x height pixels.
    void SetViewport(int32_t width, int32_t height);
    void StartTimer(WindowHandle window);
    void StopTimer(WindowHandle window);
    /// Steps the world while a counter from 0 stays below TickLength / timeStep.
    void StepWorld();
    /// Draws a frame, or the fallback text when there is no usable renderer.
    void Paint(WindowHandle window);
    /// The on-screen layer of the frame, over the scene's drawing.
    void DrawInterface(WindowHandle window, Renderer* renderer);
    /// Orbits the camera by the movement from the last mouse position to (x, y).
    void RotateCamera(int32_t x, int32_t y);
    /// Zooms at the last mouse position: out for a positive wheel delta, in otherwise.
    void ZoomCamera(int32_t wheel);
    /// The ray from the eye through the client point (x, y): origin and unit direction.
    void CursorRay(int32_t x, int32_t y, Vector3& origin, Vector3& direction) const;
    /// The loaded renderer, null without one.
    static Renderer* CurrentRenderer();
    /// Sets the window title from a printf-style format.
    static void SetTitleFormat(WindowHandle window, const char* format, ...);

    std::wstring moduleDir; ///< the program's directory, ending with a separator
    Camera camera;
    Ptr<Simulation> world;
    int32_t lastMouseX = 0; ///< client pixels
    int32_t lastMouseY = 0;
    std::string title;
    bool drawsSky = false;
    bool locksWorldForPaint = false; ///< the world is computed on its runner thread while it is drawn
    std::string dataError;           ///< see DataError
    bool replaysRun = false;         ///< see RunTimeline; set by the scene's constructor
    Timeline runTimeline;
    /// The view Home returns to: the constructor's until a build sets the camera.
    Vector3 startEye;
    Vector3 startTarget;
    Vector3 startUp;
};

/// Keys on a keyboard without a keypad or Pause key read as those: space as Pause, the main
/// keyboard's plus and minus as the keypad's. Every other key is itself.
Key LaptopKey(Key key);
