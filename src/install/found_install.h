// The search for copies of the game that are already on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// One copy of the game found on the disk.
struct FoundInstall {
    std::string path; // the game folder as text
    std::int64_t build = 0;
    std::string place; // "previous", "downloads", "desktop" or "games"

    bool operator==(const FoundInstall&) const = default;
};

nlohmann::json found_install_json(const FoundInstall& found);

// Searches the install folder (as stored, possibly empty), the download and
// desktop folders and ~/Games for game folders, leaving out declined ones and
// repeats. Blocking: run it on the blocking pool, without the Config lock.
std::vector<FoundInstall> scan_for_installs(const std::string& install_dir,
                                            const std::vector<std::string>& declined);

// The search of one folder: appends game folders up to `depth` levels below
// it, at most 400 entries per folder, without entering links, hidden folders,
// ".app" folders or game folders.
void find_installs(const std::filesystem::path& folder, int depth,
                   std::vector<std::filesystem::path>& found);

// A path as text, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
