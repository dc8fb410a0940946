#include "net/url.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool is_high_surrogate(unsigned v) {
    return v >= 0xD800 && v <= 0xDBFF;
}
bool is_low_surrogate(unsigned v) {
    return v >= 0xDC00 && v <= 0xDFFF;
}

// The shared URL cases hold lone surrogates in \u escapes, which a caller of
// the parser could never pass in UTF-8; like any such caller, turn them into
// U+FFFD before reading the JSON.
std::string replace_lone_surrogates(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    const auto escape_at = [&](std::size_t i) -> long {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u')
            return -1;
        for (std::size_t k = i + 2; k < i + 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(json[k])))
                return -1;
        return std::strtol(json.substr(i + 2, 4).c_str(), nullptr, 16);
    };
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        const long v = escape_at(i);
        if (v < 0) { // some other escape: copy it whole
            out += json.substr(i, 2);
            ++i;
            continue;
        }
        const auto unit = static_cast<unsigned>(v);
        if (is_high_surrogate(unit)) {
            const long next = escape_at(i + 6);
            if (next >= 0 && is_low_surrogate(static_cast<unsigned>(next))) {
                out += json.substr(i, 12);
                i += 11;
                continue;
            }
            out += "\\uFFFD";
        } else if (is_low_surrogate(unit)) {
            out += "\\uFFFD";
        } else {
            out += json.substr(i, 6);
        }
        i += 5;
    }
    return out;
}

// Cases parsed without a base whose scheme is one the launcher can meet.
bool selected(const nlohmann::json& test) {
    if (!test.is_object())
        return false;
    const auto& base = test["base"];
    if (!base.is_null() && base != "about:blank")
        return false;
    std::string input = test["input"];
    std::size_t start = 0;
    while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20)
        ++start;
    const std::size_t colon = input.find(':', start);
    if (colon == std::string::npos)
        return false;
    std::string scheme = input.substr(start, colon - start);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

TEST(UrlParser, SharedCasesWithoutBase) {
    const auto data =
        nlohmann::json::parse(replace_lone_surrogates(read_file(TESTDATA_DIR "/urltestdata.json")));
    int run = 0;
    for (const auto& test : data) {
        if (!selected(test))
            continue;
        ++run;
        const std::string input = test["input"];
        SCOPED_TRACE("input: " + nlohmann::json(input).dump());
        const auto url = parse_url(input);
        if (test.value("failure", false)) {
            EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url.ok()) << url.error();
        EXPECT_EQ(url->href(), test["href"]);
        EXPECT_EQ(url->protocol(), test["protocol"]);
        EXPECT_EQ(url->username(), test["username"]);
        EXPECT_EQ(url->password(), test["password"]);
        EXPECT_EQ(url->host(), test["host"]);
        EXPECT_EQ(url->hostname(), test["hostname"]);
        EXPECT_EQ(url->port(), test["port"]);
        EXPECT_EQ(url->pathname(), test["pathname"]);
        EXPECT_EQ(url->search(), test["search"]);
        EXPECT_EQ(url->hash(), test["hash"]);
    }
    EXPECT_GT(run, 0);
}

TEST(UrlParser, RefusesTextThatIsNotUtf8) {
    const auto url = parse_url("https://hollowlight.games/\xff");
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().empty());
}

TEST(UrlPolicy, Table) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://hollowlight.games/build.zip", true},
        {"https://corvantis.gg/news/1.json", true},
        {"https://downloads.hollowlight.games/a/b.zip", true},
        {"https://a.b.c.corvantis.gg/x", true},
        {"HTTPS://CDN.HollowLight.GAMES/x", true},
        {"https://downloads.hollowlight.games:443/x", true},
        {"https://:@hollowlight.games/x", true},
        {"https://hollowlight.games/x?y#z", true},
        {"https://B\u00fccher.hollowlight.games/", true},
        {"https://downloads\u3002hollowlight\uff0egames/", true},
        {"https://xn--hollowlight-games.corvantis.gg/", false},
        {"https://hollowlight.game\u0455/", false},
        {"https://evilhollowlight.games/x", false},
        {"https://hollowlight.games.evil.com/x", false},
        {"https://corvantis.gg.example/x", false},
        {"https://hollowlight.games./x", false},
        {"https://downloads.hollowlight.games./x", false},
        {"https://hollowlight.games:8443/x", false},
        {"https://hollowlight.games:80/x", false},
        {"http://hollowlight.games/x", false},
        {"ftp://hollowlight.games/x", false},
        {"wss://hollowlight.games/x", false},
        {"https://user@hollowlight.games/x", false},
        {"https://user:secret@hollowlight.games/x", false},
        {"https://:secret@hollowlight.games/x", false},
        {"https://127.0.0.1/x", false},
        {"https://[::1]/x", false},
        {"https://0x7f000001/x", false},
        {"https://example.com/hollowlight.games", false},
        {"https://example.com#@hollowlight.games", false},
        {"hollowlight.games/x", false},
        {"", false},
        {"https://", false},
        {"https://hollowlight.games:99999/x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_allowed_url(c.url), c.allowed) << c.url;
}

} // namespace
