#include "support/headless.h"

#include <cerrno>
#include <chrono>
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

namespace {

void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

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

} // namespace

std::string command(const nlohmann::json& id, const std::string& cmd, const nlohmann::json& args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

nlohmann::json HeadlessResult::reply(const nlohmann::json& id) const {
    for (const nlohmann::json& line : lines) {
        if (line.is_object() && line.contains("id") && line["id"] == id &&
            (line.contains("ok") || line.contains("err")))
            return line;
    }
    return nullptr;
}

std::vector<nlohmann::json> HeadlessResult::events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& line : lines) {
        if (line.is_object() && line.value("event", "") == name)
            out.push_back(line.contains("payload") ? line["payload"] : nlohmann::json());
    }
    return out;
}

std::vector<nlohmann::json> HeadlessResult::shell_lines() const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& line : lines) {
        if (line.is_object() && line.contains("shell"))
            out.push_back(line);
    }
    return out;
}

HeadlessResult run_headless(const std::vector<std::string>& input_lines, const HeadlessEnv& env,
                            const std::vector<std::string>& args) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string input;
    for (const std::string& line : input_lines)
        input += line + "\n";

    std::vector<std::string> env_text = make_env(env);
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = HEADLESS_BIN;
    std::vector<std::string> arg_text = {program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int to_child = in_pipe[1], from_out = out_pipe[0], from_err = err_pipe[0];
    if (spawned != 0) {
        close_fd(to_child);
        close_fd(from_out);
        close_fd(from_err);
        throw std::runtime_error(std::string("cannot start launcher-headless: ") +
                                 std::strerror(spawned));
    }
    fcntl(to_child, F_SETFL, O_NONBLOCK);

    HeadlessResult result;
    std::string out_text;
    std::size_t written = 0;
    if (input.empty())
        close_fd(to_child);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool killed = false;
    while (from_out >= 0 || from_err >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (from_out >= 0) {
            out_i = n;
            fds[n++] = {from_out, POLLIN, 0};
        }
        if (from_err >= 0) {
            err_i = n;
            fds[n++] = {from_err, POLLIN, 0};
        }
        if (to_child >= 0) {
            in_i = n;
            fds[n++] = {to_child, POLLOUT, 0};
        }
        if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[65536];
        auto drain = [&](int index, int& fd, std::string& into) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                close_fd(fd);
        };
        drain(out_i, from_out, out_text);
        drain(err_i, from_err, result.stderr_text);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(to_child, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                close_fd(to_child);
        }
    }
    close_fd(to_child);
    close_fd(from_out);
    close_fd(from_err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;

    std::size_t start = 0;
    while (start < out_text.size()) {
        std::size_t end = out_text.find('\n', start);
        if (end == std::string::npos)
            end = out_text.size();
        std::string line = out_text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        result.lines.push_back(parsed.is_discarded() ? nlohmann::json(line) : parsed);
    }
    return result;
}
