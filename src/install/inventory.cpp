/*
 * Builds the installed-file inventory. walk_files gathers regular files by recursive listing
 * without following links, and sha256_file hashes each file with streamed reads. file_inventory
 * turns each full path into one relative to the folder, adds its size and digest, and sorts the
 * entries. A failure on one file does not stop the inventory: an unreadable size becomes 0 and a
 * digest that cannot be computed becomes an empty string.
 */
#include "install/inventory.h"

#include "install/sha256.h"
#include "install/unique_fd.h"
#include "main/utf8.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

void walk_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        fs::path path = it->path();
        // symlink_status reports a link as a link, so links to files or folders are neither listed
        // nor entered.
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec)
            continue;
        if (fs::is_regular_file(status))
            files.push_back(path);
        else if (fs::is_directory(status))
            walk_files(path, files);
    }
}

namespace {

constexpr std::size_t kReadPiece = 65536;

} // namespace

std::optional<std::string> sha256_file(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    auto buffer = std::make_unique<char[]>(kReadPiece);
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.get(), kReadPiece);
        if (got < 0) {
            // An interrupted read is retried, and any other read error abandons the digest.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        sha.update(buffer.get(), static_cast<std::size_t>(got));
    }
    return sha.hex_digest();
}

Result<std::vector<FileEntry>> file_inventory(const fs::path& folder) {
    std::vector<fs::path> paths;
    walk_files(folder, paths);

    const std::string& prefix = folder.native();
    std::vector<FileEntry> entries;
    entries.reserve(paths.size());
    for (const fs::path& path : paths) {
        const std::string& full = path.native();
        // Each walked path was built by appending to `folder`, so it begins with the folder's
        // text; the check keeps substr in range.
        if (full.compare(0, prefix.size(), prefix) != 0)
            return err("prefix not found");
        std::string relative = full.substr(prefix.size());
        // Drops leading separators, so folder "/g" and file "/g/a/b" give "a/b".
        relative.erase(0, relative.find_first_not_of('/'));

        FileEntry entry;
        entry.path = lossy_utf8(relative);
        std::replace(entry.path.begin(), entry.path.end(), '\\', '/');
        std::error_code ec;
        std::uintmax_t size = fs::file_size(path, ec);
        entry.size = ec ? 0 : size;
        entry.sha256 = sha256_file(path).value_or("");
        entries.push_back(std::move(entry));
    }
    // Ties on path are broken by size and then digest, which makes the order fully determined.
    std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        return std::tie(a.path, a.size, a.sha256) < std::tie(b.path, b.size, b.sha256);
    });
    return entries;
}
