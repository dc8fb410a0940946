/*
 * Compares the installed folder against the inventory stored at install time and answers the
 * check_files command. verify_install_files tests every entry with entry_is_good, cheapest test
 * first: existence, a regular file, size, then the SHA-256 digest. The command copies the folder
 * and the inventory out of the app config under its mutex, then runs the check through
 * rt::block_on with the mutex released.
 */
#include "install/check_files.h"

#include "install/inventory.h"
#include "main/log.h"
#include "main/runtime.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool entry_is_good(const fs::path& install_dir, const FileEntry& entry) {
    fs::path path = install_dir / fs::path(entry.path);
    std::error_code ec;
    // fs::status follows links, so a link to a file of the right size and content passes.
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return false;
    // A folder where a file was recorded has no file size and cannot be read.
    if (!fs::is_regular_file(status))
        return false;
    // Sizes are compared first, so a file of the wrong size is never read for hashing.
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size != entry.size)
        return false;
    // A file that cannot be read gives no digest and is reported as bad.
    auto digest = sha256_file(path);
    return digest && *digest == entry.sha256;
}

} // namespace

std::vector<std::string> verify_install_files(const std::string& install_dir,
                                              const std::vector<FileEntry>& inventory) {
    std::vector<std::string> bad;
    fs::path folder(install_dir);
    for (const FileEntry& entry : inventory) {
        if (!entry_is_good(folder, entry))
            bad.push_back(entry.path);
    }
    return bad;
}

namespace commands {

CommandAnswer check_files(CommandContext& context) {
    std::string install_dir;
    std::vector<FileEntry> files;
    {
        // Copies are taken under the lock so that the long hashing never holds `mu`.
        auto app = context.app();
        std::lock_guard lock(app->mu);
        install_dir = app->config.install_dir;
        files = app->config.files;
    }
    // "known": false tells the page there is no recorded install or inventory to check against.
    if (install_dir.empty() || files.empty())
        return nlohmann::json{{"bad", 0}, {"known", false}};

    std::vector<std::string> bad;
    try {
        // The copies are moved into the task; an exception thrown there comes back out of block_on
        // and is caught below.
        bad = rt::block_on([install_dir = std::move(install_dir), files = std::move(files)] {
            return verify_install_files(install_dir, files);
        });
    } catch (const std::exception& e) {
        return err(std::string("task failed: ") + e.what());
    }
    if (!bad.empty()) {
        // Only the count and the first path are logged, however many files differ.
        log_line("check files: " + std::to_string(bad.size()) + " changed or missing, first " +
                 bad.front());
    }
    return nlohmann::json{{"bad", bad.size()}, {"known", true}};
}

} // namespace commands
