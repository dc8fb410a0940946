// The demo service driven through the real back end: launcher-headless
// signs in, installs, checks, plays, reads the news and updates itself
// against tools/demo-service on loopback, and each of the service's switches
// gives the launcher the failure it stands for.
#include "support/demo_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets its own temporary folder: "state" for the demo service, "home" for the launcher's
// own files, and "user" as HOME, under which the default install folder lands.
class DemoService : public ::testing::Test {
protected:
    // Both folders exist before any launcher starts, because they are handed to it as HOME and
    // QM_LAUNCHER_HOME.
    DemoService() {
        fs::create_directories(dir_ / "user");
        fs::create_directories(dir_ / "home");
    }

    // Every service in a test uses the same dir_/"state". A restarted service therefore finds the
    // keys, sessions and e-mail addresses of the one before it.
    std::unique_ptr<DemoServiceProcess> start_service(const std::vector<std::string>& args = {}) {
        return std::make_unique<DemoServiceProcess>(dir_ / "state", args);
    }

    std::unique_ptr<HeadlessProcess> start_launcher(const DemoServiceProcess& service,
                                                    HeadlessEnv extra = {}) {
        // QM_TEST_PROFILE points the launcher at the profile the service writes, which maps the
        // public host names to loopback ports and names the CA file and manifest key. QM_CHANNEL
        // and APPIMAGE are given std::nullopt here.
        HeadlessEnv env = {{"QM_LAUNCHER_HOME", (dir_ / "home").string()},
                           {"QM_TEST_PROFILE", service.profile().string()},
                           {"HOME", (dir_ / "user").string()},
                           {"QM_CHANNEL", std::nullopt},
                           {"APPIMAGE", std::nullopt}};
        // The extra entries come after the defaults; LauncherUpdateReplacesTheAppImage uses this
        // to supply APPIMAGE.
        env.insert(env.end(), extra.begin(), extra.end());
        return std::make_unique<HeadlessProcess>(env);
    }

    // Sends one command and waits for its answer line.
    json call(HeadlessProcess& session, const std::string& cmd, json args = json::object(),
              std::chrono::seconds timeout = std::chrono::seconds(120)) {
        // Ids start at 1 and keep rising for the fixture's life, so a reply cannot be matched to
        // an earlier command of the same session.
        int id = ++next_id_;
        session.send(id, cmd, args);
        json line = session.wait_reply(id, timeout);
        // A null line means no answer came within the timeout. The test goes on and then fails on
        // the missing members.
        EXPECT_FALSE(line.is_null()) << cmd << ": no answer";
        return line;
    }

    // A progress payload may be a JSON object or a string holding JSON, so strings are parsed
    // first. A report without a phase yields "", and non-progress lines are skipped.
    static std::vector<std::string> progress_phases(const HeadlessProcess& session) {
        std::vector<std::string> phases;
        for (const json& line : session.lines()) {
            if (!line.is_object() || line.value("event", "") != "progress")
                continue;
            const json& payload = line["payload"];
            json report = payload.is_string() ? json::parse(payload.get<std::string>()) : payload;
            phases.push_back(report.value("phase", ""));
        }
        return phases;
    }

    fs::path install_dir() const { return dir_ / "user" / "Games" / "Corvantis"; }

    TempDir dir_;
    int next_id_ = 0;
};

} // namespace

// Walks the first-run path in one launcher session: sign in, boot, query latest, install, check
// the files, play, and boot again to see the install recorded in the answer.
TEST_F(DemoService, HeadlessSignsInInstallsChecksAndPlaysPlaytest) {
    auto service = start_service();
    auto session = start_launcher(*service);

    json signed_in = call(*session, "sign_in", {{"name", "Rook#0042"}, {"password", "corvantis"}});
    EXPECT_EQ(signed_in["ok"], (json{{"name", "Rook#0042"}, {"state", "open"}})) << signed_in;
    // Rook has no e-mail address yet: the launcher asks for one.
    EXPECT_EQ(call(*session, "boot")["ok"]["askEmail"], true);

    json latest = call(*session, "latest");
    ASSERT_TRUE(latest.contains("ok")) << latest;
    EXPECT_EQ(latest["ok"]["build"], 1042);
    EXPECT_EQ(latest["ok"]["present"], false);

    json installed = call(*session, "install_game");
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(installed["ok"]["build"], 1042);
    EXPECT_EQ(installed["ok"]["present"], true);
    EXPECT_EQ(installed["ok"]["dir"], install_dir().string());
    // Extraction must keep the owner execute bit on the game binary.
    EXPECT_EQ(fs::status(install_dir() / "Corvantis.x86_64").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read_file(install_dir() / "build.txt"), "1042\n");
    // Phases come from every progress line seen so far. The install must begin with download and
    // end with check.
    std::vector<std::string> phases = progress_phases(*session);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "download");
    EXPECT_EQ(phases.back(), "check");

    json checked = call(*session, "check_files");
    // A fresh install must report zero bad files.
    EXPECT_EQ(checked["ok"], (json{{"bad", 0}, {"known", true}})) << checked;

    json played = call(*session, "play");
    EXPECT_EQ(played["ok"], (json{{"state", "started"}})) << played;
    // play answers once the game has started. The exit arrives later as a separate game-exited
    // event, whose payload must be 0.
    json exited = session->wait_event("game-exited", std::chrono::seconds(60));
    ASSERT_FALSE(exited.is_null()) << "no game-exited event";
    EXPECT_EQ(exited["payload"], 0);

    json boot = call(*session, "boot");
    EXPECT_EQ(boot["ok"]["install"]["build"], 1042) << boot;
    EXPECT_EQ(session->finish(), 0);
}

TEST_F(DemoService, NewsAndArticlesPassTheLaunchersChecks) {
    auto service = start_service();
    auto session = start_launcher(*service);

    json news = call(*session, "news");
    ASSERT_TRUE(news.contains("ok")) << news;
    ASSERT_EQ(news["ok"].size(), 4u) << news; // five served, four kept
    std::vector<std::string> kinds;
    for (const json& card : news["ok"]) {
        ASSERT_TRUE(card["hero"].is_string()) << card["id"];
        ASSERT_TRUE(card["thumb"].is_string()) << card["id"];
        // The first 15 characters of a data URL name the image type, so JPEG, PNG and WebP
        // thumbnails are all checked to come back inline. "data:image/png" has only 14 characters,
        // so its prefix ends in the semicolon.
        kinds.push_back(card["thumb"].get<std::string>().substr(0, 15));
        EXPECT_TRUE(card["heroUrl"].get<std::string>().starts_with(
            "https://downloads.hollowlight.games/news/img/"));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"data:image/jpeg", "data:image/png;",
                                               "data:image/webp", "data:image/png;"}));

    // Each card's url is fetched as an article. Its title must match the card, and its blocks must
    // hold exactly one image inlined as a data URL and at least one text containing "**" emphasis.
    for (const json& card : news["ok"]) {
        json article = call(*session, "article", {{"url", card["url"]}});
        ASSERT_TRUE(article.contains("ok")) << card["url"] << ": " << article;
        EXPECT_EQ(article["ok"]["title"], card["title"]);
        int pictures = 0;
        bool emphasis = false;
        for (const json& block : article["ok"]["blocks"]) {
            if (block["kind"] == "image") {
                ++pictures;
                EXPECT_TRUE(block["src"].is_string() &&
                            block["src"].get<std::string>().starts_with("data:image/"))
                    << card["id"];
            }
            // text is read from every block, images included, so every block kind must carry a
            // text string or get throws.
            emphasis = emphasis || block["text"].get<std::string>().find("**") != std::string::npos;
        }
        EXPECT_EQ(pictures, 1) << card["id"];
        EXPECT_TRUE(emphasis) << card["id"];
    }
    EXPECT_EQ(session->finish(), 0);
}

TEST_F(DemoService, AccountsAnswerTheServiceWords) {
    auto service = start_service();
    auto session = start_launcher(*service);
    // The cases run in order on one launcher and build on each other. A name without a tag answers
    // "tag", and a wrong password and an unknown account both answer "wrong". A not-allowed
    // account gets no session. Names match regardless of case and come back in their stored
    // spelling. logout drops the session that set_email needs.
    struct Case {
        std::string cmd;
        json args;
        json expected; // the whole answer line without its id
    } cases[] = {
        {"refresh", json::object(), {{"ok", {{"state", "signin"}}}}},
        {"sign_in", {{"name", "Rook"}, {"password", "corvantis"}}, {{"err", "tag"}}},
        {"sign_in", {{"name", "Rook#0042"}, {"password", "hunter2"}}, {{"err", "wrong"}}},
        {"sign_in", {{"name", "Nobody#1234"}, {"password", "corvantis"}}, {{"err", "wrong"}}},
        {"sign_in",
         {{"name", "Wren#0007"}, {"password", "corvantis"}},
         {{"ok", {{"name", "Wren#0007"}, {"state", "notallowed"}}}}},
        {"refresh", json::object(), {{"ok", {{"state", "signin"}}}}}, // no session for Wren
        {"sign_in",
         {{"name", "rook#0042"}, {"password", "corvantis"}},
         {{"ok", {{"name", "Rook#0042"}, {"state", "open"}}}}},
        {"set_email", {{"email", "rook@"}, {"password", "corvantis"}}, {{"err", "email"}}},
        {"set_email",
         {{"email", "wren@example.com"}, {"password", "corvantis"}},
         {{"err", "emailtaken"}}},
        {"set_email", {{"email", "rook@example.com"}, {"password", "nope"}}, {{"err", "wrong"}}},
        {"set_email",
         {{"email", "rook@example.com"}, {"password", "corvantis"}},
         {{"ok", {{"email", "rook@example.com"}}}}},
        {"reset_request", {{"email", "not an address"}}, {{"err", "email"}}},
        {"reset_request",
         {{"email", "anyone@example.com"}},
         {{"ok", "If that email has an account, we sent a link."}}},
        {"logout", json::object(), {{"ok", nullptr}}},
        {"set_email",
         {{"email", "rook@example.com"}, {"password", "corvantis"}},
         {{"err", "session"}}},
        // The e-mail set above signs in and comes back with the account.
        {"sign_in",
         {{"name", "rook@example.com"}, {"password", "corvantis"}},
         {{"ok", {{"name", "Rook#0042"}, {"state", "open"}}}}},
    };
    for (const Case& c : cases) {
        json line = call(*session, c.cmd, c.args);
        // The id is removed so that the whole remaining line can be compared with the expected
        // one.
        line.erase("id");
        EXPECT_EQ(line, c.expected) << c.cmd << " " << c.args;
    }
    json boot = call(*session, "boot");
    EXPECT_EQ(boot["ok"]["email"], "rook@example.com") << boot;
    EXPECT_EQ(session->finish(), 0);

    // The service keeps its sessions and e-mail addresses across restarts.
    EXPECT_EQ(service->stop(), 0);
    // The launcher's home folder is kept as well, so the new launcher still holds the stored
    // session and set_email succeeds without another sign-in.
    service = start_service();
    session = start_launcher(*service);
    json changed = call(*session, "set_email",
                        {{"email", "rook@hollowlight.games"}, {"password", "corvantis"}});
    EXPECT_EQ(changed["ok"], (json{{"email", "rook@hollowlight.games"}})) << changed;
    EXPECT_EQ(session->finish(), 0);
}

// Each switch gets a fresh service and launcher on the shared folders. An unreachable host reads
// as offline, though refresh still answers ok with an offline flag. An unavailable download host
// gives "error" for latest but "manifest" for install_game. A bad signature gives "manifest". A
// lying size or digest gives "size" or "sha256", and unavailable archives surface the HTTP status.
TEST_F(DemoService, SwitchesGiveTheLauncherTheirFailures) {
    struct Case {
        std::vector<std::string> args;
        std::string cmd;
        json expected; // the whole answer line without its id
    } cases[] = {
        {{"--unreachable", "all"}, "latest", {{"err", "offline"}}},
        {{"--unreachable", "all"}, "refresh", {{"ok", {{"offline", true}, {"state", "signin"}}}}},
        {{"--unreachable=api"}, "sign_in", {{"err", "offline"}}},
        {{"--unavailable", "api"}, "sign_in", {{"err", "unavailable"}}},
        {{"--unavailable=downloads"}, "latest", {{"err", "error"}}},
        {{"--unavailable=downloads"}, "install_game", {{"err", "manifest"}}},
        {{"--bad-signature"}, "latest", {{"err", "manifest"}}},
        {{"--bad-signature"}, "install_game", {{"err", "manifest"}}},
        {{"--lying-download=size"}, "install_game", {{"err", "size"}}},
        {{"--lying-download", "digest"}, "install_game", {{"err", "sha256"}}},
        {{"--unavailable-archives"}, "install_game", {{"err", "http 503"}}},
    };
    for (const Case& c : cases) {
        auto service = start_service(c.args);
        auto session = start_launcher(*service);
        // Only sign_in takes arguments in this table; every other command gets an empty object.
        json args = c.cmd == "sign_in" ? json{{"name", "Rook#0042"}, {"password", "corvantis"}}
                                       : json::object();
        json line = call(*session, c.cmd, args);
        line.erase("id");
        EXPECT_EQ(line, c.expected) << c.args.front() << " " << c.cmd;
        EXPECT_EQ(session->finish(), 0);
        EXPECT_EQ(service->stop(), 0);
    }
    // No failing case may leave a game binary behind in the install folder.
    EXPECT_FALSE(fs::exists(install_dir() / "Corvantis.x86_64"));
}

// --slow-download=2 throttles the archive. The install must wait it out rather than fail, and
// call's 120 second timeout leaves room for it.
TEST_F(DemoService, SlowDownloadStillInstalls) {
    auto service = start_service({"--slow-download=2"});
    auto session = start_launcher(*service);
    auto started = std::chrono::steady_clock::now();
    json installed = call(*session, "install_game");
    ASSERT_TRUE(installed.contains("ok")) << installed;
    // The archive was spread over about two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(installed["ok"]["build"], 1042);
    EXPECT_EQ(session->finish(), 0);
}

// The braces end the first service and launcher before the second service starts on the same state
// folder, which refuses a second running service. The playtest install they make stays in the
// shared user folder, so the second service has an older build to update.
TEST_F(DemoService, PlaytestUpdateIsRequiredAndTestChannelIsAnotherBuild) {
    {
        auto service = start_service();
        auto session = start_launcher(*service);
        json installed = call(*session, "install_game");
        ASSERT_TRUE(installed.contains("ok")) << installed;
        json latest = call(*session, "latest");
        EXPECT_EQ(latest["ok"]["update"], false) << latest;
        EXPECT_EQ(session->finish(), 0);
    }
    auto service = start_service({"--playtest-update"});
    auto session = start_launcher(*service);
    json latest = call(*session, "latest");
    // With --playtest-update, latest reports build 1050 as an update that is required.
    EXPECT_EQ(latest["ok"]["build"], 1050) << latest;
    EXPECT_EQ(latest["ok"]["update"], true);
    EXPECT_EQ(latest["ok"]["required"], true);

    // The answer to set_channel is not checked; the next latest call shows its effect.
    call(*session, "set_channel", {{"channel", "experimental"}});
    json experimental = call(*session, "latest");
    EXPECT_EQ(experimental["ok"]["build"], 1107) << experimental;
    // The experimental build is reported as a channel switch and not as a required update.
    EXPECT_EQ(experimental["ok"]["switch"], true);
    EXPECT_EQ(experimental["ok"]["required"], false);

    json installed = call(*session, "install_game"); // the game lies in a folder of this archive
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(read_file(install_dir() / "build.txt"), "1107\n");
    EXPECT_EQ(session->finish(), 0);
}

// APPIMAGE names the launcher's own file. After the update install, that file must hold the
// service's 0.3.0 AppImage byte for byte, and the last shell line must ask for a restart.
TEST_F(DemoService, LauncherUpdateReplacesTheAppImage) {
    auto service = start_service();
    fs::path appimage = dir_ / "user" / "Corvantis.AppImage";
    write_file(appimage, "the old launcher");
    fs::permissions(appimage, fs::perms(0755));
    auto session = start_launcher(*service, {{"APPIMAGE", appimage.string()}});

    EXPECT_EQ(call(*session, "launcher_update_check")["ok"], "0.3.0");
    // The install goes out with send rather than call, so no answer line is awaited before finish.
    session->send(99, "launcher_update_install");
    EXPECT_EQ(session->finish(), 0);
    std::vector<json> shell = session->shell_lines();
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell.back()["shell"], "restart");
    EXPECT_EQ(read_file(appimage),
              read_file(dir_ / "state" / "update" / "Corvantis_Launcher-0.3.0-x86_64.AppImage"));
}

// --help must list the demo accounts, the error words and the switches. Every bad argument, a
// missing --state value included, must exit with code 1 and print nothing to out.
TEST_F(DemoService, CommandLineAndStateFolder) {
    DemoServiceRun help = run_demo_service({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"Rook#0042", "Wren#0007", "emailtaken", "--slow-download"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    for (std::vector<std::string> args : {std::vector<std::string>{"--unreachable", "moon"},
                                          {"--lying-download=maybe"},
                                          {"--slow-download=0"},
                                          {"--bad-signature=yes"},
                                          {"--state"},
                                          {"--frobnicate"}}) {
        DemoServiceRun run = run_demo_service(args);
        EXPECT_EQ(run.code, 1) << args.front();
        EXPECT_EQ(run.out, "") << args.front();
    }

    auto service = start_service();
    json profile = json::parse(read_file(service->profile()));
    EXPECT_EQ(profile["connect_to"],
              (json{"api.corvantis.gg:443:127.0.0.1:" + std::to_string(service->api_port()),
                    "downloads.hollowlight.games:443:127.0.0.1:" +
                        std::to_string(service->downloads_port())}));
    // Only the length of the manifest key, 64 characters, is checked here; the test below checks
    // that a restart keeps it.
    EXPECT_EQ(profile["manifest_key"].get<std::string>().size(), 64u);
    EXPECT_TRUE(fs::exists(profile["ca_file"].get<std::string>()));
    // A second service on the same state folder is refused.
    DemoServiceRun second = run_demo_service({"--state", (dir_ / "state").string()});
    EXPECT_EQ(second.code, 1);
    // Restarted, the service keeps its keys.
    std::string manifest_key = profile["manifest_key"];
    EXPECT_EQ(service->stop(), 0);
    auto again = start_service();
    EXPECT_EQ(json::parse(read_file(again->profile()))["manifest_key"], manifest_key);
}
