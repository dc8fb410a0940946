/*
 * Tests http_get_limited against the loopback server fixture. Each test registers a reply for a
 * path, fetches it with a timeout and a byte cap, and checks either the returned body or the
 * error's kind, status and message. Together the tests fix the cap boundary for whole and chunked
 * bodies, empty bodies, non-2xx statuses that are reported rather than followed, a silent server
 * reported as offline, and URLs refused before any request reaches the server.
 */
#include "net/http_client.h"
#include "support/https_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const std::string kBase = "https://downloads.hollowlight.games";

using LimitedGetTest = LoopbackServiceTest;

} // namespace

// The cap is 10 bytes throughout. A body of exactly 10 bytes passes and 11 fails, whether sent at
// once or in chunks: 4+4+2 passes and 4+4+3 fails. So the check applies to the running total of
// received bytes, not only to a length announced up front.
TEST_F(LimitedGetTest, ByteLimitAtTheLimitAndOneOver) {
    struct Case {
        const char* name;
        HttpReply reply;
        bool fits;
    };
    const std::string ten(10, 'x');
    const Case cases[] = {
        {"exactly the limit", HttpReply(200, ten), true},
        {"one over", HttpReply(200, ten + "y"), false},
        {"exactly the limit in chunks", HttpReply::chunked({"xxxx", "xxxx", "xx"}, 30ms), true},
        {"one over in the last chunk", HttpReply::chunked({"xxxx", "xxxx", "xxx"}, 30ms), false},
        {"one chunk far over", HttpReply::chunked({std::string(100000, 'z')}), false},
    };
    for (const Case& c : cases) {
        // Registering the same method and path again replaces the earlier reply, so each pass of
        // the loop sees only its own case.
        server.on("GET", "/doc", c.reply);
        auto got = http_get_limited(kBase + "/doc", 5s, 10);
        if (c.fits) {
            ASSERT_TRUE(got) << c.name << ": " << service_error_text(got.error());
            EXPECT_EQ(*got, ten) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            // An oversized body is reported as kind Other with the fixed message "too big", not as
            // an HTTP or transport failure.
            EXPECT_EQ(got.error().kind, ServiceErrorKind::Other) << c.name;
            EXPECT_EQ(got.error().message, "too big") << c.name;
        }
    }
}

TEST_F(LimitedGetTest, EmptyBodiesAreEmptyBuffers) {
    // Both a 200 and a 204 with no body count as success with an empty buffer, so an empty body is
    // not treated as an error.
    for (int status : {200, 204}) {
        server.on("GET", "/empty", HttpReply(status, ""));
        auto got = http_get_limited(kBase + "/empty", 5s, 10);
        ASSERT_TRUE(got) << status;
        EXPECT_EQ(*got, "");
    }
}

// Every status outside 2xx, redirects included, becomes kind Http with the status kept. The error
// text "http <status> " ends in a space, which shows the message part is empty even though the
// server sent a body.
TEST_F(LimitedGetTest, StatusesOutside2xxAreHttpWithAnEmptyMessage) {
    for (int status : {301, 302, 404, 429, 500, 503}) {
        server.on("GET", "/doc",
                  HttpReply(status, "some body", {{"Location", kBase + "/elsewhere"}}));
        auto got = http_get_limited(kBase + "/doc", 5s, 4096);
        ASSERT_FALSE(got) << status;
        EXPECT_EQ(got.error().kind, ServiceErrorKind::Http);
        EXPECT_EQ(got.error().status, status);
        EXPECT_EQ(service_error_text(got.error()), "http " + std::to_string(status) + " ");
    }
    // The 301 and 302 replies carry a Location header, yet /elsewhere was never requested, so
    // redirects are not followed.
    EXPECT_EQ(server.request_count("GET", "/elsewhere"), 0u);
}

TEST_F(LimitedGetTest, ServerThatNeverAnswersIsOffline) {
    server.on("GET", "/doc", HttpReply::never());
    // With no answer inside 300 ms, the timeout is reported as Offline rather than Other.
    auto got = http_get_limited(kBase + "/doc", 300ms, 4096);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
}

TEST_F(LimitedGetTest, BadUrlsFailBeforeAnyConnection) {
    // A URL containing a space cannot be parsed, and it fails with kind Other and a non-empty
    // message.
    auto unparsable = http_get_limited("https://exa mple.com/", 5s, 10);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind, ServiceErrorKind::Other);
    EXPECT_FALSE(unparsable.error().message.empty());

    server.on("GET", "/doc", HttpReply(200, "x"));
    auto plain = http_get_limited("http://downloads.hollowlight.games/doc", 5s, 10);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kind, ServiceErrorKind::Other);
    EXPECT_FALSE(plain.error().message.empty());
    // Only https is accepted. The plain http URL fails the same way, and the server's empty
    // request log shows that neither bad URL opened a connection.
    EXPECT_TRUE(server.requests().empty());
}
