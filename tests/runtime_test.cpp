/*
 * Checks three rt entry points. Tasks from rt::spawn and jobs from rt::spawn_blocking_detached
 * must all be able to block at the same time. rt::join_all must return results in input order
 * while capping how many run together. rt::block_on must return its job's value. The first test
 * uses Meeting, a countdown that every party must reach; a party that waits too long gets false
 * instead of hanging the test.
 */
#include "main/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A meeting point that all `count` parties must reach; false when they did
// not all arrive in time (a pool that ran them one after another).
class Meeting {
public:
    explicit Meeting(int count) : left_(count) {}
    // The last caller to decrement wakes every waiter. Each caller then waits up to 20 seconds for
    // the count to reach zero. wait_for returns the predicate's final value, so a caller that
    // times out returns false.
    bool arrive() {
        std::unique_lock lock(mu_);
        if (--left_ == 0)
            cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return left_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int left_;
};

} // namespace

TEST(Runtime, ManyWaitingTasksAndBlockingJobsRunTogether) {
    constexpr int kTasks = 60, kJobs = 20;
    // One meeting for all 80 parties, so an arrive() returns true only if all 60 tasks and 20
    // blocking jobs are running at once.
    Meeting meeting(kTasks + kJobs);
    std::atomic<int> met{0};
    std::mutex mu;
    std::condition_variable done;
    int finished = 0;
    // finish adds successes to the atomic met, and adds every party to finished under mu, so the
    // waiting test thread sees each increment.
    auto finish = [&](bool ok) {
        if (ok)
            ++met;
        std::lock_guard lock(mu);
        ++finished;
        done.notify_all();
    };
    for (int i = 0; i < kTasks; ++i)
        rt::spawn([&] { finish(meeting.arrive()); });
    for (int i = 0; i < kJobs; ++i)
        rt::spawn_blocking_detached([&] { finish(meeting.arrive()); });
    std::unique_lock lock(mu);
    // The test waits on finished rather than met, so it ends even when arrivals time out. The
    // EXPECT then shows how many parties met.
    done.wait(lock, [&] { return finished == kTasks + kJobs; });
    EXPECT_EQ(met, kTasks + kJobs);
}

TEST(Runtime, JoinAllKeepsOrderAndBoundsParallelism) {
    std::atomic<int> running{0}, peak{0};
    std::vector<std::function<int()>> ops;
    for (int i = 0; i < 12; ++i) {
        // Each op raises running and folds it into peak with a compare-exchange loop; a failed
        // exchange reloads seen, and the loop stops once peak is at least now. The op sleeps 20 ms
        // so ops overlap, then returns i squared, e.g. op 5 yields 25 and must land at results[5].
        ops.push_back([&, i] {
            int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            rt::sleep_for(std::chrono::milliseconds(20));
            --running;
            return i * i;
        });
    }
    auto results = rt::join_all(std::move(ops), 4);
    ASSERT_EQ(results.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(results[i], i * i);
    // With a limit of 4, no more than 4 of the 12 ops may ever be inside their bodies at once.
    EXPECT_LE(peak.load(), 4);
    // An empty op list gives an empty result.
    EXPECT_TRUE(rt::join_all(std::vector<std::function<int()>>{}, 4).empty());
}

TEST(Runtime, BlockOnGivesTheJobsResult) {
    EXPECT_EQ(rt::block_on([] { return std::string("done"); }), "done");
}
