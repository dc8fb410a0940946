// The news list: the channel's news index checked entry by entry, at most
// four cards with their pictures as data URLs, remembered in index.json of
// the document store, and a background warm-up of the article cache.
#pragma once

#include "main/dispatcher.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One accepted index entry. The picture group (image, thumb, image_hash) is
// either wholly usable or all empty.
struct NewsItem {
    std::string id;
    std::string title;
    std::string date;
    std::string summary;
    std::string hero;
    std::string image;
    std::string thumb;
    std::string image_hash;
    std::string url;
    std::int64_t build = 0;
};

// "https://{downloads host}/news/index.json" for "playtest", else
// "https://{downloads host}/{channel}/news/index.json".
std::string news_index_url(const std::string& channel);

// The entry as a NewsItem, or nothing when it breaks a rule. A broken picture
// group empties the group and keeps the entry.
std::optional<NewsItem> read_news_entry(const nlohmann::json& entry);

// The first four accepted items among the first twelve entries of "articles".
std::vector<NewsItem> read_news_index(const nlohmann::json& index);

// How an item's hero picture is found: not at all (no hero address), taken
// from the previous list (same id and hero address, a cached text), or
// downloaded from the hero address.
struct HeroLookup {
    enum class Kind { None, Cached, Download } kind = Kind::None;
    std::string text; // the cached data URL, or the address to download
};

HeroLookup reuse_cached_hero(const nlohmann::json& previous, const NewsItem& item);

// Carries out the lookup: a data URL or nothing.
std::optional<std::string> fetch_hero(const HeroLookup& lookup);

// Fetches each article into the article cache, one after another, dropping
// the results. The body of the detached warm-up task.
void warm_article_cache(const std::vector<std::string>& addresses);

// Blocks until every warm-up task started so far has ended. Nothing in the
// launcher waits for them; this is for an orderly end of a test process.
void wait_for_article_warm_ups();

// The fresh list as news answers it, with the cached list as the fallback.
Result<nlohmann::json> fetch_news();

// The cached list, or an empty array.
nlohmann::json cached_news();

namespace commands {
CommandAnswer news(CommandContext& context);
CommandAnswer news_cached(CommandContext& context);
} // namespace commands
