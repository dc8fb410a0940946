// Runs launcher-headless as a child process with its standard input and
// output piped, for tests that drive the back end the way the page does.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class HeadlessChild {
public:
    // Starts the driver with these arguments; it inherits the environment.
    explicit HeadlessChild(std::vector<std::string> args = {});
    ~HeadlessChild();
    HeadlessChild(const HeadlessChild&) = delete;
    HeadlessChild& operator=(const HeadlessChild&) = delete;

    // Writes one request line {"id", "cmd", "args"}.
    void send(int id, const std::string& cmd, nlohmann::json args = nlohmann::json::object());

    // The next output line, or nothing at end of output or after `limit`.
    std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Reads lines until one satisfies `done` (it is included); every line read
    // is kept in lines(). False at end of output or after `limit`.
    bool read_until(const std::function<bool(const nlohmann::json&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The reply line for a request id, read as needed.
    std::optional<nlohmann::json> reply(int id);

    // Ends the input; the driver answers what is outstanding and exits.
    void close_input();

    // Closes the input, reads to the end and gives the exit status.
    int finish();

    const std::vector<nlohmann::json>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    std::vector<nlohmann::json> lines_;
};
