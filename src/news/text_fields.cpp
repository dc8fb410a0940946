/*
 * Reads a string member of a JSON value without throwing and applies the plain-text rule for the
 * news code.
 */
#include "news/text_fields.h"

#include <nlohmann/json.hpp>

namespace news {

std::string json_str_field(const nlohmann::json& value, const char* key) {
    if (!value.is_object())
        return {};
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

bool is_plain_text(std::string_view text) {
    return text.find_first_of("<>") == std::string_view::npos;
}

} // namespace news
