// URL parsing by the WHATWG URL standard (no base URL), and the URL policy for
// every address that comes from a server.
#pragma once

#include "main/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Url {
public:
    // The serialisation and the components as the URL standard's API names them.
    std::string href() const;
    std::string protocol() const; // scheme followed by ":"
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    bool has_host() const { return host_.has_value(); }
    std::string host() const;     // hostname, and ":port" when a port is set
    std::string hostname() const; // serialised host, "" when none
    std::string port() const;     // "" when none (or the scheme's default)
    std::optional<std::uint16_t> port_number() const { return port_; }
    std::string pathname() const;
    std::string search() const; // "" or "?query"
    std::string hash() const;   // "" or "#fragment"

private:
    friend class UrlParser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_; // serialised host
    std::optional<std::uint16_t> port_;
    std::string path_; // serialised path ("/a/b", or the opaque path as it stands)
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses UTF-8 text without a base URL; the parser's error text on failure.
Result<Url> parse_url(std::string_view input);

// https only, host equal to or under an allowed web-site domain, no port
// other than the default, no user name or password.
bool is_allowed_url(std::string_view text);
