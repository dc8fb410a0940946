/*
 * Fetches one article's JSON document under a size cap, checks its title and parses its body into
 * blocks, and turns each picture block's address into a data URL. The resulting object is stored
 * in the news cache under a name derived from the address. The article command tries a fresh fetch
 * first and uses the cached copy only when that fetch fails, so every successful fetch also
 * refreshes the cache.
 */
#include "news/article.h"

#include "manifest/manifest.h"
#include "net/http_client.h"
#include "net/url.h"
#include "news/markdown.h"
#include "news/news_cache.h"
#include "news/pictures.h"
#include "news/plain_text.h"

#include <chrono>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Cap on the response body in bytes (256 KiB).
constexpr std::uint64_t article_limit = 262'144;

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string article_cache_name(std::string_view address) {
    std::string name;
    name.reserve(address.size());
    for (unsigned char c : address) {
        if (is_ascii_alnum(c))
            name += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80) // one "-" per character, not per UTF-8 byte
            name += '-';
    }
    // Keeps the tail, so long addresses that share a prefix still get names that differ by their
    // ends.
    if (name.size() > 120)
        name.erase(0, name.size() - 120);
    return "article-" + name + ".json";
}

Result<json> fetch_article(const std::string& address) {
    if (!is_allowed_url(address))
        return err("url");
    auto body = http_get_limited(address, 15s, article_limit);
    if (!body)
        return err(service_error_text(body.error()));

    json document;
    try {
        document = json::parse(*body);
    } catch (const json::exception& e) {
        return err(e.what());
    }

    std::string title = json_str_field(document, "title");
    if (!is_plain_text(title))
        return err("title");
    auto blocks = parse_article_body(json_str_field(document, "body"));
    if (!blocks)
        return err(blocks.error());
    std::string date = json_str_field(document, "date");

    json answer_blocks = json::array();
    for (const Block& block : *blocks) {
        json src = nullptr;
        if (block.kind == BlockKind::Image) {
            // A picture that cannot be fetched leaves "src" null instead of failing the whole
            // article.
            if (auto picture = fetch_image_data_url(block.src))
                src = std::move(*picture);
        }
        answer_blocks.push_back(
            {{"kind", block_kind_name(block.kind)}, {"src", std::move(src)}, {"text", block.text}});
    }
    json article = {{"blocks", std::move(answer_blocks)}, {"date", date}, {"title", title}};
    // Reached only after every check has passed, so a failed fetch never replaces a good cached
    // copy.
    write_news_cache(article_cache_name(address), article);
    return article;
}

namespace commands {

CommandAnswer article(CommandContext& context) {
    std::string url = context.str("url");
    auto fresh = fetch_article(url);
    if (fresh)
        return std::move(fresh).value();
    if (auto cached = read_news_cache(article_cache_name(url)))
        return std::move(*cached);
    // With no cached copy, the answer is the fresh fetch's error, not the cache miss.
    return err(fresh.error());
}

} // namespace commands
