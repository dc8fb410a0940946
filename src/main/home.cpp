#include "main/home.h"

#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > text.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

bool launcher_home_overridden() {
    auto value = env_var("QM_LAUNCHER_HOME");
    return value && !value->empty() && is_valid_utf8(*value);
}

std::optional<fs::path> user_home_dir() {
    if (auto home = env_var("HOME"); home && !home->empty())
        return fs::path(*home);
    struct passwd pwd;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> user_config_dir() {
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return fs::path(*xdg);
    if (auto home = user_home_dir())
        return *home / ".config";
    return std::nullopt;
}

fs::path temp_dir() {
    if (auto tmp = env_var("TMPDIR"))
        return fs::path(*tmp);
    return fs::path("/tmp");
}

fs::path launcher_home() {
    if (launcher_home_overridden())
        return fs::path(*env_var("QM_LAUNCHER_HOME"));
    auto base = user_config_dir();
    return (base ? *base : temp_dir()) / "Corvantis Launcher";
}

std::string channel_override() {
    auto value = env_var("QM_CHANNEL");
    if (!value || value->empty() || value->size() > 32)
        return "playtest";
    for (char c : *value) {
        bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!fits)
            return "playtest";
    }
    return *value;
}

std::string service_channel(const std::string& setting) {
    std::string channel = channel_override();
    if (channel != "playtest")
        return channel;
    return setting == "experimental" ? "test" : "playtest";
}
