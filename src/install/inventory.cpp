#include "install/inventory.h"

#include "install/sha256.h"
#include "install/unique_fd.h"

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

// Decodes one UTF-8 sequence at `at`; its length, or 0 when it is not valid.
std::size_t utf8_sequence_length(const std::string& s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned int min_second = 0x80, max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            min_second = 0xA0;
        if (lead == 0xED)
            max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            min_second = 0x90;
        if (lead == 0xF4)
            max_second = 0x8F;
    } else {
        return 0;
    }
    if (at + length > s.size())
        return 0;
    if (byte(at + 1) < min_second || byte(at + 1) > max_second)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string lossy_utf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        text.append(bytes, at, length);
        at += length;
    }
    return text;
}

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
        if (full.compare(0, prefix.size(), prefix) != 0)
            return err("prefix not found");
        std::string relative = full.substr(prefix.size());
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
    std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        return std::tie(a.path, a.size, a.sha256) < std::tie(b.path, b.size, b.sha256);
    });
    return entries;
}
