/*
 * Tests the play command in two ways. The first runs launcher-headless as a child process, whose
 * JSON output lines record window commands ("shell") and page events in order. The second runs
 * setup_app in process on a FakeShell, which records effects and exposes shared states such as the
 * SelfUpdate game_running flag and the mutex-guarded ConfigState. Games are shell scripts saved as
 * <name>.x86_64 beside a <name>_Data folder. wait_for_go keeps a game alive until the test creates
 * a go file, which lets tests see the running state and the order of hide and exit. Each config is
 * written into the home named by QM_LAUNCHER_HOME before the launcher starts.
 */
#include "main/config.h"
#include "main/setup.h"
#include "main/test_hooks.h"
#include "selfupdate/self_update_state.h"
#include "support/fake_shell.h"
#include "support/headless.h"
#include "support/https_server.h"
#include "support/launcher_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Owner may read, write and run; the tests use 0644 to get an executable without the execute bit.
constexpr int kExecutable = 0755;

// A game folder whose executable is the given shell script.
void make_script_game(const fs::path& folder, const std::string& body,
                      const char* name = "Corvantis", int mode = kExecutable) {
    // The script body gets a shebang line and the given mode; the executable and its _Data folder
    // are both created.
    fs::create_directories(folder / (std::string(name) + "_Data"));
    fs::path program = folder / (std::string(name) + ".x86_64");
    write_file(program, "#!/bin/sh\n" + body);
    fs::permissions(program, static_cast<fs::perms>(mode));
}

// The script waits (bounded) for the test to create `go` in its folder.
std::string wait_for_go(int code) {
    // Bounded at 600 × 0.05 s = 30 s, so a test that never writes go cannot leave the script
    // running forever. "go" is relative, and the games run in their own folder (see the cwd check
    // below).
    return "i=0\nwhile [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nexit " +
           std::to_string(code) + "\n";
}

// An empty install_dir gives an empty string, which the in-process tests use for a launcher with
// no folder chosen.
Config signed_in(const fs::path& install_dir, bool close_on_launch) {
    Config config;
    config.session = "token";
    config.name = "ann";
    config.install_dir = install_dir.string();
    config.close_on_launch = close_on_launch;
    return config;
}

bool is_event(const json& line) {
    return line.contains("event");
}

bool is_hide(const json& line) {
    return line.is_object() && line.value("shell", "") == "hide";
}

// What the driver did to the window and sent to the page, in order.
std::vector<std::string> effects(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const json& line : lines) {
        if (line.contains("shell"))
            out.push_back(line["shell"].get<std::string>());
        if (is_event(line))
            out.push_back(line["event"].get<std::string>() + " " + line["payload"].dump());
    }
    return out;
}

// A launcher home with the given settings, served by launcher-headless.
struct HeadlessLauncher {
    TempDir dir;
    fs::path home = dir / "launcher";
    fs::path game = dir / "game";
    ScopedEnv home_env{"QM_LAUNCHER_HOME", home.string()};

    void start(const Config& config) {
        ASSERT_TRUE(write_config(home, config));
        // The child is created only after the config file exists, so it starts with these
        // settings.
        child.emplace();
    }

    std::optional<HeadlessProcess> child;
};

} // namespace

// With close-on-launch, the window is hidden after the start. After the exit it is shown,
// unminimised and focused, and then the exit code is sent. The log records the started path and
// the code.
TEST(PlayHeadless, GameRunHidesTheWindowAndReportsTheExit) {
    HeadlessLauncher l;
    make_script_game(l.game, wait_for_go(3));
    l.start(signed_in(l.game, true));
    HeadlessProcess& child = *l.child;

    child.send(1, "play");
    json reply = child.wait_reply(1);
    ASSERT_FALSE(reply.is_null());
    // The reply comes while the game is still waiting for go.
    EXPECT_EQ(reply["ok"], json({{"state", "started"}}));
    ASSERT_FALSE(child.wait_for(is_hide).is_null());
    // go is written only after the hide was seen, so the hide is known to come before the exit.
    write_file(l.game / "go", "");
    ASSERT_FALSE(child.wait_for(is_event).is_null());
    EXPECT_EQ(child.finish(), 0);

    EXPECT_EQ(effects(child.lines()),
              (std::vector<std::string>{"hide", "show", "unminimize", "focus", "game-exited 3"}));
    EXPECT_EQ(log_messages(l.home),
              (std::vector<std::string>{"started " + (l.game / "Corvantis.x86_64").string(),
                                        "game exited (3)"}));
}

// A game killed by a signal has no exit code; the launcher reports -1 instead.
TEST(PlayHeadless, GameKilledBySignalGivesMinusOne) {
    HeadlessLauncher l;
    make_script_game(l.game, "kill -KILL $$\n");
    l.start(signed_in(l.game, false));
    HeadlessProcess& child = *l.child;

    child.send(1, "play");
    ASSERT_FALSE(child.wait_for(is_event).is_null());
    // All output lines are kept, so the reply can still be read after the child has finished.
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.wait_reply(1)["ok"], json({{"state", "started"}}));
    // Without close-on-launch the window is never hidden, but still restored.
    EXPECT_EQ(effects(child.lines()),
              (std::vector<std::string>{"show", "unminimize", "focus", "game-exited -1"}));
    EXPECT_EQ(log_messages(l.home).back(), "game exited (-1)");
}

// The first game exits at once. Only one hide appears, and it belongs to the second game, which
// shows the first game's hide never happened.
TEST(PlayHeadless, GameEndingBeforeTheHideLeavesTheWindowShown) {
    HeadlessLauncher l;
    make_script_game(l.game, "exit 0\n");
    make_script_game(l.dir / "second", wait_for_go(4));
    l.start(signed_in(l.game, true));
    HeadlessProcess& child = *l.child;

    child.send(1, "play");
    ASSERT_FALSE(child.wait_for(is_event).is_null());
    // A second game started after the first one's end: its own hide comes
    // later than the first game's would have, so the first never hid.
    child.send(2, "set_folder", {{"path", (l.dir / "second").string()}});
    child.send(3, "play");
    ASSERT_FALSE(child.wait_for(is_hide).is_null());
    write_file(l.dir / "second" / "go", "");
    ASSERT_FALSE(child.wait_for(is_event).is_null());
    EXPECT_EQ(child.finish(), 0);

    EXPECT_EQ(effects(child.lines()),
              (std::vector<std::string>{"show", "unminimize", "focus", "game-exited 0", "hide",
                                        "show", "unminimize", "focus", "game-exited 4"}));
}

// With mode 0644 the start fails with EACCES. The reply is err "start", the log holds the OS error
// text, and the window is not touched.
TEST(PlayHeadless, ExecutableWithoutExecuteBitFailsToStart) {
    HeadlessLauncher l;
    make_script_game(l.game, "exit 0\n", "Corvantis", 0644);
    l.start(signed_in(l.game, true));
    HeadlessProcess& child = *l.child;

    child.send(1, "play");
    json reply = child.wait_reply(1);
    EXPECT_EQ(child.finish(), 0);
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["err"], "start");
    EXPECT_EQ(log_messages(l.home),
              (std::vector<std::string>{"start failed: Permission denied (os error 13)"}));
    EXPECT_TRUE(effects(child.lines()).empty());
}

// With the session cleared, play asks the status service first. It answers ok with state signin,
// writes no log file and shows no effect.
TEST(PlayHeadless, SignedOutPlayerGetsTheStatusAndNothingStarts) {
    HeadlessLauncher l;
    make_script_game(l.game, "touch started\n");
    Config config = signed_in(l.game, true);
    config.session.clear();
    // The status request goes to a loopback service that answers.
    HttpsServer service;
    service.on("GET", "/launcher/status", HttpReply{200, "{}"});
    // The headless child reads QM_TEST_PROFILE to send its status request to this loopback
    // service.
    write_test_profile(l.dir / "profile.json", service.profile());
    ScopedEnv profile("QM_TEST_PROFILE", (l.dir / "profile.json").string());
    l.start(config);
    HeadlessProcess& child = *l.child;

    child.send(1, "play");
    json reply = child.wait_reply(1);
    EXPECT_EQ(child.finish(), 0);
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["ok"]["state"], "signin");
    EXPECT_FALSE(reply.contains("err"));
    EXPECT_FALSE(fs::exists(l.home / "launcher.log"));
    EXPECT_TRUE(effects(child.lines()).empty());
}

namespace {

// The shell's effects as text: "hide", ..., "event game-exited 3".
std::vector<std::string> effects(const FakeShell& shell) {
    std::vector<std::string> out;
    for (const FakeShell::Effect& effect : shell.effects()) {
        if (effect.kind.starts_with("event:"))
            out.push_back("event " + effect.kind.substr(6) + " " + effect.arg.dump());
        else
            out.push_back(effect.kind);
    }
    return out;
}

// Waits (bounded) until the shell has recorded this effect.
bool wait_for(const FakeShell& shell, const std::string& wanted) {
    // 3000 passes × 10 ms = 30 s upper bound; each pass rebuilds the whole effect list and looks
    // for an exact match.
    for (int i = 0; i < 3000; ++i) {
        auto seen = effects(shell);
        if (std::find(seen.begin(), seen.end(), wanted) != seen.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The back end on a test shell, for the details of a start.
struct InProcessLauncher {
    TempDir dir;
    fs::path game = dir / "game";
    ScopedEnv home_env{"QM_LAUNCHER_HOME", (dir / "launcher").string()};
    FakeShell shell;

    void start(const Config& config) {
        ASSERT_TRUE(write_config(dir / "launcher", config));
        setup_app(shell);
    }

    // Reads the shared atomic flag that the game waiter sets and clears.
    bool game_running() { return shell.states().get<SelfUpdate>()->game_running.load(); }
};

} // namespace

// The steps show the rules for finding the game. With no folder set, the answer is notinstalled.
// set_folder picks a subfolder named after the game. A directory with the executable's name does
// not count. A script under the other executable name is found and run.
TEST(Play, FindsTheExecutableOrAnswersNotInstalled) {
    InProcessLauncher l;
    fs::create_directories(l.game / "Corvantis.x86_64");
    l.start(signed_in("", false));

    auto reply = l.shell.call("play");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "notinstalled");

    ASSERT_TRUE(l.shell.call("set_folder", {{"path", l.game.string()}}));
    // set_folder chose game/Corvantis, which does not exist.
    reply = l.shell.call("play");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "notinstalled");

    // A folder named Corvantis.x86_64 is not the executable; Quillmere's is.
    auto app = l.shell.states().get<ConfigState>();
    {
        // Held under the same mutex that guards the shared config, so the change does not race
        // with command handlers.
        std::lock_guard lock(app->mu);
        app->config.install_dir = l.game.string();
    }
    reply = l.shell.call("play");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "notinstalled");

    make_script_game(l.game, "touch quillmere-ran\n", "Quillmere");
    reply = l.shell.call("play");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 0"));
    EXPECT_TRUE(fs::exists(l.game / "quillmere-ran"));
    // By the time the exit event is recorded, the running flag is already cleared.
    EXPECT_FALSE(l.game_running());
}

TEST(Play, GameGetsNothingOfTheLaunchersButItsEnvironment) {
    InProcessLauncher l;
    fs::path report = l.dir / "report";
    fs::create_directories(report);
    // The script uses only shell builtins before it writes the signals report, so the masks read
    // are the game process's own. It then writes out its arguments, working folder, standard
    // streams, standard input, open descriptors and one environment variable.
    make_script_game(l.game, "r=" + report.string() +
                                 "\n"
                                 // Builtins only: the shell's own mask, before it waits.
                                 "while read -r k v; do case $k in SigBlk:|SigIgn:) "
                                 "echo \"$k $v\";; esac; done < /proc/$$/status > $r/signals\n"
                                 "echo \"$#\" > $r/args\n"
                                 "pwd > $r/cwd\n"
                                 "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                 "echo \"$s\" > $r/streams\n"
                                 "cat > $r/stdin\n"
                                 "for f in /proc/$$/fd/*; do readlink $f; done > $r/fds\n"
                                 "echo \"$LAUNCHER_TEST_MARK\" > $r/env\n"
                                 "echo out; echo err >&2\n");
    l.start(signed_in(l.game, false));

    // A descriptor without close-on-exec and an ignored signal in the launcher.
    int leak = ::open((l.dir / "leak-marker").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leak, 0);
    // An ignored disposition survives exec, so the game would inherit it unless the launcher
    // resets it; it is restored right after the call.
    auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    ScopedEnv mark("LAUNCHER_TEST_MARK", "inherited");
    auto reply = l.shell.call("play");
    std::signal(SIGPIPE, old_pipe);
    ::close(leak);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json({{"state", "started"}}));
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 0"));

    // No arguments, the game folder as cwd, all three streams on /dev/null, and nothing to read on
    // stdin.
    EXPECT_EQ(read_file(report / "args"), "0\n");
    EXPECT_EQ(read_file(report / "cwd"), l.game.string() + "\n");
    EXPECT_EQ(read_file(report / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(read_file(report / "stdin"), "");
    EXPECT_EQ(read_file(report / "fds").find("leak-marker"), std::string::npos)
        << read_file(report / "fds");
    // No signal blocked and none ignored; the C library keeps its two
    // internal signals (32 and 33) ignored in a spawned process itself.
    std::string signals = read_file(report / "signals");
    // Two lines of 25 characters each: an 8-character label ("SigBlk: " or "SigIgn: "), 16 hex
    // digits and a newline.
    ASSERT_EQ(signals.size(), 50u) << signals;
    EXPECT_EQ(signals.substr(0, 25), "SigBlk: 0000000000000000\n");
    // The ignored mask starts at 33, that is 25 for the first line plus 8 for the "SigIgn: "
    // label.
    std::uint64_t ignored = std::stoull(signals.substr(33, 16), nullptr, 16);
    // Any ignored bit outside the two allowed ones fails the check.
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << signals;
    EXPECT_EQ(read_file(report / "env"), "inherited\n");
}

TEST(Play, RunningFlagFollowsTheGame) {
    InProcessLauncher l;
    make_script_game(l.game, wait_for_go(0));
    l.start(signed_in(l.game, true));
    // Without a window, the hide and restore effects are skipped.
    l.shell.window = false;

    ASSERT_TRUE(l.shell.call("play"));
    EXPECT_TRUE(l.game_running());
    write_file(l.game / "go", "");
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 0"));
    EXPECT_FALSE(l.game_running());
    // The waiter has reaped the game: no child is left behind.
    errno = 0;
    // -1 with ECHILD means the test process has no child at all, running or unreaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Without a window nothing is hidden or restored, but the event is sent.
    EXPECT_EQ(effects(l.shell), (std::vector<std::string>{"event game-exited 0"}));
}

// set_close answers null and writes launcher.json at once. The next play then reads false and does
// not hide the window.
TEST(SetClose, IsSavedAndReadByTheNextPlay) {
    InProcessLauncher l;
    make_script_game(l.game, "exit 5\n");
    l.start(signed_in(l.game, true));

    auto reply = l.shell.call("set_close", {{"on", false}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json(nullptr));
    auto saved = config_from_json(read_file(l.dir / "launcher" / "launcher.json"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->close_on_launch);

    ASSERT_TRUE(l.shell.call("play"));
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 5"));
    EXPECT_EQ(effects(l.shell),
              (std::vector<std::string>{"show", "unminimize", "focus", "event game-exited 5"}));
}

// Both games set one flag, and the first exit clears it although the second game is still running.
TEST(Play, TwoGamesShareOneRunningFlag) {
    InProcessLauncher l;
    const fs::path second = l.dir / "second";
    make_script_game(l.game, wait_for_go(1));
    make_script_game(second, wait_for_go(2));
    l.start(signed_in(l.game, false));

    ASSERT_TRUE(l.shell.call("play"));
    {
        auto app = l.shell.states().get<ConfigState>();
        std::lock_guard lock(app->mu);
        app->config.install_dir = second.string();
    }
    ASSERT_TRUE(l.shell.call("play"));
    EXPECT_TRUE(l.game_running());

    // The first game to end clears the flag, though the second still runs.
    write_file(l.game / "go", "");
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 1"));
    EXPECT_FALSE(l.game_running());
    write_file(second / "go", "");
    ASSERT_TRUE(wait_for(l.shell, "event game-exited 2"));
    EXPECT_FALSE(l.game_running());
}

TEST(Play, SignInCheckDecidesBeforeAnythingStarts) {
#ifndef LAUNCHER_TEST_HOOKS
    GTEST_SKIP() << "needs a build with the test hooks";
#endif
    InProcessLauncher l;
    make_script_game(l.game, "touch started\n");
    Config config = signed_in(l.game, true);
    config.session.clear();
    l.start(config);
    HttpsServer service;

    // A port with nothing listening: the service is out of reach.
    TestProfile unreachable = service.profile();
    // Maps the service host on port 443 to a loopback port where nothing listens.
    unreachable.connect_to = {"api.corvantis.gg:443:127.0.0.1:" +
                              std::to_string(unused_loopback_port())};

    struct Case {
        const char* what;
        TestProfile profile;
        HttpReply status_reply;
        CommandAnswer expected;
    };
    // How the status reply maps to the play answer. 200 gives signin. An unreachable service gives
    // signin with offline true. 503 gives the error unavailable. 429 gives the error rate.
    const Case cases[] = {
        {"service answers", service.profile(), HttpReply(200, "{}"), json{{"state", "signin"}}},
        {"service out of reach", unreachable, HttpReply(200, "{}"),
         json{{"offline", true}, {"state", "signin"}}},
        {"service unavailable", service.profile(), HttpReply(503, "{}"), err("unavailable")},
        {"rate limited", service.profile(), HttpReply(429, "{}"), err("rate")},
    };
    for (const Case& c : cases) {
        set_test_profile(c.profile);
        service.on("GET", "/launcher/status", c.status_reply);
        auto reply = l.shell.call("play");
        ASSERT_EQ(reply.ok(), c.expected.ok()) << c.what;
        if (reply.ok())
            EXPECT_EQ(*reply, *c.expected) << c.what;
        else
            EXPECT_EQ(reply.error(), c.expected.error()) << c.what;
    }
    // Cleared, so that later tests use the default profile again.
    set_test_profile(TestProfile{});

    // Nothing was started, hidden or logged as a start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The sleep above gives a wrongly started script time to create its file before this check.
    EXPECT_FALSE(fs::exists(l.game / "started"));
    EXPECT_FALSE(l.game_running());
    EXPECT_TRUE(effects(l.shell).empty());
}
