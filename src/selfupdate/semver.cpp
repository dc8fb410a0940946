/*
 * Parses, orders and prints semantic versions of the form MAJOR.MINOR.PATCH with optional
 * pre-release and build parts. parse_semver first peels off build metadata at the first plus, then
 * the pre-release at the first dash, and finally parses the three numbers that remain.
 * compare_semver orders by those numbers, ranks a release above its pre-releases, then compares
 * pre-release identifiers and finally build identifiers list by list. to_string reassembles the
 * parts with dots.
 */
#include "selfupdate/semver.h"

#include <algorithm>

namespace {

// The empty text does not count as digits, so an empty field is reported as not a number.
bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view text, const char* what) {
    if (!is_digits(text))
        return err(std::string(what) + " is not a number");
    // A lone 0 is allowed, but 07 is rejected.
    if (text.size() > 1 && text[0] == '0')
        return err(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    for (char c : text) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 and digit 6 the
        // bound is (18446744073709551615-6)/10 = 1844674407370955160, so 18446744073709551616 is
        // refused, while digit 5 gives the largest value, 18446744073709551615.
        if (value > (UINT64_MAX - digit) / 10)
            return err(std::string(what) + " is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Splits a dot-separated identifier list; `numeric_rule` forbids leading
// zeros in numeric identifiers (pre-release, not build metadata).
Result<std::vector<std::string>> parse_identifiers(std::string_view text, const char* what,
                                                   bool numeric_rule) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each dot ends one identifier, so a leading, trailing or doubled dot, or an empty text,
    // yields an empty identifier and an error.
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return err(std::string(what) + " has an empty identifier");
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return err(std::string(what) + " has a character outside [0-9A-Za-z-]");
        // Applies only to all-digit identifiers: 01 fails in a pre-release, but 0a passes, and so
        // does 01 in build metadata.
        if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0')
            return err(std::string(what) + " has a number with a leading zero");
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Compares two identifier lists the way pre-release identifiers compare.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::string& x = a[i];
        const std::string& y = b[i];
        bool x_num = is_digits(x);
        bool y_num = is_digits(y);
        // Example: 007 against 10 strips to 7 and 10; the shorter one is smaller, so the result is
        // -1.
        if (x_num && y_num) {
            // Compare numerically without overflow: drop leading zeros (build
            // metadata may have them), then length, then digits.
            std::string_view xs =
                std::string_view(x).substr(std::min(x.find_first_not_of('0'), x.size()));
            std::string_view ys =
                std::string_view(y).substr(std::min(y.find_first_not_of('0'), y.size()));
            if (xs.size() != ys.size())
                return xs.size() < ys.size() ? -1 : 1;
            if (int c = xs.compare(ys); c != 0)
                return c < 0 ? -1 : 1;
            continue;
        }
        // A numeric identifier ranks below an alphanumeric one.
        if (x_num != y_num)
            return x_num ? -1 : 1;
        // Otherwise the comparison is byte by byte, so uppercase letters sort before lowercase.
        if (int c = x.compare(y); c != 0)
            return c < 0 ? -1 : 1;
    }
    // When the common parts are equal, the longer list ranks higher: rc.1 is above rc.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += '.';
        out += part;
    }
    return out;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view rest = text;

    // The plus is found first, so a dash inside build metadata, as in 1.0.0+a-b, stays part of the
    // build.
    std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
        if (!build)
            return err(build.error());
        version.build = std::move(build).value();
        rest = rest.substr(0, plus);
    }
    // The first dash starts the pre-release, so 1.0.0-rc-1 has the single identifier rc-1.
    std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
        if (!pre)
            return err(pre.error());
        version.pre = std::move(pre).value();
        rest = rest.substr(0, dash);
    }

    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    const char* names[] = {"major version", "minor version", "patch version"};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return err("not MAJOR.MINOR.PATCH");
        auto number = parse_number(rest.substr(0, dot), names[i]);
        if (!number)
            return err(number.error());
        *fields[i] = *number;
        rest = last ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_numbers(a.major, b.major))
        return c;
    if (int c = compare_numbers(a.minor, b.minor))
        return c;
    if (int c = compare_numbers(a.patch, b.patch))
        return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? 1 : -1;
    // Two empty lists compare equal here, so two releases with the same numbers fall through to
    // build metadata.
    if (int c = compare_identifiers(a.pre, b.pre))
        return c;
    // Build metadata takes part in the ordering, so 1.0.0+1 ranks below 1.0.0+2.
    return compare_identifiers(a.build, b.build);
}

std::string to_string(const SemVer& version) {
    std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.patch);
    if (!version.pre.empty())
        out += "-" + join(version.pre);
    if (!version.build.empty())
        out += "+" + join(version.build);
    return out;
}
