#pragma once

#include "app/IntersectionBench.h"
#include "app/MeshPairScene.h"

/// Test 4: the collision-detection bench of IntersectionBench.
class IntersectionScene : public MeshPairScene
{
public:
    IntersectionScene() : MeshPairScene("karambo - test 4", ownBench) {}

private:
    IntersectionBench ownBench;
};
