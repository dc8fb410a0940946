// Finding the game root in the stage folder and swapping it into place.
#include "install/install_status.h"
#include "install/pipeline.h"

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

std::string move_error(int error) {
    return "move: " + std::error_code(error, std::system_category()).message();
}

// errno is copied at once, before any later call can change it.
bool rename_path(const fs::path& from, const fs::path& to, int& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno;
    return false;
}

// A link whose target is missing counts as absent here, while exists_itself counts the link
// itself.
bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

bool exists_itself(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

} // namespace

fs::path backup_folder_for(const fs::path& install_dir) {
    return install_dir.native() + ".old";
}

Status restore_left_backup(const fs::path& install_dir) {
    fs::path backup = backup_folder_for(install_dir);
    // A restore happens only when nothing at all sits at the install path and the backup still
    // looks like the game. A dangling link at the install path counts as present, so nothing is
    // moved.
    if (exists_itself(install_dir) || !looks_like_game(backup))
        return {};
    int error = 0;
    if (!rename_path(backup, install_dir, error))
        return err(move_error(error));
    return {};
}

std::string write_error_text(const std::error_code& error) {
    return "write: " + error.message();
}

// Only the stage itself and its direct sub-folders are checked, in listing order, so a game nested
// deeper gives "layout".
Result<fs::path> find_game_root(const fs::path& stage) {
    if (looks_like_game(stage))
        return stage;
    std::error_code ec;
    fs::directory_iterator it(stage, ec);
    if (ec)
        return err("layout");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (looks_like_game(it->path()))
            return it->path();
    }
    return err("layout");
}

Status swap_into_place(const fs::path& root, const fs::path& install_dir) {
    std::error_code ec;
    if (install_dir.has_parent_path()) {
        fs::create_directories(install_dir.parent_path(), ec);
        if (ec)
            return err(write_error_text(ec));
    }

    fs::path backup = backup_folder_for(install_dir);
    // Never clear a backup that is the only copy of the previous install.
    if (auto restored = restore_left_backup(install_dir); !restored)
        return restored;
    // Any backup still left after the restore check is removed, with errors ignored, so the
    // renames below have a free target.
    fs::remove_all(backup, ec);

    int error = 0;
    // A first install is a single rename, with no backup made.
    if (!exists_following_links(install_dir)) {
        if (!rename_path(root, install_dir, error))
            return err(move_error(error));
        return {};
    }
    if (!rename_path(install_dir, backup, error))
        return err(move_error(error));
    install_test_pause("swap");
    // If the new root cannot be moved in, the previous install is renamed back. That rename's own
    // failure is ignored and the first error is returned.
    if (!rename_path(root, install_dir, error)) {
        int ignored = 0;
        rename_path(backup, install_dir, ignored);
        return err(move_error(error));
    }
    // The backup is dropped only once the new folder is in place, and a failure to remove it is
    // not reported.
    fs::remove_all(backup, ec);
    return {};
}
