/*
 * Checks that WorkerPool::ForEach runs tasks 0 to count - 1 once each, spread over the pool's
 * threads, and returns only when they are done. The calling thread is one of the ThreadCount()
 * threads and takes part as worker 0. Results are gathered in locals captured by reference, which
 * the tests read as soon as ForEach returns.
 */
#include "foundation/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

TEST(WorkerPoolTest, EveryTaskRunsOnceOnEveryThreadCount)
{
    for (const int32_t threads : {1, 2, 4, 8})
    {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.ThreadCount(), threads);
        // Many dispatches in a row, of sizes around the thread count: none loses or repeats a task.
        for (int32_t count = 0; count < 40; ++count)
        {
            std::vector<int32_t> runs(static_cast<size_t>(count), 0);
            std::vector<int32_t> workers(static_cast<size_t>(count), -1);
            pool.ForEach(count,
                         [&](int32_t index, int32_t worker)
                         {
                             // No lock or atomic is needed: each task writes only its own element,
                             // and the vectors are read after ForEach has returned. A count of 0
                             // runs nothing.
                             ++runs[static_cast<size_t>(index)];
                             workers[static_cast<size_t>(index)] = worker;
                         });
            for (int32_t i = 0; i < count; ++i)
            {
                EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << threads << " threads, task " << i;
                EXPECT_GE(workers[static_cast<size_t>(i)], 0);
                EXPECT_LT(workers[static_cast<size_t>(i)], threads);
            }
        }
    }
}

TEST(WorkerPoolTest, TheFirstTaskRunsOnTheCallingThread)
{
    WorkerPool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    // The workers spin between dispatches and are ready before the caller: they still never take 0.
    for (int32_t round = 0; round < 200; ++round)
    {
        // A default id stands for no thread, so the check below also fails if task 0 never runs.
        std::thread::id first;
        int32_t firstWorker = -1;
        pool.ForEach(8,
                     [&](int32_t index, int32_t worker)
                     {
                         if (index != 0)
                             return;
                         first = std::this_thread::get_id();
                         firstWorker = worker;
                     });
        ASSERT_EQ(first, caller) << "round " << round;
        ASSERT_EQ(firstWorker, 0);
    }
}

TEST(WorkerPoolTest, TasksRunOnTheWorkerThreadsWhileTheCallerWaits)
{
    WorkerPool pool(4);
    // Each task waits until all four run at once: only four threads side by side can finish.
    std::atomic<int32_t> arrived{0};
    std::vector<std::thread::id> ids(4);
    pool.ForEach(4,
                 [&](int32_t index, int32_t)
                 {
                     ids[static_cast<size_t>(index)] = std::this_thread::get_id();
                     ++arrived;
                     // With fewer than four threads at work this loop never ends: the test would
                     // hang instead of failing a check.
                     while (arrived.load() < 4)
                         std::this_thread::yield();
                 });
    for (size_t i = 0; i < ids.size(); ++i)
    {
        for (size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);
    }
}

TEST(WorkerPoolTest, ATaskExceptionIsRaisedToTheCallerOnEveryThreadCount)
{
    // With one thread the tasks run on the caller itself; with three, the exception may have to be
    // carried back from another thread.
    for (const int32_t threads : {1, 3})
    {
        WorkerPool pool(threads);
        std::atomic<int32_t> ran{0};
        EXPECT_THROW(pool.ForEach(10,
                                  [&](int32_t index, int32_t)
                                  {
                                      // Counted before the throw, so task 5 is among the 10.
                                      ++ran;
                                      if (index == 5)
                                          throw std::runtime_error("task 5");
                                  }),
                     std::runtime_error);
        // The other tasks still ran, and the pool takes the next dispatch.
        EXPECT_EQ(ran.load(), 10);
        int32_t sum = 0;
        std::mutex lock;
        pool.ForEach(3,
                     [&](int32_t index, int32_t)
                     {
                         // The tasks share sum, a plain integer, so each addition is locked; 0 + 1
                         // + 2 = 3.
                         const std::lock_guard<std::mutex> guard(lock);
                         sum += index;
                     });
        EXPECT_EQ(sum, 3);
    }
}

} // namespace
