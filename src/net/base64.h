// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string base64_encode(std::string_view bytes);

// Strict decoding: padding required and canonical, only the standard
// alphabet, no white space, zero trailing bits. Nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);
