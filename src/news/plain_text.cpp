/*
 * Counts text as plain only when it contains no angle bracket.
 */
#include "news/plain_text.h"

bool is_plain_text(std::string_view text) {
    return text.find_first_of("<>") == std::string_view::npos;
}
