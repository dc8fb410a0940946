/*
 * Turns the host text of a URL into its serialised form, and holds the percent-encode sets the URL
 * parser uses. parse_host sends bracketed text to the IPv6 parser and gives non-special schemes an
 * opaque host; a domain is percent-decoded, mapped to ASCII (plain ASCII only lowercased, anything
 * else through ICU's UTS #46), checked for forbidden code points and, when its last label is
 * numeric, read as an IPv4 address. Results are strings: a lowercase domain, dotted-decimal IPv4
 * or bracketed, compressed IPv6. The ICU converter is made once and shared by every later call.
 */
#include "net/url_host.h"

#include "main/utf8.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace url_detail {

namespace {

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Encodes one code point as one to four UTF-8 bytes, for example U+20AC as E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters that may never appear in a host, and further in a domain.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}
// On top of the host set, a domain forbids every C0 control, "%" and DEL; an opaque host may keep
// "%".
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Percent-decodes the UTF-8 form of the host text.
std::string percent_decode(std::u32string_view input) {
    std::string bytes;
    for (char32_t c : input)
        append_utf8(bytes, c);
    // A "%" decodes only with two hex digits after it: "ex%41mple" gives "exAmple", while a
    // trailing "%4" stays as it is.
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex(bytes[i + 1]) &&
            is_ascii_hex(bytes[i + 2])) {
            out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Labels starting "xn--" in any case send the domain through ICU instead of the ASCII fast path.
bool has_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
           (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// UTS #46 ToASCII as URLs use it: non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off.
const UIDNA* uts46() {
    // Made once, on first use; if opening fails it stays nullptr, and domain_to_ascii then reports
    // IDNA as unavailable on every call.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

// Errors that only the options switched off above would report.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Plain ASCII without any "xn--" label is only lowercased; anything else goes through ICU's
// conversion.
Result<std::string> domain_to_ascii(const std::string& domain) {
    bool plain_ascii = is_ascii(domain);
    if (plain_ascii) {
        std::size_t start = 0;
        // The "<=" also visits the empty label after a trailing dot; each label is tested for the
        // ACE prefix.
        while (start <= domain.size()) {
            std::size_t dot = domain.find('.', start);
            if (dot == std::string::npos)
                dot = domain.size();
            if (has_ace_prefix(std::string_view(domain).substr(start, dot - start)))
                plain_ascii = false;
            start = dot + 1;
        }
    }
    if (plain_ascii) {
        std::string lowered = domain;
        for (char& c : lowered)
            c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        return lowered;
    }

    const UIDNA* idna = uts46();
    if (!idna)
        return err("IDNA is not available");
    // The first guess allows four bytes per input byte plus slack; if ICU reports overflow, the
    // buffer grows to the length it reported and the call runs once more.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(static_cast<std::size_t>(length) + 1);
            continue;
        }
        // Only error flags outside kIgnoredIdnaErrors fail the domain, so an empty label or an
        // overlong label is accepted.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
            return err("invalid domain name");
        out.resize(static_cast<std::size_t>(length));
        if (out.empty())
            return err("empty domain name");
        return out;
    }
    return err("invalid domain name");
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values are capped just above 2^32 so that overflow stays visible.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // A "0x" or "0X" prefix means hex and a leading zero means octal: "0x7f" gives 127, "010"
    // gives 8, "08" fails and a bare "0x" gives 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // The cap also keeps value * radix well inside 64 bits, and since 2^33 exceeds every limit
        // parse_ipv4 accepts, a capped part still fails there.
        if (value > (std::uint64_t{1} << 33))
            value = std::uint64_t{1} << 33;
    }
    return value;
}

// Splits on every dot and keeps empty parts: "a..b" gives "a", "", "b", and "" gives one empty
// part, so the result is never empty.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// One trailing dot is ignored; the domain counts as numeric when its last label is all decimal
// digits or parses as an IPv4 number, so "1.2.3.4." and "x.0x1f" qualify but "example.com" does
// not.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    // One trailing dot is allowed, then at most four parts.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return err("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n)
            return err("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return err("invalid IPv4 address");
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return err("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out += '.';
    }
    return out;
}

// Fills eight 16-bit pieces left to right from the text inside the brackets; compress records the
// piece index where "::" appeared, and the pieces after it are moved to the end once parsing is
// done.
Result<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Past the end reads as 0, which matches no digit, colon or dot.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
    const auto bad = [] { return err("invalid IPv6 address"); };

    // A leading colon must be part of "::"; a single one fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return bad();
        p += 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8)
            return bad();
        // An empty piece between two colons marks "::", and only one is allowed.
        if (at(p) == ':') {
            if (compress)
                return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < input.size() && is_ascii_hex(input[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        // A dot after the hex digits means they were decimal: p steps back over them, and they are
        // read again as a dotted IPv4 tail, which needs two free pieces.
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return bad();
            p -= length;
            if (piece > 6)
                return bad();
            int numbers_seen = 0;
            while (p < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad();
                }
                if (!is_ascii_digit(at(p)))
                    return bad();
                // Leading zeros are refused, so "01" fails while "0" passes, and each number must
                // stay at or below 255.
                while (is_ascii_digit(at(p))) {
                    const int number = static_cast<int>(at(p) - '0');
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return bad();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return bad();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return bad();
            break;
        }
        // After a hex piece only ":" with more text, or the end, may follow; "1:" and a fifth hex
        // digit both fail.
        if (at(p) == ':') {
            ++p;
            if (p >= input.size())
                return bad();
        } else if (p < input.size()) {
            return bad();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> run_start;
    // Starting at 1 means only runs of two or more zero pieces qualify, and the strict ">" keeps
    // the first of equal runs.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        // The piece before the run already wrote its ":", so a run not at the start adds one more,
        // and the zero pieces after it are skipped: 1,0,0,2,0,0,0,3 gives "[1:0:0:2::3]".
        if (run_start && *run_start == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        unsigned v = address[i];
        do {
            hex.insert(hex.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Refuses forbidden host code points and percent-encodes only controls and non-ASCII, so "%" and
// other ASCII pass unchanged.
Result<std::string> parse_opaque_host(std::u32string_view input) {
    std::string out;
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c))
            return err("invalid host");
        append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
}

} // namespace

// Every set holds the C0 controls, DEL and everything above; Query lies inside both SpecialQuery
// and Path, and Path inside Userinfo, while Fragment stands apart.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    return true;
}

// A code point in the set is written as its UTF-8 bytes in uppercase hex: a space in a path
// becomes "%20" and U+00E9 becomes "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        out += '%';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
}

Result<std::string> parse_host(std::u32string_view input, HostKind kind) {
    // Bracketed text is IPv6 for any scheme; the brackets are removed here and written again by
    // the serialiser.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return err("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return err("empty host");

    const std::string domain = percent_decode(input);
    if (!is_valid_utf8(domain))
        return err("invalid domain name"); // would decode to U+FFFD, never valid in a domain
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return ascii;
    // Checked after IDNA, so text decoded from escapes is caught too: "a%2541" decodes to "a%41",
    // whose "%" makes it fail.
    for (unsigned char c : ascii.value())
        if (is_forbidden_domain_code_point(c))
            return err("invalid domain name");
    if (ends_in_a_number(ascii.value()))
        return parse_ipv4(ascii.value());
    return ascii;
}

} // namespace url_detail
