/*
 * Connects a bench to a window: mouse messages become picks, moves and turns of the bench's
 * holders, and each change is followed by Refresh, which recomputes, updates the title and
 * repaints. With no holder hovered, messages other than plain moves go to the base scene.
 */
#include "app/MeshPairScene.h"

#include "foundation/Matrix4.h"

// Only binds the reference. A derived scene passes its own member, which is constructed after this
// base, so the bench must not be used here.
MeshPairScene::MeshPairScene(const char* title_, MeshPairBench& bench_) : Scene(title_, false), bench(bench_)
{
}

void MeshPairScene::Build(WindowHandle window)
{
    bench.Create(moduleDir);
    SetTitle(window, bench.StatusTitle().c_str());
}

void MeshPairScene::Shutdown(WindowHandle window)
{
    bench.Release();
    Scene::Shutdown(window);
}

void MeshPairScene::DrawScene(Renderer* renderer)
{
    bench.Draw(renderer);
}

void MeshPairScene::Refresh(WindowHandle window)
{
    bench.Refresh();
    SetTitle(window, bench.StatusTitle().c_str());
    Repaint(window);
}

int32_t MeshPairScene::HandleMouse(WindowHandle window, Message message, int32_t buttons, int32_t wheel,
                                   int32_t x, int32_t y)
{
    Vector3 origin, direction;
    CursorRay(x, y, origin, direction);
    const int32_t picked = bench.hovered;
    // Picking happens only with no button down, so a drag keeps its holder even when the cursor
    // leaves the mesh.
    if (message == Message::MouseMove && buttons == 0)
    {
        if (bench.Pick(origin, direction) != picked)
            Repaint(window);
        return 1;
    }
    if (picked == MeshPairBench::NoHolder)
        return Scene::HandleMouse(window, message, buttons, wheel, x, y);
    if (message == Message::MouseMove && (buttons & MouseLeft))
    {
        if (bench.MoveTo(picked, origin, direction))
            Refresh(window);
        return 1;
    }
    if (message == Message::MouseMove && (buttons & MouseRight))
    {
        // Dragging across a tenth of the view's width turns by a tenth of DragTurn, whatever the
        // window size.
        const double aboutX = -DragTurn * (x - lastMouseX) / camera.box.width;
        const double aboutY = -DragTurn * (y - lastMouseY) / camera.box.height;
        bench.Turn(picked, QuatFromEuler(0.0, aboutY, 0.0) * QuatFromEuler(aboutX, 0.0, 0.0));
        Refresh(window);
        return 1;
    }
    if (message == Message::MouseWheel)
    {
        bench.Turn(picked, QuatFromEuler(0.0, 0.0, wheel > 0 ? WheelTurn : -WheelTurn));
        Refresh(window);
        return 1;
    }
    return 0;
}
