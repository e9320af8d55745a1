#pragma once

#include "app/MeshPairBench.h"
#include "app/Scene.h"

/// Tests 3 to 5: a collision-detection bench without a world. Moving the mouse without buttons picks
/// the holder under the cursor; dragging with the left button moves it over the plane z = 0, dragging
/// with the right button turns it about x (horizontal movement) and y (vertical movement), and the
/// wheel turns it about z by 0.1 rad. Each change refreshes the bench and its title. Without a picked
/// holder the left button and the wheel move the camera.
class MeshPairScene : public Scene
{
public:
    /// Turn of a right drag across the whole viewport (rad).
    static constexpr double DragTurn = 10.0;
    /// Turn of one wheel notch (rad).
    static constexpr double WheelTurn = 0.1;

    void Shutdown(WindowHandle window) override;

    MeshPairBench& Bench() { return bench; }

protected:
    MeshPairScene(const char* title_, MeshPairBench& bench_);

    void Build(WindowHandle window) override;
    void DrawScene(Renderer* renderer) override;
    bool StartsTimer() const override { return false; }
    int32_t HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel, int32_t x,
                        int32_t y) override;

    /// Refreshes the bench, sets the title and repaints.
    void Refresh(WindowHandle window);

    MeshPairBench& bench;
};
