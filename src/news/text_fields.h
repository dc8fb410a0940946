// Small text helpers shared by the news list and the articles.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace news {

// The text of member `key` when `value` is an object holding a text there;
// the empty text in every other case.
std::string json_str_field(const nlohmann::json& value, const char* key);

// True when the text holds neither "<" nor ">"; the empty text is plain.
bool is_plain_text(std::string_view text);

} // namespace news
