/*
 * Fills the world through BuildDragScene, passing the module directory and variant.
 */
#include "app/DragScene.h"

#include "app/SceneBuilders.h"

DragScene::DragScene() : PlacementScene("karambo - test 7", false) {}

void DragScene::BuildWorld(Simulation& newWorld)
{
    BuildDragScene(newWorld, moduleDir, variant);
}
