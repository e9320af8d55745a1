/*
 * Collects the parts of a frame and sorts them by shader, so that they can be drawn in the
 * shaders' order.
 */
#include "renderer/PartList.h"

#include <algorithm>

bool PartList::Add(Surface* surface, const Matrix4& model, const SurfacePart& part, Shader* shader)
{
    if (!items.Resize(items.count + 1, false))
        return false;
    // The slot may be left from an earlier frame, so its old values are overwritten.
    DrawItem& item = items[items.count - 1];
    item.part = part;
    item.model = model;
    item.surface = surface;
    item.shader = shader;
    return true;
}

void PartList::Sort()
{
    if (items.count >= 2)
        std::sort(items.begin(), items.end(),
                  [](const DrawItem& a, const DrawItem& b)
                  { return Shader::DrawsBefore(a.shader.get(), b.shader.get()); });
}
