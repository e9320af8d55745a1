#pragma once

#include "foundation/Vector3.h"

struct DrawItem;
struct RenderBatch;

/// The geometry of the stencil shadow passes, built into the batch. The light shines straight down;
/// each casting part is extruded along it into a closed volume whose faces are counted into the stencil
/// buffer where they are hidden (depth-fail counting).
class ShadowVolume
{
public:
    static constexpr Vector3 LightDirection{0.0, 0.0, -1.0}; ///< world coordinates
    static constexpr double Extrusion = 50.0;                ///< length of a volume (m)

    /// The volume of a caster: for part vertex i, batch vertex base + 2i is its world position q and
    /// base + 2i + 1 is q extruded; caps over the faces of mark 0 that face the light, sides along the
    /// edges where exactly one such face of the part meets. Stops at the first triangle that does not
    /// fit; nothing for an empty part, ranges beyond the surface or more than the batch's vertices.
    static void BuildCaster(RenderBatch& batch, const DrawItem& item);
    /// A receiver drawn again over the shadowed pixels: its faces of mark 0 and its world positions.
    static void BuildReceiver(RenderBatch& batch, const DrawItem& item);
};
