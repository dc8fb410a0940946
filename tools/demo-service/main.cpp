// demo-service: the launcher's service API host and downloads host, served
// over HTTPS on loopback for demos and tests. See --help.
#include "accounts.h"
#include "files.h"
#include "keys.h"
#include "options.h"
#include "server.h"
#include "site.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Prints the message with the program prefix and returns 1, so main can return it directly as the
// exit status.
int fail(const std::string& text) {
    std::fprintf(stderr, "demo-service: %s\n", text.c_str());
    return 1;
}

fs::path default_state_dir() {
    // XDG_STATE_HOME counts only when it holds an absolute path; otherwise the build-time default
    // folder is used.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        return fs::path(xdg) / "corvantis-demo-service";
    return DEMO_DEFAULT_STATE;
}

std::string connect_to(const char* host, std::uint16_t port) {
    return std::string(host) + ":443:127.0.0.1:" + std::to_string(port);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args, default_state_dir());
    if (!options)
        return fail(options.error());
    if (options->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    const fs::path state = options->state_dir;
    std::error_code ec;
    fs::create_directories(state, ec);
    if (ec)
        return fail(state.string() + ": " + ec.message());

    // One service per state folder: its keys, accounts and profile are its own.
    fs::path lock_file = state / "lock";
    // The descriptor stays open for the life of the process, so the lock is held until exit;
    // O_CLOEXEC keeps it out of child processes.
    int lock_fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0)
        return fail(lock_file.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a second service on the same folder fail at once instead of waiting for the
    // lock.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
        return fail("another demo service uses " + state.string() +
                    " (give another folder with --state)");

    auto keys = load_or_make_keys(state);
    if (!keys)
        return fail(keys.error());
    auto site = build_downloads_site(*options, *keys);
    if (!site)
        return fail(site.error());
    AccountService accounts(state / "accounts.json");

    // SIGINT and SIGTERM are taken by sigwait below; the server threads
    // inherit the mask.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // The signals are blocked before the server starts, so its threads inherit the mask and only
    // sigwait receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto server = DemoServer::start(*options, *keys, std::move(site).value(), accounts);
    if (!server)
        return fail(server.error());

    // The profile is built only after both hosts are bound, since it carries their ports.
    nlohmann::json profile = {
        {"connect_to",
         {connect_to(kApiHost, (*server)->api_port()),
          connect_to(kDownloadsHost, (*server)->downloads_port())}},
        {"ca_file", fs::absolute(keys->ca_file).string()},
        {"manifest_key", keys->manifest_public_hex},
        {"update_key", keys->minisign_public_base64},
    };
    fs::path profile_file = fs::absolute(state / "profile.json");
    if (Status written = write_file_atomic(profile_file, profile.dump(2) + "\n"); !written)
        return fail(written.error());

    std::printf("ready api=127.0.0.1:%u downloads=127.0.0.1:%u profile=%s\n",
                static_cast<unsigned>((*server)->api_port()),
                static_cast<unsigned>((*server)->downloads_port()), profile_file.c_str());
    // Flushed so that a reader on a pipe sees the ready line at once rather than when the buffer
    // fills.
    std::fflush(stdout);

    int signal_number = 0;
    // Blocks until SIGINT or SIGTERM arrives, then stops both hosts before exiting.
    sigwait(&stop_signals, &signal_number);
    (*server)->stop();
    return 0;
}
