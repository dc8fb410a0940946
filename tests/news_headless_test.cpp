// The news commands through launcher-headless: a fresh list and an article
// read while the downloads host is up, then the same answers from the caches
// once it is gone.
#include "main/test_hooks.h"
#include "support/https_server.h"
#include "support/lasting_profile.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

using nlohmann::json;

namespace {

// Runs the driver on the command lines and gives each reply by its id.
std::map<std::string, json> run_headless(const TempDir& dir, const std::vector<json>& commands) {
    std::string input;
    for (const json& command : commands)
        input += command.dump() + "\n";
    write_file(dir / "in.jsonl", input);
    std::string line = "QM_LAUNCHER_HOME='" + (dir / "home").string() + "' QM_TEST_PROFILE='" +
                       (dir / "profile.json").string() + "' '" + HEADLESS_BIN +
                       "' --no-window < '" + (dir / "in.jsonl").string() + "' > '" +
                       (dir / "out.jsonl").string() + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::map<std::string, json> replies;
    std::istringstream out(read_file(dir / "out.jsonl"));
    for (std::string reply; std::getline(out, reply);) {
        json value = json::parse(reply);
        if (value.contains("id"))
            replies[value["id"].get<std::string>()] = value;
    }
    return replies;
}

TEST(NewsHeadless, ListAndArticleAnswerFromTheCachesWhenTheHostIsGone) {
    TempDir dir;
    ScopedEnv channel("QM_CHANNEL", std::nullopt);
    auto server = std::make_unique<HttpsServer>();
    write_test_profile(
        dir / "profile.json",
        lasting_profile(*server, dir.path(), {"hollowlight.games", "cdn.corvantis.gg"}));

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

    auto fresh = run_headless(dir, {{{"id", "news"}, {"cmd", "news"}}});
    ASSERT_TRUE(fresh["news"].contains("ok")) << fresh["news"].dump();
    json list = fresh["news"]["ok"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]["hero"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_TRUE(list[0]["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,"));

    auto read = run_headless(
        dir, {{{"id", "article"}, {"cmd", "article"}, {"args", {{"url", article_url}}}}});
    ASSERT_TRUE(read["article"].contains("ok")) << read["article"].dump();
    json article = read["article"]["ok"];
    EXPECT_EQ(article["blocks"].size(), 3u);
    EXPECT_TRUE(article["blocks"][2]["src"].get<std::string>().starts_with("data:image/webp;"));

    server.reset();
    auto offline = run_headless(
        dir, {{{"id", "cached"}, {"cmd", "news_cached"}},
              {{"id", "news"}, {"cmd", "news"}},
              {{"id", "article"}, {"cmd", "article"}, {"args", {{"url", article_url}}}},
              {{"id", "unread"},
               {"cmd", "article"},
               {"args", {{"url", "https://hollowlight.games/news/other.json"}}}}});
    EXPECT_EQ(offline["cached"]["ok"], list);
    EXPECT_EQ(offline["news"]["ok"], list);
    EXPECT_EQ(offline["article"]["ok"], article);
    ASSERT_TRUE(offline["unread"].contains("err"));
    EXPECT_TRUE(offline["unread"]["err"].get<std::string>().starts_with("offline: "));
}

} // namespace
