/*
 * Spawns launcher-headless with its standard input and output piped and this process's
 * environment, then reads its output one newline-terminated line at a time. next() is the only
 * reader: it fills buffer_ from the pipe, parses each line and appends it to lines_, which
 * read_until and reply search. finish() closes the input, drains the output and waits for the exit
 * status; the destructor kills a child still running.
 */
#include "support/headless_child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using nlohmann::json;

HeadlessChild::HeadlessChild(std::vector<std::string> args) {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

    std::vector<std::string> argv_text = {HEADLESS_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Standard error is not redirected, so the driver writes it to the test's own.
    int e = posix_spawn(&pid_, HEADLESS_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    if (e != 0)
        throw std::runtime_error("launcher-headless did not start");
}

HeadlessChild::~HeadlessChild() {
    close_input();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (pid_ > 0) {
        int status;
        // WNOHANG reaps a child that has already exited; only one still running is killed and then
        // waited for. After finish(), pid_ is -1 and this is skipped.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

// Loops over partial writes; a zero-byte write or any error other than EINTR throws.
void HeadlessChild::send(int id, const std::string& cmd, json args) {
    std::string line = json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = write(in_fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to launcher-headless failed");
        written += static_cast<std::size_t>(n);
    }
}

std::optional<json> HeadlessChild::next(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A line already buffered is returned before any read, so one read holding several lines
        // serves several calls. A line that is not JSON is kept as a discarded value rather than
        // text, and empty lines are kept too.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            json value = json::parse(line, nullptr, false);
            lines_.push_back(value);
            return value;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{out_fd_, POLLIN, 0};
        // The poll timeout is the whole remaining time; EINTR retries with the time recomputed. A
        // timeout, poll error, end of file or read error returns nothing, and a line without its
        // newline stays in buffer_.
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool HeadlessChild::read_until(const std::function<bool(const json&)>& done,
                               std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // std::max keeps the limit from going negative once the deadline passes; next() with 0
        // still returns a line already buffered.
        auto line = next(std::max(left, std::chrono::milliseconds(0)));
        if (!line)
            return false;
        if (done(*line))
            return true;
    }
}

// Lines already read are scanned first, and any line with a matching id counts, not only one with
// ok or err. After a successful read_until the match is the line just appended, hence
// lines_.back().
std::optional<json> HeadlessChild::reply(int id) {
    for (const json& line : lines_) {
        if (line.contains("id") && line["id"] == id)
            return line;
    }
    if (!read_until([id](const json& line) { return line.contains("id") && line["id"] == id; }))
        return std::nullopt;
    return lines_.back();
}

void HeadlessChild::close_input() {
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

int HeadlessChild::finish() {
    close_input();
    // Drains with next()'s default 30 s per line, until end of output or a silence that long;
    // waitpid then blocks with no limit.
    while (next())
        ;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
        return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
