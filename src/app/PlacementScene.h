#pragma once

#include "app/Scene.h"
#include "app/SceneBuilders.h"

/// Tests 7 and 8: bodies that the user drags to new places before starting the run.
///
/// Init builds the world and rewinds it but starts no timer. Moving the mouse without buttons picks the
/// body (or pedestrian) under the cursor. A left drag with a picked body, or the wheel with the left
/// button held, stops the run, makes every body's current state its initial state and puts the picked
/// body where the cursor points on the ground (the wheel also turns it by 0.1 rad a notch); a picked
/// car then starts at 70 km/h straight ahead. Moving with the right button held starts the run from
/// time 0, once per placement. The keypad plus key steps the variant (bit 0: six balls, bit 1: the
/// pedestrian) and restarts the scene. Without a picked body the mouse moves the camera. The run has
/// Scene's timeline; a placement or a start attaches it to the new run.
class PlacementScene : public Scene
{
public:
    static constexpr double PlacedSpeed = 70.0 / 3.6; ///< a placed car's start speed (m/s)
    static constexpr double WheelYaw = 0.1;           ///< turn per wheel notch (rad)

    void Shutdown(WindowHandle window) override;
    void Tick(WindowHandle window) override;

    /// Stops the run and puts the picked body where the ray meets the fixed world, turned by yawTurn
    /// (rad). False, changing nothing, without a picked body or a hit.
    bool Place(WindowHandle window, const Vector3& origin, const Vector3& direction, double yawTurn);
    /// Rewinds to 0 and starts timer 666 unless the run already started since the last placement.
    void StartRun(WindowHandle window);

    int32_t variant = 0;          ///< PlacementVariant bits
    bool running = false;         ///< the timer steps the world
    RefCounted* picked = nullptr; ///< body or multibody under the cursor

protected:
    /// flushesFirst: the scene's drawing starts by flushing the parts listed so far.
    PlacementScene(const char* title_, bool flushesFirst_);

    /// Fills the new world with the scene's content for variant.
    virtual void BuildWorld(Simulation& newWorld) = 0;

    void Build(WindowHandle window) override;
    void DrawScene(Renderer* renderer) override;
    bool StartsTimer() const override { return false; }
    /// Period at the end of the record computes a step only once the run has started.
    bool RunsWorld() const override { return running; }
    int32_t HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                        int32_t y) override;
    int32_t HandleKey(WindowHandle window, Key key) override;

private:
    bool flushesFirst = false;
};
