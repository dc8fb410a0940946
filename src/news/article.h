// Articles: a JSON document with a title, a date and a restricted-Markdown
// body, parsed into blocks with their pictures as data URLs and remembered in
// the document store for reading without the network.
#pragma once

#include "main/dispatcher.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Fetches, checks and parses the article at `address` and stores the result
// under article_cache_name(address): the Article object, or an error text.
Result<nlohmann::json> fetch_article(const std::string& address);

// "article-{}.json" with the last 120 characters of the address, every
// character but an ASCII letter or digit made "-".
std::string article_cache_name(std::string_view address);

namespace commands {
// The fresh article, else the cached copy, else the failure's text.
CommandAnswer article(CommandContext& context);
} // namespace commands
