// The update commands through launcher-headless with a loopback downloads
// host: the check against the feed, and installs that fail or replace the
// AppImage and restart.
#include "main/test_hooks.h"
#include "support/headless.h"
#include "support/https_server.h"
#include "support/launcher_log.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both paths are served by the loopback HTTPS server; the feed names the package by its full
// address under the downloads host.
const std::string kFeedPath = "/launcher/update.json";
const std::string kPackagePath = "/launcher/Corvantis-0.3.0.AppImage";
// The new launcher is a small shell script, so after an install the AppImage content can be
// compared byte for byte.
const std::string kNewLauncher = "#!/bin/sh\necho corvantis launcher 0.3.0\n";

class UpdateThroughHeadless : public ::testing::Test {
protected:
    // Makes a release key pair and writes a test profile that points at the loopback server with
    // that key as the update key. Creates the home and apps folders, places an old AppImage,
    // writes the package file to be signed, and serves the same bytes at kPackagePath.
    void SetUp() override {
        keys_ = make_minisign_key_pair(dir_.path(), "release");
        TestProfile profile = server_.profile();
        profile.update_key = keys_.configured();
        write_test_profile(dir_ / "profile.json", profile);
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "apps");
        write_file(appimage_, "old launcher");
        // The old file gets mode 0755; after a successful install the replacement is expected to
        // have 0755 as well.
        fs::permissions(appimage_, fs::perms(0755));
        write_file(dir_ / "package", kNewLauncher);
        server_.on("GET", kPackagePath, HttpReply{200, kNewLauncher});
    }

    // Signs the file dir_/package, not whatever the server currently returns. A test that serves
    // other bytes at kPackagePath therefore gets a signature mismatch. The feed has only the
    // appimage entry, which matches the APPIMAGE the process is given.
    void serve_feed(const std::string& version) {
        std::string signature =
            minisign_sign(keys_, dir_ / "package", "timestamp:1700000000\tfile:launcher");
        json feed = {{"version", version},
                     {"platforms",
                      {{"linux-x86_64-appimage",
                        {{"url", "https://downloads.hollowlight.games" + kPackagePath},
                         {"signature", encode_base64(signature)}}}}}};
        server_.on("GET", kFeedPath, HttpReply{200, feed.dump()});
    }

    // Each call launches a new headless process with its own environment: home folder, test
    // profile, and APPIMAGE pointing at the copy in apps.
    std::unique_ptr<HeadlessProcess> start() {
        return std::make_unique<HeadlessProcess>(
            HeadlessEnv{{"QM_LAUNCHER_HOME", (dir_ / "home").string()},
                        {"QM_TEST_PROFILE", (dir_ / "profile.json").string()},
                        {"APPIMAGE", appimage_.string()}});
    }

    std::string log() { return read_file(dir_ / "home" / "launcher.log"); }

    TempDir dir_;
    fs::path appimage_ = dir_ / "apps" / "Corvantis.AppImage";
    HttpsServer server_;
    MinisignKeyPair keys_;
};

} // namespace

TEST_F(UpdateThroughHeadless, CheckOffersOnlyANewerVersion) {
    struct Case {
        std::string version;
        json answer;
    } cases[] = {{"0.2.1", nullptr}, {"0.2.0", nullptr}, {"0.3.0", "0.3.0"}};
    for (const Case& c : cases) {
        serve_feed(c.version);
        // The log is removed before each session, so each case sees only its own lines.
        fs::remove(dir_ / "home" / "launcher.log");
        auto session = start();
        session->send(1, "launcher_update_check");
        EXPECT_EQ(session->wait_reply(1), (json{{"id", 1}, {"ok", c.answer}})) << c.version;
        EXPECT_EQ(session->finish(), 0);
        // An offer writes exactly one log message, while a check with nothing newer writes
        // nothing.
        if (c.answer.is_null())
            EXPECT_EQ(log(), "") << c.version;
        else
            EXPECT_EQ(log_messages(dir_ / "home"),
                      std::vector<std::string>{"launcher update 0.3.0 is ready"});
    }
}

TEST_F(UpdateThroughHeadless, InstallWithoutACheckAnswersNone) {
    auto session = start();
    session->send(1, "launcher_update_install");
    EXPECT_EQ(session->wait_reply(1), (json{{"id", 1}, {"err", "none"}}));
    EXPECT_EQ(session->finish(), 0);
    EXPECT_EQ(log(), "");
}

TEST_F(UpdateThroughHeadless, BadSignatureFailsAndLeavesTheLauncherAlone) {
    serve_feed("0.3.0");
    // The feed was signed over the original package, so serving different bytes here makes the
    // download fail verification.
    server_.on("GET", kPackagePath, HttpReply{200, "#!/bin/sh\necho something else\n"});
    auto session = start();
    session->send(1, "launcher_update_check");
    EXPECT_EQ(session->wait_reply(1)["ok"], "0.3.0");
    session->send(2, "launcher_update_install");
    EXPECT_EQ(session->wait_reply(2), (json{{"id", 2}, {"err", "failed"}}));
    // The failed attempt used up the update.
    session->send(3, "launcher_update_install");
    EXPECT_EQ(session->wait_reply(3), (json{{"id", 3}, {"err", "none"}}));
    EXPECT_EQ(session->finish(), 0);

    EXPECT_EQ(log_messages(dir_ / "home"),
              (std::vector<std::string>{
                  "launcher update 0.3.0 is ready",
                  "launcher update 0.3.0: installing",
                  "launcher update failed: signature: signature does not match the file",
              }));
    // After the failed install the AppImage keeps its old content, no shell line (no restart) was
    // sent, and the first entry in apps is still the old AppImage.
    EXPECT_EQ(read_file(appimage_), "old launcher");
    EXPECT_TRUE(session->shell_lines().empty());
    EXPECT_EQ(fs::directory_iterator(dir_ / "apps")->path(), appimage_);
}

TEST_F(UpdateThroughHeadless, GoodUpdateReplacesTheAppImageAndRestarts) {
    serve_feed("0.3.0");
    auto session = start();
    session->send(1, "launcher_update_check");
    EXPECT_EQ(session->wait_reply(1)["ok"], "0.3.0");
    // A later check that fails keeps the update found before.
    server_.on("GET", kFeedPath, HttpReply{503, "busy"});
    session->send(2, "launcher_update_check");
    // A failing check answers null and logs the HTTP status, yet the install below still uses the
    // 0.3.0 found by the first check.
    EXPECT_EQ(session->wait_reply(2)["ok"], nullptr);
    session->send(3, "launcher_update_install");
    // finish is called without waiting for reply 3, because a successful install sends a restart
    // instead of a reply.
    EXPECT_EQ(session->finish(), 0);

    // The install never answers: the shell restarts instead.
    bool answered = false;
    // Scans all output lines for a reply with id 3; none may exist.
    for (const json& line : session->lines())
        answered = answered || (line.is_object() && line.value("id", json()) == 3);
    EXPECT_FALSE(answered);
    EXPECT_EQ(session->shell_lines(),
              (std::vector<json>{{{"shell", "restart"}, {"arg", nullptr}}}));

    EXPECT_EQ(read_file(appimage_), kNewLauncher);
    struct stat info;
    ASSERT_EQ(::stat(appimage_.c_str(), &info), 0);
    // Masking with 07777 keeps only permission bits, so the file type does not affect the
    // comparison.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    auto messages = log_messages(dir_ / "home");
    ASSERT_EQ(messages.size(), 4u) << log();
    EXPECT_EQ(messages[0], "launcher update 0.3.0 is ready");
    // rfind(..., 0) == 0 is a prefix test; only the start of that message is fixed here.
    EXPECT_EQ(messages[1].rfind("launcher update check failed: http 503", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], "launcher update 0.3.0: installing");
    EXPECT_EQ(messages[3], "launcher update installed, restarting");
}

TEST_F(UpdateThroughHeadless, ALaterCheckReplacesThePendingUpdate) {
    serve_feed("0.3.0");
    auto session = start();
    session->send(1, "launcher_update_check");
    EXPECT_EQ(session->wait_reply(1)["ok"], "0.3.0");
    // serve_feed signs the same package again, so the 0.4.0 offer replaces the pending 0.3.0 one
    // and installs the same kNewLauncher bytes.
    serve_feed("0.4.0");
    session->send(2, "launcher_update_check");
    EXPECT_EQ(session->wait_reply(2)["ok"], "0.4.0");
    session->send(3, "launcher_update_install");
    EXPECT_EQ(session->finish(), 0);

    EXPECT_EQ(log_messages(dir_ / "home"), (std::vector<std::string>{
                                               "launcher update 0.3.0 is ready",
                                               "launcher update 0.4.0 is ready",
                                               "launcher update 0.4.0: installing",
                                               "launcher update installed, restarting",
                                           }));
    EXPECT_EQ(read_file(appimage_), kNewLauncher);
}
