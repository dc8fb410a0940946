/*
 * Tests parse_update_feed, which takes feed text and a platform key and yields either the release
 * for that platform or an exact error text. good_feed builds a valid feed with two platform
 * entries. Each entry carries the same well-formed signature file, encoded in Base64 once more.
 * The first test reads each entry and the optional fields. The second changes one part of a fresh
 * feed per case and compares the error text word for word.
 */
#include "selfupdate/minisign.h"
#include "selfupdate/update_feed.h"
#include "support/minisign_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The signature file has four lines: an untrusted comment, a Base64 line of a two-letter algorithm
// tag with 8 identifier bytes and 64 signature bytes, a trusted comment, and a Base64 line of 64
// global-signature bytes. These tests only parse it, so the filler bytes need no real signature.
const std::string kSignatureFile =
    "untrusted comment: signature from minisign secret key\n" +
    encode_base64("ED" + std::string(8, 'k') + std::string(64, 's')) +
    "\ntrusted comment: timestamp:1700000000\tfile:launcher.AppImage\n" +
    encode_base64(std::string(64, 'g')) + "\n";

// In the feed the signature file is Base64-encoded a second time. The parsed update is expected to
// carry it decoded back to the file's text.
json good_feed() {
    return {{"version", "0.3.0"},
            {"notes", "Faster installs."},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"linux-x86_64-appimage",
               {{"url", "https://downloads.hollowlight.games/launcher/Corvantis-0.3.0.AppImage"},
                {"signature", encode_base64(kSignatureFile)}}},
              {"linux-x86_64-deb",
               {{"url", "https://downloads.hollowlight.games/launcher/corvantis_0.3.0_amd64.deb"},
                {"signature", encode_base64(kSignatureFile)}}}}}};
}

} // namespace

TEST(UpdateFeed, ReadsTheReleaseForThePlatform) {
    // Asking for the deb key must return the deb entry's url, not the appimage one, so the
    // platform key picks the entry.
    auto update = parse_update_feed(good_feed().dump(), "linux-x86_64-deb");
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->version, "0.3.0");
    EXPECT_EQ(update->notes, "Faster installs.");
    EXPECT_EQ(update->pub_date, "2025-01-31T12:00:00Z");
    EXPECT_EQ(update->url,
              "https://downloads.hollowlight.games/launcher/corvantis_0.3.0_amd64.deb");
    EXPECT_EQ(update->signature, kSignatureFile);

    // Notes and date may be left out.
    json feed = good_feed();
    // Both an absent field and a JSON null read as an empty string.
    feed.erase("notes");
    feed["pub_date"] = nullptr;
    auto bare = parse_update_feed(feed.dump(), "linux-x86_64-appimage");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->notes, "");
    EXPECT_EQ(bare->pub_date, "");
}

TEST(UpdateFeed, RejectsMalformedFeedsWithClearTexts) {
    // Each case has a name for failure messages, a change applied to a fresh good feed, and the
    // exact expected error.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string error;
    } cases[] = {
        {"no version", [](json& f) { f.erase("version"); }, "feed has no \"version\""},
        {"version not text", [](json& f) { f["version"] = 3; }, "feed \"version\" is not text"},
        {"version not semantic", [](json& f) { f["version"] = "v0.3"; },
         "feed version \"v0.3\" is not a semantic version: major version is not a number"},
        {"notes not text", [](json& f) { f["notes"] = json::array(); },
         "feed \"notes\" is not text"},
        {"no platforms", [](json& f) { f.erase("platforms"); }, "feed has no \"platforms\" object"},
        {"platforms a list", [](json& f) { f["platforms"] = json::array(); },
         "feed has no \"platforms\" object"},
        {"no entry", [](json& f) { f["platforms"].erase("linux-x86_64-appimage"); },
         "feed has no entry for linux-x86_64-appimage"},
        {"entry not object", [](json& f) { f["platforms"]["linux-x86_64-appimage"] = "x"; },
         "feed entry linux-x86_64-appimage is not an object"},
        {"no url", [](json& f) { f["platforms"]["linux-x86_64-appimage"].erase("url"); },
         "feed entry linux-x86_64-appimage has no \"url\""},
        {"plain http",
         [](json& f) {
             // Plain http is refused with the same "package address not allowed" text as a wrong
             // host or a port.
             f["platforms"]["linux-x86_64-appimage"]["url"] =
                 "http://downloads.hollowlight.games/l";
         },
         "package address not allowed: http://downloads.hollowlight.games/l"},
        {"foreign host",
         [](json& f) {
             // The host begins with the expected name but goes on past it, so the check must match
             // the whole host, not a prefix.
             f["platforms"]["linux-x86_64-appimage"]["url"] =
                 "https://hollowlight.games.evil.example/l";
         },
         "package address not allowed: https://hollowlight.games.evil.example/l"},
        {"port",
         [](json& f) {
             // An explicit port is refused even with https and the expected host.
             f["platforms"]["linux-x86_64-appimage"]["url"] =
                 "https://downloads.hollowlight.games:8443/l";
         },
         "package address not allowed: https://downloads.hollowlight.games:8443/l"},
        {"no signature",
         [](json& f) { f["platforms"]["linux-x86_64-appimage"].erase("signature"); },
         "feed entry linux-x86_64-appimage has no \"signature\""},
        {"signature not Base64",
         [](json& f) { f["platforms"]["linux-x86_64-appimage"]["signature"] = "#"; },
         "feed entry linux-x86_64-appimage signature: not Base64"},
        {"signature not a signature file",
         [](json& f) {
             // Valid Base64 that is not a signature file gets its own error. This keeps it apart
             // from the "not Base64" case, so the two decoding stages report separately.
             f["platforms"]["linux-x86_64-appimage"]["signature"] = encode_base64("hello");
         },
         "feed entry linux-x86_64-appimage signature: not a minisign signature file"},
    };
    // Each case starts from a new good_feed, so one case's change never carries into the next.
    for (const Case& c : cases) {
        json feed = good_feed();
        c.change(feed);
        auto update = parse_update_feed(feed.dump(), "linux-x86_64-appimage");
        ASSERT_FALSE(update) << c.name;
        EXPECT_EQ(update.error(), c.error) << c.name;
    }
    // Empty text, non-JSON, an array, a bare string and truncated JSON all give the same error.
    // Parse failures and non-object top levels are therefore not told apart.
    for (const char* body : {"", "not json", "[]", "\"0.3.0\"", "{\"version\": \"0.3.0\""}) {
        auto update = parse_update_feed(body, "linux-x86_64-appimage");
        ASSERT_FALSE(update) << body;
        EXPECT_EQ(update.error(), "feed is not a JSON object");
    }
}
