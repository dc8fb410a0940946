// Runs the launcher-headless driver as a child process, with its standard
// input, output and error piped, for tests that drive the back end the way
// the page does.
//
// All at once, when the steps do not depend on each other:
//
//   auto run = run_headless({command(1, "sign_in", {{"name", "a"}, {"password", "b"}})},
//                           {{"QM_LAUNCHER_HOME", home}, {"QM_TEST_PROFILE", profile}});
//   EXPECT_EQ(run.reply(1)["ok"]["state"], "open");
//
// The driver runs asynchronous commands together, so the commands of one run
// may answer in any order. Steps that must follow each other inside one
// process (a check, then an install) go one at a time:
//
//   HeadlessProcess driver({{"QM_LAUNCHER_HOME", home}});
//   driver.send(1, "launcher_update_check");
//   nlohmann::json reply = driver.wait_reply(1); // {"id":1,"ok":...}
//   EXPECT_EQ(driver.finish(), 0);
//
// Always set QM_LAUNCHER_HOME to a temporary folder. Every wait gives up after
// its time limit (60 s unless told); a driver still running then is killed.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Variables set (or, with nullopt, unset) on top of this process's environment.
using HeadlessEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What the driver printed.
struct HeadlessResult {
    int exit_code = -1;                // -1 while running, or when killed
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

class HeadlessProcess {
public:
    using Limit = std::chrono::milliseconds;
    static constexpr Limit kDefaultLimit = std::chrono::seconds(60);

    // Starts the driver with `env` on top of this process's environment;
    // `args` are its options, e.g. "--no-window".
    explicit HeadlessProcess(const HeadlessEnv& env = {},
                             const std::vector<std::string>& args = {});
    // Kills the driver if it still runs.
    ~HeadlessProcess();
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    // Writes one input line (any text, usually one made by command()), reading
    // output meanwhile so that a talkative driver cannot block the write. When
    // the driver no longer reads, the input is closed and the line dropped.
    void send(const std::string& line);
    // Writes the request line command(id, cmd, args).
    void send(const nlohmann::json& id, const std::string& cmd,
              const nlohmann::json& args = nlohmann::json::object());

    // The reply line for this id, one already read or the next to come; null
    // when the driver ended or the time ran out first.
    nlohmann::json wait_reply(const nlohmann::json& id, Limit limit = kDefaultLimit);
    // The first {"event": name} line, one already read or the next to come;
    // null when the driver ended or the time ran out first.
    nlohmann::json wait_event(const std::string& name, Limit limit = kDefaultLimit);
    // The first line after those an earlier wait_for matched that satisfies
    // `match`: successive calls walk forward through the output. Null when the
    // driver ended or the time ran out first.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                            Limit limit = kDefaultLimit);
    // Reads until the standard error holds `text`; false when the driver
    // ended or the time ran out first.
    bool wait_for_stderr(const std::string& text, Limit limit = kDefaultLimit);

    // Ends the input; the driver answers what is outstanding and exits.
    void close_input();
    // Closes the input, reads to the end and gives the exit code; -1 when the
    // driver had to be killed because it did not end within `limit`.
    int finish(Limit limit = kDefaultLimit);
    // Kills the driver at once and reaps it.
    void kill();

    // Everything read so far; exit_code is set by finish().
    const HeadlessResult& output() const { return output_; }
    const std::vector<nlohmann::json>& lines() const { return output_.lines; }
    std::vector<nlohmann::json> shell_lines() const { return output_.shell_lines(); }
    const std::string& stderr_text() const { return output_.stderr_text; }

private:
    // Waits until output arrives, the input can take more (when `writing`) or
    // the deadline passes, and reads what is there. False once both outputs
    // have ended or the deadline has passed.
    bool pump(std::chrono::steady_clock::time_point deadline, bool writing = false);
    // Reads until a line from `from` on satisfies `match`; its index, or
    // nothing when the driver ended or the time ran out.
    std::optional<std::size_t> wait_line(std::size_t from,
                                         const std::function<bool(const nlohmann::json&)>& match,
                                         Limit limit);
    void reap(bool killed);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_out_ = -1;
    int from_err_ = -1;
    std::string pending_;    // an output line not yet complete
    std::size_t walked_ = 0; // lines before this one are behind wait_for
    HeadlessResult output_;
};

// Starts the driver, writes `input_lines`, ends the input and collects all it
// prints; the driver is killed after 60 s.
HeadlessResult run_headless(const std::vector<std::string>& input_lines,
                            const HeadlessEnv& env = {}, const std::vector<std::string>& args = {});
