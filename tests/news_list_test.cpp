/*
 * Tests the news list from single index entries up to the news command. read_news_entry checks one
 * entry and read_news_index walks the articles array. reuse_cached_hero and fetch_hero decide
 * whether a hero picture comes from the previous list, and cached_news reads the stored list. The
 * NewsFetch fixture runs the news and news_cached commands through a FakeShell against a local
 * HttpsServer and a temporary home. There pictures become data URLs, the answer is written to
 * news-cache/index.json, and each listed article is fetched once in the background into the
 * article cache.
 */
#include "news/article.h"
#include "news/news.h"
#include "news/pictures.h"
#include "support/fake_shell.h"
#include "support/https_server.h"
#include "support/lasting_profile.h"
#include "support/temp_dir.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

using nlohmann::json;

namespace {

// Builds an entry that passes every rule and has a whole picture group, so a test can break
// exactly one member and see what happens to it.
json valid_entry(const std::string& id) {
    return {
        {"id", id},
        {"title", "Title " + id},
        {"date", "12 May"},
        {"summary", "Summary"},
        {"hero", "https://cdn.corvantis.gg/hero/" + id + ".jpg"},
        {"image", "https://cdn.corvantis.gg/img/" + id + ".jpg"},
        {"thumb", "https://cdn.corvantis.gg/th/" + id + ".jpg"},
        {"imageHash", "0123456789abcdef"},
        {"url", "https://hollowlight.games/news/" + id + ".json"},
        {"build", 12},
    };
}

// Only the exact channel "test" adds the /test prefix; "playtest" keeps the default address.
TEST(NewsIndexAddress, FollowsTheChannelOverride) {
    EXPECT_EQ(news_index_url("playtest"), "https://downloads.hollowlight.games/news/index.json");
    EXPECT_EQ(news_index_url("test"), "https://downloads.hollowlight.games/test/news/index.json");
}

// A case with a null value removes the member instead of setting it. Each case starts from a fresh
// valid entry, so only that one member decides whether the entry is kept.
TEST(NewsEntries, RulesDropOrKeepEntries) {
    struct Case {
        const char* name;
        const char* key;
        json value; // null: the member is removed
        bool kept;
    };
    // Ids keep to lower-case letters, digits and dashes, may not start with a dash, and stop at 64
    // characters. Titles must be non-empty and free of '<', and summaries may be empty but free of
    // '>'. Article addresses must be https on an allowed host with no port. The hero may be empty
    // or absent, and the date is never checked.
    const Case cases[] = {
        {"upper-case id", "id", "News-1", false},
        {"id starting with dash", "id", "-news", false},
        {"id of 65 characters", "id", std::string(65, 'a'), false},
        {"id of 64 characters", "id", std::string(64, 'a'), true},
        {"id starting with digit", "id", "1-news", true},
        {"id with underscore", "id", "a_b", false},
        {"id as a number", "id", 7, false},
        {"missing id", "id", nullptr, false},
        {"empty title", "title", "", false},
        {"title with <", "title", "a <b>", false},
        {"summary with >", "summary", "x > y", false},
        {"empty summary", "summary", "", true},
        {"article on another domain", "url", "https://example.com/a.json", false},
        {"article with a port", "url", "https://hollowlight.games:8443/a.json", false},
        {"article over http", "url", "http://hollowlight.games/a.json", false},
        {"missing article address", "url", nullptr, false},
        {"hero on another domain", "hero", "https://example.com/h.jpg", false},
        {"empty hero", "hero", "", true},
        {"missing hero", "hero", nullptr, true},
        {"any date", "date", "<soon>", true},
        {"date as a number", "date", 5, true},
    };
    for (const Case& c : cases) {
        json entry = valid_entry("news");
        if (c.value.is_null())
            entry.erase(c.key);
        else
            entry[c.key] = c.value;
        EXPECT_EQ(read_news_entry(entry).has_value(), c.kept) << c.name;
    }
    // A value that is not an object is refused as a whole.
    EXPECT_FALSE(read_news_entry(json(5)));
    EXPECT_FALSE(read_news_entry(json("text")));
}

// When any of image, thumb or imageHash fails, all three are emptied together, while the entry and
// its hero survive. The hash must be exactly 16 lower-case hex digits.
TEST(NewsEntries, BrokenPictureGroupIsEmptiedWhole) {
    struct Case {
        const char* name;
        const char* key;
        json value;
    };
    const Case cases[] = {
        {"upper-case hash", "imageHash", "0123456789ABCDEF"},
        {"hash of 15", "imageHash", "0123456789abcde"},
        {"hash of 17", "imageHash", "0123456789abcdef0"},
        {"hash not hex", "imageHash", "0123456789abcdeg"},
        {"thumb on another domain", "thumb", "https://example.com/t.jpg"},
        {"image missing", "image", nullptr},
    };
    for (const Case& c : cases) {
        json entry = valid_entry("news");
        if (c.value.is_null())
            entry.erase(c.key);
        else
            entry[c.key] = c.value;
        auto item = read_news_entry(entry);
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->image, "") << c.name;
        EXPECT_EQ(item->thumb, "") << c.name;
        EXPECT_EQ(item->image_hash, "") << c.name;
        EXPECT_EQ(item->hero, "https://cdn.corvantis.gg/hero/news.jpg") << c.name;
    }
    auto whole = read_news_entry(valid_entry("news"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->image_hash, "0123456789abcdef");
    EXPECT_EQ(whole->thumb, "https://cdn.corvantis.gg/th/news.jpg");
}

// Build is kept only as an integer that fits in a signed 64-bit value. Fractions, strings, null, a
// missing member and anything past either end read as 0 and never drop the entry. For example, one
// past the largest value gives 0 rather than wrapping.
TEST(NewsEntries, BuildReadsAsSigned64Bit) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"12", 12},
        {"-7", -7},
        {"3.5", 0},
        {"\"42\"", 0},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"18446744073709551616", 0},
        {"null", 0},
    };
    for (const auto& [text, build] : cases) {
        json entry = valid_entry("news");
        entry["build"] = json::parse(text);
        auto item = read_news_entry(entry);
        ASSERT_TRUE(item) << text;
        EXPECT_EQ(item->build, build) << text;
    }
    json entry = valid_entry("news");
    entry.erase("build");
    EXPECT_EQ(read_news_entry(entry)->build, 0);
}

std::vector<std::string> ids(const std::vector<NewsItem>& items) {
    std::vector<std::string> out;
    for (const NewsItem& item : items)
        out.push_back(item.id);
    return out;
}

// Reading the index looks at the first twelve elements of "articles" only and keeps at most four
// valid entries, in order.
TEST(NewsIndex, ExaminesTwelveAndKeepsFour) {
    auto index_of = [](const json& articles) { return json{{"articles", articles}}; };

    json six = json::array();
    for (int i = 1; i <= 6; ++i)
        six.push_back(valid_entry("n" + std::to_string(i)));
    EXPECT_EQ(ids(read_news_index(index_of(six))),
              (std::vector<std::string>{"n1", "n2", "n3", "n4"}));

    // Twelve refused ids (upper case) use up the examined span, so the eight valid entries after
    // them are never read.
    json late = json::array();
    for (int i = 1; i <= 12; ++i)
        late.push_back(valid_entry("Bad" + std::to_string(i)));
    for (int i = 13; i <= 20; ++i)
        late.push_back(valid_entry("n" + std::to_string(i)));
    EXPECT_TRUE(read_news_index(index_of(late)).empty());

    // Entries that are not objects count toward the twelve.
    json mixed = json::array();
    for (int i = 1; i <= 11; ++i)
        mixed.push_back(i % 2 ? json(i) : json("text"));
    mixed.push_back(valid_entry("twelfth"));
    mixed.push_back(valid_entry("thirteenth"));
    EXPECT_EQ(ids(read_news_index(index_of(mixed))), (std::vector<std::string>{"twelfth"}));

    // A missing, non-array or non-object "articles", or a document that is not an object, gives an
    // empty list.
    for (const char* text : {R"({})", R"({"articles": {}})", R"({"articles": "x"})",
                             R"([{"articles": []}])", R"("articles")"})
        EXPECT_TRUE(read_news_index(json::parse(text)).empty()) << text;
}

// reuse_cached_hero scans the previous list for an object with the same id and a heroUrl equal to
// the item's hero address. The first such card with a non-null hero gives Cached with that data
// URL. Otherwise the answer is Download with the address, and an empty address gives None.
TEST(NewsHero, ReusesTheCachedHeroOfTheSameIdAndAddress) {
    NewsItem item;
    item.id = "a";
    item.hero = "https://cdn.corvantis.gg/h.jpg";
    auto card = [](json id, json hero_url, json hero) {
        return json{{"id", id}, {"heroUrl", hero_url}, {"hero", hero}};
    };
    using Kind = HeroLookup::Kind;
    struct Case {
        const char* name;
        json previous;
        Kind kind;
        std::string text;
    };
    // For example, in "null hero passed over" the first matching card has a null hero and is
    // skipped, so the second card supplies "data:second".
    const Case cases[] = {
        {"same id and address", json::array({card("a", item.hero, "data:x")}), Kind::Cached,
         "data:x"},
        {"null hero passed over",
         json::array({card("a", item.hero, nullptr), card("a", item.hero, "data:second")}),
         Kind::Cached, "data:second"},
        {"only a null hero", json::array({card("a", item.hero, nullptr)}), Kind::Download,
         item.hero},
        {"changed address", json::array({card("a", "https://cdn.corvantis.gg/old.jpg", "data:x")}),
         Kind::Download, item.hero},
        {"other id", json::array({card("b", item.hero, "data:x")}), Kind::Download, item.hero},
        {"elements that are not objects", json::array({1, "a", nullptr}), Kind::Download,
         item.hero},
        {"no previous list", json::object(), Kind::Download, item.hero},
    };
    for (const Case& c : cases) {
        HeroLookup lookup = reuse_cached_hero(c.previous, item);
        EXPECT_EQ(lookup.kind, c.kind) << c.name;
        EXPECT_EQ(lookup.text, c.text) << c.name;
    }
    item.hero.clear();
    EXPECT_EQ(reuse_cached_hero(json::array({card("a", "", "data:x")}), item).kind, Kind::None);
    // A None lookup fetches nothing, and a Cached one gives its text back without any download.
    EXPECT_FALSE(fetch_hero(HeroLookup{}));
    EXPECT_EQ(fetch_hero(HeroLookup{Kind::Cached, "data:x"}), "data:x");
}

// cached_news answers an empty array when the file or folder is missing. It also does so when the
// stored document is not an array or not JSON, and it never checks the array's elements.
TEST(NewsCached, AnswersAnArrayOrNothing) {
    TempDir home;
    ScopedEnv env("QM_LAUNCHER_HOME", home.path().string());
    EXPECT_EQ(cached_news(), json::array());
    std::filesystem::create_directories(home / "news-cache");
    const std::pair<const char*, json> cases[] = {
        {R"([1,"x",{"id":"a"}])", json::parse(R"([1,"x",{"id":"a"}])")},
        {"[]", json::array()},
        {R"({"articles":[]})", json::array()},
        {"not json", json::array()},
    };
    for (const auto& [text, answer] : cases) {
        write_file(home / "news-cache" / "index.json", text);
        EXPECT_EQ(cached_news(), answer) << text;
    }
}

} // namespace

namespace {

const std::string cdn = "https://cdn.corvantis.gg";

// The server sits behind a unique_ptr so a test can destroy it to take the host away. SetUp runs
// after all members exist, so the profile can point at that server and the temporary home.
class NewsFetch : public ::testing::Test {
protected:
    void SetUp() override {
        set_test_profile(
            lasting_profile(*server, home.path(), {"hollowlight.games", "cdn.corvantis.gg"}));
    }

    // The article warm-ups of this test end before its server and home go.
    void TearDown() override { wait_for_article_warm_ups(); }

    void serve(const std::string& path, const std::string& body, int status = 200) {
        server->on("GET", path, HttpReply{status, body});
    }
    void serve_index(const json& articles) {
        serve("/news/index.json", json{{"articles", articles}}.dump());
    }
    // Counts the GET requests the server has received for one path so far.
    std::size_t count(const std::string& path) const { return server->request_count("GET", path); }
    std::string index_file() const { return read_file(home / "news-cache" / "index.json"); }

    std::unique_ptr<HttpsServer> server = std::make_unique<HttpsServer>();
    TempDir home;
    ScopedEnv home_env{"QM_LAUNCHER_HOME", home.path().string()};
    // A nullopt value removes QM_CHANNEL, so the default index address is used.
    ScopedEnv channel_env{"QM_CHANNEL", std::nullopt};
    FakeShell shell;
};

// Gives a valid entry with its own hero address and image hash; an empty hash breaks the picture
// group.
json entry(const std::string& id, const std::string& hero, const std::string& hash) {
    json e = valid_entry(id);
    e["hero"] = hero;
    e["imageHash"] = hash;
    return e;
}

// Five entries exceed the four kept, so "five" never appears. Entry "two" has an upper-case hash,
// and "three" has no hero while its own pictures are not served. Entry "four" has a GIF hero,
// which is refused.
TEST_F(NewsFetch, BuildsCardsWithPicturesAndRemembersThem) {
    std::string jpeg = make_picture("jpg");
    std::string png = make_picture("png");
    std::string webp = make_picture("webp");
    serve("/hero/one.jpg", make_picture("jpg", "blue"));
    serve("/img/one.jpg", jpeg);
    serve("/th/one.jpg", png);
    serve("/hero/two.jpg", webp);
    serve("/img/two.jpg", jpeg);
    serve("/th/two.jpg", jpeg);
    serve("/hero/four.jpg", make_picture("gif"));
    serve("/news/one.json", R"({"title":"One","date":"d","body":"Text"})");
    serve_index(json::array({
        entry("one", cdn + "/hero/one.jpg", "0123456789abcdef"),
        entry("two", cdn + "/hero/two.jpg", "0123456789ABCDEF"),   // group broken
        entry("three", "", "1111111111111111"),                    // pictures missing
        entry("four", cdn + "/hero/four.jpg", "2222222222222222"), // a GIF hero
        entry("five", "", "3333333333333333"),
    }));

    auto answer = shell.call("news");
    ASSERT_TRUE(answer) << answer.error();
    auto card = [](const std::string& id, json hero, const std::string& hero_url, json thumb) {
        return json{{"build", 12},
                    {"date", "12 May"},
                    {"hero", hero},
                    {"heroUrl", hero_url},
                    {"id", id},
                    {"summary", "Summary"},
                    {"thumb", thumb},
                    {"title", "Title " + id},
                    {"url", "https://hollowlight.games/news/" + id + ".json"}};
    };
    json expected = json::array({
        // The own picture wins over the hero address, which stays the key.
        card("one", picture_data_url("image/jpeg", jpeg), cdn + "/hero/one.jpg",
             picture_data_url("image/png", png)),
        card("two", picture_data_url("image/webp", webp), cdn + "/hero/two.jpg", nullptr),
        card("three", nullptr, "", nullptr),
        card("four", nullptr, cdn + "/hero/four.jpg", nullptr),
    });
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(index_file(), expected.dump());
    // The broken group of "two" means its image and thumb are never requested.
    EXPECT_EQ(count("/img/two.jpg") + count("/th/two.jpg"), 0u);
    EXPECT_EQ(count("/hero/one.jpg"), 1u); // looked up together with the others

    // Only the JPEG own picture went to the picture cache.
    std::vector<std::string> stored;
    for (auto& file : std::filesystem::directory_iterator(home / "news-img"))
        stored.push_back(file.path().filename().string());
    EXPECT_EQ(stored,
              (std::vector<std::string>{"0123456789abcdef-" +
                                        std::to_string((cdn + "/img/one.jpg").size()) + ".jpg"}));

    // The warm-up fetches each listed article once into the article cache.
    wait_for_article_warm_ups();
    // All four listed articles are requested once, even those the server does not serve, and the
    // fifth, unlisted one is not requested.
    for (const char* id : {"one", "two", "three", "four"})
        EXPECT_EQ(count(std::string("/news/") + id + ".json"), 1u) << id;
    auto article_file =
        home / "news-cache" / article_cache_name(expected[0]["url"].get<std::string>());
    // The body "Text" is stored as one paragraph block with a null src, with keys sorted.
    EXPECT_EQ(read_file(article_file),
              R"({"blocks":[{"kind":"para","src":null,"text":"Text"}],"date":"d","title":"One"})");

    EXPECT_EQ(*shell.call("news_cached"), expected);
}

TEST_F(NewsFetch, HeroIsReusedFromThePreviousList) {
    std::string red = make_picture("jpg");
    std::string blue = make_picture("jpg", "blue");
    serve("/hero/a.jpg", red);
    serve("/hero/b.jpg", blue);
    // An empty hash breaks the picture group, so the card's picture comes only from the hero.
    json broken_group = entry("a", cdn + "/hero/a.jpg", "");
    serve_index(json::array({broken_group}));

    auto first = shell.call("news");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)[0]["hero"], picture_data_url("image/jpeg", red));
    EXPECT_EQ(count("/hero/a.jpg"), 1u);

    // Same id and hero address: no download, even when the server would
    // now give another picture.
    serve("/hero/a.jpg", blue);
    auto second = shell.call("news");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(count("/hero/a.jpg"), 1u);

    // A changed hero address is downloaded.
    serve_index(json::array({entry("a", cdn + "/hero/b.jpg", "")}));
    auto third = shell.call("news");
    EXPECT_EQ((*third)[0]["hero"], picture_data_url("image/jpeg", blue));
    EXPECT_EQ(count("/hero/b.jpg"), 1u);

    // A cached hero that is null is downloaded again.
    json cached = *third;
    cached[0]["hero"] = nullptr;
    write_file(home / "news-cache" / "index.json", cached.dump());
    auto fourth = shell.call("news");
    EXPECT_EQ((*fourth)[0]["hero"], picture_data_url("image/jpeg", blue));
    EXPECT_EQ(count("/hero/b.jpg"), 2u);
}

// If the heroes were fetched one at a time, each handler would wait out its five seconds alone and
// most would stay 1. Only concurrent lookups let most reach 4 and release them all at once. The
// shared_ptr keeps the gate alive for as long as any handler holds it.
TEST_F(NewsFetch, HeroLookupsRunTogether) {
    // Each hero request waits (bounded) until all four are in flight at once.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        int in_flight = 0;
        int most = 0;
    };
    auto gate = std::make_shared<Gate>();
    std::string jpeg = make_picture("jpg");
    json articles = json::array();
    for (const char* id : {"h1", "h2", "h3", "h4"}) {
        articles.push_back(entry(id, cdn + "/hero/" + id + ".jpg", ""));
        server->on(
            "GET", std::string("/hero/") + id + ".jpg", [gate, jpeg](const ReceivedRequest&) {
                std::unique_lock lock(gate->mu);
                // most records the highest number of handlers that were running at the same
                // moment.
                gate->most = std::max(gate->most, ++gate->in_flight);
                gate->cv.notify_all();
                gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->most == 4; });
                --gate->in_flight;
                return HttpReply{200, jpeg};
            });
    }
    serve_index(articles);
    auto answer = shell.call("news");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(gate->most, 4);
    for (const json& card : *answer)
        EXPECT_EQ(card["hero"], picture_data_url("image/jpeg", jpeg));
}

// Each gated handler waits up to 50 ms for a second picture request to arrive beside it. Any
// overlap would push most above 1.
TEST_F(NewsFetch, PicturesFollowTheHeroesOneAtATime) {
    // Each thumbnail or own picture request waits briefly for another one to
    // arrive beside it; none may.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        int in_flight = 0;
        int most = 0;
    };
    auto gate = std::make_shared<Gate>();
    std::string jpeg = make_picture("jpg");
    json articles = json::array();
    for (const char* id : {"a", "b"}) {
        std::string hash = id == std::string("a") ? "aaaaaaaaaaaaaaaa" : "bbbbbbbbbbbbbbbb";
        articles.push_back(entry(id, cdn + "/hero/" + id + ".jpg", hash));
        serve(std::string("/hero/") + id + ".jpg", jpeg);
        for (const char* folder : {"/th/", "/img/"}) {
            server->on("GET", folder + std::string(id) + ".jpg",
                       [gate, jpeg](const ReceivedRequest&) {
                           std::unique_lock lock(gate->mu);
                           gate->most = std::max(gate->most, ++gate->in_flight);
                           gate->cv.notify_all();
                           gate->cv.wait_for(lock, std::chrono::milliseconds(50),
                                             [&] { return gate->in_flight > 1; });
                           --gate->in_flight;
                           return HttpReply{200, jpeg};
                       });
        }
    }
    serve_index(articles);
    ASSERT_TRUE(shell.call("news"));
    EXPECT_EQ(gate->most, 1);

    // Index and article requests under /news/ are left out, leaving the two heroes and the four
    // pictures.
    std::vector<std::string> pictures;
    for (const ReceivedRequest& request : server->requests()) {
        if (!request.path.starts_with("/news/"))
            pictures.push_back(request.path);
    }
    ASSERT_EQ(pictures.size(), 6u);
    // The heroes run together, so their order is free and only the first two entries are sorted.
    // The thumbnail then the own picture follow per article, "a" before "b".
    std::sort(pictures.begin(), pictures.begin() + 2); // the heroes run together
    EXPECT_EQ(pictures, (std::vector<std::string>{"/hero/a.jpg", "/hero/b.jpg", "/th/a.jpg",
                                                  "/img/a.jpg", "/th/b.jpg", "/img/b.jpg"}));
}

// The handler blocks for up to ten seconds until the flag is set, and seen_answered records
// whether the flag came before that timeout.
TEST_F(NewsFetch, AnswersWithoutWaitingForTheWarmUp) {
    // The article request is held until the list has been answered; a
    // command that waited for its warm-up would leave it to time out.
    struct Hold {
        std::mutex mu;
        std::condition_variable cv;
        bool answered = false;
        bool seen_answered = false;
    };
    auto hold = std::make_shared<Hold>();
    server->on("GET", "/news/w.json", [hold](const ReceivedRequest&) {
        std::unique_lock lock(hold->mu);
        hold->seen_answered =
            hold->cv.wait_for(lock, std::chrono::seconds(10), [&] { return hold->answered; });
        return HttpReply{200, R"({"title":"W","date":"","body":"x"})"};
    });
    serve_index(json::array({entry("w", "", "")}));

    // This call must return while the warm-up request is still held; otherwise it would wait out
    // the timeout and seen_answered would be false.
    auto answer = shell.call("news");
    ASSERT_TRUE(answer) << answer.error();
    {
        std::lock_guard lock(hold->mu);
        hold->answered = true;
    }
    hold->cv.notify_all();
    wait_for_article_warm_ups();
    EXPECT_TRUE(hold->seen_answered);
    EXPECT_TRUE(std::filesystem::exists(
        home / "news-cache" / article_cache_name("https://hollowlight.games/news/w.json")));
}

// A 404, or an index without an articles array, answers an empty list. It also overwrites the
// cached list with "[]", so news_cached goes empty too.
TEST_F(NewsFetch, NotFoundAndEmptyIndexesWriteAnEmptyList) {
    write_file(home / "news-cache" / "index.json", R"([{"id":"old"}])");
    const std::pair<int, std::string> cases[] = {
        {404, "gone"},
        {200, R"({"title":"no articles"})"},
        {200, R"({"articles":{"a":1}})"},
        {200, R"([1,2,3])"},
    };
    for (const auto& [status, body] : cases) {
        // Each case starts from a stale cached list, so the "[]" check shows the empty answer
        // replaced it.
        std::filesystem::create_directories(home / "news-cache");
        write_file(home / "news-cache" / "index.json", R"([{"id":"old"}])");
        serve("/news/index.json", body, status);
        auto answer = shell.call("news");
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(*answer, json::array()) << body;
        EXPECT_EQ(index_file(), "[]") << body;
        EXPECT_EQ(*shell.call("news_cached"), json::array());
    }
}

TEST_F(NewsFetch, FailuresFallBackToTheCachedList) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::string error; // without a cached list; a prefix when it ends with "*"
    };
    // A 503, a redirect that is not followed, a body of 262,145 bytes, and a body that is not JSON
    // each fail the fetch with their own error text.
    const Case cases[] = {
        {"server error", HttpReply{503, ""}, "http 503 "},
        {"redirect", HttpReply{302, "", {{"Location", "https://hollowlight.games/x"}}},
         "http 302 "},
        {"too big", HttpReply{200, std::string(262'145, ' ')}, "too big"},
        {"not json", HttpReply{200, "<html>"}, "[json.exception.parse_error*"},
    };
    const std::string cached = R"([{"anything":true},7])";
    // Without a cache folder the command fails with that exact error and creates no folder. With a
    // cached array it answers that array and leaves the file unchanged. With a cached non-array it
    // fails, still leaving the file as it was.
    auto check = [&](const std::string& name, const std::string& error) {
        std::filesystem::remove_all(home / "news-cache");
        auto bare = shell.call("news");
        ASSERT_FALSE(bare) << name;
        if (error.ends_with('*'))
            EXPECT_TRUE(bare.error().starts_with(error.substr(0, error.size() - 1)))
                << bare.error();
        else
            EXPECT_EQ(bare.error(), error) << name;
        EXPECT_FALSE(std::filesystem::exists(home / "news-cache")) << name;

        std::filesystem::create_directories(home / "news-cache");
        write_file(home / "news-cache" / "index.json", cached);
        auto answer = shell.call("news");
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(*answer, json::parse(cached)) << name;
        EXPECT_EQ(index_file(), cached) << name;

        // A cached document that is not an array does not serve.
        write_file(home / "news-cache" / "index.json", "{}");
        EXPECT_FALSE(shell.call("news")) << name;
        EXPECT_EQ(index_file(), "{}") << name;
    };
    for (const Case& c : cases) {
        server->on("GET", "/news/index.json", c.reply);
        check(c.name, c.error);
    }
    // With the server destroyed the host is unreachable, and the error starts with "offline: ".
    server.reset();
    check("host gone", "offline: *");
}

// The channel match is case-sensitive: only lower-case "test" moves the index to /test/. The check
// counts requests to the expected path before and after each call.
TEST_F(NewsFetch, IndexAddressFollowsTheChannelOverride) {
    serve("/news/index.json", R"({"articles":[]})");
    serve("/test/news/index.json", R"({"articles":[]})");
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "/news/index.json"},
        {"playtest", "/news/index.json"},
        {"Test", "/news/index.json"},
        {"test", "/test/news/index.json"},
    };
    for (const auto& [value, path] : cases) {
        ScopedEnv channel("QM_CHANNEL", value);
        std::size_t before = count(path);
        ASSERT_TRUE(shell.call("news"));
        EXPECT_EQ(count(path), before + 1) << value.value_or("(unset)");
    }
}

} // namespace
