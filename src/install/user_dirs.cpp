/*
 * Finds an XDG user directory. xdg_user_dir reads user-dirs.dirs from the user's config folder and
 * hands its text to parse_user_dirs, which splits it into lines and asks parse_line about each
 * one. parse_line accepts only a quoted value that starts with $HOME or with a slash, undoes
 * backslash escapes, trims trailing slashes and joins $HOME values onto the home folder. A line
 * that does not match, for any reason, is passed over, so a malformed later assignment leaves an
 * earlier good one in place.
 */
#include "install/user_dirs.h"

#include "main/files.h"
#include "main/home.h"

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Changes the caller's view in place, dropping leading spaces and tabs only.
void skip_blanks(std::string_view& text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
}

// One line `KEY="value"`: the value when the line assigns `key`. The value is
// either "$HOME/..." or an absolute path, with shell backslash escapes.
std::optional<fs::path> parse_line(std::string_view line, std::string_view key,
                                   const std::optional<fs::path>& home) {
    skip_blanks(line);
    if (!line.starts_with(key))
        return std::nullopt;
    line.remove_prefix(key.size());
    skip_blanks(line);
    // A key must be followed by blanks and then '=', so a longer name that shares the prefix, such
    // as XDG_DOWNLOAD_DIRX, is refused here.
    if (line.empty() || line.front() != '=')
        return std::nullopt;
    line.remove_prefix(1);
    skip_blanks(line);
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    line.remove_prefix(1);

    bool relative = false;
    // $HOME must be followed by '/' or by the closing quote. "$HOME" alone gets through but ends
    // with an empty value and is refused below, while "$HOMEX" is refused at once.
    if (line.starts_with("$HOME")) {
        std::string_view rest = line.substr(5);
        if (rest.empty() || (rest.front() != '/' && rest.front() != '"'))
            return std::nullopt;
        relative = true;
        line = rest;
    } else if (line.empty() || line.front() != '/') {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    while (!line.empty()) {
        char c = line.front();
        line.remove_prefix(1);
        if (c == '"') {
            closed = true;
            break;
        }
        if (c == '\\' && !line.empty()) {
            c = line.front();
            line.remove_prefix(1);
        }
        value.push_back(c);
    }
    if (!closed)
        return std::nullopt;
    skip_blanks(line);
    // After the closing quote only blanks or a '#' comment may follow.
    if (!line.empty() && line.front() != '#')
        return std::nullopt;

    // A lone "/" is kept. For example, "/data//" becomes "/data" and "/" stays "/".
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    if (relative) {
        // Leading slashes are dropped so that operator/ appends to home instead of replacing it,
        // e.g. "$HOME/Downloads/" gives home/Downloads.
        while (!value.empty() && value.front() == '/')
            value.erase(0, 1);
        // A folder pointed at the home folder itself is switched off.
        if (!home || value.empty())
            return std::nullopt;
        return *home / value;
    }
    return fs::path(value);
}

} // namespace

std::optional<fs::path> parse_user_dirs(std::string_view text, std::string_view key,
                                        const std::optional<fs::path>& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline the rest is the last line; otherwise end + 1 also consumes the
        // newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Like a shell sourcing the file, a later assignment wins.
        if (auto value = parse_line(line, key, home))
            found = std::move(value);
    }
    return found;
}

std::optional<fs::path> xdg_user_dir(std::string_view key) {
    auto config = user_config_dir();
    if (!config)
        return std::nullopt;
    auto text = read_whole_file(*config / "user-dirs.dirs");
    if (!text)
        return std::nullopt;
    // With no home folder known, every $HOME value is refused and only absolute values can be
    // found.
    return parse_user_dirs(*text, key, user_home_dir());
}
