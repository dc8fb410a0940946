/*
 * Tests parse_semver, to_string, compare_semver and is_newer. Every valid text must parse and
 * print back unchanged. Malformed texts must be refused. A chain of rising versions checks
 * ordering both ways, including build metadata: "0.2.1" < "0.2.1+build.1", and numeric identifiers
 * compare by value before text, so build.2 < build.10 < build.a.
 */
#include "selfupdate/semver.h"

#include <gtest/gtest.h>

TEST(SemVer, ParsesValidVersionsAndRoundTrips) {
    for (const char* text : {"0.2.1", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                             "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                             "1.0.0+0001", "18446744073709551615.0.0"}) {
        auto version = parse_semver(text);
        ASSERT_TRUE(version) << text << ": " << version.error();
        EXPECT_EQ(to_string(*version), text);
    }
    auto version = parse_semver("0.2.1");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 2u);
    EXPECT_EQ(version->patch, 1u);
}

TEST(SemVer, RejectsMalformedVersions) {
    // Covers too few or too many parts, a leading v, leading zeros, empty identifiers, a numeric
    // pre-release with a leading zero, an underscore, surrounding spaces, a sign, overflow and a
    // letter part.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
          "1.2.3-alpha..1", "1.2.3-01", "1.2.3-alpha_1", "1.2.3+b..1", " 1.2.3", "1.2.3 ", "1.-2.3",
          "18446744073709551616.0.0", "1.2.x"}) {
        EXPECT_FALSE(parse_semver(text)) << text;
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each version is lower than the next.
    const char* chain[] = {
        "0.2.0",         "0.2.1-rc.1",     "0.2.1",         "0.2.1+build.1",
        "0.2.1+build.2", "0.2.1+build.10", "0.2.1+build.a", "0.2.2",
        "0.10.0",        "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",    "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",         "2.0.0",          "10.0.0",        "18446744073709551615.0.0"};
    // Each adjacent pair is checked in both directions, and each lower version must compare equal
    // to itself.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto lower = parse_semver(chain[i]);
        auto higher = parse_semver(chain[i + 1]);
        ASSERT_TRUE(lower && higher) << chain[i] << " " << chain[i + 1];
        EXPECT_LT(compare_semver(*lower, *higher), 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(compare_semver(*higher, *lower), 0) << chain[i + 1] << " > " << chain[i];
        EXPECT_TRUE(is_newer(*higher, *lower));
        EXPECT_FALSE(is_newer(*lower, *higher));
        EXPECT_EQ(compare_semver(*lower, *lower), 0);
    }
}
