#pragma once

#include "sim/Simulation.h"

#include <cstdint>

/// The two neighbouring records of a step history that a state at time t blends: record index and
/// index + 1, weighted by fraction (0 ... 1). Times past the history give its last record (fraction 1),
/// times before it the first; a history of fewer than two records always gives record 0.
struct HistorySpan
{
    int32_t index = 0;
    double fraction = 0.0;
};

/// world may be null (a body outside any world): then record 0.
inline HistorySpan HistorySpanAt(const Simulation* world, double t, int32_t count)
{
    HistorySpan span;
    span.index = world ? world->StepIndexAt(t, &span.fraction) : 0;
    if (span.index > count - 2)
    {
        span.index = count - 2;
        span.fraction = 1.0;
    }
    if (span.index < 0 || count < 2)
        span = {};
    return span;
}
