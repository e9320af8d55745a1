#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// A fixed set of worker threads that run the tasks 0 ... count − 1 of one ForEach call, the calling
/// thread taking its share as worker 0.
///
/// Which worker runs which task changes from call to call, so a task must write only what belongs to
/// its own index (or its worker's scratch, which it clears before use): the result is then the same
/// for every thread count. ForEach returns when every task has ended; what the tasks wrote is then
/// visible to the caller. One ForEach at a time: the pool belongs to the thread that calls it.
///
/// A dispatch allocates nothing: the task is passed by reference, not copied into a std::function.
class WorkerPool
{
public:
    /// Called on each worker thread (1 ... threadCount − 1) as it starts and as it stops.
    using WorkerHook = std::function<void(int32_t worker)>;

    /// threadCount workers in all, the caller included (at least 1: 1 starts no thread).
    explicit WorkerPool(int32_t threadCount, WorkerHook onStart = {}, WorkerHook onStop = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    /// Stops and joins the workers.
    ~WorkerPool();

    int32_t ThreadCount() const { return static_cast<int32_t>(threads.size()) + 1; }

    /// Runs task(index, worker) for every index in [0, count). The first exception a task raises is
    /// raised again here after every task has ended.
    template <typename Task> void ForEach(int32_t count, Task&& task)
    {
        auto call = [](void* context, int32_t index, int32_t worker)
        { (*static_cast<std::remove_reference_t<Task>*>(context))(index, worker); };
        Dispatch(count, call, &task);
    }

    /// Processors of this machine, at least 1.
    static int32_t ProcessorCount();

private:
    using TaskCall = void (*)(void* context, int32_t index, int32_t worker);

    void Dispatch(int32_t count, TaskCall call, void* context);
    /// Takes tasks of the current dispatch until none is left.
    void Work(int32_t worker);
    void WorkerLoop(int32_t worker);

    std::vector<std::thread> threads;
    WorkerHook onStart;
    WorkerHook onStop;

    std::mutex mutex;
    std::condition_variable wake;     ///< a dispatch began, or the pool stops
    std::condition_variable finished; ///< the last worker left the dispatch
    uint64_t generation = 0;          ///< dispatches so far (under mutex)
    bool stopping = false;            ///< (under mutex)
    int32_t busy = 0;                 ///< workers inside the current dispatch (under mutex)

    // The current dispatch: set under mutex before generation advances.
    TaskCall taskCall = nullptr;
    void* taskContext = nullptr;
    int32_t taskCount = 0;
    std::atomic<int32_t> nextTask{0};
    std::exception_ptr failure; ///< first exception of a task (under mutex)
};
