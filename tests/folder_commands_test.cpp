/*
 * Drives the folder commands of the back end (found, decline, adopt, set_folder and pick_folder)
 * through a fake shell and checks both each reply and the launcher.json written to disk. The
 * Launcher fixture points the launcher home, HOME and XDG_CONFIG_HOME at a temporary folder,
 * writes the starting config and then sets the app up, so every command reads and saves inside
 * that folder. Tests read the file through saved() and the live state through in_memory(), which
 * shows that refused commands leave both untouched. One pick_folder test instead runs the exchange
 * in a separate headless process.
 */
#include "main/config.h"
#include "main/setup.h"
#include "support/fake_shell.h"
#include "support/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Creates the data folder and empty executable that mark a folder as a game copy. build.txt is
// written only when a build text is given, so tests can check both a parsed build and the default
// of 0.
void make_game(const fs::path& folder, std::optional<std::string> build = std::nullopt) {
    fs::create_directories(folder / "Corvantis_Data");
    write_file(folder / "Corvantis.x86_64", "");
    if (build)
        write_file(folder / "build.txt", *build);
}

// A launcher home, a home folder with a download folder, and the back end
// set up on a test shell from the given settings.
struct Launcher {
    // Members are initialised in declaration order, so dir exists before the paths below are built
    // from it. Every ScopedEnv is also in place before the constructor body calls setup_app.
    TempDir dir;
    fs::path home = dir / "home";
    fs::path downloads = home / "Downloads";
    ScopedEnv launcher_home{"QM_LAUNCHER_HOME", (dir / "launcher").string()};
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    FakeShell shell;

    explicit Launcher(const Config& config = default_config()) {
        // Names home/Downloads as the download folder through user-dirs.dirs under the test
        // XDG_CONFIG_HOME, so the search looks there for copies.
        write_file(dir / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        // The config is written before setup_app so that the app starts from it.
        EXPECT_TRUE(write_config(dir / "launcher", config));
        setup_app(shell);
    }

    // Reads launcher.json back from disk. A file that fails to parse fails the test and yields
    // default_config, so the caller's checks still run.
    Config saved() const {
        auto config = config_from_json(read_file(dir / "launcher" / "launcher.json"));
        EXPECT_TRUE(config);
        return config ? *config : default_config();
    }

    Config in_memory() {
        // The live config sits in ConfigState behind its mutex, and the copy is taken under that
        // lock.
        auto app = shell.states().get<ConfigState>();
        std::lock_guard lock(app->mu);
        return app->config;
    }
};

// A config with a build, a channel and one file entry, so a test can see which commands clear them
// and which leave them as they were.
Config with_files() {
    Config config;
    config.installed_build = 77;
    config.installed_channel = "experimental";
    config.files = {{"a", 5, ""}};
    return config;
}

} // namespace

TEST(FoundCommand, RepliesCopiesUntilTheOfferIsAnswered) {
    Launcher l;
    make_game(l.downloads / "Corvantis", "9");

    // No install folder holds the game yet, so found searches and lists the copy in Downloads with
    // its build read from build.txt (here 9) and its place.
    auto found = l.shell.call("found");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, json::parse(R"([{"path":")" + (l.downloads / "Corvantis").string() +
                                  R"(","build":9,"place":"downloads"}])"));

    // Declining any path, even one that was never offered, answers the offer, so later found calls
    // return an empty list.
    ASSERT_TRUE(l.shell.call("decline", {{"path", "/elsewhere"}}));
    EXPECT_EQ(*l.shell.call("found"), json::array());
}

TEST(FoundCommand, NoSearchWhenTheInstallFolderHoldsTheGame) {
    Launcher l;
    make_game(l.downloads / "Corvantis");
    make_game(l.dir / "installed");
    // Once the install folder holds the game no search is made, so the copy in Downloads is not
    // offered.
    ASSERT_TRUE(l.shell.call("set_folder", {{"path", (l.dir / "installed").string()}}));
    EXPECT_EQ(*l.shell.call("found"), json::array());
}

TEST(DeclineCommand, AddsThePathOnceAndAnswersTheOffer) {
    Launcher l;
    // The same path declined twice is stored once, and each call answers null.
    for (int i = 0; i < 2; ++i) {
        auto reply = l.shell.call("decline", {{"path", "/games/Corvantis"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, json(nullptr));
    }
    // Relative paths are stored exactly as sent.
    ASSERT_TRUE(l.shell.call("decline", {{"path", "relative/kept as sent"}}));
    Config saved = l.saved();
    EXPECT_EQ(saved.declined,
              (std::vector<std::string>{"/games/Corvantis", "relative/kept as sent"}));
    EXPECT_TRUE(saved.scan_done);
}

TEST(AdoptCommand, TakesOverAGameFolder) {
    Launcher l(with_files());
    fs::path game = l.downloads / "Corvantis";
    make_game(game);

    // Adopting makes the folder the install folder and reports it owned and present. With no
    // build.txt both build and size are 0.
    auto reply = l.shell.call("adopt", {{"path", game.string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (json{{"build", 0},
                            {"chosen", true},
                            {"dir", game.string()},
                            {"owned", true},
                            {"present", true},
                            {"size", 0}}));
    Config saved = l.saved();
    EXPECT_EQ(saved.install_dir, game.string());
    EXPECT_EQ(saved.installed_build, 0);
    // The channel and file list from with_files are cleared on adopt.
    EXPECT_EQ(saved.installed_channel, "");
    EXPECT_TRUE(saved.owned);
    EXPECT_TRUE(saved.scan_done);
    EXPECT_TRUE(saved.files.empty());

    // Adopting again re-reads build.txt, so the text "31\n" becomes build 31.
    write_file(game / "build.txt", "31\n");
    ASSERT_TRUE(l.shell.call("adopt", {{"path", game.string()}}));
    EXPECT_EQ(l.saved().installed_build, 31);
}

TEST(AdoptCommand, RefusesWhatIsNotTheGame) {
    Launcher l(with_files());
    fs::create_directories(l.dir / "empty");
    // An empty path, a folder without the game and a missing folder are each refused with notgame.
    for (std::string path :
         {std::string(), (l.dir / "empty").string(), (l.dir / "missing").string()}) {
        auto reply = l.shell.call("adopt", {{"path", path}});
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error(), "notgame");
    }
    // A refused adopt leaves the live config exactly as it started.
    EXPECT_EQ(l.in_memory(), with_files());
}

TEST(SetFolderCommand, ChoosesTheTargetFolder) {
    Launcher l(with_files());
    fs::path plain = l.dir / "plain";
    fs::create_directories(plain);
    fs::path holding = l.dir / "holding";
    make_game(holding / "Corvantis", "12");
    fs::path game = l.dir / "game";
    make_game(game, "40");

    struct Case {
        fs::path path;
        fs::path install_dir;
        std::int64_t build;
        bool owned;
    };
    // A plain folder gets the game's subfolder name appended. A folder holding the game in that
    // subfolder resolves to the subfolder, and a folder that is itself the game is used as is. A
    // missing folder also gets the subfolder appended. Present and owned are true only where the
    // game is already there.
    const Case cases[] = {
        {plain, plain / "Corvantis", 0, false},
        {holding, holding / "Corvantis", 12, true},
        {game, game, 40, true},
        {l.dir / "not-yet", l.dir / "not-yet" / "Corvantis", 0, false},
    };
    for (const Case& c : cases) {
        auto reply = l.shell.call("set_folder", {{"path", c.path.string()}});
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ((*reply)["dir"], c.install_dir.string());
        EXPECT_EQ((*reply)["present"], c.owned);
        EXPECT_EQ((*reply)["owned"], c.owned);
        EXPECT_EQ((*reply)["build"], c.build);
        EXPECT_EQ((*reply)["size"], 0);
        Config saved = l.saved();
        EXPECT_EQ(saved.install_dir, c.install_dir.string());
        EXPECT_EQ(saved.installed_build, c.build);
        EXPECT_EQ(saved.owned, c.owned);
        EXPECT_EQ(saved.installed_channel, "");
        EXPECT_TRUE(saved.files.empty());
        // Choosing a folder leaves scan_done false, whereas adopt and decline set it.
        EXPECT_FALSE(saved.scan_done);
    }
    // set_folder does not create the chosen folder on disk.
    EXPECT_FALSE(fs::exists(l.dir / "not-yet"));
}

TEST(SetFolderCommand, RefusesEmptyAndRelativePaths) {
    Config config = with_files();
    config.declined = {"/x"};
    Launcher l(config);
    // Only absolute paths are taken, and "~/Games" is not expanded, so it counts as relative.
    for (const char* path : {"", "games/Corvantis", "~/Games"}) {
        auto reply = l.shell.call("set_folder", {{"path", path}});
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error(), "folder");
    }
    // Both the live state and the file on disk stay equal to the starting config, including the
    // declined list.
    EXPECT_EQ(l.in_memory(), config);
    EXPECT_EQ(l.saved(), config);
}

TEST(PickFolderCommand, PassesTheChosenFolderToSetFolder) {
    TempDir dir;
    fs::path chosen = dir / "chosen";
    fs::create_directories(chosen);
    ScopedEnv launcher_home("QM_LAUNCHER_HOME", (dir / "launcher").string());
    // The child process takes its picker answer from QM_TEST_PICK_FOLDER.
    ScopedEnv pick("QM_TEST_PICK_FOLDER", chosen.string());

    HeadlessProcess child;
    // Requests carry ids 1 and 2, and wait_reply matches each answer to its id. The picked text is
    // passed straight back to set_folder.
    child.send(1, "pick_folder");
    json picked = child.wait_reply(1);
    ASSERT_EQ(picked["ok"], chosen.string()) << picked;
    child.send(2, "set_folder", {{"path", picked["ok"]}});
    json status = child.wait_reply(2);
    EXPECT_EQ(status["ok"]["dir"], (chosen / "Corvantis").string()) << status;
    EXPECT_EQ(status["ok"]["present"], false);
    // launcher.json is read only after the child has exited with 0, so its save is complete.
    EXPECT_EQ(child.finish(), 0);

    auto saved = config_from_json(read_file(dir / "launcher" / "launcher.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->install_dir, (chosen / "Corvantis").string());
}

TEST(PickFolderCommand, CancelledOrNonLocalAnswersAreNull) {
    Launcher l;
    for (std::optional<std::string> answer :
         {std::optional<std::string>(), std::optional<std::string>("file.txt"),
          std::optional<std::string>("")}) {
        // A cancelled pick, a relative answer and an empty answer each reply null rather than an
        // error.
        l.shell.picked_folder = answer;
        auto reply = l.shell.call("pick_folder");
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, json(nullptr));
    }
    // A non-UTF-8 byte in a picked path is replaced by U+FFFD, so the reply stays valid text.
    l.shell.picked_folder = "/media/\xff";
    EXPECT_EQ(*l.shell.call("pick_folder"), json("/media/\xEF\xBF\xBD"));
}
