// Shared set-up for tests that reach a loopback HTTPS service: a port where
// nothing listens, an environment without proxies, and a fixture that routes
// this process's requests to its own server.
#pragma once

#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>

// A loopback port that was free a moment ago: nothing answers there.
std::uint16_t unused_loopback_port();

// Unsets the proxy variables curl reads for HTTPS until destroyed, so that a
// proxy set on the machine running the tests cannot change the route.
struct NoProxyEnv {
    ScopedEnv https_proxy{"HTTPS_PROXY", std::nullopt};
    ScopedEnv https_proxy_lower{"https_proxy", std::nullopt};
    ScopedEnv all_proxy{"ALL_PROXY", std::nullopt};
    ScopedEnv all_proxy_lower{"all_proxy", std::nullopt};
};

// A fixture whose in-process requests go to `server`, without proxies. It
// skips its tests in a build without the test hooks.
class LoopbackServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LAUNCHER_TEST_HOOKS
        GTEST_SKIP() << "needs a build with the test hooks";
#endif
        server.install_profile();
    }

    HttpsServer server;
    NoProxyEnv no_proxy;
};
