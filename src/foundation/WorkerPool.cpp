#include "foundation/WorkerPool.h"

WorkerPool::WorkerPool(int32_t threadCount, WorkerHook onStart_, WorkerHook onStop_)
    : onStart(std::move(onStart_)), onStop(std::move(onStop_))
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
    if (threads.empty() || count == 1)
    {
        for (int32_t index = 0; index < count; ++index)
            call(context, index, 0);
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        taskCall = call;
        taskContext = context;
        taskCount = count;
        nextTask.store(0, std::memory_order_relaxed);
        failure = nullptr;
        busy = static_cast<int32_t>(threads.size()) + 1;
        ++generation;
    }
    wake.notify_all();
    Work(0);
    std::exception_ptr raised;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (--busy > 0)
            finished.wait(lock, [this] { return busy == 0; });
        raised = failure;
        failure = nullptr;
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
    if (onStart)
        onStart(worker);
    uint64_t seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping)
                break;
            seen = generation;
        }
        Work(worker);
        bool last = false;
        {
            const std::lock_guard<std::mutex> guard(mutex);
            last = --busy == 0;
        }
        if (last)
            finished.notify_one();
    }
    if (onStop)
        onStop(worker);
}
