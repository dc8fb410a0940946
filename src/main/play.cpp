#include "main/play.h"

#include "main/account.h"
#include "main/config.h"
#include "main/log.h"
#include "main/runtime.h"
#include "main/shell.h"
#include "selfupdate/self_update_state.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr auto kHideDelay = std::chrono::milliseconds(600);
constexpr const char* kMainWindow = "main";

// One started game, shared by its hide task and its exit waiter. The waiter
// marks the end under the mutex, and the hide task hides only while holding
// it, so a window is never hidden after its game's end was handled.
struct GameRun {
    std::mutex mu;
    bool exited = false;
};

// The executable in the install folder: Corvantis.x86_64, else Quillmere.x86_64.
std::optional<fs::path> find_executable(const fs::path& install_dir) {
    for (const char* name : {"Corvantis.x86_64", "Quillmere.x86_64"}) {
        fs::path candidate = install_dir / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

// The system's text for an error number: its message and the number.
std::string system_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Starts the program with no arguments in `folder`, its standard streams on
// the null device, the launcher's environment, default signal handling, an
// empty signal mask and no descriptor of the launcher's beyond the three.
Result<pid_t, int> start_game(const fs::path& program, const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions))
        return fail(e);
    if (int e = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return fail(e);
    }

    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!e)
        e = posix_spawnattr_setsigmask(&attr, &no_signals);
    if (!e)
        e = posix_spawnattr_setsigdefault(&attr, &all_signals);
    if (!e)
        e = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    for (int fd = 0; !e && fd <= 2; ++fd)
        e = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (!e)
        e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    if (!e) {
        std::string program_text = program.string();
        char* argv[] = {program_text.data(), nullptr};
        e = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (e)
        return fail(e);
    return pid;
}

// Blocks until the game ends: its exit status, or -1 when a signal ended it
// or the wait failed. Reaps the process.
int wait_for_exit_code(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, 0);
        if (got == pid)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void set_game_running(Shell& shell, bool running) {
    if (auto state = shell.states().get<SelfUpdate>())
        state->game_running.exchange(running, std::memory_order_seq_cst);
}

void hide_after_launch(Shell& shell, std::shared_ptr<GameRun> run) {
    rt::spawn([&shell, run] {
        rt::sleep_for(kHideDelay);
        std::lock_guard lock(run->mu);
        if (!run->exited)
            shell.window_op(kMainWindow, WindowOp::Hide);
    });
}

void wait_for_game_exit(Shell& shell, pid_t pid, std::shared_ptr<GameRun> run) {
    rt::spawn_blocking_detached([&shell, pid, run] {
        int code = wait_for_exit_code(pid);
        log_line("game exited (" + std::to_string(code) + ")");
        set_game_running(shell, false);
        {
            std::lock_guard lock(run->mu);
            run->exited = true;
        }
        if (shell.has_window(kMainWindow)) {
            shell.window_op(kMainWindow, WindowOp::Show);
            shell.window_op(kMainWindow, WindowOp::Unminimize);
            shell.window_op(kMainWindow, WindowOp::Focus);
        }
        shell.emit("game-exited", code);
    });
}

} // namespace

namespace commands {

CommandAnswer play(CommandContext& context) {
    auto app = context.app();
    auto account = account_status(*app);
    if (!account)
        return err(account.error());
    if (account->state != "open")
        return account_status_json(*account);

    std::string install_dir;
    bool close_on_launch;
    {
        std::lock_guard lock(app->mu);
        install_dir = app->config.install_dir;
        close_on_launch = app->config.close_on_launch;
    }
    if (install_dir.empty())
        return err("notinstalled");
    auto executable = find_executable(install_dir);
    if (!executable)
        return err("notinstalled");

    // A relative install folder is taken from the launcher's working folder,
    // for the program as for the game's working folder.
    std::error_code ec;
    fs::path folder = fs::absolute(install_dir, ec);
    if (ec)
        folder = install_dir;
    auto started = start_game(folder / executable->filename(), folder);
    if (!started) {
        log_line("start failed: " + system_error_text(started.error()));
        return err("start");
    }
    log_line("started " + executable->string());
    Shell& shell = context.shell();
    set_game_running(shell, true);

    auto run = std::make_shared<GameRun>();
    if (close_on_launch && shell.has_window(kMainWindow))
        hide_after_launch(shell, run);
    wait_for_game_exit(shell, *started, run);
    return json{{"state", "started"}};
}

CommandAnswer set_close(CommandContext& context) {
    bool on = context.boolean("on");
    auto app = context.app();
    std::lock_guard lock(app->mu);
    app->config.close_on_launch = on;
    save_config(app->config);
    return json(nullptr);
}

} // namespace commands
