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
/// thread taking its share as worker 0. Task 0 is always the caller's, taken first: a caller that puts
/// its longest task there keeps it off a worker that may be slow to wake and whose caches are cold.
///
/// Which worker runs which task changes from call to call, so a task must write only what belongs to
/// its own index (or its worker's scratch, which it clears before use): the result is then the same
/// for every thread count. ForEach returns when every task has ended; what the tasks wrote is then
/// visible to the caller. One ForEach at a time: the pool belongs to the thread that calls it.
///
/// A dispatch allocates nothing: the task is passed by reference, not copied into a std::function.
/// The caller does not wait for workers that are slow to wake: it takes tasks itself, closes the
/// dispatch when none is left and waits only for the workers that joined it. After a dispatch a
/// worker watches for the next one for SpinTime before it sleeps, since a step dispatches several
/// times in quick succession and waking a sleeping thread takes longer than a small task. Joining and
/// leaving a dispatch take no lock.
class WorkerPool
{
public:
    static constexpr int64_t SpinTime = 200; ///< (µs)

    /// threadCount workers in all, the caller included (at least 1: 1 starts no thread).
    explicit WorkerPool(int32_t threadCount);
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
    /// Raises the dispatch's first task exception, if any, and forgets it.
    void RaiseFailure();
    /// Takes tasks of the current dispatch until none is left.
    void Work(int32_t worker);
    /// Runs one task, keeping its exception, if it is the first, for the caller.
    void RunTask(int32_t index, int32_t worker);
    void WorkerLoop(int32_t worker);

    std::vector<std::thread> threads;

    /// Dispatches so far times two, plus one while the current one takes workers.
    std::atomic<uint64_t> state{0};
    std::atomic<int32_t> active{0};   ///< workers inside a dispatch
    std::atomic<int32_t> sleepers{0}; ///< workers waiting on wake
    std::atomic<bool> stopping{false};
    std::mutex mutex;             ///< for wake, and failure
    std::condition_variable wake; ///< a dispatch opened, or the pool stops

    // The current dispatch: written before state opens it, read by the workers that joined it and
    // unchanged until they have all left.
    TaskCall taskCall = nullptr;
    void* taskContext = nullptr;
    int32_t taskCount = 0;
    std::atomic<int32_t> nextTask{0};
    std::exception_ptr failure; ///< first exception of a task (under mutex)
};
