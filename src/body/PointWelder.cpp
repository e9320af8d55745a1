#include "body/PointWelder.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double MaxCell = 1e15;
constexpr int32_t MinTable = 256;

double SquaredDistance(const Vector3& a, const Vector3& b)
{
    const Vector3 d = a - b;
    return Dot(d, d);
}

/// Cells are this many weld distances wide. The box of the distance around a point (a little over
/// two distances wide) then falls into one cell or two along an axis, about two cells in all; welded
/// points lie more than the distance apart, so a cell holds few of them.
constexpr double CellsPerDistance = 8.0;

/// floor(v) for |v| < 1e15, without the library call.
int64_t FloorOf(double v)
{
    const int64_t truncated = static_cast<int64_t>(v);
    return static_cast<double>(truncated) > v ? truncated - 1 : truncated;
}

uint64_t HashOf(int64_t x, int64_t y, int64_t z)
{
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h ^ (h >> 29);
}

} // namespace

void PointWelder::Begin(const Array<Vector3>& points, double weldDistanceSquared)
{
    weldSquared = weldDistanceSquared;
    const double distance = std::sqrt(weldDistanceSquared);
    cellSize = std::isfinite(distance) && distance > 0.0 ? CellsPerDistance * distance : 0.0;
    cellsPerMetre = cellSize > 0.0 ? 1.0 / cellSize : 0.0;
    cellReach = 1.01 * distance;
    loose.Resize(0, false);
    next.Resize(0, false);
    used = 0;
    if (heads.count < MinTable && (!heads.Resize(MinTable, false) || !cellKeys.Resize(MinTable, false)))
        cellSize = 0.0;
    std::fill(heads.begin(), heads.end(), -1);
    for (int32_t i = 0; i < points.count; ++i)
    {
        if (!Insert(i, points.data[i]))
            cellSize = 0.0;
    }
}

bool PointWelder::CellOf(const Vector3& p, Cell& cell) const
{
    // Any cell numbering that grows with the coordinates serves: a point within the distance of p
    // then lies between the cells of p - reach and p + reach. A product rounds monotonically, as the
    // quotient did, and costs less.
    const double x = p.x * cellsPerMetre;
    const double y = p.y * cellsPerMetre;
    const double z = p.z * cellsPerMetre;
    if (!(cellSize > 0.0) || !(std::fabs(x) < MaxCell && std::fabs(y) < MaxCell && std::fabs(z) < MaxCell))
        return false;
    cell = {FloorOf(x), FloorOf(y), FloorOf(z)};
    return true;
}

uint32_t PointWelder::SlotOf(const Cell& cell) const
{
    const uint32_t mask = static_cast<uint32_t>(heads.count - 1);
    uint32_t slot = static_cast<uint32_t>(HashOf(cell.x, cell.y, cell.z)) & mask;
    while (heads.data[slot] >= 0)
    {
        const Cell& key = cellKeys.data[slot];
        if (key.x == cell.x && key.y == cell.y && key.z == cell.z)
            return slot;
        slot = (slot + 1) & mask;
    }
    return slot;
}

bool PointWelder::Grow()
{
    const int32_t size = heads.count * 2;
    Array<int32_t> oldHeads;
    Array<Cell> oldKeys;
    if (!oldHeads.Assign(heads) || !oldKeys.Assign(cellKeys) || !heads.Resize(size, false) ||
        !cellKeys.Resize(size, false))
        return false;
    std::fill(heads.begin(), heads.end(), -1);
    for (int32_t s = 0; s < oldHeads.count; ++s)
    {
        if (oldHeads.data[s] < 0)
            continue;
        const uint32_t slot = SlotOf(oldKeys.data[s]);
        heads.data[slot] = oldHeads.data[s];
        cellKeys.data[slot] = oldKeys.data[s];
    }
    return true;
}

bool PointWelder::Insert(int32_t index, const Vector3& p)
{
    if (next.count <= index && !next.Resize(index + 1, false))
        return false;
    next.data[index] = -1;
    Cell cell;
    if (!CellOf(p, cell))
    {
        // Not finite, or no cell: never within the distance of a point with a cell, but compared.
        return loose.Append(index);
    }
    if (2 * (used + 1) > heads.count && !Grow())
        return false;
    const uint32_t slot = SlotOf(cell);
    if (heads.data[slot] < 0)
    {
        cellKeys.data[slot] = cell;
        ++used;
    }
    else
    {
        next.data[index] = heads.data[slot];
    }
    heads.data[slot] = index;
    return true;
}

int32_t PointWelder::FirstWithin(const Array<Vector3>& points, const Vector3& p, int32_t best) const
{
    // The cells that the box of the weld distance around p reaches, widened far beyond the rounding
    // of p ± reach and of the distance test.
    const Vector3 reach{cellReach, cellReach, cellReach};
    Cell low;
    Cell high;
    if (!CellOf(p - reach, low) || !CellOf(p + reach, high))
    {
        // No cell of its own: every point is a candidate.
        for (int32_t i = 0; i < points.count && (best < 0 || i < best); ++i)
        {
            if (SquaredDistance(points.data[i], p) <= weldSquared)
                return i;
        }
        return best;
    }
    for (int64_t x = low.x; x <= high.x; ++x)
    {
        for (int64_t y = low.y; y <= high.y; ++y)
        {
            for (int64_t z = low.z; z <= high.z; ++z)
            {
                const uint32_t slot = SlotOf({x, y, z});
                for (int32_t i = heads.data[slot]; i >= 0; i = next.data[i])
                {
                    if ((best < 0 || i < best) && SquaredDistance(points.data[i], p) <= weldSquared)
                        best = i;
                }
            }
        }
    }
    return best;
}

int32_t PointWelder::Weld(Array<Vector3>& points, const Vector3& p)
{
    int32_t best = -1;
    if (cellSize > 0.0)
    {
        for (const int32_t i : loose)
        {
            if ((best < 0 || i < best) && SquaredDistance(points.data[i], p) <= weldSquared)
                best = i;
        }
        best = FirstWithin(points, p, best);
    }
    else
    {
        for (int32_t i = 0; i < points.count; ++i)
        {
            if (SquaredDistance(points.data[i], p) <= weldSquared)
                return i;
        }
    }
    if (best >= 0)
        return best;
    if (!points.Append(p))
        return -1;
    const int32_t index = points.count - 1;
    if (cellSize > 0.0 && !Insert(index, p))
        cellSize = 0.0; // no room for the grid: one by one from here on, still the same answers
    return index;
}
