// The user's download and desktop folders as the XDG user directories name
// them in user-dirs.dirs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The folder named by `key` ("XDG_DOWNLOAD_DIR", "XDG_DESKTOP_DIR") in
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs). Nothing
// when the file or the key is missing, the value is malformed, or the value
// is the home folder itself (which is how a folder is switched off).
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);

// The same lookup on the text of a user-dirs.dirs file, with `home` for
// "$HOME" (nothing when no home folder is known).
std::optional<std::filesystem::path>
parse_user_dirs(std::string_view text, std::string_view key,
                const std::optional<std::filesystem::path>& home);
