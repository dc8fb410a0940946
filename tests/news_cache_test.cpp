/*
 * Checks the news helpers that need no network. It covers recognising picture bytes and turning
 * them into padded base64 data URLs, and refusing picture addresses outside the allowed hosts or
 * with malformed hashes. It also covers storing JSON documents compactly in the news-cache folder
 * under the launcher home, reading string fields and plain text, and deriving article cache file
 * names. Each test works in its own TempDir, and tests that touch the store point QM_LAUNCHER_HOME
 * at it through ScopedEnv for the test's lifetime.
 */
#include "manifest/manifest.h"
#include "net/base64.h"
#include "news/article.h"
#include "news/news_cache.h"
#include "news/pictures.h"
#include "news/plain_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Each format gets just enough leading bytes to be recognised, then one byte fewer, which must be
// refused. WebP needs one byte past its RIFF header and WEBP tag, 13 bytes in all. Another kind of
// RIFF file, GIF, SVG, HTML and empty input never get a type.
TEST(NewsPictures, RecognisedByFirstBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* type; // nullptr: refused
    };
    const Case cases[] = {
        {"jpeg, 3 bytes", std::string("\xFF\xD8\xFF", 3), "image/jpeg"},
        {"jpeg, 2 bytes", std::string("\xFF\xD8", 2), nullptr},
        {"png, 8 bytes", std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
        {"png, 7 bytes", std::string("\x89PNG\r\n\x1A", 7), nullptr},
        {"webp, 13 bytes", std::string("RIFF\x04\0\0\0WEBPV", 13), "image/webp"},
        {"webp, 12 bytes", std::string("RIFF\x04\0\0\0WEBP", 12), nullptr},
        {"riff but not webp", std::string("RIFF\x04\0\0\0WAVEfmt", 15), nullptr},
        {"gif", "GIF89a\x01\0\x01\0\0\0\0", nullptr},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", nullptr},
        {"web page", "<!doctype html><html></html>", nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        auto type = picture_media_type(c.bytes);
        if (c.type) {
            ASSERT_TRUE(type) << c.name;
            EXPECT_EQ(*type, c.type) << c.name;
        } else {
            EXPECT_FALSE(type) << c.name;
        }
    }
}

// The last vector's bytes encode to '+' and '/', so only the standard alphabet passes. Padding
// keeps each output a multiple of four characters: one byte gives two characters and two '='.
TEST(NewsPictures, DataUrlUsesPaddedStandardBase64) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    for (const auto& [bytes, text] : vectors)
        EXPECT_EQ(base64_encode(bytes), text) << bytes;
    // The data URL is the media type followed by the same encoding: four bytes become six
    // characters and two '='.
    EXPECT_EQ(picture_data_url("image/png", std::string("\0\1\2\3", 4)),
              "data:image/png;base64,AAECAw==");
}

// Plain http, another domain and an empty address are all refused before any download or cache
// read.
TEST(NewsPictures, AddressesOutsideThePolicyOrBadHashesGiveNothing) {
    TempDir dir;
    const std::string hash = "0123456789abcdef";
    EXPECT_FALSE(fetch_image_data_url("http://hollowlight.games/a.jpg"));
    EXPECT_FALSE(fetch_image_data_url("https://example.com/a.jpg"));
    EXPECT_FALSE(fetch_cached_image("", hash, dir.path()));
    // A cached file would serve if the call got that far.
    write_file(dir / "0123456789abcde-31.jpg", "\xFF\xD8\xFF");
    // The cached file name is the hash, a dash and the length of the picture address, 31
    // characters here, so that file matches this address. The 15-character hash is still refused
    // before the cache is read.
    EXPECT_FALSE(
        fetch_cached_image("https://hollowlight.games/a.jpg", "0123456789abcde", dir.path()));
    // A hash that could name a path outside the folder is never used.
    EXPECT_FALSE(
        fetch_cached_image("https://hollowlight.games/a.jpg", "../../../../etc/", dir.path()));
}

// The file name is resolved under QM_LAUNCHER_HOME, in its news-cache folder, even when the home
// itself does not exist yet.
TEST(NewsDocumentStore, WritesCompactlyAndReadsBack) {
    TempDir home;
    ScopedEnv env("QM_LAUNCHER_HOME", (home / "nested" / "home").string());
    EXPECT_EQ(news_cache_path("index.json"),
              home / "nested" / "home" / "news-cache" / "index.json");

    // The folder is created on the first write, with its parents.
    write_news_cache("index.json", json::array());
    EXPECT_EQ(read_file(news_cache_path("index.json")), "[]");
    auto back = read_news_cache("index.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, json::array());

    json doc = {{"title", "T"}, {"blocks", json::array({{{"text", "a b"}, {"kind", "para"}}})}};
    write_news_cache("article-x.json", doc);
    // Keys come out sorted and with no spaces, as nlohmann::json objects keep their members sorted
    // and dump() writes no spacing by default.
    EXPECT_EQ(read_file(news_cache_path("article-x.json")),
              R"({"blocks":[{"kind":"para","text":"a b"}],"title":"T"})");

    // A cut-short or missing document counts as absent.
    write_file(news_cache_path("index.json"), R"([{"id":"a")");
    EXPECT_FALSE(read_news_cache("index.json"));
    EXPECT_FALSE(read_news_cache("missing.json"));
}

// Making a news-cache folder is impossible when a file already holds that name. write_news_cache
// reports nothing then, so the test only checks that no document can be read afterwards.
TEST(NewsDocumentStore, WriteFailureIsIgnored) {
    TempDir home;
    ScopedEnv env("QM_LAUNCHER_HOME", home.path().string());
    // news-cache is a file, so the folder cannot be made.
    write_file(home / "news-cache", "not a folder");
    write_news_cache("index.json", json::array());
    EXPECT_FALSE(read_news_cache("index.json"));
}

// json_str_field gives an empty string for a member that is not a string or is absent, and also
// when the value itself is not an object. is_plain_text refuses any '<' or '>' but accepts '&' and
// the empty string.
TEST(NewsText, JsonStrFieldAndPlainText) {
    json object = {{"s", "text"}, {"n", 5}, {"a", json::array({"x"})}};
    EXPECT_EQ(json_str_field(object, "s"), "text");
    EXPECT_EQ(json_str_field(object, "n"), "");
    EXPECT_EQ(json_str_field(object, "a"), "");
    EXPECT_EQ(json_str_field(object, "missing"), "");
    EXPECT_EQ(json_str_field(json::array({"s"}), "s"), "");
    EXPECT_EQ(json_str_field(json("s"), "s"), "");

    EXPECT_TRUE(is_plain_text(""));
    EXPECT_TRUE(is_plain_text("fish & chips"));
    EXPECT_FALSE(is_plain_text("a < b"));
    EXPECT_FALSE(is_plain_text("b>"));
}

TEST(ArticleCacheName, KeepsLettersAndDigitsAndTheLast120) {
    // Every character that is not an ASCII letter or digit becomes '-', and case is kept. So "://"
    // gives "---", and '.' and '_' each give one '-', wrapped in "article-" and ".json".
    EXPECT_EQ(article_cache_name("https://hollowlight.games/News/a_1.json"),
              "article-https---hollowlight-games-News-a-1-json.json");
    // A character outside ASCII, whatever its length in bytes, is one "-".
    EXPECT_EQ(article_cache_name("x/\u00e9\U0001F600y"), "article-x---y.json");

    // Only the last 120 characters of the mapped address are kept. Two addresses sharing their
    // final 120 characters therefore share a file name, while a differing last character keeps
    // them apart.
    std::string tail(120, 'z');
    std::string a = "https://hollowlight.games/one/" + tail;
    std::string b = "https://corvantis.gg/two/" + tail;
    EXPECT_EQ(article_cache_name(a), "article-" + tail + ".json");
    EXPECT_EQ(article_cache_name(a), article_cache_name(b));
    EXPECT_NE(article_cache_name(a + "1"), article_cache_name(b + "2"));
}

} // namespace
