#pragma once

#include "app/CutFacesBench.h"
#include "app/MeshPairScene.h"

/// Test 5: the collision-detection bench of CutFacesBench.
class CutFacesScene : public MeshPairScene
{
public:
    CutFacesScene() : MeshPairScene("karambo - test 5", ownBench) {}

private:
    CutFacesBench ownBench;
};
