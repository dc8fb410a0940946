// The demo service's two HTTPS hosts on 127.0.0.1: the service API host and
// the downloads host, each on a port of its own. A host switched out of reach
// holds its port without listening, so connections to it are refused.
#pragma once

#include "accounts.h"
#include "keys.h"
#include "main/result.h"
#include "options.h"
#include "site.h"

#include <cstdint>
#include <memory>

class DemoServer {
public:
    static Result<std::unique_ptr<DemoServer>> start(const DemoOptions& options,
                                                     const DemoKeys& keys, DownloadsSite site,
                                                     AccountService& accounts);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    std::uint16_t api_port() const;
    std::uint16_t downloads_port() const;

    // Stops both hosts; answers in flight end.
    void stop();

    struct Impl;

private:
    explicit DemoServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
