/*
 * Maps document names to files under the launcher home's news-cache folder and reads or writes
 * them as JSON. Any failure reads back as no document, or is a silent no-op on write.
 */
#include "news/news_cache.h"

#include "main/files.h"
#include "main/home.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

fs::path news_cache_path(std::string_view name) {
    return launcher_home() / "news-cache" / fs::path(name);
}

std::optional<nlohmann::json> read_news_cache(std::string_view name) {
    auto text = read_whole_file(news_cache_path(name));
    if (!text)
        return std::nullopt;
    // Parsing without exceptions marks bad JSON as discarded, and that is turned into nothing.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

void write_news_cache(std::string_view name, const nlohmann::json& value) {
    fs::path path = news_cache_path(name);
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // Gives compact output, and invalid UTF-8 inside strings is replaced rather than making dump
    // throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
