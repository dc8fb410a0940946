// Host parsing for the URL parser: domains (through IDNA), IPv4 and IPv6
// addresses and opaque hosts, and the percent-encoding both share.
#pragma once

#include "main/result.h"

#include <string>
#include <string_view>

namespace url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set);

// Appends c as UTF-8, percent-encoding each byte when c is in the set.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

enum class HostKind { Domain, Opaque };

// The serialised host ("example.com", "1.2.3.4", "[::1]", an opaque host), or
// the failure's text. `input` is the host text as it stands in the URL.
Result<std::string> parse_host(std::u32string_view input, HostKind kind);

} // namespace url_detail
