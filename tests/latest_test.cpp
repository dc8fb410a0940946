/*
 * Tests the latest-build feature at two levels. latest_error_word and manifest_view are tested as
 * plain functions. The latest and set_channel commands are run end to end through run_headless
 * against a loopback HTTPS server that serves signed manifests. The LatestCommand fixture makes a
 * fresh manifest key pair for each test, writes a test profile pointing the client at the server
 * and that public key, and passes the home folder, profile and an optional channel override
 * through environment variables. Each command test reads the JSON reply by request id and, for
 * failures, checks launcher.log for the expected line.
 */
#include "main/config.h"
#include "main/test_hooks.h"
#include "manifest/latest.h"
#include "signer.h"

#include "support/headless.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

TEST(LatestWords, FromFetchFailures) {
    struct Case {
        ServiceError error;
        const char* word;
    };
    // Mapping shown by the table: offline errors give "offline", HTTP 404 gives "nobuild", and any
    // other status, including a redirect, gives "error". Other errors give "manifest" for
    // bad-signature, wrong-channel and bad-entry texts, even a wrong channel with an empty name.
    // Every other text, JSON parse errors included, gives "error".
    const Case cases[] = {
        {ServiceError::offline("timed out"), "offline"},
        {ServiceError::http(404, ""), "nobuild"},
        {ServiceError::http(500, ""), "error"},
        {ServiceError::http(302, ""), "error"},
        {ServiceError::other("bad signature"), "manifest"},
        {ServiceError::other("wrong channel playtest"), "manifest"},
        {ServiceError::other("wrong channel "), "manifest"},
        {ServiceError::other("bad entry windows"), "manifest"},
        {ServiceError::other("unsigned"), "error"},
        {ServiceError::other("key"), "error"},
        {ServiceError::other("manifest format"), "error"},
        {ServiceError::other("no build"), "error"},
        {ServiceError::other("too big"), "error"},
        {ServiceError::other("[json.exception.parse_error.101] parse error"), "error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(latest_error_word(c.error), c.word) << service_error_text(c.error);
}

TEST(LatestView, FlagsFromTheInstallAndTheManifest) {
    TempDir dir;
    const fs::path game = dir / "game";
    fs::create_directories(game / "Corvantis_Data");
    write_file(game / "Corvantis.x86_64", "");
    const fs::path not_game = dir / "other";
    fs::create_directories(not_game);

    struct Case {
        const char* what;
        std::string setting;
        std::string install_dir;
        std::string installed_channel;
        std::int64_t installed;
        std::int64_t build;
        std::int64_t min_online;
        bool present, switching, update, required;
    };
    const std::string g = game.string();
    // Rules the table pins down: present needs a chosen folder holding the game, and switch and
    // update are only ever true when present. Switch is true when the installed channel differs
    // from the setting; an empty installed channel counts as "latest", and "Experimental" differs
    // from "experimental". Update is true when switching or when the installed build is below the
    // manifest build. Required is true when the installed build is below minOnline, with -4 below
    // 0, but never when switching.
    const Case cases[] = {
        {"no folder chosen", "latest", "", "", 77, 125, 0, false, false, false, false},
        {"folder without the game", "experimental", not_game.string(), "", 77, 125, 200, false,
         false, false, false},
        {"same channel, older copy", "latest", g, "latest", 120, 125, 0, true, false, true, false},
        {"same channel, same build", "latest", g, "latest", 125, 125, 0, true, false, false, false},
        {"same channel, newer copy", "latest", g, "latest", 130, 125, 0, true, false, false, false},
        {"adopted copy under Latest", "latest", g, "", 125, 125, 0, true, false, false, false},
        {"adopted copy under Experimental", "experimental", g, "", 125, 125, 125, true, true, true,
         false},
        {"hand-edited installed channel", "experimental", g, "Experimental", 125, 125, 0, true,
         true, true, false},
        {"no build known", "latest", g, "latest", 0, 125, 0, true, false, true, false},
        {"below minOnline", "latest", g, "latest", 119, 125, 120, true, false, true, true},
        {"at minOnline", "latest", g, "latest", 120, 125, 120, true, false, true, false},
        {"switching, below minOnline", "experimental", g, "latest", 1, 125, 120, true, true, true,
         false},
        {"negative installed build", "latest", g, "latest", -4, 125, 0, true, false, true, true},
    };
    for (const Case& c : cases) {
        Config config;
        config.install_dir = c.install_dir;
        config.installed_channel = c.installed_channel;
        config.installed_build = c.installed;
        Manifest manifest;
        manifest.build = c.build;
        manifest.min_online = c.min_online;
        manifest.version = "v";
        manifest.notes = "n";
        // The entry's 4096 bytes should come back as the view's size; tooold is false in every
        // case here.
        const PlatformEntry entry{"https://hollowlight.games/a.zip", std::string(64, 'a'), 4096};

        const json view = manifest_view(c.setting, manifest, entry, config);
        EXPECT_EQ(view["present"], c.present) << c.what;
        EXPECT_EQ(view["switch"], c.switching) << c.what;
        EXPECT_EQ(view["update"], c.update) << c.what;
        EXPECT_EQ(view["required"], c.required) << c.what;
        EXPECT_EQ(view["installed"], c.installed) << c.what;
        EXPECT_EQ(view["channel"], c.setting) << c.what;
        EXPECT_EQ(view["tooold"], false) << c.what;
        EXPECT_EQ(view["size"], 4096u) << c.what;
    }
}

// `latest` and `set_channel` through the headless driver, with a loopback
// server standing in for the downloads host.
class LatestCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh key pair per test means only bodies signed here verify against the profile's
        // public key. The home folder is created so the client has a place for launcher.json and
        // launcher.log.
        auto made = make_manifest_key_pair();
        ASSERT_TRUE(made.ok()) << made.error();
        keys = made.value();
        TestProfile profile = server.profile();
        profile.manifest_key = keys.public_hex;
        write_test_profile(dir / "profile.json", profile);
        fs::create_directories(dir / "home");
    }

    // Builds a manifest body whose channel text is chosen by the caller, with build 125, minOnline
    // 120 and a single linux platform entry.
    static json body(const std::string& channel) {
        return {{"channel", channel},
                {"build", 125},
                {"version", "0.9.125"},
                {"notes", "Fixes"},
                {"minOnline", 120},
                {"platforms",
                 {{"linux",
                   {{"url", "https://downloads.hollowlight.games/b/125.zip"},
                    {"size", 5000},
                    {"sha256", std::string(64, 'c')}}}}}};
    }
    // On a signing failure the EXPECT records it and an empty string is served, which will not
    // verify.
    std::string sign(const json& b) {
        auto envelope = signed_manifest_envelope(keys.private_pem, b.dump());
        EXPECT_TRUE(envelope.ok());
        return envelope.ok() ? envelope.value() : std::string();
    }

    // qm_channel fills the QM_CHANNEL override; by default no value is given.
    HeadlessResult run(const std::vector<std::string>& lines,
                       std::optional<std::string> qm_channel = std::nullopt) {
        return run_headless(lines, {{"QM_LAUNCHER_HOME", (dir / "home").string()},
                                    {"QM_TEST_PROFILE", (dir / "profile.json").string()},
                                    {"QM_CHANNEL", qm_channel}});
    }
    // A missing log reads as empty text, so the find-based checks still work.
    std::string log() {
        const fs::path file = dir / "home" / "launcher.log";
        return fs::exists(file) ? read_file(file) : std::string();
    }

    TempDir dir;
    HttpsServer server;
    ManifestKeyPair keys;
};

TEST_F(LatestCommand, ReportsThePlaytestBuild) {
    server.on("GET", "/latest.json", HttpReply{200, sign(body("playtest"))});
    // The default channel fetches /latest.json. The body says "playtest", yet the reply's channel
    // is the setting "latest", not the body's text.
    const auto result = run({command(1, "latest")});
    const json reply = result.reply(1);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << result.stderr_text;
    const json& view = reply["ok"];
    EXPECT_EQ(view, (json{{"build", 125},
                          {"channel", "latest"},
                          {"installed", 0},
                          {"notes", "Fixes"},
                          {"present", false},
                          {"required", false},
                          {"size", 5000},
                          {"switch", false},
                          {"tooold", false},
                          {"update", false},
                          {"version", "0.9.125"}}));
    std::vector<std::string> keys_in_order;
    for (const auto& [key, value] : view.items())
        keys_in_order.push_back(key);
    EXPECT_EQ(keys_in_order, (std::vector<std::string>{"build", "channel", "installed", "notes",
                                                       "present", "required", "size", "switch",
                                                       "tooold", "update", "version"}));
    // A successful fetch leaves no log line naming latest.json.
    EXPECT_EQ(log().find("latest.json"), std::string::npos);
}

TEST_F(LatestCommand, ExperimentalReadsTheTestChannel) {
    server.on("GET", "/test/latest.json", HttpReply{200, sign(body("test"))});
    // set_channel answers ok with null and saves the value in launcher.json. The next run_headless
    // call reads that file, so experimental fetches /test/latest.json and never the default path.
    const auto first = run({command(1, "set_channel", {{"channel", "experimental"}})});
    EXPECT_EQ(first.reply(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(json::parse(read_file(dir / "home" / "launcher.json"))["channel"], "experimental");

    const auto second = run({command(2, "latest")});
    EXPECT_EQ(second.reply(2)["ok"]["channel"], "experimental") << second.reply(2).dump();
    EXPECT_EQ(second.reply(2)["ok"]["build"], 125);
    EXPECT_EQ(server.request_count("GET", "/test/latest.json"), 1u);
    EXPECT_EQ(server.request_count("GET", "/latest.json"), 0u);
}

TEST_F(LatestCommand, ChannelOverrideFromTheEnvironment) {
    server.on("GET", "/beta-2/latest.json", HttpReply{200, sign(body("beta-2"))});
    // QM_CHANNEL changes only the path fetched; the reported channel stays the stored setting,
    // "latest".
    const auto result = run({command(1, "latest")}, "beta-2");
    EXPECT_EQ(result.reply(1)["ok"]["channel"], "latest") << result.reply(1).dump();
    EXPECT_EQ(server.request_count("GET", "/beta-2/latest.json"), 1u);
}

TEST_F(LatestCommand, SetChannelStoresOnlyTheTwoValues) {
    // Any value other than exactly "experimental", including "Experimental" with a capital, is
    // stored as "latest".
    for (const char* given : {"Experimental", "beta", "latest"}) {
        const auto result = run({command(1, "set_channel", {{"channel", given}})});
        EXPECT_EQ(result.reply(1), (json{{"id", 1}, {"ok", nullptr}})) << given;
        // Written even when the value does not change.
        EXPECT_EQ(json::parse(read_file(dir / "home" / "launcher.json"))["channel"], "latest")
            << given;
        // Removing the file between cases makes each check see a new write.
        fs::remove(dir / "home" / "launcher.json");
    }
    // set_channel with no channel parameter gives an error reply.
    const auto missing = run({command(1, "set_channel")});
    EXPECT_TRUE(missing.reply(1).contains("err")) << missing.reply(1).dump();
}

TEST_F(LatestCommand, FailuresAndTheirWords) {
    // build 0 with no platforms must give "nobuild" with no log line, even though the platforms
    // key is missing.
    json no_build = body("playtest");
    no_build["build"] = 0;
    no_build.erase("platforms");
    json no_linux = body("playtest");
    // Moves the linux entry under windows, so the manifest has no linux platform and the expected
    // word is "platform".
    no_linux["platforms"] = {{"windows", no_linux["platforms"]["linux"]}};
    std::string bad_signature = sign(body("playtest"));
    {
        json envelope = json::parse(bad_signature);
        // Appending a space keeps the body valid JSON but changes the signed bytes, so the
        // signature no longer matches.
        envelope["body"] = json(body("playtest")).dump() + " ";
        bad_signature = envelope.dump();
    }

    struct Case {
        const char* what;
        std::optional<HttpReply> reply; // none: the server answers 404
        const char* word;
        const char* log_line; // "" when nothing is logged
    };
    const std::vector<Case> cases = {
        {"no manifest (404)", std::nullopt, "nobuild", "latest.json (latest): http 404 \n"},
        {"build 0", HttpReply{200, sign(no_build)}, "nobuild", ""},
        {"no linux entry", HttpReply{200, sign(no_linux)}, "platform", ""},
        {"bad signature", HttpReply{200, bad_signature}, "manifest",
         "latest.json (latest): bad signature\n"},
        {"unsigned envelope", HttpReply{200, json{{"body", body("playtest").dump()}}.dump()},
         "error", "latest.json (latest): unsigned\n"},
        {"server error", HttpReply{503, ""}, "error", "latest.json (latest): http 503 \n"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "home" / "launcher.log");
        if (c.reply)
            server.on("GET", "/latest.json", *c.reply);
        else
            server.on("GET", "/latest.json", HttpReply{404, ""});
        const auto result = run({command(1, "latest")});
        EXPECT_EQ(result.reply(1)["err"], c.word) << c.what << ": " << result.reply(1).dump();
        const std::string text = log();
        // An empty expected line means the log must not mention latest.json at all.
        if (*c.log_line == '\0') {
            EXPECT_EQ(text.find("latest.json"), std::string::npos) << c.what << ": " << text;
        } else {
            EXPECT_NE(text.find(c.log_line), std::string::npos) << c.what << ": " << text;
        }
    }
}

} // namespace
