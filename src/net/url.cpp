// The URL standard's basic URL parser, run without a base URL and without a
// state override, as a state machine over the input's code points.
#include "net/url.h"

#include "net/url_host.h"

#include "build_settings.h"

#include <vector>

using url_detail::append_encoded;
using url_detail::EncodeSet;

namespace {

// Marks the end of input: at() returns it for any index out of range, and no decoded code point
// can equal it, since decode_utf8 stops at 0x10FFFF.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return text;
}

// Strict UTF-8 to code points; nothing for malformed text.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        // The lead byte sets the sequence length and its payload bits; continuation bytes, 0xC0,
        // 0xC1 and 0xF5 and above are refused as leads.
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + len > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Refuses the remaining overlong forms, UTF-16 surrogates and values above 0x10FFFF: E2 82
        // AC gives 0x20AC, while E0 80 80 gives 0, which is below 0x800 and fails.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return std::nullopt;
        out += cp;
        i += len;
    }
    return out;
}

// The ports dropped when given explicitly; a scheme with one, or "file", counts as special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// The current-directory segment, with the dot possibly percent-encoded in either case, such as
// "%2E".
bool is_single_dot(std::string_view s) {
    return s == "." || ascii_lower(std::string(s)) == "%2e";
}

bool is_double_dot(std::string_view s) {
    const std::string l = ascii_lower(std::string(s));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// "C:" or "C|"; normalized only with ":".
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

} // namespace

// Holds the decoded input, the cursor p_ and the Url being built; run() is the only entry. path_
// collects the segments of a hierarchical path and is joined only at the end, while an opaque path
// is written straight into url_.path_, and opaque_ records which of the two applies.
class UrlParser {
public:
    explicit UrlParser(std::u32string input) : in_(std::move(input)) {}

    Result<Url> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        PathOrAuthority,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Any index out of range, including -1 after a state steps back from the first code point,
    // reads as kEof.
    char32_t at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < in_.size()) ? in_[i] : kEof;
    }
    char32_t c() const { return at(p_); }
    // The code points after the current one; empty at or past the last.
    std::u32string_view remaining() const {
        const std::size_t next = static_cast<std::size_t>(p_ + 1);
        return next < in_.size() ? std::u32string_view(in_).substr(next) : std::u32string_view();
    }
    bool special() const { return is_special(url_.scheme_); }
    // A backslash counts as a slash only once the scheme is known to be special.
    bool is_slash(char32_t ch) const { return ch == '/' || (special() && ch == '\\'); }

    void shorten_path() {
        if (url_.scheme_ == "file" && path_.size() == 1 && is_windows_drive_letter(path_[0], true))
            return;
        if (!path_.empty())
            path_.pop_back();
    }

    // Special schemes get domain, IPv4 or IPv6 parsing; the rest get an opaque host. On success
    // the serialised host replaces any host already set.
    Status parse_host_into_url(std::u32string_view text) {
        auto host = url_detail::parse_host(text, special() ? url_detail::HostKind::Domain
                                                           : url_detail::HostKind::Opaque);
        if (!host)
            return err(host.error());
        url_.host_ = std::move(host.value());
        return {};
    }

    std::u32string in_;
    std::ptrdiff_t p_ = 0;
    Url url_;
    std::vector<std::string> path_;
    bool opaque_ = false;
};

// Each state either consumes the current code point or steps p_ back by one so the next state sees
// it again. The loop makes one extra pass with p_ at the input's size, where c() is kEof, so every
// state that is still open sees the end.
Result<Url> UrlParser::run() {
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    std::string segment;  // path buffer, already percent-encoded
    std::u32string query; // query buffer, encoded when it ends

    for (p_ = 0;; ++p_) {
        const char32_t ch = c();
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(ch)) {
                buffer += ascii_lower(ch);
                state = State::Scheme;
            } else {
                return err("invalid URL: no scheme");
            }
            break;

        case State::Scheme:
            if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                buffer += ascii_lower(ch);
            } else if (ch == ':') {
                // The scheme states only accept ASCII, so each code point fits a char; the buffer
                // is then reused for the authority.
                for (char32_t b : buffer)
                    url_.scheme_ += static_cast<char>(b);
                buffer.clear();
                if (url_.scheme_ == "file") {
                    state = State::File;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (!remaining().empty() && remaining().front() == '/') {
                    state = State::PathOrAuthority;
                    ++p_;
                } else {
                    opaque_ = true;
                    state = State::OpaquePath;
                }
            } else {
                return err("invalid URL: no scheme");
            }
            break;

        // Swallows "//" after a special scheme when both are there; otherwise it steps back, so
        // the next state still skips any mix of slashes and backslashes, as in "https:\\host", or
        // none, as in "https:host".
        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (ch == '/' && !remaining().empty() && remaining().front() == '/')
                ++p_;
            else
                --p_;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state = State::Authority;
                --p_;
            }
            break;

        case State::PathOrAuthority:
            if (ch == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p_;
            }
            break;

        case State::Authority:
            if (ch == '@') {
                if (at_sign_seen)
                    buffer.insert(0, U"%40");
                at_sign_seen = true;
                for (char32_t b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url_.password_ : url_.username_, b,
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
                if (at_sign_seen && buffer.empty())
                    return err("invalid URL: credentials without a host");
                p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += ch;
            }
            break;

        case State::Host:
            // Brackets hide the colons of an IPv6 address, so only a colon outside them starts the
            // port.
            if (ch == ':' && !inside_brackets) {
                if (buffer.empty())
                    return err("invalid URL: empty host");
                if (Status s = parse_host_into_url(buffer); !s)
                    return err("invalid URL: " + s.error());
                buffer.clear();
                state = State::Port;
            } else if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
                --p_;
                if (special() && buffer.empty())
                    return err("invalid URL: empty host");
                if (Status s = parse_host_into_url(buffer); !s)
                    return err("invalid URL: " + s.error());
                buffer.clear();
                state = State::PathStart;
            } else {
                if (ch == '[')
                    inside_brackets = true;
                if (ch == ']')
                    inside_brackets = false;
                buffer += ch;
            }
            break;

        case State::Port:
            if (is_ascii_digit(ch)) {
                buffer += ch;
            } else if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
                if (!buffer.empty()) {
                    // The range check runs after each digit, so a long run of digits fails before
                    // port can overflow its 32 bits.
                    std::uint32_t port = 0;
                    for (char32_t d : buffer) {
                        port = port * 10 + (d - '0');
                        if (port > 65535)
                            return err("invalid URL: port out of range");
                    }
                    if (default_port(url_.scheme_) == port)
                        url_.port_.reset();
                    else
                        url_.port_ = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p_;
            } else {
                return err("invalid URL: invalid port");
            }
            break;

        // A file URL gets an empty host here, replaced only if the file host state finds one.
        case State::File:
            url_.host_ = std::string();
            if (ch == '/' || ch == '\\') {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --p_;
            }
            break;

        case State::FileSlash:
            if (ch == '/' || ch == '\\') {
                state = State::FileHost;
            } else {
                state = State::Path;
                --p_;
            }
            break;

        case State::FileHost:
            if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                --p_;
                std::string ascii;
                for (char32_t b : buffer)
                    ascii += b < 0x80 ? static_cast<char>(b) : '\x7f';
                if (is_windows_drive_letter(ascii)) {
                    state = State::Path; // the drive letter starts the path
                } else if (buffer.empty()) {
                    url_.host_ = std::string();
                    state = State::PathStart;
                } else {
                    if (Status s = parse_host_into_url(buffer); !s)
                        return err("invalid URL: " + s.error());
                    if (url_.host_ == "localhost")
                        url_.host_ = std::string();
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += ch;
            }
            break;

        // Special schemes always enter the path state, eating one leading slash or backslash; a
        // non-special URL that ends here keeps an empty path.
        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (ch != '/' && ch != '\\')
                    --p_;
            } else if (ch == '?') {
                url_.query_ = std::string();
                state = State::Query;
            } else if (ch == '#') {
                url_.fragment_ = std::string();
                state = State::Fragment;
            } else if (ch != kEof) {
                state = State::Path;
                if (ch != '/')
                    --p_;
            }
            break;

        case State::Path:
            if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
                // Text gathered in the file host state is a drive letter.
                if (!buffer.empty()) {
                    for (char32_t b : buffer)
                        append_encoded(segment, b, EncodeSet::Path);
                    buffer.clear();
                }
                // A segment closed by a slash adds no trailing empty segment; at "?", "#" or the
                // end, ".." and "." leave one, so "/a/b/.." and "/a/." both give "/a/".
                const bool ends_segment_only = is_slash(ch);
                if (is_double_dot(segment)) {
                    shorten_path();
                    if (!ends_segment_only)
                        path_.emplace_back();
                } else if (is_single_dot(segment) && !ends_segment_only) {
                    path_.emplace_back();
                } else if (!is_single_dot(segment)) {
                    if (url_.scheme_ == "file" && path_.empty() && is_windows_drive_letter(segment))
                        segment[1] = ':';
                    path_.push_back(segment);
                }
                segment.clear();
                if (ch == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (ch == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                }
            } else {
                if (!buffer.empty()) {
                    for (char32_t b : buffer)
                        append_encoded(segment, b, EncodeSet::Path);
                    buffer.clear();
                }
                append_encoded(segment, ch, EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (ch == '?') {
                url_.query_ = std::string();
                state = State::Query;
            } else if (ch == '#') {
                url_.fragment_ = std::string();
                state = State::Fragment;
            } else if (ch == ' ') {
                // A space directly before "?" or "#" becomes "%20"; other spaces in an opaque path
                // stay literal.
                const auto rest = remaining();
                if (!rest.empty() && (rest.front() == '?' || rest.front() == '#'))
                    url_.path_ += "%20";
                else
                    url_.path_ += ' ';
            } else if (ch != kEof) {
                append_encoded(url_.path_, ch, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (ch == '#' || ch == kEof) {
                // The query is kept raw until it ends and is then written as percent-encoded
                // UTF-8; special schemes also encode "'".
                const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                for (char32_t q : query)
                    append_encoded(*url_.query_, q, set);
                query.clear();
                if (ch == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                }
            } else {
                query += ch;
            }
            break;

        case State::Fragment:
            if (ch != kEof)
                append_encoded(*url_.fragment_, ch, EncodeSet::Fragment);
            break;
        }

        if (p_ >= static_cast<std::ptrdiff_t>(in_.size()))
            break;
    }

    if (!opaque_) {
        url_.path_.clear();
        for (const std::string& s : path_)
            url_.path_ += "/" + s;
    }
    return std::move(url_);
}

Result<Url> parse_url(std::string_view input) {
    auto decoded = decode_utf8(input);
    if (!decoded)
        return err("invalid URL: not UTF-8");
    std::u32string& text = *decoded;

    // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] <= 0x20)
        ++begin;
    while (end > begin && text[end - 1] <= 0x20)
        --end;
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            cleaned += text[i];

    return UrlParser(std::move(cleaned)).run();
}

std::string Url::protocol() const {
    return scheme_ + ":";
}

std::string Url::hostname() const {
    return host_.value_or(std::string());
}

std::string Url::port() const {
    return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::host() const {
    if (!host_)
        return {};
    // A port is stored only when it differs from the scheme's default, since the parser drops
    // defaults.
    return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

std::string Url::pathname() const {
    return path_;
}

// An empty query and no query both give "", while href keeps a lone "?" for the empty one.
std::string Url::search() const {
    return (query_ && !query_->empty()) ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : std::string();
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out += "@";
        }
        out += host();
    } else if (path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
        out += "/."; // keeps an empty first segment from reading as a host
    }
    out += path_;
    if (query_)
        out += "?" + *query_;
    if (fragment_)
        out += "#" + *fragment_;
    return out;
}

bool is_allowed_url(std::string_view text) {
    const auto url = parse_url(text);
    if (!url)
        return false;
    if (url->scheme() != "https" || !url->has_host())
        return false;
    const std::string host = ascii_lower(url->hostname());
    bool on_site = false;
    for (std::string_view domain : LAUNCHER_SITE_DOMAINS) {
        // A host matches a domain exactly or as a subdomain, where the character before the suffix
        // must be a dot: with "example.org", "a.example.org" matches but "myexample.org" does not.
        if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.'))
            on_site = true;
    }
    if (!on_site)
        return false;
    // The parser drops default ports, so any stored port is a non-default one and is refused.
    if (url->port_number())
        return false;
    return url->username().empty() && url->password().empty();
}
