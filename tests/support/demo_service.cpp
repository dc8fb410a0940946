/*
 * Runs the demo service binary as a child process for tests. spawn_service forks and execs the
 * binary with its standard output on a pipe. DemoServiceProcess reads that pipe until a line
 * starting "ready ", takes the API port, downloads port and profile from it, and on stop or
 * destruction sends SIGTERM and waits. run_demo_service instead collects all output until the pipe
 * closes or 60 seconds pass, then returns it with the exit code. Every wait has a deadline, and a
 * child that will not exit is killed.
 */
#include "support/demo_service.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the service with its standard output on a pipe; the read end.
pid_t spawn_service(const std::vector<std::string>& args, int& out_fd) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the executed program. dup2 below makes a copy without
    // that flag, so only standard output stays open to the pipe.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> argv_text = {DEMO_SERVICE_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // execv wants mutable char pointers ending in nullptr. They point into argv_text, which must
    // outlive the call.
    std::vector<char*> argv;
    for (std::string& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        // Standard input comes from /dev/null, so the service never waits on the test's input. 127
        // is returned only if exec fails.
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent closes its write end so that read sees end of output once the child's copy
    // closes.
    out_fd = pipe_fds[0];
    return pid;
}

// Reads one line; false at the end of output or when the time runs out.
bool read_line(int fd, std::string& pending, std::string& line,
               std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // One read can bring several lines, so any buffered line is returned before reading again.
        if (auto end = pending.find('\n'); end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // poll waits at most the time left, and is retried if a signal interrupts it.
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means end of output; a negative value means a failed read.
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // Polls every 20 ms. A normal exit gives its status, and death by a signal or a failed waitpid
    // gives -1. After the limit the child is killed and reaped, so no zombie remains.
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::uint16_t port_after(const std::string& line, const std::string& key) {
    auto at = line.find(key);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::uint16_t>(std::stoi(line.substr(at + key.size())));
}

} // namespace

DemoServiceProcess::DemoServiceProcess(const std::filesystem::path& state_dir,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--state", state_dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    int out_fd = -1;
    pid_ = spawn_service(all, out_fd);
    // The first start makes keys and pictures; give it time on a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::string pending;
    std::string line;
    bool ready = false;
    while (read_line(out_fd, pending, line, deadline)) {
        // rfind with position 0 tests only for the "ready " prefix.
        if (line.rfind("ready ", 0) == 0) {
            ready = true;
            break;
        }
    }
    ::close(out_fd);
    if (!ready) {
        stop();
        throw std::runtime_error("the demo service did not get ready");
    }
    api_port_ = port_after(line, " api=127.0.0.1:");
    downloads_port_ = port_after(line, " downloads=127.0.0.1:");
    // The profile is the rest of the line after " profile=", which is 9 characters long.
    profile_ = line.substr(line.find(" profile=") + 9);
}

DemoServiceProcess::~DemoServiceProcess() {
    stop();
}

int DemoServiceProcess::stop() {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int code = wait_exit(pid_, std::chrono::seconds(30));
    // Resetting pid_ makes a second stop, such as the destructor's after an explicit stop, return
    // -1 without signalling.
    pid_ = -1;
    return code;
}

DemoServiceRun run_demo_service(const std::vector<std::string>& args) {
    DemoServiceRun run;
    int out_fd = -1;
    pid_t pid = spawn_service(args, out_fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string pending;
    std::string line;
    while (read_line(out_fd, pending, line, deadline))
        run.out += line + "\n";
    // Anything after the last newline is kept as well, since the final output may not end a line.
    run.out += pending;
    ::close(out_fd);
    // Waits for the exit only after the output has ended or the 60 seconds have run out.
    run.code = wait_exit(pid, std::chrono::seconds(30));
    return run;
}
