#pragma once

#include "foundation/Array.h"
#include "renderer/DrawItem.h"

#include <cstdint>

/// The parts handed in during a frame, drawn together in shader order. Emptying keeps the storage, so
/// that a frame allocates only when it has more parts than any frame before.
class PartList
{
public:
    static constexpr int32_t InitialCapacity = 100;

    /// Appends an item; false when the list cannot grow.
    bool Add(Surface* surface, const Matrix4& model, const SurfacePart& part, Shader* shader);
    /// Sorts by Shader::DrawsBefore; not stable.
    void Sort();
    /// Empties the list, keeping its storage.
    void Clear() { items.Resize(0, false); }
    /// Empties the list and frees its storage.
    void Free() { items.Resize(0, true); }
    bool Reserve(int32_t n) { return items.Reserve(n); }

    int32_t Count() const { return items.count; }
    int32_t Capacity() const { return items.capacity; }
    DrawItem& operator[](int32_t i) { return items[i]; }
    const DrawItem& operator[](int32_t i) const { return items[i]; }

private:
    Array<DrawItem> items;
};
