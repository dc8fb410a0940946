/*
 * Builds the launcher's news feed. It downloads the channel's index and keeps up to four valid
 * entries from the first twelve. Each entry's hero picture reuses the data URL from the previously
 * cached cards when both id and hero address match, and is otherwise downloaded, at most four at
 * once. Cached thumbnails and images are attached, and the cards are written to the news cache. A
 * background task then fetches every listed article into the cache; a mutex-guarded counter lets
 * wait_for_article_warm_ups block until all such tasks end. A failed or unparsable index falls
 * back to the cached cards, except a 404, which stores and returns an empty list.
 */
#include "news/news.h"

#include "build_settings.h"
#include "main/home.h"
#include "main/runtime.h"
#include "manifest/manifest.h"
#include "net/http_client.h"
#include "net/url.h"
#include "news/article.h"
#include "news/news_cache.h"
#include "news/pictures.h"
#include "news/plain_text.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t index_limit = 262'144;
constexpr std::size_t entries_examined = 12;
constexpr std::size_t items_kept = 4;
constexpr std::size_t hero_downloads_at_once = 4;
constexpr const char* index_name = "index.json";

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Ids are 1–64 characters of lowercase letters, digits and "-", not starting with "-": "a-1"
// passes, "-a" fails.
bool is_valid_id(const std::string& id) {
    if (id.empty() || id.size() > 64 || !is_lower_alnum(id[0]))
        return false;
    for (char c : id) {
        if (!is_lower_alnum(c) && c != '-')
            return false;
    }
    return true;
}

// A signed 64-bit integer member; 0 when missing, not an integer or out of range.
std::int64_t read_build(const json& entry) {
    auto it = entry.find("build");
    if (it == entry.end())
        return 0;
    // An unsigned value above the int64 maximum, such as 2^63, yields 0 instead of wrapping
    // negative.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return 0;
        return static_cast<std::int64_t>(value);
    }
    // Signed integers pass here; floats, strings and other types fall through to 0.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return 0;
}

json or_null(std::optional<std::string> text) {
    if (!text)
        return nullptr;
    return std::move(*text);
}

// The warm-up tasks still running.
struct WarmUps {
    std::mutex mu;
    std::condition_variable ended;
    std::size_t running = 0;
};

WarmUps& warm_ups() {
    static auto* tasks = new WarmUps; // never destroyed: tasks may outlive main
    return *tasks;
}

// The count rises before the task is spawned, so a wait starting right after this call cannot miss
// the task.
void start_warm_up(std::vector<std::string> addresses) {
    {
        std::lock_guard lock(warm_ups().mu);
        ++warm_ups().running;
    }
    rt::spawn([addresses = std::move(addresses)] {
        warm_article_cache(addresses);
        std::lock_guard lock(warm_ups().mu);
        // Waiters are woken only when the last running task ends.
        if (--warm_ups().running == 0)
            warm_ups().ended.notify_all();
    });
}

} // namespace

std::string news_index_url(const std::string& channel) {
    std::string host = LAUNCHER_DOWNLOADS_HOST;
    // The playtest channel's index sits at the root news path, with no channel segment.
    if (channel == "playtest")
        return "https://" + host + "/news/index.json";
    return "https://" + host + "/" + channel + "/news/index.json";
}

std::optional<NewsItem> read_news_entry(const json& entry) {
    NewsItem item;
    item.id = json_str_field(entry, "id");
    item.title = json_str_field(entry, "title");
    item.date = json_str_field(entry, "date");
    item.summary = json_str_field(entry, "summary");
    item.hero = json_str_field(entry, "hero");
    item.image = json_str_field(entry, "image");
    item.thumb = json_str_field(entry, "thumb");
    item.image_hash = json_str_field(entry, "imageHash");
    item.url = json_str_field(entry, "url");
    item.build = entry.is_object() ? read_build(entry) : 0;

    // Any of these failures drops the whole entry. The hero is optional, but if present it must be
    // an allowed address.
    if (!is_valid_id(item.id) || !is_allowed_url(item.url) || item.title.empty() ||
        !is_plain_text(item.title) || !is_plain_text(item.summary) ||
        !(item.hero.empty() || is_allowed_url(item.hero)))
        return std::nullopt;

    // The image fields go together: a bad hash or either bad address clears all three, and the
    // entry is kept without them.
    if (!is_image_hash(item.image_hash) || !is_allowed_url(item.image) ||
        !is_allowed_url(item.thumb)) {
        item.image.clear();
        item.thumb.clear();
        item.image_hash.clear();
    }
    return item;
}

std::vector<NewsItem> read_news_index(const json& index) {
    std::vector<NewsItem> items;
    if (!index.is_object())
        return items;
    auto articles = index.find("articles");
    if (articles == index.end() || !articles->is_array())
        return items;
    std::size_t examined = 0;
    for (const json& entry : *articles) {
        // Rejected entries count as examined too, so at most twelve entries are ever read, even if
        // none is valid.
        if (examined++ == entries_examined || items.size() == items_kept)
            break;
        if (auto item = read_news_entry(entry))
            items.push_back(std::move(*item));
    }
    return items;
}

// Reuses a previous card only when its id and "heroUrl" match and its "hero" is a string. A null
// hero from an earlier failed download leads to a new download.
HeroLookup reuse_cached_hero(const json& previous, const NewsItem& item) {
    if (item.hero.empty())
        return {};
    if (previous.is_array()) {
        for (const json& card : previous) {
            if (!card.is_object())
                continue;
            auto id = card.find("id");
            auto hero_url = card.find("heroUrl");
            auto hero = card.find("hero");
            if (id == card.end() || *id != item.id || hero_url == card.end() ||
                *hero_url != item.hero || hero == card.end() || !hero->is_string())
                continue;
            return {HeroLookup::Kind::Cached, hero->get<std::string>()};
        }
    }
    return {HeroLookup::Kind::Download, item.hero};
}

std::optional<std::string> fetch_hero(const HeroLookup& lookup) {
    switch (lookup.kind) {
    case HeroLookup::Kind::None:
        return std::nullopt;
    case HeroLookup::Kind::Cached:
        return lookup.text;
    case HeroLookup::Kind::Download:
        break;
    }
    return fetch_image_data_url(lookup.text);
}

void warm_article_cache(const std::vector<std::string>& addresses) {
    // Errors are ignored; each successful fetch writes its own cache entry.
    for (const std::string& address : addresses)
        (void)fetch_article(address);
}

void wait_for_article_warm_ups() {
    std::unique_lock lock(warm_ups().mu);
    // The predicate guards against spurious wakeups and returns at once if nothing is running.
    warm_ups().ended.wait(lock, [] { return warm_ups().running == 0; });
}

Result<json> fetch_news() {
    std::string channel = channel_override();
    auto body = http_get_limited(news_index_url(channel), 15s, index_limit);

    json index;
    std::optional<ServiceError> failure;
    if (!body) {
        failure = body.error();
    } else {
        try {
            index = json::parse(*body);
        } catch (const json::exception& e) {
            failure = ServiceError::other(e.what());
        }
    }
    if (failure) {
        // A 404 means the channel has no news. Storing an empty list makes cached_news agree.
        if (failure->kind == ServiceErrorKind::Http && failure->status == 404) {
            write_news_cache(index_name, json::array());
            return json::array();
        }
        // A cached value that is not an array is treated as no cache.
        if (auto cached = read_news_cache(index_name); cached && cached->is_array())
            return std::move(*cached);
        return err(service_error_text(*failure));
    }

    std::vector<NewsItem> items = read_news_index(index);

    // Read before the write below overwrites it, so heroes can be reused from the last run.
    json previous = read_news_cache(index_name).value_or(json::array());
    std::vector<std::function<std::optional<std::string>()>> lookups;
    for (const NewsItem& item : items) {
        HeroLookup lookup = reuse_cached_hero(previous, item);
        lookups.push_back([lookup = std::move(lookup)] { return fetch_hero(lookup); });
    }
    // heroes[i] is used for items[i] below, which relies on the results keeping the order of the
    // lookups.
    std::vector<std::optional<std::string>> heroes =
        rt::join_all(std::move(lookups), hero_downloads_at_once);

    std::filesystem::path pictures = launcher_home() / "news-img";
    json cards = json::array();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const NewsItem& item = items[i];
        auto thumb = fetch_cached_image(item.thumb, item.image_hash, pictures);
        auto own = fetch_cached_image(item.image, item.image_hash, pictures);
        // The entry's own cached image, when available, takes precedence over the hero picture.
        cards.push_back({
            {"build", item.build},
            {"date", item.date},
            {"hero", or_null(own ? std::move(own) : std::move(heroes[i]))},
            {"heroUrl", item.hero},
            {"id", item.id},
            {"summary", item.summary},
            {"thumb", or_null(std::move(thumb))},
            {"title", item.title},
            {"url", item.url},
        });
        addresses.push_back(item.url);
    }

    write_news_cache(index_name, cards);
    // Started after the cards are written, so the index cache is current before any article fetch
    // begins.
    start_warm_up(std::move(addresses));
    return cards;
}

// Never fails: a missing or non-array cache gives an empty list.
json cached_news() {
    auto cached = read_news_cache(index_name);
    if (cached && cached->is_array())
        return std::move(*cached);
    return json::array();
}

namespace commands {

CommandAnswer news(CommandContext&) {
    return fetch_news();
}

CommandAnswer news_cached(CommandContext&) {
    return cached_news();
}

} // namespace commands
