/*
 * Runs the bench's window from loading the renderer to writing the log at the end.
 * ShellWindowProcedure offers each message to the current scene, and HandleShellMessage takes
 * those for which the scene returns 0 or throws. The renderer and the edge and shadow flags live
 * in one ShellState, which the global keys and the scenes both reach through the functions here.
 * RunShellAt and OpenScene prepare a crash before its scene is selected, since selecting comes too
 * late to choose which crash starts.
 */
#include "app/Shell.h"

#include "app/CrashReconstructionScene.h"
#include "app/SceneCatalogue.h"
#include "app/Test.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "platform/LibraryLoader.h"
#include "renderer/Renderer.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace
{

/// Title and name of the program's window.
constexpr const char* WindowTitle = "karambo - test";
/// Size the window opens with (pixels).
constexpr int32_t WindowWidth = 1024;
constexpr int32_t WindowHeight = 768;
/// The scene that starts with the window: the crash reconstructions, unless RunShellAt chose another.
constexpr int32_t CrashScene = 8;
// Counts from 0, so 8 is test 9. It is read when the window gets Message::Create and must be set
// before RunShell.
int32_t firstScene = CrashScene;

struct ShellState
{
    LibraryLoader rendererLibrary;
    Renderer* renderer = nullptr;
    bool edgesOn = false;
    bool shadowsOn = false;

    ~ShellState()
    {
        // The renderer object lives in the library: forget it before the library goes.
        renderer = nullptr;
        rendererLibrary.Unload();
    }
};

// The state is made on the first call, so code that runs during static construction can use it
// too.
ShellState& Shell()
{
    static ShellState state;
    return state;
}

// A missing export and an exception inside the library both end as null, which LoadRenderer logs
// with the same line.
Renderer* CallGetRefAPI(LibraryLoader& library)
{
    const auto getRefAPI = reinterpret_cast<GetRefAPIFunction>(library.FindSymbol(GetRefAPIName));
    if (!getRefAPI)
        return nullptr;
    try
    {
        return getRefAPI();
    }
    catch (...)
    {
        return nullptr;
    }
}

// F3 and F8 pass the opposite of the stored flag, and the log line reads the flag after the
// change: from false, F3 stores true and logs "on". F7 keeps no state here.
void HandleKey(WindowHandle window, Key key)
{
    ShellState& shell = Shell();
    switch (key)
    {
    case Key::F1:
        NextTest(window);
        break;
    case Key::F2:
        PreviousTest(window);
        break;
    case Key::F3:
        if (shell.renderer)
        {
            SetEdgesOn(!shell.edgesOn);
            LogPrintf(L"F3: edges %s", shell.edgesOn ? "on" : "off");
        }
        break;
    case Key::F5:
        RestartTest(window);
        break;
    case Key::F7:
        if (shell.renderer)
            shell.renderer->InvertImages();
        break;
    case Key::F8:
        if (shell.renderer)
        {
            SetShadowsOn(!shell.shadowsOn);
            LogPrintf(L"F8: shadows %s", shell.shadowsOn ? "on" : "off");
        }
        break;
    default:
        break;
    }
}

intptr_t HandleShellMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    switch (message)
    {
    case Message::Create:
        SelectTest(window, firstScene);
        return 0;
    case Message::Destroy:
        // An exception is stopped here rather than in ShellWindowProcedure, because PostQuit must
        // still be reached.
        try
        {
            ClearTests(window);
        }
        catch (...)
        {
        }
        PostQuit(0);
        return 0;
    case Message::Paint:
        PaintGrey(window);
        return 0;
    case Message::KeyDown:
        // Caught here so that the repaint below also follows a key whose handling failed.
        try
        {
            HandleKey(window, static_cast<Key>(wParam));
        }
        catch (...)
        {
        }
        // Every key, known or not, redraws the window at once.
        Repaint(window);
        return 0;
    default:
        return DefaultWindowProcedure(window, message, wParam, lParam);
    }
}

} // namespace

Renderer* LoadRenderer(const char* fileName)
{
    ShellState& shell = Shell();
    // The old library goes even if the new one then fails to load, so a failed call leaves no
    // renderer rather than the previous one.
    if (shell.rendererLibrary.IsLoaded())
    {
        shell.renderer = nullptr;
        shell.rendererLibrary.Unload();
    }
    // A null name only unloads; RunShell ends with such a call.
    if (!fileName)
        return nullptr;
    if (!shell.rendererLibrary.Load(fileName))
    {
        LogPrintf(L"... DLL loading failed: %s", fileName);
        LogPrintf(L"    %s", shell.rendererLibrary.Error().c_str());
        return nullptr;
    }
    shell.renderer = CallGetRefAPI(shell.rendererLibrary);
    if (!shell.renderer)
        LogPrintf(L"... DLL GetRefAPI failed: %s", fileName);
    return shell.renderer;
}

Renderer* GetRenderer()
{
    return Shell().renderer;
}

bool EdgesOn()
{
    return Shell().edgesOn;
}

bool ShadowsOn()
{
    return Shell().shadowsOn;
}

// Without a renderer the flag stays as it is too, so it never records a setting that no renderer
// was given.
void SetEdgesOn(bool on)
{
    ShellState& shell = Shell();
    if (!shell.renderer)
        return;
    shell.edgesOn = on;
    shell.renderer->SetEdges(on);
}

void SetShadowsOn(bool on)
{
    ShellState& shell = Shell();
    if (!shell.renderer)
        return;
    shell.shadowsOn = on;
    shell.renderer->SetShadows(on);
}

// A nonzero result from the scene means it has dealt with the message, and the window then gets 0.
// With no current scene, the message goes straight to the shell.
intptr_t ShellWindowProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
{
    if (Test* scene = CurrentTest())
    {
        try
        {
            if (scene->HandleMessage(window, message, wParam, lParam) != 0)
                return 0;
        }
        catch (...)
        {
            // A failing scene leaves the message to the shell.
        }
    }
    try
    {
        return HandleShellMessage(window, message, wParam, lParam);
    }
    catch (...)
    {
        // Scene start and end run scene code; none of it may take the window down.
        return 0;
    }
}

std::string OpenShellLog(const std::string& programDirectory)
{
    // The names are joined without a separator, so the directory must bring its own final slash;
    // the same holds for stateDirectory below.
    const std::string besideProgram = programDirectory + ShellLogName;
    if (OpenLogFile(besideProgram.c_str()))
        return besideProgram;
    const std::string stateDirectory = UserStateDirectory();
    if (stateDirectory.empty())
        return {};
    std::error_code error;
    // The error is not looked at: whether OpenLogFile succeeds afterwards decides.
    std::filesystem::create_directories(stateDirectory, error);
    const std::string inState = stateDirectory + ShellLogName;
    if (!OpenLogFile(inState.c_str()))
        return {};
    // Logged only after the second file is open, so the notice stands in the log it speaks of.
    LogPrintf(L"the log cannot be written beside the program (%s): it is written to %s",
              besideProgram.c_str(), inState.c_str());
    return inState;
}

int32_t RunShell()
{
    // The log is opened before the renderer is loaded, so that a loading failure is written to the
    // file as well. If neither place took it, logPath still names the file beside the program, for
    // WriteLog to try at the end.
    std::string logPath = OpenShellLog(ExecutableDirectory());
    if (logPath.empty())
        logPath = ExecutableDirectory() + ShellLogName;
    LoadRenderer(RendererLibraryName);
    int32_t code = 0;
    if (InitializePlatform())
    {
        if (WindowHandle window =
                CreateMainWindow(WindowTitle, WindowWidth, WindowHeight, ShellWindowProcedure))
        {
            Repaint(window);
            code = RunMessageLoop();
        }
    }
    // Reached without a window too, so a failed start also leaves its lines.
    WriteLog(logPath.c_str());
    ShutdownPlatform();
    // Unloading waits until the loop has ended, because scenes draw through GetRenderer until
    // then.
    LoadRenderer(nullptr);
    return code;
}

namespace
{

/// The crash scene's next start, for a crash sub-scene or a scenario's crash.
void PrepareCrash(const SceneEntry& scene)
{
    // The scenario is asked for first, since IsCrash holds for it as well. For tests 1 to 8
    // neither branch runs.
    if (scene.scenario)
        CrashReconstructionScene::StartWith(scene.scenario, scene.id);
    else if (scene.IsCrash())
        CrashReconstructionScene::StartAt(scene.subScene);
}

} // namespace

int32_t RunShellAt(const SceneEntry& scene)
{
    // Test numbers count from 1 and scene indices from 0: test 4 is index 3.
    firstScene = scene.test - 1;
    PrepareCrash(scene);
    return RunShell();
}

void OpenScene(WindowHandle window, const SceneEntry& scene)
{
    // Comes before SelectTest, so that the crash scene finds its start already chosen.
    PrepareCrash(scene);
    SelectTest(window, scene.test - 1);
}
