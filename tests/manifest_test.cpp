/*
 * Tests the manifest path end to end. A body object is dumped to text, signed under a context
 * string, Base64-encoded and wrapped in an envelope of body and sig. check_manifest then verifies
 * the envelope, the signature against a hex public key, and the body's format, channel, build and
 * platform entries. The cases show the rules are applied in that order. Further tests cover the
 * strict Base64 codec, the manifest record produced, the fetch over a local HTTPS server under a
 * test profile, and the external signing tool's keygen, pubkey and sign commands.
 */
#include "main/test_hooks.h"
#include "manifest/manifest.h"
#include "net/base64.h"
#include "signer.h"

#include "support/https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using nlohmann::json;

namespace {

TEST(Base64, StrictDecoding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Padding is mandatory, only the standard alphabet is accepted, and no whitespace is allowed
    // anywhere. Leftover bits must also be zero: "Zh==" carries 12 bits, of which 8 make one byte,
    // and 'h' (33, binary 100001) leaves a set bit in the 4 that are discarded.
    const Case cases[] = {
        {"", std::string()},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"AA==", std::string("\0", 1)},
        {"Zg", std::nullopt},            // padding missing
        {"Zg=", std::nullopt},           // padding short
        {"Zm9vYg", std::nullopt},        // unpadded
        {"Zh==", std::nullopt},          // non-zero trailing bits
        {"Zm9=", std::nullopt},          // non-zero trailing bits
        {"-_-_", std::nullopt},          // URL-safe alphabet
        {"Zm9v\n", std::nullopt},        // line break
        {"Zm 9v", std::nullopt},         // space
        {" Zm9v", std::nullopt},         // leading space
        {"Zg==Zg==", std::nullopt},      // padding in the middle
        {"=Zg=", std::nullopt},          // padding first
        {"Z===", std::nullopt},          // too much padding
        {"Zm9v====", std::nullopt},      // a group of padding alone
        {"Zm9v\xc3\xa9=", std::nullopt}, // not the alphabet at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64_decode(c.text), c.bytes) << "\"" << c.text << "\"";
}

TEST(Base64, EncodingRoundTrips) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // With a step of 37 the lengths tried are 0, 37, 74, 111, 148, 185 and 222. Their remainders
    // modulo 3 cycle through 0, 1 and 2, so every padding form is round-tripped, using bytes from
    // the whole 0–255 range.
    for (std::size_t n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(base64_decode(base64_encode(all.substr(0, n))), all.substr(0, n));
}

class ManifestChecks : public ::testing::Test {
protected:
    // The key pair is made once for the suite and kept in a static pointer, so every case signs
    // with the same pair that check() verifies against. If generation fails, the suite setup
    // stops.
    static void SetUpTestSuite() {
        auto made = make_manifest_key_pair();
        ASSERT_TRUE(made.ok()) << made.error();
        keys = new ManifestKeyPair(made.value());
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    // Each platform entry is valid under all entry rules: an https URL on the download host, a
    // positive size and 64 hex digits of hash.
    static json entry(const std::string& name) {
        return {{"url", "https://downloads.hollowlight.games/builds/125/" + name + ".zip"},
                {"size", 1048576},
                {"sha256", std::string(64, 'a')}};
    }
    // The baseline body passes every rule, with channel playtest and build 125. The cases change
    // one member at a time so that a single rule is exercised.
    static json body() {
        return {{"format", 1},
                {"channel", "playtest"},
                {"build", 125},
                {"version", "0.9.125"},
                {"notes", "Fixes"},
                {"minOnline", 120},
                {"platforms", {{"linux", entry("linux")}, {"windows", entry("windows")}}}};
    }
    // Signs the exact bytes of the text. On failure it records a non-fatal test failure and
    // returns an empty signature, so the case fails at verification instead of crashing.
    static std::string sig_of(const std::string& text, std::string_view context) {
        auto sig = sign_manifest_message(keys->private_pem, text, context);
        EXPECT_TRUE(sig.ok());
        return sig.ok() ? base64_encode(sig.value()) : std::string();
    }
    static std::string envelope(const std::string& body_text, const std::string& sig) {
        return json{{"body", body_text}, {"sig", sig}}.dump();
    }
    static std::string signed_text(const std::string& body_text) {
        // Signs under LAUNCHER_MANIFEST_CONTEXT, the context that check_manifest verifies with. A
        // signature made under another context is refused, as the case using an empty context
        // shows.
        return envelope(body_text, sig_of(body_text, LAUNCHER_MANIFEST_CONTEXT));
    }
    static std::string signed_body(const json& b) { return signed_text(b.dump()); }
    // The change is applied to a fresh baseline body and the result is signed afterwards. The
    // signature is therefore always valid, and only the rule under test can fail.
    static std::string with(const std::function<void(json&)>& change) {
        json b = body();
        change(b);
        return signed_body(b);
    }

    static ServiceResult<Manifest> check(const std::string& reply,
                                         const std::string& channel = "playtest") {
        return check_manifest(reply, channel, keys->public_hex);
    }

    static ManifestKeyPair* keys;
};

ManifestKeyPair* ManifestChecks::keys = nullptr;

// Reduces a result to one string, "ok" or the error text, so each case can be compared with a
// single expected value.
std::string outcome(const ServiceResult<Manifest>& result) {
    return result.ok() ? "ok" : service_error_text(result.error());
}

// The cases are grouped by rule. When a reply breaks two rules, the expected text names the
// earlier one. For example, "format 2 badly signed" gives "bad signature", not "manifest format".
TEST_F(ManifestChecks, RulesInTheirOrder) {
    const std::string text = body().dump();
    const std::string good_sig = sig_of(text, LAUNCHER_MANIFEST_CONTEXT);
    const std::string raw_sig = base64_decode(good_sig).value();

    std::string changed = text;
    // Keys are dumped in sorted order, so the first "125" is the build value. Changing one digit
    // gives 325: still valid JSON, but one byte different from the signed text.
    changed[changed.find("125")] = '3';

    // A signature whose Base64 text holds "+" or "/", for its URL-safe form.
    std::string urlsafe_body, urlsafe_sig;
    // Adding a changing "pad" member changes the signature. Values are tried until its Base64
    // holds a '+' or '/', giving up after 200 attempts. Those characters are then mapped to '-'
    // and '_', so the URL-safe text differs only in the alphabet.
    for (int pad = 0; urlsafe_sig.empty() && pad < 200; ++pad) {
        json b = body();
        b["pad"] = pad;
        const std::string sig = sig_of(b.dump(), LAUNCHER_MANIFEST_CONTEXT);
        if (sig.find_first_of("+/") != std::string::npos) {
            urlsafe_body = b.dump();
            urlsafe_sig = sig;
            for (char& c : urlsafe_sig)
                c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
    }
    ASSERT_FALSE(urlsafe_sig.empty());

    json format2 = body();
    format2["format"] = 2;

    struct Case {
        const char* what;
        std::string reply;
        std::string channel;
        std::string expected;
    };
    // A 64-byte signature encodes to 88 characters ending in "==". Cutting the text at the first
    // '=' drops the padding, and trimming to 63 bytes or appending one byte changes the decoded
    // length. Both are refused, so the signature must be padded standard Base64 of exactly 64
    // bytes. Formats 0, -7, 2.0, "2" or no format pass, while the integers 2 and 99 are refused.
    // The channel comparison is exact and case-sensitive. An absent channel, including a body that
    // is an array, reads as empty.
    const std::vector<Case> cases = {
        {"a good manifest", signed_text(text), "playtest", "ok"},
        {"extra envelope members", json{{"body", text}, {"sig", good_sig}, {"note", "x"}}.dump(),
         "playtest", "ok"},
        // envelope
        {"envelope an array", json::array({text, good_sig}).dump(), "playtest", "unsigned"},
        {"no body", json{{"sig", good_sig}}.dump(), "playtest", "unsigned"},
        {"sig a number", json{{"body", text}, {"sig", 7}}.dump(), "playtest", "unsigned"},
        {"body an object", json{{"body", body()}, {"sig", good_sig}}.dump(), "playtest",
         "unsigned"},
        // signature text
        {"sig unpadded", envelope(text, good_sig.substr(0, good_sig.find('='))), "playtest",
         "bad signature"},
        {"sig URL-safe", envelope(urlsafe_body, urlsafe_sig), "playtest", "bad signature"},
        {"sig of 63 bytes", envelope(text, base64_encode(raw_sig.substr(0, 63))), "playtest",
         "bad signature"},
        {"sig of 65 bytes", envelope(text, base64_encode(raw_sig + "x")), "playtest",
         "bad signature"},
        {"sig with a line break",
         envelope(text, good_sig.substr(0, 40) + "\n" + good_sig.substr(40)), "playtest",
         "bad signature"},
        // signature
        {"signed without the context line", envelope(text, sig_of(text, "")), "playtest",
         "bad signature"},
        {"one byte of the body changed", envelope(changed, good_sig), "playtest", "bad signature"},
        {"white space added to the body", envelope(text + " ", good_sig), "playtest",
         "bad signature"},
        {"format 2 badly signed", envelope(format2.dump(), good_sig), "playtest", "bad signature"},
        // format
        {"format 0", with([](json& b) { b["format"] = 0; }), "playtest", "ok"},
        {"format -7", with([](json& b) { b["format"] = -7; }), "playtest", "ok"},
        {"format 2.0", with([](json& b) { b["format"] = 2.0; }), "playtest", "ok"},
        {"format \"2\"", with([](json& b) { b["format"] = "2"; }), "playtest", "ok"},
        {"format missing", with([](json& b) { b.erase("format"); }), "playtest", "ok"},
        {"format 2", signed_body(format2), "playtest", "manifest format"},
        {"format 99", with([](json& b) { b["format"] = 99; }), "playtest", "manifest format"},
        // channel
        {"playtest fetched as test", signed_text(text), "test", "wrong channel playtest"},
        {"channel missing", with([](json& b) { b.erase("channel"); }), "playtest",
         "wrong channel "},
        {"channel in capitals", with([](json& b) { b["channel"] = "PLAYTEST"; }), "playtest",
         "wrong channel PLAYTEST"},
        {"body an array", signed_text("[1,2]"), "playtest", "wrong channel "},
        // build
        {"build 2^31-1", with([](json& b) { b["build"] = 2147483647; }), "playtest", "ok"},
        {"build 2^31", with([](json& b) { b["build"] = 2147483648LL; }), "playtest", "no build"},
        {"build 2^63-1", with([](json& b) { b["build"] = 9223372036854775807LL; }), "playtest",
         "no build"},
        {"build -1", with([](json& b) { b["build"] = -1; }), "playtest", "no build"},
        {"build \"7\" with platforms", with([](json& b) { b["build"] = "7"; }), "playtest",
         "no build"},
        {"build 7.0 with platforms", with([](json& b) { b["build"] = 7.0; }), "playtest",
         "no build"},
        {"build 0 with platforms", with([](json& b) { b["build"] = 0; }), "playtest", "no build"},
        {"build missing, platforms {}", with([](json& b) {
             b.erase("build");
             b["platforms"] = json::object();
         }),
         "playtest", "ok"},
        {"build above 2^63-1, no platforms", with([](json& b) {
             b["build"] = 9223372036854775808ULL;
             b.erase("platforms");
         }),
         "playtest", "ok"},
        {"build above 2^63-1 with platforms",
         with([](json& b) { b["build"] = 9223372036854775808ULL; }), "playtest", "no build"},
        {"build \"7\", no platforms", with([](json& b) {
             b["build"] = "7";
             b.erase("platforms");
         }),
         "playtest", "ok"},
        {"build 0, platforms an array", with([](json& b) {
             b["build"] = 0;
             b["platforms"] = json::array({entry("linux")});
         }),
         "playtest", "ok"},
        // platform entries
        {"sha256 in capitals",
         with([](json& b) { b["platforms"]["linux"]["sha256"] = std::string(64, 'F'); }),
         "playtest", "ok"},
        {"sha256 of 63 digits",
         with([](json& b) { b["platforms"]["linux"]["sha256"] = std::string(63, 'a'); }),
         "playtest", "bad entry linux"},
        {"sha256 of 65 digits",
         with([](json& b) { b["platforms"]["linux"]["sha256"] = std::string(65, 'a'); }),
         "playtest", "bad entry linux"},
        {"sha256 with a g",
         with([](json& b) { b["platforms"]["linux"]["sha256"] = std::string(63, 'a') + "g"; }),
         "playtest", "bad entry linux"},
        {"size 0", with([](json& b) { b["platforms"]["linux"]["size"] = 0; }), "playtest",
         "bad entry linux"},
        {"size -5", with([](json& b) { b["platforms"]["linux"]["size"] = -5; }), "playtest",
         "bad entry linux"},
        {"size 1.5", with([](json& b) { b["platforms"]["linux"]["size"] = 1.5; }), "playtest",
         "bad entry linux"},
        {"size as text", with([](json& b) { b["platforms"]["linux"]["size"] = "10"; }), "playtest",
         "bad entry linux"},
        {"size missing", with([](json& b) { b["platforms"]["linux"].erase("size"); }), "playtest",
         "bad entry linux"},
        {"size 2^64-1",
         with([](json& b) { b["platforms"]["linux"]["size"] = 18446744073709551615ULL; }),
         "playtest", "ok"},
        {"url http", with([](json& b) {
             b["platforms"]["linux"]["url"] = "http://downloads.hollowlight.games/a.zip";
         }),
         "playtest", "bad entry linux"},
        {"url on another host",
         with([](json& b) { b["platforms"]["linux"]["url"] = "https://example.com/a.zip"; }),
         "playtest", "bad entry linux"},
        {"url with a port", with([](json& b) {
             b["platforms"]["linux"]["url"] = "https://downloads.hollowlight.games:8443/a.zip";
         }),
         "playtest", "bad entry linux"},
        {"url missing", with([](json& b) { b["platforms"]["linux"].erase("url"); }), "playtest",
         "bad entry linux"},
        {"entry not an object", with([](json& b) { b["platforms"]["linux"] = "x"; }), "playtest",
         "bad entry linux"},
        {"valid linux, bad windows", with([](json& b) { b["platforms"]["windows"]["size"] = 0; }),
         "playtest", "bad entry windows"},
        {"both bad", with([](json& b) {
             b["platforms"]["windows"]["size"] = 0;
             b["platforms"]["linux"]["size"] = 0;
         }),
         "playtest", "bad entry linux"},
        {"no linux entry", with([](json& b) { b["platforms"].erase("linux"); }), "playtest", "ok"},
    };
    // Each case's label is streamed with the assertion, so a failure names the rule that broke.
    for (const Case& c : cases)
        EXPECT_EQ(outcome(check(c.reply, c.channel)), c.expected) << c.what;
}

// Errors raised while parsing JSON keep the library's message text, which contains "parse error".
// This holds both for the envelope and for a body whose signature is valid. Text after the
// envelope and bytes that are not UTF-8 are refused too.
TEST_F(ManifestChecks, JsonReaderTextsPassThrough) {
    const auto envelope_failure = check("{\"sig\": ");
    ASSERT_FALSE(envelope_failure.ok());
    EXPECT_EQ(envelope_failure.error().kind, ServiceErrorKind::Other);
    EXPECT_NE(envelope_failure.error().message.find("parse error"), std::string::npos)
        << envelope_failure.error().message;

    const auto body_failure = check(signed_text("{\"channel\": playtest}"));
    ASSERT_FALSE(body_failure.ok());
    EXPECT_NE(body_failure.error().message.find("parse error"), std::string::npos)
        << body_failure.error().message;

    // Text after the envelope, and a reply that is not UTF-8.
    EXPECT_FALSE(check(signed_text(body().dump()) + " x").ok());
    EXPECT_FALSE(check("{\"sig\": \"\xff\"}").ok());
}

// A public key must be 64 hex digits that decode to a valid curve point, and any failure there is
// reported as "key". A well-formed key that did not sign the reply gives "bad signature" instead,
// so the two causes stay apart.
TEST_F(ManifestChecks, KeyThatIsNoCurvePoint) {
    const std::string reply = signed_body(body());
    const std::vector<std::string> bad_keys = {
        std::string(64, 'f'), // y above the field prime
        "0200000000000000000000000000000000000000000000000000000000000000", // x^2 not a square
        std::string(62, '0'),                                               // 31 bytes
        std::string(63, '0') + "z",                                         // not hex
    };
    for (const std::string& key : bad_keys) {
        const auto result = check_manifest(reply, "playtest", key);
        EXPECT_EQ(outcome(result), "key") << key;
    }
    // A valid key that did not sign it.
    auto other = make_manifest_key_pair();
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(outcome(check_manifest(reply, "playtest", other->public_hex)), "bad signature");
}

TEST_F(ManifestChecks, RecordOfAGoodManifest) {
    json b = body();
    // The hash is stored lowercased: the uppercase 'A' digits come back as 'a'. Platforms are
    // listed in name order, "aaa" before "linux", and unknown members such as "extra" are ignored.
    b["platforms"]["linux"]["sha256"] = std::string(32, 'A') + std::string(32, '0');
    b["platforms"]["aaa"] = entry("aaa");
    b["extra"] = {1, 2};
    const auto manifest = check(signed_body(b));
    ASSERT_TRUE(manifest.ok()) << outcome(manifest);
    EXPECT_EQ(manifest->channel, "playtest");
    EXPECT_EQ(manifest->version, "0.9.125");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->build, 125);
    EXPECT_EQ(manifest->min_online, 120);
    std::vector<std::string> names;
    for (const auto& [name, e] : manifest->platforms)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"aaa", "linux", "windows"}));

    const auto linux_entry = linux_platform_entry(manifest.value());
    ASSERT_TRUE(linux_entry.has_value());
    EXPECT_EQ(linux_entry->url, "https://downloads.hollowlight.games/builds/125/linux.zip");
    EXPECT_EQ(linux_entry->size, 1048576u);
    EXPECT_EQ(linux_entry->sha256, std::string(32, 'a') + std::string(32, '0'));

    // Missing texts read as empty; a build of 0 is a valid answer.
    const auto bare = check(signed_text(R"({"channel":"playtest","version":5})"));
    ASSERT_TRUE(bare.ok()) << outcome(bare);
    EXPECT_EQ(bare->build, 0);
    EXPECT_EQ(bare->version, "");
    EXPECT_EQ(bare->notes, "");
    EXPECT_TRUE(bare->platforms.empty());
    EXPECT_FALSE(linux_platform_entry(bare.value()).has_value());
}

// min_online is kept only when it is an integer from 1 up to the build. With build 125, a value of
// 126 becomes 0, as do 0, negatives, strings, floats and an absent member. A null value in a case
// stands for removing the member.
TEST_F(ManifestChecks, MinOnlineIsTakenOnlyUpToTheBuild) {
    const std::vector<std::pair<json, std::int64_t>> cases = {
        {125, 125}, {1, 1}, {126, 0}, {0, 0}, {-3, 0}, {"120", 0}, {120.0, 0}, {json(), 0},
    };
    for (const auto& [value, expected] : cases) {
        json b = body();
        if (value.is_null())
            b.erase("minOnline");
        else
            b["minOnline"] = value;
        const auto manifest = check(signed_body(b));
        ASSERT_TRUE(manifest.ok()) << outcome(manifest);
        EXPECT_EQ(manifest->min_online, expected) << value.dump();
    }
}

// json_str_field returns a member only when it is a string, and an empty string when the member is
// not a string, is missing, or when the value is not an object.
TEST_F(ManifestChecks, JsonStrField) {
    const json value = {{"s", "text"}, {"n", 5}, {"o", json::object()}};
    EXPECT_EQ(json_str_field(value, "s"), "text");
    EXPECT_EQ(json_str_field(value, "n"), "");
    EXPECT_EQ(json_str_field(value, "o"), "");
    EXPECT_EQ(json_str_field(value, "missing"), "");
    EXPECT_EQ(json_str_field(json::array({"s"}), "s"), "");
    EXPECT_EQ(json_str_field(json("s"), "s"), "");
}

// The fetch against a real HTTPS server standing in for the downloads host.
class ManifestFetch : public ManifestChecks {
protected:
    // Each test points the test profile at this server and uses the suite's public key. TearDown
    // restores a default profile, so later tests run without the override.
    void SetUp() override {
        TestProfile profile = server.profile();
        profile.manifest_key = keys->public_hex;
        set_test_profile(profile);
    }
    void TearDown() override { set_test_profile(TestProfile{}); }

    HttpsServer server;
};

TEST_F(ManifestFetch, ChannelAddresses) {
    json test_body = body();
    test_body["channel"] = "test";
    server.on("GET", "/latest.json", HttpReply{200, signed_body(body())});
    server.on("GET", "/test/latest.json", HttpReply{200, signed_body(test_body)});

    // The playtest channel sits at the root /latest.json, and any other channel under
    // /<channel>/latest.json.
    EXPECT_EQ(manifest_url("playtest"), "https://downloads.hollowlight.games/latest.json");
    EXPECT_EQ(manifest_url("beta-2"), "https://downloads.hollowlight.games/beta-2/latest.json");

    const auto playtest = fetch_manifest("playtest");
    ASSERT_TRUE(playtest.ok()) << outcome(playtest);
    EXPECT_EQ(playtest->channel, "playtest");
    const auto test = fetch_manifest("test");
    ASSERT_TRUE(test.ok()) << outcome(test);
    EXPECT_EQ(test->channel, "test");
    EXPECT_EQ(server.request_count("GET", "/latest.json"), 1u);
    EXPECT_EQ(server.request_count("GET", "/test/latest.json"), 1u);
}

TEST_F(ManifestFetch, ByteLimitAndStatus) {
    const std::string reply = signed_body(body());
    // The reply is padded with trailing spaces to exactly 65536 bytes. JSON allows whitespace
    // after the envelope, so it still passes, and one more byte gives "too big".
    ASSERT_LT(reply.size(), 65536u);
    const std::string exact = reply + std::string(65536 - reply.size(), ' ');

    server.on("GET", "/latest.json", HttpReply{200, exact});
    EXPECT_EQ(outcome(fetch_manifest("playtest")), "ok");

    server.on("GET", "/latest.json", HttpReply{200, exact + " "});
    EXPECT_EQ(outcome(fetch_manifest("playtest")), "too big");

    // No reply is registered for /nochannel/latest.json, so the server answers 404, which comes
    // back as kind Http with that status.
    const auto missing = fetch_manifest("nochannel");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ServiceErrorKind::Http);
    EXPECT_EQ(missing.error().status, 404);
}

// A profile without a manifest key falls back to the built-in key, which did not sign this reply.
// A profile key that is not a curve point is refused as "key" before any signature check.
TEST_F(ManifestFetch, ProfileKeyReplacesTheBuiltInOne) {
    server.on("GET", "/latest.json", HttpReply{200, signed_body(body())});
    TestProfile profile = server.profile();
    set_test_profile(profile); // no manifest key: the built-in one, which did not sign it
    EXPECT_EQ(outcome(fetch_manifest("playtest")), "bad signature");
    profile.manifest_key = std::string(64, 'f');
    set_test_profile(profile);
    EXPECT_EQ(outcome(fetch_manifest("playtest")), "key");
}

// Runs a shell command line and collects its standard output until end of file. Standard error is
// not captured, and if popen fails the result is an empty string.
std::string run_tool(const std::string& command_line) {
    std::string out;
    FILE* pipe = popen(command_line.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[512];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

// keygen prints 64 hex digits and a line feed, and writes a key file with mode 0600. pubkey prints
// the same line. A second keygen on the same file prints nothing, with standard error discarded.
// sign wraps the file's exact text, trailing line feed included, as the envelope body, and
// check_manifest accepts it with the printed public key.
TEST(ManifestSignTool, KeygenAndSign) {
    TempDir dir;
    const auto key_file = dir / "key.pem";
    std::string public_hex =
        run_tool(std::string(MANIFEST_SIGN_BIN) + " keygen '" + key_file.string() + "'");
    ASSERT_FALSE(public_hex.empty());
    public_hex.pop_back(); // line feed
    EXPECT_EQ(public_hex.size(), 64u);
    struct stat info {};
    ASSERT_EQ(stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(run_tool(std::string(MANIFEST_SIGN_BIN) + " pubkey '" + key_file.string() + "'"),
              public_hex + "\n");
    // An existing key is never overwritten.
    EXPECT_EQ(run_tool(std::string(MANIFEST_SIGN_BIN) + " keygen '" + key_file.string() +
                       "' 2>/dev/null"),
              "");

    const std::string body_text = "{\"channel\": \"test\", \"build\": 3}\n";
    write_file(dir / "body.json", body_text);
    const std::string envelope =
        run_tool(std::string(MANIFEST_SIGN_BIN) + " sign '" + key_file.string() + "' '" +
                 (dir / "body.json").string() + "'");
    EXPECT_EQ(json::parse(envelope)["body"], body_text);
    const auto manifest = check_manifest(envelope, "test", public_hex);
    ASSERT_TRUE(manifest.ok()) << outcome(manifest);
    EXPECT_EQ(manifest->build, 3);
}

} // namespace
