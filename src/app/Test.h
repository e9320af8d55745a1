#pragma once

#include "platform/Window.h"

#include <cstdint>

/// A test scene. Each scene class has one static instance; constructing it registers it, in
/// construction order, in the program's list of scenes. The shell starts, switches and restarts the
/// scenes through the functions below and forwards every window message to the running one first.
///
/// Switching always shuts the old scene down before the new one is initialised, so at most one scene
/// holds resources at a time. Exceptions raised by Init or Shutdown pass to the caller.
class Test
{
public:
    /// Registers this scene at the end of the list; if the list cannot grow it is simply not registered.
    Test();
    /// Unregisters this scene (a scene destroyed while running leaves no scene running).
    virtual ~Test();
    Test(const Test&) = delete;
    Test& operator=(const Test&) = delete;

    /// Sets up one run: title, renderer, camera, world, timers or worker thread.
    virtual void Init(WindowHandle window) {}
    /// Undoes everything Init set up.
    virtual void Shutdown(WindowHandle window) {}
    /// Non-zero when the scene has fully handled the message; 0 lets the shell handle it.
    virtual int32_t HandleMessage(WindowHandle window, Message message, intptr_t wParam, intptr_t lParam)
    {
        return 0;
    }
};

/// Starts the scene after the running one (the first if none runs), wrapping at the end.
void NextTest(WindowHandle window);
/// Starts the scene before the running one, wrapping at the start.
void PreviousTest(WindowHandle window);
/// Starts scene i, clamped into the list; selecting the running scene restarts it.
void SelectTest(WindowHandle window, int32_t i);
/// Shuts the running scene down and initialises it again.
void RestartTest(WindowHandle window);
/// Shuts the running scene down and empties the list, freeing its storage.
void ClearTests(WindowHandle window);
/// The running scene, null if none.
Test* CurrentTest();
/// Index of the running scene in the list, -1 if none.
int32_t CurrentTestIndex();
/// Number of registered scenes.
int32_t TestCount();
