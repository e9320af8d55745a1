#pragma once

#include <chrono>
#include <cstdint>

/// Milliseconds of a steady clock, as a 32-bit count that wraps after about 49.7 days. Only
/// differences mean something; take them with MillisecondsBetween so that they survive the wrap.
inline uint32_t MillisecondClock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

/// Milliseconds from earlier to later, two readings of MillisecondClock less than a wrap apart.
inline uint32_t MillisecondsBetween(uint32_t earlier, uint32_t later)
{
    return later - earlier; // unsigned arithmetic is modulo 2^32, like the clock
}
