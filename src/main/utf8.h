// UTF-8 checks shared by the back end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Strict UTF-8 check.
bool is_valid_utf8(std::string_view text);

// The text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
