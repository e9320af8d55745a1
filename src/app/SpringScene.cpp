/*
 * Builds the spring test's simulation and draws it, with faint outlines of its oriented and
 * bounding boxes on top.
 */
#include "app/SpringScene.h"

#include "app/SceneBuilders.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

namespace
{

constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.25};

} // namespace

SpringScene::SpringScene() : Scene("karambo - test 2", false)
{
    replaysRun = true;
}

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
    // Read once per frame, so that the bodies and both kinds of box show the same moment.
    const double shown = ReplayTime();
    world->Draw(renderer, shown, 0);
    renderer->SetLineColour(FaintBlack);
    world->DrawOrientedBoxes(renderer, shown);
    world->DrawBoundingBoxes(renderer, shown);
}
