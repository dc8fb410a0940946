// The launcher home folder and the channel asked of the servers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// QM_LAUNCHER_HOME when in force, else "Corvantis Launcher" in the user's
// configuration folder (or in the temporary folder when there is none).
std::filesystem::path launcher_home();

// True when QM_LAUNCHER_HOME is set, valid UTF-8 and not empty.
bool launcher_home_overridden();

// The user's configuration folder: XDG_CONFIG_HOME when absolute, else
// ~/.config; nothing when neither is known.
std::optional<std::filesystem::path> user_config_dir();

// The home folder: HOME when set and not empty, else the user database's.
std::optional<std::filesystem::path> user_home_dir();

// TMPDIR when set, else "/tmp".
std::filesystem::path temp_dir();

// A valid QM_CHANNEL value, else "playtest".
std::string channel_override();

// The channel whose manifest is fetched for the setting "latest" or "experimental".
std::string service_channel(const std::string& setting);

// Environment helper: the value when set (possibly empty).
std::optional<std::string> env_var(const char* name);
