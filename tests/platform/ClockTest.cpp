/*
 * Checks that millisecond differences on a 32-bit clock stay right when the counter wraps to zero,
 * and that the clock follows the steady clock cut to 32 bits.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(ClockTest, DifferencesSurviveTheWrap)
{
    struct Case
    {
        uint32_t earlier, later, expected;
    };
    // Unsigned subtraction wraps with the counter: from 0xFFFFFFF0 it takes 16 ms to reach zero
    // and 5 more to reach 5, giving 21.
    const Case cases[] = {
        {100, 400, 300}, {0, 0, 0}, {0xFFFFFFFFu, 0, 1}, {0xFFFFFFF0u, 5, 21}, {0xFFFFFF00u, 0x40, 0x140},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MillisecondsBetween(c.earlier, c.later), c.expected) << c.earlier << " -> " << c.later;
}

TEST(ClockTest, ThreeHundredMillisecondTestAcrossTheWrap)
{
    // The runner's "more than 300 ms since the last report" must hold just after the wrap too.
    EXPECT_GT(MillisecondsBetween(0xFFFFFF00u, 0x40), 300u);
    EXPECT_LE(MillisecondsBetween(0xFFFFFFF0u, 0x10), 300u);
}

TEST(ClockTest, FollowsTheSteadyClockModulo32Bits)
{
    using namespace std::chrono;
    const auto before =
        static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    const uint32_t reading = MillisecondClock();
    const auto after =
        static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    // Both distances start at before, so the check holds even if the counter wraps between the
    // readings.
    EXPECT_LE(MillisecondsBetween(before, reading), MillisecondsBetween(before, after));
}
