// A shell for in-process command tests: it records window operations and
// events, answers the folder picker with a preset value, and lets a test wait
// for what it expects.
#pragma once

#include "main/dispatcher.h"
#include "main/shell.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TestShell final : public Shell {
public:
    void emit(const std::string& event, const nlohmann::json& payload) override;
    bool has_window(const std::string& label) override { return window && label == "main"; }
    void window_op(const std::string& label, WindowOp op) override;
    std::optional<std::string> pick_folder() override { return picked; }
    std::optional<std::string> open_url(const std::string& url) override;
    void restart() override {}

    // Everything recorded so far, in order: "hide", "show", "unminimize",
    // "focus", "open {url}" and "event {name} {payload}".
    std::vector<std::string> record();

    // Waits until the record holds this entry; false after `limit`.
    bool wait_for(const std::string& entry,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Runs one command through the dispatcher and waits for its answer.
    CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object());

    bool window = true;
    std::optional<std::string> picked;

private:
    void add(std::string entry);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> record_;
};
