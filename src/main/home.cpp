/*
 * Resolves the launcher's folders and server channel from environment variables, falling back in
 * turn: QM_LAUNCHER_HOME, then XDG_CONFIG_HOME or the home folder's .config, then the temporary
 * folder. The channel comes from QM_CHANNEL when valid, else from the player's setting.
 */
#include "main/home.h"

#include "main/utf8.h"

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

bool launcher_home_overridden() {
    auto value = env_var("QM_LAUNCHER_HOME");
    // An empty or non-UTF-8 value counts as unset.
    return value && !value->empty() && is_valid_utf8(*value);
}

std::optional<fs::path> user_home_dir() {
    if (auto home = env_var("HOME"); home && !home->empty())
        return fs::path(*home);
    struct passwd pwd;
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with found left null when the user has no entry.
    if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> user_config_dir() {
    // A relative XDG_CONFIG_HOME is ignored.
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
    // A valid value has 1 to 32 lowercase letters, digits or hyphens: "beta-2" is kept, "Beta"
    // gives "playtest".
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
    // An explicit "playtest" override is indistinguishable from none, so the setting then decides:
    // "experimental" maps to "test", anything else to "playtest".
    if (channel != "playtest")
        return channel;
    return setting == "experimental" ? "test" : "playtest";
}
