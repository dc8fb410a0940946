/*
 * Tests commands::install_game against a BuildHost test server. The fixture points the launcher
 * home and user home at a temporary folder and unsets the channel variable. It also registers a
 * config state and a SelfUpdate state with a recording shell, and install() runs the command with
 * an empty JSON argument object. RecordingShell keeps each event, each text payload, and whether
 * SelfUpdate::installing was set when each event arrived. This lets tests check the progress
 * phases, and that the flag is up throughout the install and down afterwards.
 */
#include "install/install_game.h"
#include "install/install_status.h"
#include "main/config.h"
#include "main/shell.h"
#include "main/test_hooks.h"
#include "selfupdate/self_update_state.h"
#include "support/build_host.h"
#include "support/launcher_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class RecordingShell final : public Shell {
public:
    // Appends under mu. It looks up the SelfUpdate state at each event and records false when none
    // is registered, so the installing_seen check only passes when the fixture's state was set.
    void emit(const std::string& event, const json& payload) override {
        std::lock_guard lock(mu);
        events.push_back({{"event", event}, {"payload", payload}});
        auto state = states().get<SelfUpdate>();
        installing_seen.push_back(state && state->installing.load());
    }
    // Keeps the payload string exactly as received, then hands it to the base Shell::emit_text. mu
    // is released first, which matters if that call re-enters emit, because std::mutex is not
    // recursive.
    void emit_text(const std::string& event, const std::string& payload) override {
        {
            std::lock_guard lock(mu);
            texts.push_back(payload);
        }
        Shell::emit_text(event, payload);
    }
    // Window and system hooks are inert: there are no windows, no folder is picked, no URL is
    // opened and restart does nothing.
    bool has_window(const std::string&) override { return false; }
    void window_op(const std::string&, WindowOp) override {}
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    void restart() override {}

    std::mutex mu;
    std::vector<json> events;
    std::vector<std::string> texts; // payloads sent as text, as written
    std::vector<bool> installing_seen;
};

class InstallGame : public ::testing::Test {
protected:
    // Both shared states are registered so the command can find them through the shell; the
    // fixture keeps its own pointers, app and state, to inspect them afterwards.
    void SetUp() override {
        host.install_profile();
        shell.states().manage(app);
        shell.states().manage(state);
    }

    CommandAnswer install() {
        CommandContext context(shell, json::object());
        return commands::install_game(context);
    }

    // Lists the phase of every recorded event, in order; every payload is expected to carry a
    // phase member.
    std::vector<std::string> phases() {
        std::vector<std::string> seen;
        for (const json& e : shell.events)
            seen.push_back(e["payload"]["phase"]);
        return seen;
    }

    // Fakes an installed game with an executable, one data file and build.txt. The build text is
    // written without a newline, unlike the "42\n" that an install writes, so the two are easy to
    // tell apart.
    void make_game(const fs::path& folder, const std::string& build) {
        write_file(folder / "Corvantis.x86_64", "old game");
        write_file(folder / "Corvantis_Data" / "old-level", "old");
        write_file(folder / "build.txt", build);
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path user = dir / "user";
    fs::path default_dir = user / "Games" / "Corvantis";
    // QM_CHANNEL is unset for the fixture's lifetime so the config's channel decides, and HOME
    // places the default folder at user/Games.
    ScopedEnv home_env{"QM_LAUNCHER_HOME", home.string()};
    ScopedEnv user_env{"HOME", user.string()};
    ScopedEnv channel_env{"QM_CHANNEL", std::nullopt};
    BuildHost host;
    RecordingShell shell;
    // Starts from a default-constructed Config: empty install_dir, build 0 and an empty file list.
    std::shared_ptr<ConfigState> app = std::make_shared<ConfigState>(Config{});
    std::shared_ptr<SelfUpdate> state = std::make_shared<SelfUpdate>();
};

} // namespace

// Build 42 is published on the playtest path while the config's default channel is recorded as
// "latest". On success the folder is chosen, the files are recorded, the record is saved and two
// log lines are written.
TEST_F(InstallGame, FirstInstallFillsTheDefaultFolderAndRecordsTheBuild) {
    const std::string archive = game_archive("42");
    host.publish("playtest", 42, archive);

    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(state->installing.load());

    const Config& config = app->config;
    EXPECT_EQ(config.install_dir, default_dir.string());
    EXPECT_EQ(config.installed_build, 42);
    EXPECT_EQ(config.installed_channel, "latest");
    EXPECT_TRUE(config.owned);
    // Entries come in path byte order: '.' sorts before '_' and uppercase before lowercase, so the
    // executable, then the data file, then build.txt (3 bytes, "42\n").
    ASSERT_EQ(config.files.size(), 3u);
    EXPECT_EQ(config.files[0].path, "Corvantis.x86_64");
    EXPECT_EQ(config.files[1].path, "Corvantis_Data/level0");
    EXPECT_EQ(config.files[2], (FileEntry{"build.txt", 3, sha256_hex("42\n")}));
    EXPECT_EQ(*answer, install_status(config));
    EXPECT_EQ((*answer)["present"], true);
    EXPECT_EQ((*answer)["build"], 42);

    auto saved = config_from_json(read_file(home / "launcher.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, config);
    EXPECT_EQ(log_messages(home),
              (std::vector<std::string>{"installing build 42 (latest) into " + default_dir.string(),
                                        "installed build 42"}));
    EXPECT_EQ(read_file(default_dir / "build.txt"), "42\n");
    EXPECT_FALSE(fs::exists(user / "Games" / ".Corvantis.download"));
    EXPECT_FALSE(fs::exists(user / "Games" / "Corvantis.old"));

    // Download (one report for a small archive), one unpack per file, check.
    EXPECT_EQ(phases(),
              (std::vector<std::string>{"download", "unpack", "unpack", "unpack", "check"}));
    // The single download report carries got equal to total, both the archive size.
    EXPECT_EQ(shell.events[0]["payload"],
              (json{{"phase", "download"}, {"got", archive.size()}, {"total", archive.size()}}));
    // Unpack reports are measured against the archive size: the last one has that total and a got
    // still below it.
    EXPECT_EQ(shell.events[3]["payload"]["total"], archive.size());
    EXPECT_LT(shell.events[3]["payload"]["got"], archive.size());
    EXPECT_EQ(shell.events[4]["payload"], (json{{"phase", "check"}, {"got", 0}, {"total", 1}}));
    // The payload text keeps its members in the order phase, got, total.
    ASSERT_EQ(shell.texts.size(), 5u);
    EXPECT_EQ(shell.texts[0], "{\"phase\":\"download\",\"got\":" + std::to_string(archive.size()) +
                                  ",\"total\":" + std::to_string(archive.size()) + "}");
    EXPECT_EQ(shell.texts[4], R"({"phase":"check","got":0,"total":1})");
    for (bool installing : shell.installing_seen)
        EXPECT_TRUE(installing);
}

// The experimental channel fetches its manifest from the test path exactly once. The stray file
// from build 7 disappears, which shows the folder is replaced rather than overwritten file by
// file.
TEST_F(InstallGame, ExperimentalUpdateReplacesTheFolderInPlace) {
    fs::path folder = dir / "games" / "Corvantis";
    make_game(folder, "7");
    write_file(folder / "stray", "from the old build");
    app->config.install_dir = folder.string();
    app->config.channel = "experimental";
    host.publish("test", 43, game_archive("43"));

    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(app->config.installed_channel, "experimental");
    EXPECT_EQ(app->config.channel, "experimental");
    EXPECT_EQ(read_file(folder / "build.txt"), "43\n");
    EXPECT_FALSE(fs::exists(folder / "stray"));
    EXPECT_FALSE(fs::exists(dir / "games" / "Corvantis.old"));
    EXPECT_EQ(host.server.request_count("GET", "/test/latest.json"), 1u);
    EXPECT_EQ(log_messages(home).front(),
              "installing build 43 (experimental) into " + folder.string());
}

TEST_F(InstallGame, ManifestFailuresAnswerTheirWordsWithoutTouchingFolders) {
    // no_build drops platforms from a build-0 manifest; no_linux keeps only a windows entry,
    // copied from the linux one.
    json no_build = host.manifest_body("playtest", 0, "");
    no_build.erase("platforms");
    json no_linux = host.manifest_body("playtest", 9, "x");
    no_linux["platforms"] = {{"windows", no_linux["platforms"]["linux"]}};
    struct Case {
        const char* name;
        std::optional<HttpReply> reply; // nothing: a signed body below
        json body;
        const char* word;
        const char* log; // nullptr: no log line
    };
    // Each failure maps to a one-word answer: 404 and a missing build give "nobuild", 500 and an
    // unsigned body give "manifest", and no linux entry gives "platform". Only fetch failures
    // write a log line.
    const Case cases[] = {
        {"not found", HttpReply(404), {}, "nobuild", "latest.json: http 404"},
        {"server error", HttpReply(500), {}, "manifest", "latest.json: http 500"},
        {"unsigned", HttpReply(200, "{}"), {}, "manifest", "latest.json: unsigned"},
        {"no build", std::nullopt, no_build, "nobuild", nullptr},
        {"no linux entry", std::nullopt, no_linux, "platform", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // home is wiped so each case's log starts empty.
        fs::remove_all(home);
        if (c.reply)
            host.server.on("GET", "/latest.json", *c.reply);
        else
            host.publish_body("playtest", c.body);
        auto answer = install();
        EXPECT_EQ(answer.error(), c.word);
        EXPECT_FALSE(state->installing.load());
        if (c.log) {
            ASSERT_EQ(log_messages(home).size(), 1u);
            EXPECT_EQ(log_messages(home)[0].rfind(c.log, 0), 0u) << log_messages(home)[0];
        } else {
            EXPECT_FALSE(fs::exists(home / "launcher.log"));
        }
    }

    TestProfile offline = host.profile();
    // Maps the download host's port 443 to a loopback port with nothing listening, so the manifest
    // fetch cannot connect and the answer is "offline".
    offline.connect_to = {"downloads.hollowlight.games:443:127.0.0.1:" +
                          std::to_string(unused_loopback_port())};
    set_test_profile(offline);
    fs::remove_all(home);
    EXPECT_EQ(install().error(), "offline");
    EXPECT_EQ(log_messages(home)[0].rfind("latest.json: offline: ", 0), 0u);

    // No failure chose a folder, created the user's folder or emitted progress.
    EXPECT_EQ(app->config.install_dir, "");
    EXPECT_FALSE(fs::exists(user));
    EXPECT_TRUE(shell.events.empty());
}

TEST_F(InstallGame, TargetFolderMustBeAbsentEmptyOrTheGame) {
    host.publish("playtest", 44, game_archive("44"));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool accepted;
    };
    // An absent folder, an empty one, a link to an empty one or an existing game is accepted. A
    // folder holding even one hidden file, or a plain file at the path, is refused.
    const Case cases[] = {
        {"absent", [](const fs::path&) {}, true},
        {"empty folder", [](const fs::path& p) { fs::create_directories(p); }, true},
        {"link to an empty folder",
         [&](const fs::path& p) {
             fs::create_directories(dir / "elsewhere");
             fs::create_directories(p.parent_path());
             fs::create_directory_symlink(dir / "elsewhere", p);
         },
         true},
        {"the game", [&](const fs::path& p) { make_game(p, "3"); }, true},
        {"a hidden file", [](const fs::path& p) { write_file(p / ".keep", ""); }, false},
        {"a regular file", [](const fs::path& p) { write_file(p, "not a folder"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "t");
        fs::remove_all(dir / "elsewhere");
        fs::remove_all(home);
        fs::path target = dir / "t" / "Corvantis";
        c.prepare(target);
        app->config.install_dir = target.string();
        // The request count is taken before the call, so a refused target is shown to have caused
        // no archive download and no work folder.
        std::size_t downloads = host.server.request_count("GET", "/builds/44.zip");
        auto answer = install();
        if (c.accepted) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(read_file(target / "build.txt"), "44\n");
        } else {
            EXPECT_EQ(answer.error(), "folder not empty");
            EXPECT_EQ(log_messages(home).back(), "install failed: folder not empty");
            EXPECT_EQ(host.server.request_count("GET", "/builds/44.zip"), downloads);
            EXPECT_FALSE(fs::exists(dir / "t" / ".Corvantis.download"));
        }
    }
}

TEST_F(InstallGame, PipelineFailureKeepsTheRecordAndRemovesTheWorkFolder) {
    const std::string good = game_archive("45");
    std::string no_game;
    {
        TempDir tmp;
        make_zip(tmp / "a.zip", {{"readme.txt", "no game here"}});
        no_game = read_file(tmp / "a.zip");
    }
    struct Case {
        const char* name;
        json body;
        std::string archive;
        const char* error;
    };
    json wrong_digest = host.manifest_body("playtest", 45, good);
    wrong_digest["platforms"]["linux"]["sha256"] = sha256_hex("something else");
    // A digest mismatch fails as "sha256", and an archive whose only file is a readme fails as
    // "layout".
    const Case cases[] = {
        {"wrong digest", wrong_digest, good, "sha256"},
        {"no game inside", host.manifest_body("playtest", 45, no_game), no_game, "layout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        // Cleared so that each case chooses the default folder again.
        app->config.install_dir.clear();
        host.server.on("GET", "/builds/45.zip", HttpReply(200, c.archive));
        host.publish_body("playtest", c.body);
        auto answer = install();
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_FALSE(state->installing.load());
        EXPECT_EQ(log_messages(home).back(), std::string("install failed: ") + c.error);
        EXPECT_FALSE(fs::exists(user / "Games" / ".Corvantis.download"));
        EXPECT_FALSE(fs::exists(default_dir));
        // The default folder stays in memory only; the record is otherwise unchanged.
        EXPECT_EQ(app->config.install_dir, default_dir.string());
        EXPECT_FALSE(fs::exists(home / "launcher.json"));
        EXPECT_EQ(app->config.installed_build, 0);
        EXPECT_TRUE(app->config.files.empty());
        EXPECT_EQ(install_status(app->config)["chosen"], true);
    }
}

// A run killed between the two renames of the swap leaves the game only in
// "{install}.old". The next install puts it back before anything can fail; a
// ".old" folder that is not a game neither blocks the install nor survives it.
TEST_F(InstallGame, GameLeftInTheBackupIsPutBackByTheNextInstall) {
    const std::string good = game_archive("46");
    json wrong_digest = host.manifest_body("playtest", 46, good);
    wrong_digest["platforms"]["linux"]["sha256"] = sha256_hex("something else");
    struct Case {
        const char* name;
        bool backup_is_game;
        json body;
        const char* error; // nullptr: the install succeeds
        const char* build_after;
    };
    // The backup game's build.txt holds "9" without a newline, so reading "9" after the failed
    // install proves the old folder was restored, not rebuilt. Success writes "46\n".
    const Case cases[] = {
        {"game, install fails", true, wrong_digest, "sha256", "9"},
        {"game, install succeeds", true, host.manifest_body("playtest", 46, good), nullptr, "46\n"},
        {"not a game", false, host.manifest_body("playtest", 46, good), nullptr, "46\n"},
    };
    host.server.on("GET", "/builds/46.zip", HttpReply(200, good));
    fs::path target = dir / "g" / "Corvantis";
    fs::path backup = dir / "g" / "Corvantis.old";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "g");
        if (c.backup_is_game)
            make_game(backup, "9");
        else
            write_file(backup / "notes.txt", "someone's notes");
        app->config.install_dir = target.string();
        host.publish_body("playtest", c.body);
        auto answer = install();
        if (c.error)
            EXPECT_EQ(answer.error(), c.error);
        else
            EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(read_file(target / "build.txt"), c.build_after);
        // The backup is gone in all three cases, whether the install failed or the backup held no
        // game.
        EXPECT_FALSE(fs::exists(backup));
    }
}

// work_folder_for names a hidden ".<name>.download" folder beside the install folder, ignoring
// trailing separators and "." parts. When no name remains, as with "/", "." or "/home/u/..", the
// default game name is used. A bare relative name gets a "./" parent.
TEST(WorkFolder, BesideTheInstallFolder) {
    struct Case {
        const char* install_dir;
        const char* work;
    };
    const Case cases[] = {
        {"/home/u/Games/Corvantis", "/home/u/Games/.Corvantis.download"},
        {"/home/u/Games/Corvantis/", "/home/u/Games/.Corvantis.download"},
        {"/home/u/Games/Corvantis/./", "/home/u/Games/.Corvantis.download"},
        {"/.", "./.Corvantis.download"},
        {".", "./.Corvantis.download"},
        {"/", "./.Corvantis.download"},
        {"Quillmere", "./.Quillmere.download"},
        {"/home/u/..", "/home/u/.Corvantis.download"},
        {"/games/bad\xff", "/games/.bad\xEF\xBF\xBD.download"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(work_folder_for(c.install_dir).string(), c.work) << c.install_dir;
}
