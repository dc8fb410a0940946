// A launcher-headless driver fed one request at a time: for steps that must
// follow each other inside one process (a check, then an install), since the
// driver runs asynchronous commands together.
//
//   HeadlessSession session({{"QM_LAUNCHER_HOME", home}});
//   session.send(R"({"id":1,"cmd":"launcher_update_check"})");
//   nlohmann::json reply = session.wait_reply(1);  // {"id":1,"ok":...}
//   int code = session.finish();
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class HeadlessSession {
public:
    // Starts the driver with these variables set (or unset, with nullopt) on
    // top of this process's environment.
    explicit HeadlessSession(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
        const std::vector<std::string>& args = {});
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    // Writes one request line.
    void send(const std::string& line);

    // Reads output until the reply line for this id; null when the driver
    // ended or the time ran out first.
    nlohmann::json wait_reply(const nlohmann::json& id,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Reads output until the first {"event": name} line (also one already
    // read); null when the driver ended or the time ran out first.
    nlohmann::json wait_event(const std::string& name,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Ends the input and waits for the driver to exit; its exit code, or -1
    // when it had to be killed.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Every output line so far (a line that is not JSON is kept as text).
    const std::vector<nlohmann::json>& lines() const { return lines_; }
    // The {"shell", "arg"} lines so far.
    std::vector<nlohmann::json> shell_lines() const;

private:
    // Reads what is available within the time left; false at end of output.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
    std::vector<nlohmann::json> lines_;
};
