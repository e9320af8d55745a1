#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <functional>
#include <memory>
#include <string>

/// The bench program started by an end-to-end test from a copy in a fresh directory (so that its logs
/// land there), with or without the renderer library beside it, and its window on the X display.
class BenchProcess
{
public:
    static constexpr int WindowTimeout = 15000; ///< ms
    static constexpr int ExitTimeout = 15000;   ///< ms

    explicit BenchProcess(bool withRenderer);
    /// With a copy of the data folder (not a link to it), handed to changeData (its path, ending with
    /// '/') before the program starts.
    BenchProcess(bool withRenderer, const std::function<void(const std::string& dataDirectory)>& changeData);

    /// True when the program runs and its window was found.
    bool HasWindow() const { return !window.empty(); }
    std::string Title() const;
    /// Presses keys (xdotool names, e.g. "F1" or "KP_Add") with the focus on the window.
    void Keys(const std::string& keys) const;
    /// Waits until the title shows scene number (1 ... 9).
    bool WaitForScene(int number, int timeoutMilliseconds = WindowTimeout) const;
    /// Steps through the scenes with F1 until scene number runs. False if it never comes.
    bool GoToScene(int number) const;
    /// Ends the program through its window (Alt+F4); its exit code, or -1 if it did not end in time.
    int Close();
    /// Waits for the program to end by itself; its exit code, or -1 if it did not end in time.
    int WaitForExit();
    /// The program's log after it ended.
    std::string Log() const;

    TempDir directory;
    std::unique_ptr<ChildProcess> process;
    std::string window;
};

/// The scene number a window title shows: "karambo - test 3", "... test 3: ...", "... test 9.4: ..."
/// give 3, 3 and 9; the progress title "status - %d %%" belongs to test 6. 0 for the shell's own title
/// and anything else.
int SceneOfTitle(const std::string& title);

/// True when the renderer library has been built beside the program.
bool HasRendererLibrary();
