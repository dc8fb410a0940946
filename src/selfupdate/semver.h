// Semantic versions: parsing and ordering.
#pragma once

#include "main/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers, empty for a release
    std::vector<std::string> build; // build metadata identifiers
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading "v", no
// leading zeros in numbers, identifiers of [0-9A-Za-z-] only.
Result<SemVer> parse_semver(std::string_view text);

// Orders by major, minor and patch; then a pre-release sorts before its
// release and pre-release identifiers compare one by one (numbers
// numerically and below words, words by their bytes, a shorter list first);
// then, as the last tie-break, build metadata the same way, none first.
// Negative, zero or positive.
int compare_semver(const SemVer& a, const SemVer& b);

// True when `candidate` is newer than `current`.
inline bool is_newer(const SemVer& candidate, const SemVer& current) {
    return compare_semver(candidate, current) > 0;
}

// The text form.
std::string to_string(const SemVer& version);
