// An in-process Shell for tests: records events and window effects, and runs
// commands through the real dispatcher, waiting for their replies.
#pragma once

#include "main/dispatcher.h"
#include "main/shell.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeShell : public Shell {
public:
    struct Effect {
        std::string kind; // "event:NAME", "hide", "show", "unminimize", "focus", "open", "restart"
        nlohmann::json arg;
    };

    void emit(const std::string& event, const nlohmann::json& payload) override;
    bool has_window(const std::string& label) override { return window && label == "main"; }
    void window_op(const std::string& label, WindowOp op) override;
    std::optional<std::string> pick_folder() override { return picked_folder; }
    std::optional<std::string> open_url(const std::string& url) override;
    void restart() override;

    // Runs one command and waits for its reply.
    CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object());

    std::vector<Effect> effects() const;

    bool window = true;
    std::optional<std::string> picked_folder;
    std::optional<std::string> open_error;

private:
    void record(Effect effect);
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Effect> effects_;
};
