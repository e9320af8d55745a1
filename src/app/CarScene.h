#pragma once

#include "app/Scene.h"

/// Test 1: a car dropped onto a small ground with obstacles, stepped in real time, with its timeline.
class CarScene : public Scene
{
public:
    CarScene();

protected:
    void Build(WindowHandle window) override;
    void DrawScene(Renderer* renderer) override;
};
