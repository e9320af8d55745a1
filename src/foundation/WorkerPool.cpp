#include "foundation/WorkerPool.h"

#include <algorithm>
#include <chrono>

WorkerPool::WorkerPool(int32_t threadCount)
{
    for (int32_t worker = 1; worker < threadCount; ++worker)
        threads.emplace_back([this, worker] { WorkerLoop(worker); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

int32_t WorkerPool::ProcessorCount()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

void WorkerPool::Dispatch(int32_t count, TaskCall call, void* context)
{
    if (count <= 0)
        return;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        taskCall = call;
        taskContext = context;
        taskCount = count;
        nextTask.store(0, std::memory_order_relaxed);
        failure = nullptr;
    }
    if (threads.empty() || count == 1)
    {
        Work(0);
        RaiseFailure();
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        open = true;
        published.store(++generation, std::memory_order_release);
    }
    // Only as many sleepers are woken as there are tasks for them; watching workers see it anyway.
    const int32_t helpers = std::min(count - 1, static_cast<int32_t>(threads.size()));
    for (int32_t i = 0; i < helpers; ++i)
        wake.notify_one();
    Work(0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        open = false;
        finished.wait(lock, [this] { return active == 0; });
    }
    RaiseFailure();
}

void WorkerPool::RaiseFailure()
{
    std::exception_ptr raised;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        std::swap(raised, failure);
    }
    if (raised)
        std::rethrow_exception(raised);
}

void WorkerPool::Work(int32_t worker)
{
    for (;;)
    {
        const int32_t index = nextTask.fetch_add(1, std::memory_order_relaxed);
        if (index >= taskCount)
            return;
        try
        {
            taskCall(taskContext, index, worker);
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    }
}

void WorkerPool::WorkerLoop(int32_t worker)
{
    uint64_t seen = 0;
    for (;;)
    {
        // Watch for the next dispatch for a while, yielding the processor, before sleeping.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinTime);
        while (published.load(std::memory_order_acquire) == seen &&
               !stopping.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();

        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        // A dispatch whose tasks are all taken has no use for another worker.
        if (!open || nextTask.load(std::memory_order_relaxed) >= taskCount)
            continue;
        ++active;
        lock.unlock();
        Work(worker);
        lock.lock();
        if (--active == 0 && !open)
            finished.notify_one();
    }
}
