#pragma once

#include "platform/Window.h"

#include <cstdint>

class Renderer;

/// File name of the renderer library, loaded from beside the program.
inline constexpr const char* RendererLibraryName = "libscenepaint.so";

/// Releases the loaded renderer library (the renderer becomes null), then, if fileName is given, loads
/// that library and takes its renderer from GetRefAPI. Failures are logged ("... DLL loading failed",
/// "... DLL GetRefAPI failed") and leave the renderer null. Returns the renderer.
Renderer* LoadRenderer(const char* fileName);

/// The renderer the scenes draw with; null when the library or its export is missing.
Renderer* GetRenderer();

/// Whether all face edges are drawn (toggled by F3) and whether shadows are cast (toggled by F8).
bool EdgesOn();
bool ShadowsOn();
/// Draws every face edge or not, the state the next F3 turns over. Nothing without a renderer.
void SetEdgesOn(bool on);
/// Casts shadows or not, and makes that the state the next F8 turns over; a scene that wants its own
/// setting calls this rather than the renderer. Nothing without a renderer.
void SetShadowsOn(bool on);

/// The program window's procedure: the running scene sees every message first; what it leaves is
/// handled here (scene start and end, grey background, the global keys).
intptr_t ShellWindowProcedure(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam);

/// File name of the window's log.
inline constexpr const char* ShellLogName = "test.log";

/// Opens the window's log (OpenLogFile), so that every line reaches it as it is written: in
/// programDirectory (ending with '/'), or, when no file can be made there (a read-only install), in
/// UserStateDirectory(), which is made if missing. Returns the path; empty when neither place takes it,
/// and the lines then stay in memory.
std::string OpenShellLog(const std::string& programDirectory);

/// The bench: loads the renderer, opens the window "karambo - test" and its log (OpenShellLog beside
/// the executable), runs the loop until the window is closed, completes the log and releases the
/// renderer. Returns the loop's exit code, or 0 when no window could be made.
int32_t RunShell();

/// The bench, starting at scene: a test, a crash sub-scene, or the crash of a scenario file.
struct SceneEntry;
int32_t RunShellAt(const SceneEntry& scene);

/// Switches the running window to scene (a test, a crash sub-scene or a scenario file's crash).
void OpenScene(WindowHandle window, const SceneEntry& scene);
