#include "main/test_hooks.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {
std::atomic<const TestProfile*> current{nullptr};
} // namespace

const TestProfile* test_profile() {
    return current.load();
}

void set_test_profile(TestProfile profile) {
    // Every profile stays alive until the process ends: a request in flight
    // on another thread may still be reading the one it found.
    static std::mutex mu;
    static std::vector<std::unique_ptr<const TestProfile>> kept;
    std::lock_guard lock(mu);
    kept.push_back(std::make_unique<const TestProfile>(std::move(profile)));
    current.store(kept.back().get());
}
