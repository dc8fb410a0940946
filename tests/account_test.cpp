// The account commands, driven through launcher-headless against a loopback
// service.
#include "main/config.h"
#include "main/test_hooks.h"
#include "support/headless.h"
#include "support/https_server.h"
#include "support/launcher_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh home directory and a local HTTPS server whose profile the launcher reads
// from profile_file. State carries from one call to the next only through files in home.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LAUNCHER_TEST_HOOKS
        // GTEST_SKIP returns from SetUp, so no profile is written and the test body does not run.
        GTEST_SKIP() << "needs a build with the test hooks";
#endif
        write_test_profile(profile_file, server.profile());
    }

    // Points the API host at a port where nothing listens.
    void make_service_unreachable() {
        TestProfile profile = server.profile();
        // Port 443 of the API host is sent to a loopback port with no listener, so connecting
        // fails, which the launcher reports as "offline" rather than as a service error.
        profile.connect_to = {"api.corvantis.gg:443:127.0.0.1:" +
                              std::to_string(unused_loopback_port())};
        write_test_profile(profile_file, profile);
    }

    // Runs one command in a fresh driver and gives its reply line.
    json call(const std::string& cmd, const json& args = json::object()) {
        // Each run holds one command with id 1, so every reply carries id 1. The variables mapped
        // to nullopt are ones the caller's environment could otherwise hand to the driver.
        auto run =
            run_headless({command(1, cmd, args)}, {{"QM_LAUNCHER_HOME", home.path().string()},
                                                   {"QM_TEST_PROFILE", profile_file.string()},
                                                   {"QM_CHANNEL", std::nullopt},
                                                   {"HTTPS_PROXY", std::nullopt},
                                                   {"https_proxy", std::nullopt},
                                                   {"ALL_PROXY", std::nullopt},
                                                   {"all_proxy", std::nullopt}});
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        return run.reply(1);
    }

    void store(const Config& config) {
        ASSERT_TRUE(write_config(home.path(), config));
    }

    Config stored() {
        // An unparsable file records a failure and gives a default Config, so the test can go on.
        auto config = config_from_json(read_file(home / "launcher.json"));
        EXPECT_TRUE(config) << "launcher.json unreadable";
        return config ? *config : Config{};
    }

    TempDir home;
    TempDir files;
    fs::path profile_file = files / "profile.json";
    HttpsServer server;
};

} // namespace

TEST_F(AccountTest, SignInSetEmailRefreshAndLogoutKeepLauncherJson) {
    // The empty email and the unused "extra" field show which parts of the service reply are
    // stored and which are dropped.
    server.on("POST", "/launcher/signin",
              HttpReply(200, R"({"ok":true,"name":"Ada","email":"","session":"tok-1",
                                 "state":"open","extra":[1,2]})"));
    auto signed_in = call("sign_in", {{"name", "ada@example.org"}, {"password", "pw"}});
    // The session token is stored but not handed to the page, whose reply carries only name and
    // state.
    EXPECT_EQ(signed_in, json({{"id", 1}, {"ok", {{"name", "Ada"}, {"state", "open"}}}}));
    Config config = stored();
    EXPECT_EQ(config.session, "tok-1");
    EXPECT_EQ(config.name, "Ada");
    EXPECT_EQ(config.email, "");
    // An empty email in the reply still counts as known, unlike a reply with no email field at
    // all.
    EXPECT_TRUE(config.email_known);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The expected body lists its keys alphabetically and must match byte for byte.
    EXPECT_EQ(requests[0].body, R"({"name":"ada@example.org","password":"pw"})");

    // Signed in: the status is answered from launcher.json alone.
    EXPECT_EQ(call("refresh"), json({{"id", 1}, {"ok", {{"name", "Ada"}, {"state", "open"}}}}));
    EXPECT_EQ(server.request_count("GET", "/launcher/status"), 0u);

    server.on("POST", "/launcher/email", HttpReply(200, R"({"ok":true,"email":"ada@new.org"})"));
    EXPECT_EQ(call("set_email", {{"password", "pw"}, {"email", "ada@new.org"}}),
              json({{"id", 1}, {"ok", {{"email", "ada@new.org"}}}}));
    EXPECT_EQ(server.requests().back().body,
              R"({"email":"ada@new.org","password":"pw","session":"tok-1"})");
    config = stored();
    EXPECT_EQ(config.email, "ada@new.org");
    // A successful change sets email_asked as well as storing the address the service returned.
    EXPECT_TRUE(config.email_asked);

    server.on("POST", "/launcher/logout", HttpReply(200, R"({"ok":true})"));
    EXPECT_EQ(call("logout"), json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(server.requests().back().body, R"({"session":"tok-1"})");
    // Logout clears the account fields but keeps email_asked.
    config = stored();
    EXPECT_EQ(config.session, "");
    EXPECT_EQ(config.name, "");
    EXPECT_EQ(config.email, "");
    EXPECT_FALSE(config.email_known);
    EXPECT_TRUE(config.email_asked);
}

TEST_F(AccountTest, SignInReplyKeepsWhatItDoesNotCarry) {
    Config before;
    before.name = "Old";
    before.email = "old@example.org";
    store(before);
    server.on("POST", "/launcher/signin",
              HttpReply(200, R"({"ok":true,"session":"s2","state":"notallowed","name":7})"));
    EXPECT_EQ(call("sign_in", {{"name", "n"}, {"password", "p"}}),
              json({{"id", 1}, {"ok", {{"name", "Old"}, {"state", "notallowed"}}}}));
    Config config = stored();
    EXPECT_EQ(config.name, "Old");
    EXPECT_EQ(config.email, "old@example.org");
    EXPECT_FALSE(config.email_known);
    EXPECT_EQ(config.session, "s2");
}

TEST_F(AccountTest, FailedSignInLeavesConfigAndAnswersAWord) {
    struct Case {
        int status;
        const char* body;
        const char* word;
        std::vector<std::string> log;
    };
    // Status is checked before body: 429 gives "rate", and 404 or 503 give "unavailable" even when
    // the body says ok. On 200 an error field is passed through. Only replies fitting none of
    // these, such as a missing error or ok as the string "true", give "error" and a log line.
    const Case cases[] = {
        {200, R"({"ok":false,"error":"wrong"})", "wrong", {}},
        {429, R"({"ok":false,"error":"wrong"})", "rate", {}},
        {404, R"({"ok":true,"session":"x"})", "unavailable", {}},
        {503, R"({"ok":true,"session":"x"})", "unavailable", {}},
        {200, R"({"ok":false})", "error", {"http 200 "}},
        {200, R"({"ok":"true","session":"x"})", "error", {"http 200 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Both files are removed for every case, so a leftover log or config from the previous
        // case cannot satisfy the checks.
        fs::remove(home / "launcher.log");
        fs::remove(home / "launcher.json");
        server.on("POST", "/launcher/signin", HttpReply(c.status, c.body));
        EXPECT_EQ(call("sign_in", {{"name", "n"}, {"password", "p"}}),
                  json({{"id", 1}, {"err", c.word}}));
        EXPECT_FALSE(fs::exists(home / "launcher.json"));
        if (c.log.empty())
            EXPECT_FALSE(fs::exists(home / "launcher.log"));
        else
            EXPECT_EQ(log_messages(home.path()), c.log);
    }
    make_service_unreachable();
    EXPECT_EQ(call("sign_in", {{"name", "n"}, {"password", "p"}}),
              json({{"id", 1}, {"err", "offline"}}));
}

TEST_F(AccountTest, AcceptedSignInWithStatus401IsASuccess) {
    server.on("POST", "/launcher/signin",
              HttpReply(401, R"({"ok":true,"name":"Ada","session":"t","state":"open"})"));
    EXPECT_EQ(call("sign_in", {{"name", "n"}, {"password", "p"}}),
              json({{"id", 1}, {"ok", {{"name", "Ada"}, {"state", "open"}}}}));
    EXPECT_EQ(stored().session, "t");
}

TEST_F(AccountTest, SetEmailWithoutSessionStillAsks) {
    Config before;
    before.email = "kept@example.org";
    store(before);
    server.on("POST", "/launcher/email", HttpReply(200, R"({"ok":true})"));
    // The reply has no email, so the stored address comes back instead of the requested one. The
    // request still goes out with an empty session.
    EXPECT_EQ(call("set_email", {{"password", "pw"}, {"email", "x@example.org"}}),
              json({{"id", 1}, {"ok", {{"email", "kept@example.org"}}}}));
    EXPECT_EQ(server.requests().back().body,
              R"({"email":"x@example.org","password":"pw","session":""})");
    EXPECT_TRUE(stored().email_asked);

    // The 400 reply's error field becomes the word, as with sign_in.
    server.on("POST", "/launcher/email", HttpReply(400, R"({"ok":false,"error":"emailtaken"})"));
    EXPECT_EQ(call("set_email", {{"password", "pw"}, {"email", "x@example.org"}}),
              json({{"id", 1}, {"err", "emailtaken"}}));
}

TEST_F(AccountTest, ResetRequestRepliesTheServiceMessage) {
    const std::pair<const char*, json> cases[] = {
        {R"({"ok":true,"message":"Check your inbox."})", {{"ok", "Check your inbox."}}},
        {R"({"ok":true,"message":""})", {{"ok", ""}}},
        {R"({"ok":true})", {{"ok", "If that email has an account, we sent a link."}}},
        {R"({"ok":false,"error":"email"})", {{"err", "email"}}},
    };
    for (const auto& [body, expected] : cases) {
        server.on("POST", "/launcher/reset/request", HttpReply(200, body));
        json reply = call("reset_request", {{"email", "a@example.org"}});
        reply.erase("id");
        EXPECT_EQ(reply, expected) << body;
        EXPECT_EQ(server.requests().back().body, R"({"email":"a@example.org"})");
    }
    EXPECT_FALSE(fs::exists(home / "launcher.json"));
}

TEST_F(AccountTest, LogoutSignsOutWhateverTheService) {
    // No session: no request.
    EXPECT_EQ(call("logout"), json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_TRUE(server.requests().empty());

    Config before;
    before.session = "tok";
    before.name = "Ada";
    before.email_known = true;
    store(before);
    make_service_unreachable();
    // With the service unreachable, logout still succeeds, clears the session locally and logs
    // nothing.
    EXPECT_EQ(call("logout"), json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(stored().session, "");
    EXPECT_FALSE(fs::exists(home / "launcher.log"));
}

TEST_F(AccountTest, StatusWithoutSession) {
    struct Case {
        HttpReply reply;
        json expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {HttpReply(200, R"({"anything":1})"), {{"ok", {{"state", "signin"}}}}, {}},
        {HttpReply(200, "[]"), {{"ok", {{"state", "signin"}}}}, {}},
        {HttpReply(200, std::string(4096 - 2, ' ') + "{}"), {{"ok", {{"state", "signin"}}}}, {}},
        {HttpReply(200, std::string(4097 - 2, ' ') + "{}"), {{"err", "error"}}, {"too big"}},
        {HttpReply(404, "{}"), {{"err", "unavailable"}}, {}},
        {HttpReply(500, "{}"), {{"err", "unavailable"}}, {}},
        {HttpReply(429, "{}"), {{"err", "rate"}}, {}},
        {HttpReply(403, "{}"), {{"err", "error"}}, {"http 403 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        fs::remove(home / "launcher.log");
        server.on("GET", "/launcher/status", c.reply);
        json reply = call("refresh");
        reply.erase("id");
        EXPECT_EQ(reply, c.expected);
        if (c.log.empty())
            EXPECT_FALSE(fs::exists(home / "launcher.log"));
        else
            EXPECT_EQ(log_messages(home.path()), c.log);
    }

    fs::remove(home / "launcher.log");
    server.on("GET", "/launcher/status", HttpReply(200, "not json"));
    // A body that is not JSON gives "error" and exactly one log entry, whose text is not checked.
    EXPECT_EQ(call("refresh"), json({{"id", 1}, {"err", "error"}}));
    EXPECT_EQ(log_messages(home.path()).size(), 1u);

    make_service_unreachable();
    // When unreachable, the status call still answers ok, flagging offline with the signed-out
    // state, and creates no launcher.json.
    EXPECT_EQ(call("refresh"), json({{"id", 1}, {"ok", {{"offline", true}, {"state", "signin"}}}}));
    EXPECT_FALSE(fs::exists(home / "launcher.json"));
}
