#include "foundation/WorkerPool.h"

#include <algorithm>
#include <chrono>

namespace
{

/// One short wait of a spinning thread, leaving the processor to others.
void Relax()
{
    std::this_thread::yield();
}

} // namespace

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
    // No worker is inside a dispatch now (the last one waited for them all to leave).
    taskCall = call;
    taskContext = context;
    taskCount = count;
    if (threads.empty() || count == 1)
    {
        nextTask.store(0, std::memory_order_relaxed);
        Work(0);
        RaiseFailure();
        return;
    }
    // Task 0 is kept for this thread; the workers start at 1.
    nextTask.store(1, std::memory_order_relaxed);
    // Open: the next even generation plus one. Sleepers are woken only when there are some; a worker
    // that goes to sleep after the check reads the opened state first (both orders are sequential).
    const uint64_t opened = (state.load(std::memory_order_relaxed) | 1) + 1;
    state.store(opened + 1);
    if (sleepers.load() > 0)
    {
        {
            const std::lock_guard<std::mutex> guard(mutex);
        }
        wake.notify_all();
    }
    RunTask(0, 0);
    Work(0);
    // Close, then wait for the workers that joined: they are running their last tasks.
    state.store(opened + 2);
    while (active.load() != 0)
        Relax();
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
        RunTask(index, worker);
    }
}

void WorkerPool::RunTask(int32_t index, int32_t worker)
{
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

void WorkerPool::WorkerLoop(int32_t worker)
{
    uint64_t done = 0; ///< state of the last dispatch this worker took part in or saw closed
    for (;;)
    {
        // Watch for a dispatch that opened since, for a while, then sleep until one does.
        const auto isNew = [&](uint64_t s) { return (s & 1) != 0 && s != done; };
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinTime);
        while (!isNew(state.load()) && !stopping.load() && std::chrono::steady_clock::now() < until)
            Relax();
        if (!isNew(state.load()) && !stopping.load())
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++sleepers;
            wake.wait(lock, [&] { return stopping.load() || isNew(state.load()); });
            --sleepers;
        }
        if (stopping.load())
            return;

        // Join: counted first, then the dispatch checked still open. The caller closes before it
        // waits for the count to fall to 0, so a worker counted after that sees it closed.
        ++active;
        const uint64_t joined = state.load();
        if (isNew(joined) && nextTask.load(std::memory_order_relaxed) < taskCount)
            Work(worker);
        done = joined;
        --active;
    }
}
