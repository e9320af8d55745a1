#pragma once

#include "app/PlacementScene.h"

/// Test 8: a tractor towing two trailers and car005 on the world1 ground, with the variant's balls and
/// pedestrian.
class TrainScene : public PlacementScene
{
public:
    TrainScene();

protected:
    void BuildWorld(Simulation& newWorld) override;
};
