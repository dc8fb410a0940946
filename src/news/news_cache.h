// The document store: compact JSON documents in the folder news-cache of
// the launcher home (the news list and the articles).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

// launcher_home()/"news-cache"/name.
std::filesystem::path news_cache_path(std::string_view name);

// The parsed document; nothing when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_news_cache(std::string_view name);

// Writes the document compactly, replacing it. Failures are ignored.
void write_news_cache(std::string_view name, const nlohmann::json& value);
