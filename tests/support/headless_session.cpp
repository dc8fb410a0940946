/*
 * Spawns launcher-headless with the caller's variables set or unset over this process's
 * environment and its standard input and output piped; standard error stays the test's own.
 * read_some() is the single reader: it polls the output for at most a second, splits complete
 * lines off pending_ and stores each in lines_, as JSON or, when it does not parse, as its text.
 * wait_reply and wait_event rescan lines_ from the start and read more until a match, the end of
 * output or the deadline; finish() closes the input, drains the output and reaps the child,
 * killing it when the output is still open.
 */
#include "support/headless_session.h"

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

extern char** environ;

HeadlessSession::HeadlessSession(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
    const std::vector<std::string>& args) {
    // With SIGPIPE ignored, writing to a driver that has exited fails with EPIPE, which send()
    // turns into an exception.
    std::signal(SIGPIPE, SIG_IGN);
    // The map lets overrides replace entries by name: nullopt removes a variable, and a later
    // entry for the same name wins.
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
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars)
        env_text.push_back(name + "=" + value);
    // envp and argv point into env_text and arg_text, which stay unchanged until posix_spawn
    // returns.
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_text = {HEADLESS_BIN};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps the parent's pipe ends out of the child; only the dup2 copies on 0 and 1
    // survive the exec, so the child sees the end of its input once the parent closes to_child_.
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed in the parent either way, so a read sees end of file once the
    // child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start launcher-headless: ") +
                                 std::strerror(spawned));
    }
}

// While pid_ is set the child is killed without a check; after finish() pid_ is -1 and nothing is
// signalled.
HeadlessSession::~HeadlessSession() {
    if (to_child_ >= 0)
        close(to_child_);
    if (from_child_ >= 0)
        close(from_child_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void HeadlessSession::send(const std::string& line) {
    std::string text = line + "\n";
    std::size_t written = 0;
    // Nothing is written once the input is closed; EINTR retries, and any other failure, EPIPE
    // included, throws.
    while (to_child_ >= 0 && written < text.size()) {
        ssize_t put = write(to_child_, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw std::runtime_error("launcher-headless stopped reading");
        written += static_cast<std::size_t>(put);
    }
}

bool HeadlessSession::read_some(std::chrono::steady_clock::time_point deadline) {
    if (from_child_ < 0)
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd fd{from_child_, POLLIN, 0};
    // Each wait is capped at 1 s; a timeout or EINTR returns true with nothing read, so the caller
    // loops and rechecks its deadline.
    int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready <= 0)
        return true;
    char buffer[65536];
    ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
        return true;
    // End of file or a read error closes the output and returns false, which ends every wait and
    // the drain loop in finish().
    if (got <= 0) {
        close(from_child_);
        from_child_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    // Only complete lines leave pending_; blank ones are skipped and unparsable ones are kept as
    // JSON strings. Example: after reading "x\n{\"id\":1", lines_ gains "x" and the rest waits for
    // its newline.
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.empty())
            continue;
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        lines_.push_back(parsed.is_discarded() ? nlohmann::json(line) : parsed);
    }
    return true;
}

nlohmann::json HeadlessSession::wait_reply(const nlohmann::json& id,
                                           std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Scanning from index 0 on each call returns an earlier reply again; `seen` keeps a line from
    // being tested twice within one call. A line with the id but neither ok nor err is skipped.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < lines_.size(); ++seen) {
            const nlohmann::json& line = lines_[seen];
            if (line.is_object() && line.contains("id") && line["id"] == id &&
                (line.contains("ok") || line.contains("err")))
                return line;
        }
        if (!read_some(deadline))
            return nullptr;
    }
}

nlohmann::json HeadlessSession::wait_event(const std::string& name,
                                           std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t seen = 0;
    for (;;) {
        for (; seen < lines_.size(); ++seen) {
            const nlohmann::json& line = lines_[seen];
            // value() yields "" for a missing "event", so only lines with exactly this name match.
            if (line.is_object() && line.value("event", "") == name)
                return line;
        }
        if (!read_some(deadline))
            return nullptr;
    }
}

int HeadlessSession::finish(std::chrono::milliseconds timeout) {
    if (to_child_ >= 0) {
        close(to_child_);
        to_child_ = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Drains until the output ends or the deadline passes.
    while (read_some(deadline)) {
    }
    if (pid_ <= 0)
        return -1;
    // An output still open after the loop means the deadline passed, so the child is killed and -1
    // returned even if it would have exited; a child ended by a signal also gives -1.
    bool killed = from_child_ >= 0; // still open: the time ran out
    if (killed)
        kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// A line counts when it is an object with a "shell" key; order follows the output.
std::vector<nlohmann::json> HeadlessSession::shell_lines() const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& line : lines_) {
        if (line.is_object() && line.contains("shell"))
            out.push_back(line);
    }
    return out;
}
