/*
 * Tests api_post against a loopback HTTPS server. Each test registers a canned reply on the
 * server, posts, and then checks either the parsed JSON result or the page word that
 * service_error_code gives for the error. The fixture points QM_LAUNCHER_HOME at a fresh temporary
 * folder, so a test can read launcher.log, or check that it is absent, to see which failures were
 * logged. The last test calls service_error_code on hand-made errors to pin the order in which its
 * rules are tried.
 */
#include "api/service_api.h"
#include "main/test_hooks.h"
#include "support/https_server.h"
#include "support/launcher_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

class ServiceApiTest : public LoopbackServiceTest {
protected:
    TempDir home;
    // Declared after home on purpose: members are built in declaration order, so the folder exists
    // before the variable names it.
    ScopedEnv home_env{"QM_LAUNCHER_HOME", home.path().string()};
};

// A JSON object of exactly `size` bytes: {"ok":true,"pad":"xxx..."}.
std::string ok_reply_of_size(std::size_t size) {
    std::string head = R"({"ok":true,"pad":")";
    std::string tail = R"("})";
    // Requires size of at least 20, the 18 characters of head plus the 2 of tail. For example,
    // 8192 gives 8172 pad characters.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

} // namespace

TEST_F(ServiceApiTest, PostsCompactSortedJson) {
    server.on("POST", "/launcher/signin", HttpReply(200, R"({"ok":true,"state":"open"})"));
    // The keys are given as password then name, but the expected body has name first. The body is
    // compact, and its keys come out sorted.
    auto reply = api_post("/launcher/signin", {{"password", "p w"}, {"name", "Ada"}});
    ASSERT_TRUE(reply) << service_error_text(reply.error());
    EXPECT_EQ((*reply)["state"], "open");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"name":"Ada","password":"p w"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // A sign-in post must carry no credentials of its own, neither an Authorization nor a Cookie
    // header.
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_FALSE(requests[0].has_header("Cookie"));
}

TEST_F(ServiceApiTest, RepliesBecomeResultsOrPageWords) {
    struct Case {
        int status;
        std::string body;
        std::string word; // "" for a success
        std::string log;  // the log line of an "error", else ""
    };
    // Taken together, the cases show a JSON "ok": true is a success even with status 401, but 404,
    // 503 and 500 win over the body as "unavailable". A reply of 8192 bytes passes, while 8193 is
    // logged as too big. Nesting 4000 levels deep still parses. 429 becomes "rate" whatever the
    // error text. An "ok" that is not literally true or false, or a non-object reply, is logged
    // with its status.
    const Case cases[] = {
        {200, R"({"ok":true})", "", ""},
        {401, R"({"ok":true})", "", ""},
        {200, ok_reply_of_size(8192), "", ""},
        {200, R"({"ok":true,"deep":)" + std::string(4000, '[') + std::string(4000, ']') + "}", "",
         ""},
        {200, ok_reply_of_size(8193), "error", "answer too big"},
        {404, R"({"ok":true})", "unavailable", ""},
        {503, R"({"ok":true})", "unavailable", ""},
        {500, "", "unavailable", ""},
        {200, R"({"ok":false,"error":"wrong"})", "wrong", ""},
        {403, R"({"ok":false,"error":"banned"})", "banned", ""},
        {429, R"({"ok":false,"error":"wrong"})", "rate", ""},
        {200, R"({"ok":false})", "error", "http 200 "},
        {200, R"([{"ok":true}])", "error", "http 200 "},
        {200, R"({"ok":"true","error":7})", "error", "http 200 "},
        {200, R"({"ok":1})", "error", "http 200 "},
        {418, R"({"ok":false})", "error", "http 418 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        // Cleared per case so that a line from an earlier case cannot satisfy or break this case's
        // log check.
        std::filesystem::remove(home / "launcher.log");
        server.on("POST", "/launcher/email", HttpReply(c.status, c.body));
        auto reply = api_post("/launcher/email", json::object());
        if (c.word.empty()) {
            ASSERT_TRUE(reply) << service_error_text(reply.error());
            EXPECT_EQ((*reply)["ok"], true);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(service_error_code(reply.error()), c.word);
        if (c.log.empty())
            EXPECT_FALSE(std::filesystem::exists(home / "launcher.log"));
        else
            EXPECT_EQ(log_messages(home.path()), std::vector<std::string>{c.log});
    }
}

TEST_F(ServiceApiTest, ReplyThatIsNotJsonIsLoggedAsError) {
    // An empty body, HTML, and valid JSON followed by trailing text all fail as a single JSON
    // value. Each is an Other error whose whole message is the one logged line.
    for (std::string body : {"", "<html>", R"({"ok":true} trailing)"}) {
        std::filesystem::remove(home / "launcher.log");
        server.on("POST", "/launcher/email", HttpReply(200, body));
        auto reply = api_post("/launcher/email", json::object());
        ASSERT_FALSE(reply) << body;
        EXPECT_EQ(reply.error().kind, ServiceErrorKind::Other);
        EXPECT_EQ(service_error_code(reply.error()), "error");
        auto lines = log_messages(home.path());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], reply.error().message);
    }
}

TEST_F(ServiceApiTest, UnreachableServiceIsOffline) {
    server.on("POST", "/launcher/email", HttpReply::never());
    TestProfile profile = server.profile();
    // Redirects the service host's port 443 to a loopback port with nothing listening. The connect
    // fails, so the result is "offline", and offline is not logged.
    profile.connect_to = {"api.corvantis.gg:443:127.0.0.1:" +
                          std::to_string(unused_loopback_port())};
    set_test_profile(profile);
    auto reply = api_post("/launcher/email", json::object());
    ASSERT_FALSE(reply);
    EXPECT_EQ(service_error_code(reply.error()), "offline");
    EXPECT_FALSE(std::filesystem::exists(home / "launcher.log"));
}

TEST(ServiceErrorCode, FirstMatchWins) {
    TempDir home;
    ScopedEnv home_env("QM_LAUNCHER_HOME", home.path().string());
    EXPECT_EQ(service_error_code(ServiceError::offline("x")), "offline");
    // 429 maps to "rate" even though the text is "wrong", so the status rule is checked before the
    // text.
    EXPECT_EQ(service_error_code(ServiceError::http(429, "wrong")), "rate");
    EXPECT_EQ(service_error_code(ServiceError::http(404, "wrong")), "unavailable");
    EXPECT_EQ(service_error_code(ServiceError::http(599, "")), "unavailable");
    // Any other status passes its error text through as the word.
    EXPECT_EQ(service_error_code(ServiceError::http(400, "emailtaken")), "emailtaken");
    // None of the four errors above writes the log; only the Other error below does.
    EXPECT_FALSE(std::filesystem::exists(home / "launcher.log"));
    EXPECT_EQ(service_error_code(ServiceError::other("boom")), "error");
    std::string log = read_file(home / "launcher.log");
    // Only the line's end is checked, as " boom" plus a newline, because what comes before the
    // message is not fixed by this test.
    EXPECT_TRUE(log.ends_with(" boom\n")) << log;
}
