/*
 * Tests news articles. fetch_article downloads a JSON document of title, date and body, turns the
 * body's lines into heading, paragraph, item and image blocks, inlines pictures as data URLs, and
 * stores the result in the news cache under a name derived from the URL. The "article" command,
 * driven through a fake shell, answers from that cache when a fresh fetch fails. The fixture
 * points the profile at a local HTTPS server that allows two hosts, and points the home directory
 * at a temporary folder through an environment variable.
 */
#include "news/article.h"
#include "news/news_cache.h"
#include "news/pictures.h"
#include "support/fake_shell.h"
#include "support/https_server.h"
#include "support/lasting_profile.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

using nlohmann::json;

namespace {

const std::string site = "https://hollowlight.games";

// Builds a document in the shape fetch_article expects. The date defaults to "12 May", so most
// cases set only the title and body.
std::string document(const std::string& title, const std::string& body,
                     const std::string& date = "12 May") {
    return json{{"title", title}, {"date", date}, {"body", body}}.dump();
}

class NewsArticle : public ::testing::Test {
protected:
    void SetUp() override {
        set_test_profile(
            lasting_profile(*server, home.path(), {"hollowlight.games", "cdn.corvantis.gg"}));
    }

    void serve(const std::string& path, const std::string& body, int status = 200) {
        server->on("GET", path, HttpReply{status, body});
    }

    CommandAnswer run_article(const std::string& url) {
        return shell.call("article", {{"url", url}});
    }

    // The server is held by a unique_ptr so that a test can destroy it partway through and imitate
    // an unreachable host.
    std::unique_ptr<HttpsServer> server = std::make_unique<HttpsServer>();
    TempDir home;
    ScopedEnv env{"QM_LAUNCHER_HOME", home.path().string()};
    FakeShell shell;
};

// The body uses CRLF line endings. "One" and "two" on consecutive lines join into one paragraph,
// "One two", and the asterisks in the title are kept as text. Only the PNG is inlined. The GIF and
// the missing picture keep their alt text with a null src, so a picture that fails does not fail
// the article.
TEST_F(NewsArticle, ParsesBlocksFetchesPicturesAndStoresTheArticle) {
    std::string png = make_picture("png");
    server->on("GET", "/p.png", HttpReply{200, png});
    server->on("GET", "/p.gif", HttpReply{200, make_picture("gif")});
    serve("/news/a.json",
          document("Patch **notes**", "# Head\r\n\r\nOne\r\ntwo\r\n- item\r\n"
                                      "![Shot](https://cdn.corvantis.gg/p.png)\r\n"
                                      "![Gif](https://cdn.corvantis.gg/p.gif)\r\n"
                                      "![Gone](https://cdn.corvantis.gg/missing.png)\r\n"));
    std::string url = site + "/news/a.json";

    auto article = fetch_article(url);
    ASSERT_TRUE(article) << article.error();
    json expected = {
        {"title", "Patch **notes**"},
        {"date", "12 May"},
        {"blocks",
         {
             {{"kind", "heading"}, {"src", nullptr}, {"text", "Head"}},
             {{"kind", "para"}, {"src", nullptr}, {"text", "One two"}},
             {{"kind", "item"}, {"src", nullptr}, {"text", "item"}},
             {{"kind", "image"}, {"src", picture_data_url("image/png", png)}, {"text", "Shot"}},
             {{"kind", "image"}, {"src", nullptr}, {"text", "Gif"}},
             {{"kind", "image"}, {"src", nullptr}, {"text", "Gone"}},
         }},
    };
    EXPECT_EQ(*article, expected);
    // What is stored is exactly the dumped article, under the name derived from the URL.
    EXPECT_EQ(read_file(news_cache_path(article_cache_name(url))), expected.dump());
}

TEST_F(NewsArticle, FailuresGiveTheirTextsAndWriteNothing) {
    struct Case {
        const char* path;
        HttpReply reply;
        std::string error; // a prefix when it ends with "*"
    };
    const Case cases[] = {
        {"/status.json", HttpReply{500, "{}"}, "http 500 "},
        {"/big.json", HttpReply{200, std::string(262'145, ' ')}, "too big"},
        {"/html.json", HttpReply{200, "<html>"}, "[json.exception.parse_error*"},
        {"/title.json", HttpReply{200, document("a <b>", "text")}, "title"},
        {"/line.json", HttpReply{200, document("T", "ok\n\n#bad")},
         "line 3: only # and ## headings"},
        {"/stars.json", HttpReply{200, document("T", "**x")}, "unclosed * in: **x"},
    };
    for (const Case& c : cases) {
        server->on("GET", c.path, c.reply);
        auto article = fetch_article(site + c.path);
        ASSERT_FALSE(article) << c.path;
        if (c.error.ends_with('*'))
            EXPECT_TRUE(article.error().starts_with(c.error.substr(0, c.error.size() - 1)))
                << article.error();
        else
            EXPECT_EQ(article.error(), c.error) << c.path;
    }
    // A body of exactly the limit still parses.
    std::string padded = document("T", "x");
    // Padding with spaces brings the whole document to exactly 262144 bytes, which is still
    // accepted.
    padded.append(262'144 - padded.size(), ' ');
    serve("/exact.json", padded);
    EXPECT_TRUE(fetch_article(site + "/exact.json"));

    // A URL on a host outside the profile, or using plain http, fails with "url" before any
    // request is sent.
    EXPECT_EQ(fetch_article("https://example.com/a.json").error(), "url");
    EXPECT_EQ(fetch_article("http://hollowlight.games/a.json").error(), "url");
    EXPECT_EQ(server->request_count("GET", "/a.json"), 0u);
    // Only the one good article was stored.
    std::size_t files = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(home / "news-cache"))
        ++files;
    EXPECT_EQ(files, 1u);
}

// The command stores each good fetch in the cache. A later version that breaks a rule returns the
// cached copy unchanged, and a valid version overwrites it.
TEST_F(NewsArticle, CommandFallsBackToTheCachedCopy) {
    std::string url = site + "/news/b.json";
    serve("/news/b.json", document("First", "version one"));
    auto first = run_article(url);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["title"], "First");

    // A later version that breaks a rule: the cached copy answers.
    serve("/news/b.json", document("Second", "<b>"));
    auto broken = run_article(url);
    ASSERT_TRUE(broken);
    EXPECT_EQ(*broken, *first);

    // A fresh version replaces the copy.
    serve("/news/b.json", document("Third", "version three"));
    EXPECT_EQ((*run_article(url))["title"], "Third");

    // With the host gone: the cached copy, and without one "offline: ...".
    server.reset();
    auto offline = run_article(url);
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["title"], "Third");
    auto missing = run_article(site + "/news/never-read.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("offline: ")) << missing.error();
}

} // namespace
