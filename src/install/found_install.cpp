/*
 * Looks for game folders already on the disk under a fixed list of roots and describes each one as
 * JSON. scan_for_installs walks each root from search_roots with find_installs, which descends
 * through real folders up to the root's depth and stops at any folder looks_like_game accepts.
 * Each hit becomes a FoundInstall tagged with its root's place, unless it was declined or already
 * recorded from an earlier root. path_text gives the UTF-8 text used both to match declined paths
 * and in the record.
 */
#include "install/found_install.h"

#include "main/utf8.h"

#include "install/install_status.h"
#include "install/user_dirs.h"
#include "main/home.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntriesPerFolder = 400;
// Depth 2 checks the root, its children and its grandchildren: Downloads/a/b can be found, but
// Downloads/a/b/c cannot.
constexpr int kSearchDepth = 2;

struct SearchRoot {
    fs::path folder;
    int depth;
    const char* place;
};

// "X.app", but not ".app": the text after the last dot, when that dot is not
// the first character.
bool has_app_extension(const fs::path& folder) {
    // A path with a trailing separator has an empty filename, so the parent's name is used
    // instead: "Game.app/" is read as "Game.app".
    std::string name = folder.filename().string();
    if (name.empty())
        name = folder.parent_path().filename().string();
    std::size_t dot = name.rfind('.');
    // ".app" gives false (dot at 0), "x.app" gives true, and "x.APP" gives false, since the
    // comparison is case-sensitive.
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app";
}

std::vector<SearchRoot> search_roots(const std::string& install_dir) {
    std::vector<SearchRoot> roots;
    // Depth 0 means the stored folder itself is tested and never searched below.
    if (!install_dir.empty())
        roots.push_back({install_dir, 0, "previous"});
    // A root is added only when its folder is known. The order of the roots decides which place a
    // path seen twice keeps.
    if (auto downloads = xdg_user_dir("XDG_DOWNLOAD_DIR"))
        roots.push_back({*downloads, kSearchDepth, "downloads"});
    if (auto desktop = xdg_user_dir("XDG_DESKTOP_DIR"))
        roots.push_back({*desktop, kSearchDepth, "desktop"});
    if (auto home = user_home_dir())
        roots.push_back({*home / "Games", kSearchDepth, "games"});
    return roots;
}

} // namespace

nlohmann::json found_install_json(const FoundInstall& found) {
    return {{"path", found.path}, {"build", found.build}, {"place", found.place}};
}

std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

void find_installs(const fs::path& folder, int depth, std::vector<fs::path>& found) {
    // A game folder is not searched further, so games nested inside a game are not reported.
    if (looks_like_game(folder)) {
        found.push_back(folder);
        return;
    }
    // An ".app" folder can still be reported by the test above; it is only not entered.
    if (depth <= 0 || has_app_extension(folder))
        return;

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::size_t counted = 0;
    // The count includes skipped entries such as files, links and hidden folders, so a folder
    // whose first 400 entries are files is never searched. An iteration error ends the loop
    // without a report.
    for (; !ec && it != fs::directory_iterator() && counted < kMaxEntriesPerFolder;
         it.increment(ec)) {
        ++counted;
        const fs::path& entry = it->path();
        std::error_code entry_ec;
        fs::file_status status = fs::symlink_status(entry, entry_ec);
        // Only real folders are entered: a link, even to a folder, is not.
        if (entry_ec || !fs::is_directory(status))
            continue;
        // Hidden folders such as ".cache" are never entered.
        if (entry.filename().native().starts_with('.'))
            continue;
        find_installs(entry, depth - 1, found);
    }
}

std::vector<FoundInstall> scan_for_installs(const std::string& install_dir,
                                            const std::vector<std::string>& declined) {
    std::vector<FoundInstall> records;
    for (const SearchRoot& root : search_roots(install_dir)) {
        std::vector<fs::path> folders;
        find_installs(root.folder, root.depth, folders);
        for (const fs::path& folder : folders) {
            std::string text = path_text(folder);
            // Paths are compared as text, so the first root to find a folder decides its place.
            bool skip = std::find(declined.begin(), declined.end(), text) != declined.end() ||
                        std::any_of(records.begin(), records.end(),
                                    [&](const FoundInstall& r) { return r.path == text; });
            if (skip)
                continue;
            // The build number is read from each folder that is kept.
            records.push_back({text, read_build_number(folder), root.place});
        }
    }
    return records;
}
