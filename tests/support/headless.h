// Runs the launcher-headless driver with given input lines and environment,
// and collects what it prints.
//
//   auto run = run_headless({command(1, "sign_in", {{"name", "a"}, {"password", "b"}})},
//                           {{"QM_LAUNCHER_HOME", home}, {"QM_TEST_PROFILE", profile}});
//   EXPECT_EQ(run.reply(1)["ok"]["state"], "open");
//
// Commands of one run may answer in any order (asynchronous ones run
// together); run steps that depend on each other as separate runs. Always set
// QM_LAUNCHER_HOME to a temporary folder. The driver is killed after 60 s.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Variables set (or, with nullopt, unset) on top of this process's environment.
using HeadlessEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct HeadlessResult {
    int exit_code = -1;                // -1 when killed
    std::vector<nlohmann::json> lines; // every output line; a line that is not JSON is kept as text
    std::string stderr_text;

    // The reply line {"id", "ok"} or {"id", "err"} for this id; null when none.
    nlohmann::json reply(const nlohmann::json& id) const;
    // The payloads of the events with this name, in output order.
    std::vector<nlohmann::json> events(const std::string& name) const;
    // The {"shell", "arg"} lines, in output order.
    std::vector<nlohmann::json> shell_lines() const;
};

// One request line: {"id": id, "cmd": cmd, "args": args}.
std::string command(const nlohmann::json& id, const std::string& cmd,
                    const nlohmann::json& args = nlohmann::json::object());

// `args` are the driver's options, e.g. "--no-window".
HeadlessResult run_headless(const std::vector<std::string>& input_lines,
                            const HeadlessEnv& env = {}, const std::vector<std::string>& args = {});
