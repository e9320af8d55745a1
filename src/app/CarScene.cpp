/*
 * Builds the world of the car test with the shared scene builder and draws it lit.
 */
#include "app/CarScene.h"

#include "app/SceneBuilders.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

CarScene::CarScene() : Scene("karambo - test 1", true)
{
    replaysRun = true;
}

void CarScene::Build(WindowHandle window)
{
    world = new Simulation;
    BuildCarScene(*world, moduleDir);
}

void CarScene::DrawScene(Renderer* renderer)
{
    // There is nothing to draw until Build has made the world.
    if (!world)
        return;
    renderer->SetLighting(true);
    DrawShownWorld(renderer);
    renderer->FlushParts();
}
