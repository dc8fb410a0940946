// The install road through launcher-headless: events, answers, the file
// check in a later run, and installs killed at their risky points.
#include "install/check_files.h"
#include "main/config.h"
#include "main/test_hooks.h"
#include "support/build_host.h"
#include "support/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A stored (incompressible) payload large enough for several download reports.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

std::string build_archive(const std::string& build) {
    return game_archive(
        build, {ZipItem("Corvantis/Corvantis_Data/big.assets", noise(2'600'000, std::stoul(build)))
                    .store(),
                {"Corvantis/Corvantis_Data/more", "more " + build}});
}

class HeadlessInstall : public ::testing::Test {
protected:
    void SetUp() override {
        write_test_profile(profile, host.profile());
        ASSERT_TRUE(write_config(home, seeded()));
    }

    Config seeded() {
        Config config;
        config.install_dir = install.string();
        return config;
    }

    HeadlessEnv env() const {
        return {{"QM_LAUNCHER_HOME", home.string()},
                {"QM_TEST_PROFILE", profile.string()},
                {"HOME", (dir / "user").string()},
                {"QM_CHANNEL", std::nullopt}};
    }

    Config saved() {
        auto config = config_from_json(read_file(home / "launcher.json"));
        EXPECT_TRUE(config);
        return config ? *config : Config{};
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path profile = dir / "profile.json";
    fs::path install = dir / "games" / "Corvantis";
    fs::path work = dir / "games" / ".Corvantis.download";
    fs::path backup = dir / "games" / "Corvantis.old";
    BuildHost host;
};

} // namespace

TEST_F(HeadlessInstall, InstallEmitsProgressThenCheckFindsChangedFiles) {
    const std::string archive = build_archive("70");
    host.publish("playtest", 70, archive);

    auto run = run_headless({command(1, "install_game")}, env(), {"--no-window"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    json answer = run.reply(1);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["build"], 70);
    EXPECT_EQ(answer["ok"]["dir"], install.string());
    EXPECT_EQ(answer["ok"]["present"], true);
    EXPECT_EQ(answer["ok"]["owned"], true);

    // "download" reports (more than 1 MiB apart, the last at the full size),
    // one "unpack" per file entry, then "check".
    std::vector<json> progress = run.events("progress");
    std::size_t at = 0;
    std::uint64_t last = 0;
    while (at < progress.size() && progress[at]["phase"] == "download") {
        std::uint64_t got = progress[at]["got"];
        EXPECT_EQ(progress[at]["total"], archive.size());
        if (got != archive.size()) {
            EXPECT_GT(got - last, 1048576u);
        }
        last = got;
        ++at;
    }
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(last, archive.size());
    std::uint64_t unpacked = 0;
    for (int file = 0; file < 5; ++file, ++at) {
        ASSERT_LT(at, progress.size());
        EXPECT_EQ(progress[at]["phase"], "unpack");
        EXPECT_GT(progress[at]["got"].get<std::uint64_t>(), unpacked);
        unpacked = progress[at]["got"];
        EXPECT_EQ(progress[at]["total"], archive.size());
    }
    ASSERT_EQ(at + 1, progress.size());
    EXPECT_EQ(progress[at], (json{{"phase", "check"}, {"got", 0}, {"total", 1}}));

    auto check = run_headless({command(2, "check_files")}, env(), {"--no-window"});
    EXPECT_EQ(check.reply(2)["ok"], (json{{"bad", 0}, {"known", true}}));

    write_file(install / "Corvantis_Data" / "more", "more 71");
    check = run_headless({command(3, "check_files")}, env(), {"--no-window"});
    EXPECT_EQ(check.reply(3)["ok"], (json{{"bad", 1}, {"known", true}}));
    EXPECT_NE(read_file(home / "launcher.log")
                  .find(" check files: 1 changed or missing, first Corvantis_Data/more\n"),
              std::string::npos);
}

#ifdef LAUNCHER_TEST_HOOKS

// An install killed while it downloads, while it unpacks, or between the two
// renames of the swap leaves the previous install complete (in the install
// folder, or in its backup for the one moment between the renames) and the
// record unchanged; the next install then completes.
TEST_F(HeadlessInstall, KilledInstallLosesNothing) {
    host.publish("playtest", 80, build_archive("80"));
    auto first = run_headless({command(1, "install_game")}, env(), {"--no-window"});
    ASSERT_TRUE(first.reply(1).contains("ok")) << first.reply(1).dump() << first.stderr_text;
    const Config installed = saved();
    ASSERT_EQ(installed.installed_build, 80);

    for (const char* point : {"download", "unpack", "swap"}) {
        SCOPED_TRACE(point);
        // The server holds back the end of the body, as a stalled connection would.
        const std::string next = build_archive("81");
        host.publish("playtest", 81, next);
        host.server.on("GET", "/builds/81.zip",
                       HttpReply::chunked({next.substr(0, 1'500'000), next.substr(1'500'000)},
                                          std::chrono::milliseconds(200)));

        HeadlessEnv paused = env();
        paused.emplace_back("QM_TEST_INSTALL_PAUSE", point);
        HeadlessProcess child(paused, {"--no-window"});
        child.send(1, "install_game");
        child.close_input();
        ASSERT_TRUE(child.wait_for_stderr(std::string("install paused at ") + point))
            << child.stderr_text();
        child.kill();

        const bool between_renames = std::string(point) == "swap";
        const fs::path old_copy = between_renames ? backup : install;
        EXPECT_EQ(fs::exists(install), !between_renames);
        EXPECT_TRUE(verify_install_files(old_copy.string(), installed.files).empty());
        EXPECT_EQ(read_file(old_copy / "build.txt"), "80\n");
        EXPECT_EQ(saved(), installed);
        EXPECT_TRUE(fs::exists(work / "download.zip"));

        // The next install cleans up and completes.
        auto again = run_headless({command(2, "install_game")}, env(), {"--no-window"});
        ASSERT_TRUE(again.reply(2).contains("ok")) << again.reply(2).dump();
        Config now = saved();
        EXPECT_EQ(now.installed_build, 81);
        EXPECT_TRUE(verify_install_files(install.string(), now.files).empty());
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_FALSE(fs::exists(work));

        // Back to build 80 for the next point.
        host.publish("playtest", 80, build_archive("80"));
        auto back = run_headless({command(3, "install_game")}, env(), {"--no-window"});
        ASSERT_TRUE(back.reply(3).contains("ok"));
        ASSERT_EQ(saved().files, installed.files);
    }
}

#endif
