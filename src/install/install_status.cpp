/*
 * Recognises a game folder by its executable and data-folder pair, reads the installed build
 * number from build.txt, picks the default install folder, and assembles the install status object
 * for the page from Config. read_build_number trims Unicode white space from both ends before
 * parsing. A missing file, invalid UTF-8 or a bad number all give 0. install_status asks for the
 * default folder only when none was chosen, and it checks for a game only in a chosen folder.
 */
#include "install/install_status.h"

#include "main/config.h"
#include "main/files.h"
#include "main/home.h"
#include "main/utf8.h"

#include <limits>
#include <system_error>

namespace fs = std::filesystem;

bool looks_like_game(const fs::path& folder) {
    if (folder.empty())
        return false;
    // Both names are tried in turn, and a pair counts only under one name, so Corvantis.x86_64
    // with Quillmere_Data is no match.
    for (const char* name : {"Corvantis", "Quillmere"}) {
        std::error_code ec;
        // The error_code overloads make any stat failure read as "not there" instead of throwing.
        if (!fs::is_regular_file(folder / (std::string(name) + ".x86_64"), ec))
            continue;
        if (fs::is_directory(folder / (std::string(name) + "_Data"), ec))
            return true;
    }
    return false;
}

namespace {

// Unicode White_Space characters, as UTF-8 sequences.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    // Returns the byte length of the listed sequence that starts at `at`, or 0 when none does.
    // substr clamps at the end of the text, so a sequence cut short by the end never matches.
    static const std::string_view kSpaces[] = {"\t",           "\n",           "\v",
                                               "\f",           "\r",           " ",
                                               "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                               "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                               "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                               "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                               "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                               "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                               "\xE3\x80\x80"};
    for (std::string_view space : kSpaces) {
        if (text.substr(at, space.size()) == space)
            return space.size();
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    for (;;) {
        std::size_t n = white_space_length(text, 0);
        if (n == 0)
            break;
        text.remove_prefix(n);
    }
    // Trailing sequences are one to three bytes long, so the end is tested at each length. For
    // "12\xC2\xA0", length 1 sees no match and length 2 matches and strips 2 bytes. The loop
    // repeats until nothing is removed, which strips runs such as " \r\n".
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            if (white_space_length(text, text.size() - len) == len) {
                text.remove_suffix(len);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

// Accepts one optional sign followed by decimal digits only. Empty text, a lone sign, any other
// character and overflow all give 0.
std::int64_t parse_build(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    // Accumulate as a negative number so that the minimum fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        int digit = c - '0';
        // Rejects the digit when value*10 - digit would fall below kMin. On the last digit of the
        // minimum, value is -922337203685477580. With digit 8, (kMin+8)/10 equals value, so it is
        // accepted and value becomes kMin. With digit 9, (kMin+9)/10 is -922337203685477579, value
        // is smaller, and the result is 0.
        if (value < (kMin + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "9223372036854775808" without a minus reaches kMin, whose negation does not fit, so it gives
    // 0.
    if (value == kMin)
        return 0;
    return -value;
}

} // namespace

// An unreadable file and non-UTF-8 content give 0, the same as a number that will not parse.
std::int64_t read_build_number(const fs::path& folder) {
    auto text = read_whole_file(folder / "build.txt");
    if (!text || !is_valid_utf8(*text))
        return 0;
    return parse_build(trim_white_space(*text));
}

fs::path default_install_dir() {
    auto home = user_home_dir();
    // Without a home folder, the Games folder goes under the temp folder.
    fs::path games = (home ? *home : temp_dir()) / "Games";
    // An existing Quillmere install wins. Otherwise the Corvantis path is returned whether or not
    // it exists.
    if (looks_like_game(games / "Quillmere"))
        return games / "Quillmere";
    return games / "Corvantis";
}

nlohmann::json install_status(const Config& config) {
    bool chosen = !config.install_dir.empty();
    std::uint64_t size = 0;
    // The size is the sum of the sizes recorded in Config's inventory, not a measure of the disk.
    for (const FileEntry& file : config.files)
        size += file.size;
    nlohmann::json status;
    status["build"] = config.installed_build;
    status["chosen"] = chosen;
    // With no chosen folder the page sees the default path, converted lossily to UTF-8 for JSON,
    // and "present" is false.
    status["dir"] = chosen ? config.install_dir : lossy_utf8(default_install_dir().string());
    status["owned"] = config.owned;
    status["present"] = chosen && looks_like_game(config.install_dir);
    status["size"] = size;
    return status;
}
