/*
 * Fills the new world through BuildTrainScene, using the scene's current variant.
 */
#include "app/TrainScene.h"

#include "app/SceneBuilders.h"

TrainScene::TrainScene() : PlacementScene("karambo - test 8", true) {}

void TrainScene::BuildWorld(Simulation& newWorld)
{
    BuildTrainScene(newWorld, moduleDir, variant);
}
