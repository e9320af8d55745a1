/*
 * Sets up the spring test's world through the shared builder and draws it as lit bodies followed
 * by their boxes.
 */
#include "app/SpringScene.h"

#include "app/SceneBuilders.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

namespace
{

constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.25};

} // namespace

SpringScene::SpringScene() : Scene("karambo - test 2", false) {}

void SpringScene::Build(WindowHandle window)
{
    world = new Simulation;
    BuildSpringScene(*world);
}

void SpringScene::DrawScene(Renderer* renderer)
{
    if (!world)
        return;
    renderer->FlushParts();
    renderer->SetLighting(true);
    world->Draw(renderer, UnsetValue, 0);
    // Set after the bodies are drawn, so that it applies to the boxes that come next.
    renderer->SetLineColour(FaintBlack);
    world->DrawOrientedBoxes(renderer, UnsetValue);
    world->DrawBoundingBoxes(renderer, UnsetValue);
}
