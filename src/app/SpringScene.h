#pragma once

#include "app/Scene.h"

/// Test 2: four bodies hanging on six springs, stepped in real time, with its timeline.
class SpringScene : public Scene
{
public:
    SpringScene();

protected:
    void Build(WindowHandle window) override;
    void DrawScene(Renderer* renderer) override;
};
