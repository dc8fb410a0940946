/*
 * Exercises http_perform against a local HTTPS test server. It checks which headers are sent and
 * how bodies, redirects and handler stops are reported. It also checks how time-outs, refused or
 * cut connections, certificate failures and plain HTTP map onto ServiceErrorKind. The fetch helper
 * records the status passed to on_head and every chunk passed to on_chunk, returning them as a
 * ServiceResult. A test profile set through set_test_profile chooses where host names connect and
 * which CA is trusted.
 */
#include "main/test_hooks.h"
#include "net/http_client.h"
#include "net/root_certificates.h"
#include "support/https_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

using namespace std::chrono_literals;

namespace {

// What one fetch saw: the status from on_head, whether a handler stopped the transfer, the joined
// body, and each chunk as delivered.
struct Collected {
    long status = 0;
    bool stopped = false;
    std::string body;
    std::vector<std::string> chunks;
};

ServiceResult<Collected> fetch(const std::string& url, std::chrono::milliseconds timeout = 5s,
                               std::string method = "GET", std::string body = "") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.body = std::move(body);
    request.timeout = timeout;
    Collected got;
    HttpHandlers handlers;
    // Both handlers return true, so the transfer runs to the end.
    handlers.on_head = [&](long status) {
        got.status = status;
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        got.body.append(chunk);
        got.chunks.emplace_back(chunk);
        return true;
    };
    auto outcome = http_perform(request, handlers);
    if (!outcome)
        return fail(outcome.error());
    got.stopped = outcome->stopped;
    // The status in the outcome must match the one on_head reported.
    EXPECT_EQ(outcome->status, got.status);
    return got;
}

using HttpClientTest = LoopbackServiceTest;

} // namespace

TEST_F(HttpClientTest, SendsOnlyTheLauncherHeadersOverHttp11) {
    server.on("GET", "/hello", HttpReply(200, "hi"));
    auto got = fetch("https://downloads.hollowlight.games/hello");
    ASSERT_TRUE(got) << service_error_text(got.error());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hi");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the User-Agent and Accept headers are checked for; no compression, cookies or
    // credentials are sent.
    EXPECT_EQ(requests[0].header("User-Agent"), "CorvantisLauncher/0.2.1");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].has_header("Accept-Encoding"));
    EXPECT_FALSE(requests[0].has_header("Cookie"));
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(HttpClientTest, PostSendsBodyAndCallerHeaders) {
    server.on("POST", "/launcher/signin", HttpReply(200, R"({"ok":true})"));
    HttpRequest request;
    request.method = "POST";
    request.url = "https://api.corvantis.gg/launcher/signin";
    request.headers = {"Content-Type: application/json"};
    request.body = R"({"name":"a"})";
    request.timeout = 5s;
    auto outcome = http_perform(request, {});
    ASSERT_TRUE(outcome) << service_error_text(outcome.error());
    EXPECT_EQ(outcome->status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"name":"a"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // No Expect header goes with the POST body, so the body is not held back waiting for 100
    // Continue.
    EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST_F(HttpClientTest, RedirectsReachTheCallerUnfollowed) {
    // Each redirect status comes back to the caller as the result, and the target path is never
    // requested.
    for (int status : {301, 302, 307}) {
        server.on(
            "GET", "/moved",
            HttpReply(status, "", {{"Location", "https://downloads.hollowlight.games/target"}}));
        server.on("GET", "/target", HttpReply(200, "followed"));
        auto got = fetch("https://downloads.hollowlight.games/moved");
        ASSERT_TRUE(got) << status;
        EXPECT_EQ(got->status, status);
        EXPECT_EQ(server.request_count("GET", "/target"), 0u);
    }
}

TEST_F(HttpClientTest, ChunkedBodyArrivesWhole) {
    // The chunks are joined in order into one body.
    server.on("GET", "/chunked", HttpReply::chunked({"one,", "two,", "three"}));
    auto got = fetch("https://downloads.hollowlight.games/chunked");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "one,two,three");
}

TEST_F(HttpClientTest, HandlersStopTheTransfer) {
    server.on("GET", "/big", HttpReply(200, std::string(100000, 'x')));
    HttpRequest request;
    request.url = "https://downloads.hollowlight.games/big";
    request.timeout = 5s;

    HttpHandlers refuse_head;
    bool body_seen = false;
    // Refusing the head stops the transfer before any body chunk is handed on. The outcome still
    // carries status 200 with stopped set.
    refuse_head.on_head = [](long) { return false; };
    refuse_head.on_chunk = [&](std::string_view) { return body_seen = true; };
    auto outcome = http_perform(request, refuse_head);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->stopped);
    EXPECT_EQ(outcome->status, 200);
    EXPECT_FALSE(body_seen);

    HttpHandlers refuse_chunk;
    int chunks = 0;
    // The expression ++chunks < 1 is false on the first chunk, so exactly one chunk is taken
    // before the stop.
    refuse_chunk.on_chunk = [&](std::string_view) { return ++chunks < 1; };
    outcome = http_perform(request, refuse_chunk);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->stopped);
    EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersIsOfflineAfterTheTimeout) {
    server.on("GET", "/hang", HttpReply::never());
    // A 300 ms time-out against a server that never answers ends as Offline, with text starting
    // "offline: ".
    auto got = fetch("https://downloads.hollowlight.games/hang", 300ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
    EXPECT_TRUE(service_error_text(got.error()).starts_with("offline: "));
}

TEST_F(HttpClientTest, SlowBodyCountsAgainstTheTimeout) {
    // The head arrives at once, the body never finishes: the whole-request
    // time-out still ends the call, as Offline.
    server.on("GET", "/slow", HttpReply::chunked({"early", "late"}, 1s));
    auto got = fetch("https://downloads.hollowlight.games/slow", 1500ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
}

TEST_F(HttpClientTest, BodyCutOffMidwayIsOther) {
    // A body cut off before its end counts as Other, not Offline.
    server.on("GET", "/cut", HttpReply::cut_off("partial"));
    auto got = fetch("https://downloads.hollowlight.games/cut");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Other) << service_error_text(got.error());
}

TEST_F(HttpClientTest, RefusedConnectionIsOffline) {
    TestProfile profile = server.profile();
    // connect_to sends the host's port 443 to a loopback port with nothing listening, so the
    // connection is refused.
    profile.connect_to = {"api.corvantis.gg:443:127.0.0.1:" +
                          std::to_string(unused_loopback_port())};
    set_test_profile(profile);
    auto got = fetch("https://api.corvantis.gg/launcher/status");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
}

TEST_F(HttpClientTest, CertificateFromAnUnknownCaIsRefused) {
    HttpsServer stranger;
    stranger.on("GET", "/x", HttpReply(200, "secret"));
    // The usual places of a system store name the stranger's CA: they must
    // not be read.
    ScopedEnv cert_file("SSL_CERT_FILE", stranger.ca_file().string());
    ScopedEnv cert_dir("SSL_CERT_DIR", stranger.ca_file().parent_path().string());
    ScopedEnv curl_bundle("CURL_CA_BUNDLE", stranger.ca_file().string());
    // Trusting another test CA, and trusting only the built-in roots.
    for (std::string ca_file : {server.ca_file().string(), std::string()}) {
        TestProfile profile = stranger.profile();
        profile.ca_file = ca_file;
        set_test_profile(profile);
        auto got = fetch("https://downloads.hollowlight.games/x");
        ASSERT_FALSE(got) << ca_file;
        EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
    }
    // No request ever reaches the stranger, so each refusal happens before the request is sent.
    EXPECT_EQ(stranger.requests().size(), 0u);
}

TEST_F(HttpClientTest, NameOutsideTheCertificateIsRefused) {
    server.on("GET", "/x", HttpReply(200, "x"));
    // The profile sends example.org to the test server, whose certificate does not name that host.
    server.install_profile({"example.org"});
    auto got = fetch("https://example.org/x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline);
}

TEST_F(HttpClientTest, PlainHttpIsRefusedBeforeConnecting) {
    server.on("GET", "/x", HttpReply(200, "x"));
    // An http URL is refused as Other with a message, and the server sees no request.
    auto got = fetch("http://downloads.hollowlight.games/x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ServiceErrorKind::Other);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(ServiceErrorText, TextForms) {
    EXPECT_EQ(service_error_text(ServiceError::offline("timed out")), "offline: timed out");
    // An HTTP error prints as http, the status, a space and the message, so an empty message
    // leaves a trailing space.
    EXPECT_EQ(service_error_text(ServiceError::http(302, "")), "http 302 ");
    EXPECT_EQ(service_error_text(ServiceError::http(403, "banned")), "http 403 banned");
    EXPECT_EQ(service_error_text(ServiceError::other("too big")), "too big");
}

TEST(RootCertificates, BuiltInBundleHoldsPublicRoots) {
    std::string_view pem = builtin_root_certificates();
    // The built-in PEM bundle is parsed from memory with OpenSSL, and entries that carry a
    // certificate are counted.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(infos, nullptr);
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
        certificates += sk_X509_INFO_value(infos, i)->x509 != nullptr;
    // pop_free frees the stack and each entry, and then the memory BIO over the bundle's bytes is
    // freed.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    // The bundle must hold at least 51 certificates.
    EXPECT_GT(certificates, 50);
}
