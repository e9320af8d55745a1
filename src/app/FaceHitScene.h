#pragma once

#include "app/FaceHitBench.h"
#include "app/MeshPairScene.h"

/// Test 3: the collision-detection bench of FaceHitBench.
class FaceHitScene : public MeshPairScene
{
public:
    FaceHitScene() : MeshPairScene("karambo - test 3", ownBench) {}

private:
    FaceHitBench ownBench;
};
