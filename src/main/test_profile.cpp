#include "main/test_hooks.h"

#include <memory>

namespace {
std::shared_ptr<const TestProfile>& current() {
    static std::shared_ptr<const TestProfile> profile;
    return profile;
}
} // namespace

const TestProfile* test_profile() {
    return current().get();
}

void set_test_profile(TestProfile profile) {
    current() = std::make_shared<const TestProfile>(std::move(profile));
}
