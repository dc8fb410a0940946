/*
 * Spawns the headless driver with three pipes and reads its standard output and error through one
 * poll loop, pump(), which splits standard output into lines and keeps them in output_, parsed as
 * JSON where possible. Every wait walks output_.lines and calls pump() until a match, the end of
 * both outputs or the deadline; wait_reply and wait_event restart from the first line, while
 * wait_for resumes after its last match through walked_. send() writes without blocking and pumps
 * while the pipe is full, so neither side stalls on a full pipe. finish() and kill() both end in
 * reap(), which closes every pipe, waits for the child and records the exit code.
 */
#include "support/headless.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// No standard header declares environ; make_env reads it to copy this process's own environment.
extern char** environ;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Resets fd to -1, so the `>= 0` checks everywhere see it as closed and a second call does
// nothing.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The current environment goes into a map first, then the overrides in order, so a later entry for
// the same name wins and nullopt removes it. Example: {{"A","1"},{"A",nullopt}} leaves no A.
std::vector<std::string> make_env(const HeadlessEnv& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers point into `texts`, which must outlive the result and must not be resized; the
// trailing nullptr ends the list as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// A line with the id but neither "ok" nor "err" is not taken as a reply.
bool is_reply(const json& line, const json& id) {
    return line.is_object() && line.contains("id") && line["id"] == id &&
           (line.contains("ok") || line.contains("err"));
}

// value() gives "" for a missing key, so an object without "event" never matches a non-empty name.
bool is_event(const json& line, const std::string& name) {
    return line.is_object() && line.value("event", "") == name;
}

} // namespace

std::string command(const json& id, const std::string& cmd, const json& args) {
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

json HeadlessResult::reply(const json& id) const {
    for (const json& line : lines) {
        if (is_reply(line, id))
            return line;
    }
    return nullptr;
}

// An event without "payload" adds a null entry, keeping one element per matching line.
std::vector<json> HeadlessResult::events(const std::string& name) const {
    std::vector<json> out;
    for (const json& line : lines) {
        if (is_event(line, name))
            out.push_back(line.contains("payload") ? line["payload"] : json());
    }
    return out;
}

std::vector<json> HeadlessResult::shell_lines() const {
    std::vector<json> out;
    for (const json& line : lines) {
        if (line.is_object() && line.contains("shell"))
            out.push_back(line);
    }
    return out;
}

HeadlessProcess::HeadlessProcess(const HeadlessEnv& env, const std::vector<std::string>& args) {
    // With SIGPIPE ignored, writing to a driver that has exited fails with EPIPE instead of ending
    // the test process, and send() then closes the input.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> env_text = make_env(env);
    std::vector<std::string> arg_text = {HEADLESS_BIN};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> envp = pointers(env_text);
    std::vector<char*> argv = pointers(arg_text);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of the child except where dup2 copies them onto 0, 1 and 2,
    // since the copies do not inherit the flag; without it the child would hold the write end of
    // its own input and never see its end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0)
                close(fd);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed in the parent whether or not the spawn worked; only then do the
    // parent's reads see end of file when the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    to_child_ = in_pipe[1];
    from_out_ = out_pipe[0];
    from_err_ = err_pipe[0];
    if (spawned != 0) {
        pid_ = -1;
        close_fd(to_child_);
        close_fd(from_out_);
        close_fd(from_err_);
        throw std::runtime_error(std::string("cannot start launcher-headless: ") +
                                 std::strerror(spawned));
    }
    // Only the input is non-blocking: send() relies on EAGAIN to learn the pipe is full and pumps
    // output meanwhile, while the outputs are read only after poll reports them ready.
    fcntl(to_child_, F_SETFL, O_NONBLOCK);
}

HeadlessProcess::~HeadlessProcess() {
    kill();
}

void HeadlessProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    // One deadline covers the whole line; partial writes advance `written`.
    const auto deadline = Clock::now() + kDefaultLimit;
    std::size_t written = 0;
    while (to_child_ >= 0 && written < text.size()) {
        ssize_t put = write(to_child_, text.data() + written, text.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // With writing set, pump() also wakes when the input can take more, and it reads both
        // outputs meanwhile, so a driver blocked on its own full output can go back to reading
        // input.
        if (put < 0 && errno == EAGAIN && pump(deadline, true))
            continue;
        // Reached on EPIPE, any other write error, a zero-byte write, or pump() giving up; closing
        // to_child_ ends the loop through its condition.
        close_input(); // the driver stopped reading, or the time ran out
    }
}

void HeadlessProcess::send(const json& id, const std::string& cmd, const json& args) {
    send(command(id, cmd, args));
}

bool HeadlessProcess::pump(Clock::time_point deadline, bool writing) {
    if (from_out_ < 0 && from_err_ < 0)
        return false;
    // The remaining time is rounded down to whole milliseconds, so less than 1 ms counts as
    // expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    pollfd fds[3];
    nfds_t n = 0;
    int out_i = -1, err_i = -1;
    if (from_out_ >= 0) {
        out_i = static_cast<int>(n);
        fds[n++] = {from_out_, POLLIN, 0};
    }
    if (from_err_ >= 0) {
        err_i = static_cast<int>(n);
        fds[n++] = {from_err_, POLLIN, 0};
    }
    if (writing && to_child_ >= 0)
        fds[n++] = {to_child_, POLLOUT, 0};
    // Each call waits at most 1 s; a timeout or EINTR returns true with nothing read, and the
    // caller rechecks its condition and the deadline.
    int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready <= 0)
        return true;

    char buffer[65536];
    // POLLHUP and POLLERR also trigger a read, which then returns 0 or fails and closes the
    // descriptor; that is how pump() eventually returns false. Each ready output gets one read of
    // up to 64 KiB per call.
    auto drain = [&](int index, int& fd, std::string& into) {
        if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            into.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            close_fd(fd);
    };
    drain(out_i, from_out_, pending_);
    drain(err_i, from_err_, output_.stderr_text);

    // Only complete lines are taken; blank lines are dropped and the unfinished tail stays in
    // pending_. Example: "{\"a\":1}\nxy" yields one line and leaves "xy".
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.empty())
            continue;
        // The last argument disables exceptions, so bad JSON yields a discarded value and the raw
        // text is stored as a JSON string.
        json parsed = json::parse(line, nullptr, false);
        output_.lines.push_back(parsed.is_discarded() ? json(line) : parsed);
    }
    return true;
}

std::optional<std::size_t> HeadlessProcess::wait_line(std::size_t from,
                                                      const std::function<bool(const json&)>& match,
                                                      Limit limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t seen = from;
    for (;;) {
        // `seen` persists across pumps, so each line is tested once per call, and lines already
        // read match before any waiting.
        for (; seen < output_.lines.size(); ++seen) {
            if (match(output_.lines[seen]))
                return seen;
        }
        if (!pump(deadline))
            return std::nullopt;
    }
}

json HeadlessProcess::wait_reply(const json& id, Limit limit) {
    // Searching from index 0 on every call means two waits for the same id return the same line.
    auto at = wait_line(
        0, [&](const json& line) { return is_reply(line, id); }, limit);
    return at ? output_.lines[*at] : json();
}

json HeadlessProcess::wait_event(const std::string& name, Limit limit) {
    auto at = wait_line(
        0, [&](const json& line) { return is_event(line, name); }, limit);
    return at ? output_.lines[*at] : json();
}

json HeadlessProcess::wait_for(const std::function<bool(const json&)>& match, Limit limit) {
    // Searching starts at walked_, which moves past the match only on success; a miss leaves it,
    // so a later call rescans those lines.
    auto at = wait_line(walked_, match, limit);
    if (!at)
        return nullptr;
    walked_ = *at + 1;
    return output_.lines[*at];
}

bool HeadlessProcess::wait_for_stderr(const std::string& text, Limit limit) {
    const auto deadline = Clock::now() + limit;
    // The whole stderr text is searched each time, so text split across two reads is found once
    // both parts have arrived.
    while (output_.stderr_text.find(text) == std::string::npos) {
        if (!pump(deadline))
            return false;
    }
    return true;
}

void HeadlessProcess::close_input() {
    close_fd(to_child_);
}

// Closing the input first lets the driver see the end of its input and exit; pump() then reads
// until both outputs end or the deadline passes.
int HeadlessProcess::finish(Limit limit) {
    close_input();
    const auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    // An output still open means the time ran out.
    reap(from_out_ >= 0 || from_err_ >= 0);
    return output_.exit_code;
}

void HeadlessProcess::kill() {
    reap(true);
}

// Closing every pipe before waiting keeps the parent from holding descriptors to a reaped child;
// resetting pid_ makes later calls, such as the destructor after finish(), return early. waitpid
// is retried on EINTR.
void HeadlessProcess::reap(bool killed) {
    close_input();
    close_fd(from_out_);
    close_fd(from_err_);
    if (pid_ <= 0)
        return;
    if (killed)
        ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // killed is true for kill() and when finish() ran out of time, so the code is -1 then even if
    // the child had exited normally; death by signal also gives -1.
    output_.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// Every line is written in full before the next; finish() reaps the driver, so its destructor
// finds pid_ reset and only closes descriptors already closed.
HeadlessResult run_headless(const std::vector<std::string>& input_lines, const HeadlessEnv& env,
                            const std::vector<std::string>& args) {
    HeadlessProcess driver(env, args);
    for (const std::string& line : input_lines)
        driver.send(line);
    driver.finish();
    return driver.output();
}
