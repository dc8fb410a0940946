#include "main/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace rt {
namespace {

// A pool that grows a thread whenever more jobs wait than threads are idle;
// threads idle for longer than kIdle end. Never destroyed, so a detached
// thread still running at exit never sees a dead pool.
class ElasticPool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock lock(mu_);
        queue_.push_back(std::move(job));
        // Each idle thread takes one queued job; start a thread for the rest.
        if (queue_.size() <= idle_) {
            cv_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        std::thread([this] { run(); }).detach();
    }

private:
    static constexpr auto kIdle = std::chrono::seconds(30);

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            while (queue_.empty()) {
                ++idle_;
                bool woke = cv_.wait_for(lock, kIdle, [&] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

ElasticPool& task_pool() {
    static auto* pool = new ElasticPool;
    return *pool;
}

ElasticPool& blocking_pool() {
    static auto* pool = new ElasticPool;
    return *pool;
}

} // namespace

void spawn(std::function<void()> task) {
    task_pool().submit(std::move(task));
}

void spawn_blocking_detached(std::function<void()> job) {
    blocking_pool().submit(std::move(job));
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

} // namespace rt
