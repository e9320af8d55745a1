/*
 * Exercises a manual-reset event, first on one thread through polling and timeouts, then with a
 * second thread setting it while others wait. Once set, the event lets each wait through until
 * Reset is called.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(EventTest, StaysSetUntilReset)
{
    Event event;
    EXPECT_FALSE(event.IsSet());
    // A timeout of zero polls: it returns the current state without blocking.
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    // Manual reset: waiting does not consume the signal.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Wait();
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, CanStartSet)
{
    Event event(true);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
}

TEST(EventTest, WaitWithTimeoutFailsWhileNotSet)
{
    Event event;
    EXPECT_FALSE(event.Wait(20));
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, SetFromAnotherThreadReleasesEveryWaiter)
{
    Event event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back(
            [&]
            {
                // Bounded so that a broken event fails instead of hanging the run.
                if (event.Wait(10000))
                    ++released;
            });
    // The setter may run before some waiters reach Wait. They still get through, because the
    // signal stays set.
    std::thread setter([&] { event.Set(); });
    setter.join();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(EventTest, ResetAfterSetMakesLaterWaitsBlockAgain)
{
    Event event;
    std::thread setter([&] { event.Set(); });
    event.Wait();
    // Joining first ensures the Set call has finished before Reset.
    setter.join();
    event.Reset();
    EXPECT_FALSE(event.Wait(10));
}
