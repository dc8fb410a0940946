// The news commands through launcher-headless: a fresh list and an article
// read while the downloads host is up, then the same answers from the caches
// once it is gone.
#include "support/headless.h"
#include "support/https_server.h"
#include "support/lasting_profile.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

using nlohmann::json;

namespace {

// One profile lets both hosts through to the local server. Every run gets the same environment,
// with QM_CHANNEL removed, so all runs share one launcher home and its caches.
TEST(NewsHeadless, ListAndArticleAnswerFromTheCachesWhenTheHostIsGone) {
    TempDir dir;
    auto server = std::make_unique<HttpsServer>();
    write_test_profile(
        dir / "profile.json",
        lasting_profile(*server, dir.path(), {"hollowlight.games", "cdn.corvantis.gg"}));
    const HeadlessEnv env = {{"QM_LAUNCHER_HOME", (dir / "home").string()},
                             {"QM_TEST_PROFILE", (dir / "profile.json").string()},
                             {"QM_CHANNEL", std::nullopt}};

    const std::string article_url = "https://hollowlight.games/news/first.json";
    json index = {{"articles",
                   {{{"id", "first"},
                     {"title", "First"},
                     {"date", "1 June"},
                     {"summary", "The first news"},
                     {"hero", "https://cdn.corvantis.gg/hero.png"},
                     {"image", "https://cdn.corvantis.gg/image.jpg"},
                     {"thumb", "https://cdn.corvantis.gg/thumb.jpg"},
                     {"imageHash", "00112233aabbccdd"},
                     {"url", article_url},
                     {"build", 41}}}}};
    // The index hash is 16 lower-case hex digits, so this entry's picture group of image, thumb
    // and hash stays whole.
    server->on("GET", "/news/index.json", HttpReply{200, index.dump()});
    server->on("GET", "/hero.png", HttpReply{200, make_picture("png")});
    server->on("GET", "/image.jpg", HttpReply{200, make_picture("jpg")});
    server->on("GET", "/thumb.jpg", HttpReply{200, make_picture("jpg", "blue")});
    server->on("GET", "/art.webp", HttpReply{200, make_picture("webp")});
    server->on("GET", "/news/first.json",
               HttpReply{200, json{{"title", "First"},
                                   {"date", "1 June"},
                                   {"body", "# Hello\n\nSome *news*.\n\n"
                                            "![Art](https://cdn.corvantis.gg/art.webp)"}}
                                  .dump()});

    // Separate runs: the article is read after the list, as the page does.
    auto fresh = run_headless({command("news", "news")}, env, {"--no-window"});
    // reply(name) holds one command's result: "ok" carries the answer, and "err" the error text
    // when the command fails.
    json list = fresh.reply("news")["ok"];
    ASSERT_EQ(list.size(), 1u) << fresh.reply("news").dump();
    // The hero is a JPEG although hero.png is served as a PNG, because the whole picture group
    // lets the entry's own image stand in for the hero.
    EXPECT_TRUE(list[0]["hero"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_TRUE(list[0]["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,"));

    auto read =
        run_headless({command("article", "article", {{"url", article_url}})}, env, {"--no-window"});
    json article = read.reply("article")["ok"];
    // The body becomes three blocks: a heading, a paragraph and the picture. The picture's address
    // is replaced by its webp data URL.
    ASSERT_EQ(article["blocks"].size(), 3u) << read.reply("article").dump();
    EXPECT_TRUE(article["blocks"][2]["src"].get<std::string>().starts_with("data:image/webp;"));

    // Destroying the server takes the host away, so the next run can only answer from the list and
    // article caches the earlier runs filled.
    server.reset();
    auto offline = run_headless(
        {command("cached", "news_cached"), command("news", "news"),
         command("article", "article", {{"url", article_url}}),
         command("unread", "article", {{"url", "https://hollowlight.games/news/other.json"}})},
        env, {"--no-window"});
    // The run still exits with 0 although one of its commands fails.
    EXPECT_EQ(offline.exit_code, 0);
    EXPECT_EQ(offline.reply("cached")["ok"], list);
    EXPECT_EQ(offline.reply("news")["ok"], list);
    EXPECT_EQ(offline.reply("article")["ok"], article);
    // An article that was never read has no cache entry, so its command fails with the offline
    // error instead of an answer.
    ASSERT_TRUE(offline.reply("unread").contains("err"));
    EXPECT_TRUE(offline.reply("unread")["err"].get<std::string>().starts_with("offline: "));
}

} // namespace
