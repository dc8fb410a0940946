// The async runtime: a task pool for asynchronous commands and detached
// tasks, a separate blocking pool for long blocking jobs, timers, and a way to
// wait for several operations together.
//
// Tasks are plain functions run on threads of an elastic pool: a task that
// waits (on the network, a timer or a blocking job) holds its own thread and
// never starves another, and the libcurl, libzip and file code stays linear.
// A pool starts a new thread when none is idle and lets idle threads go after
// a while. Clean-up of a task's locals runs by RAII whichever way it ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {

// Starts a detached task on the task pool.
void spawn(std::function<void()> task);

// Starts a job on the blocking pool (scans, hashing, exit waiters, dialogs).
void spawn_blocking_detached(std::function<void()> job);

// Runs a job on the blocking pool; the future gives its result.
template <class F> auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    spawn_blocking_detached([task] { (*task)(); });
    return future;
}

// Runs a job on the blocking pool and waits for its result.
template <class F> auto block_on(F f) -> std::invoke_result_t<F> {
    return spawn_blocking(std::move(f)).get();
}

// Timer: suspends the calling task.
void sleep_for(std::chrono::milliseconds duration);

// Runs the operations together, at most `max_parallel` at a time, and waits
// for all of them. Results come back in the order of the operations.
template <class R>
std::vector<R> join_all(std::vector<std::function<R()>> ops, std::size_t max_parallel) {
    std::vector<R> results(ops.size());
    if (ops.empty())
        return results;
    if (max_parallel == 0)
        max_parallel = 1;
    // Late workers may start after the last result is in and this function
    // has returned, so they look only at the shared counters, never at `ops`.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::size_t count = 0;
        std::size_t next = 0;
        std::size_t done = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->count = ops.size();
    auto worker = [&ops, &results, shared] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(shared->mu);
                if (shared->next >= shared->count)
                    return;
                i = shared->next++;
            }
            results[i] = ops[i]();
            std::lock_guard lock(shared->mu);
            if (++shared->done == shared->count)
                shared->cv.notify_all();
        }
    };
    std::size_t workers = std::min(max_parallel, ops.size());
    for (std::size_t w = 1; w < workers; ++w)
        spawn(worker);
    worker();
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->done == ops.size(); });
    return results;
}

} // namespace rt
