// The plain-text rule of news titles and summaries.
#pragma once

#include <string_view>

// True when the text holds neither "<" nor ">"; the empty text is plain.
bool is_plain_text(std::string_view text);
