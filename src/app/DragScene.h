#pragma once

#include "app/PlacementScene.h"

/// Test 7: two braked cars side by side on the ground plane, with the variant's balls and pedestrian.
class DragScene : public PlacementScene
{
public:
    DragScene();

protected:
    void BuildWorld(Simulation& newWorld) override;
};
