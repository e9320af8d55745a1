#pragma once

#include "foundation/Array.h"
#include "foundation/Vector3.h"

#include <cstdint>

/// WeldPoint over many points: the same index for every point, found through a grid of cells instead
/// of a walk over every point welded so far (a crash's intersection curve has thousands).
///
/// Cells are several weld distances wide, so a point within the distance lies in one of the cells
/// that the box of a little more than the distance around the asked point reaches (1 or 2 along each
/// axis); of the points there within the distance the smallest index wins, as the first one in order
/// does for WeldPoint. Points whose cell cannot be
/// named (not finite, or beyond ±1e15 cells) and every point of a weld distance that is not a positive
/// finite number are compared one by one, as WeldPoint does.
///
/// The storage is kept from use to use: a steady state allocates nothing.
class PointWelder
{
public:
    /// Starts over for points (which must be empty or already welded by this welder) and the weld
    /// distance sqrt(weldDistanceSquared) (m²).
    void Begin(const Array<Vector3>& points, double weldDistanceSquared);
    /// Index of the first of points within the weld distance of p, appending p if there is none; -1
    /// when it cannot be stored.
    int32_t Weld(Array<Vector3>& points, const Vector3& p);

private:
    struct Cell
    {
        int64_t x, y, z;
    };
    // Asked several times for every point welded: inlined.
    [[gnu::always_inline]] inline bool CellOf(const Vector3& p, Cell& cell) const;
    /// Slot of cell in the table: its own, or the empty one where it would go.
    [[gnu::always_inline]] inline uint32_t SlotOf(const Cell& cell) const;
    bool Insert(int32_t index, const Vector3& p);
    bool Grow();
    int32_t FirstWithin(const Array<Vector3>& points, const Vector3& p, int32_t best) const;

    double weldSquared = 0.0;
    double cellSize = 0.0; ///< (m); 0: every point is compared one by one
    double cellsPerMetre = 0.0;
    double cellReach = 0.0; ///< the weld distance and a margin (m): the cells searched around a point
    Array<Cell> cellKeys;   ///< per table slot
    Array<int32_t> heads;   ///< per table slot: the last point of its cell, -1 for an empty slot
    Array<int32_t> next;    ///< per point: the previous point of its cell, -1 at the end
    Array<int32_t> loose;   ///< points without a cell
    int32_t used = 0;       ///< occupied table slots
};
