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
    /// How far a shortened volume reaches below the lowest receiver (m).
    static constexpr double FloorMargin = 1.0;
    /// No receiver: volumes keep their whole length.
    static constexpr double NoFloor = -1.7e308;

    /// The volume of a caster: for part vertex i, batch vertex base + 2i is its world position q and
    /// base + 2i + 1 is q extruded; caps over the faces of mark 0 that face the light, sides along the
    /// edges where exactly one such face of the part meets. Stops at the first triangle that does not
    /// fit; nothing for an empty part, ranges beyond the surface or more than the batch's vertices.
    ///
    /// floor: the lowest world height of every receiver of the frame (m). Below it a volume shadows
    /// nothing, so it is extruded only to FloorMargin below it (never more than Extrusion): every
    /// receiver point is inside the shortened volume exactly when it is inside the whole one, and far
    /// fewer hidden volume pixels are counted.
    static void BuildCaster(RenderBatch& batch, const DrawItem& item, double floor = NoFloor);
    /// The lowest world height of a receiver's part vertices (m); +1.7e308 for an empty part or ranges
    /// beyond the surface.
    static double LowestPoint(const DrawItem& item);
    /// A receiver drawn again over the shadowed pixels: its faces of mark 0 and its world positions.
    static void BuildReceiver(RenderBatch& batch, const DrawItem& item);
};
