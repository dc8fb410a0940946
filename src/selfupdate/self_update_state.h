// The self-update state shared with the install command and the game launch.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// A launcher update found by a check, as the updater's check gives it.
struct PendingUpdate {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;       // package address
    std::string signature; // the whole minisign signature file
};

struct SelfUpdate {
    std::mutex pending_mu;
    std::optional<PendingUpdate> pending;
    std::atomic<bool> installing{false};
    std::atomic<bool> game_running{false};

    void put_pending(PendingUpdate update) {
        std::lock_guard lock(pending_mu);
        pending = std::move(update);
    }

    std::optional<PendingUpdate> take_pending() {
        std::lock_guard lock(pending_mu);
        std::optional<PendingUpdate> taken = std::move(pending);
        pending.reset();
        return taken;
    }
};
