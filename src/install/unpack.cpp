// Unpacking the downloaded archive into the stage folder.
//
// Every path is made relative to an open folder descriptor, component by
// component, never following a symbolic link, so no entry can write outside
// the stage folder whatever the folder already holds.
#include "install/pipeline.h"
#include "install/unique_fd.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Size of the buffer used to copy each entry's bytes to disk.
constexpr std::size_t kCopyPiece = 65536;

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// Turns a libzip error code into its message through a temporary zip_error_t, which is released
// before returning.
std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// Little-endian fields of the archive's directory records.
std::uint16_t le16(const unsigned char* p) {
    // Bytes 0x50 0x4b give 0x4b50.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Reads exactly `size` bytes at `offset`, retrying after interruptions. An early end of file or
// any error gives false.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// For each central-directory entry, in order: whether its stored name holds
// a NUL byte. The archive library hands names out as C strings (with any NUL
// turned into a space), so the raw names are read here. Nothing when the
// directory cannot be read.
std::optional<std::vector<bool>> names_with_nul(int fd) {
    struct stat info;
    // The ZIP end-of-central-directory record is at least 22 bytes, so a shorter file cannot hold
    // one.
    if (::fstat(fd, &info) != 0 || info.st_size < 22)
        return std::nullopt;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    // That record is 22 fixed bytes plus a comment of at most 65535 bytes, so it must lie in the
    // file's last 22 + 65535 bytes.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(fd, file_size - tail_size, tail.data(), tail.size()))
        return std::nullopt;

    std::optional<std::size_t> eocd;
    // Scans backwards from the last offset where a full 22-byte record fits. It takes the first
    // signature whose comment length, at offset 20, keeps the record inside the tail.
    for (std::size_t at = tail_size - 22 + 1; at-- > 0;) {
        if (le32(&tail[at]) == 0x06054b50 && at + 22 + le16(&tail[at + 20]) <= tail_size) {
            eocd = at;
            break;
        }
    }
    if (!eocd)
        return std::nullopt;
    const unsigned char* end = &tail[*eocd];
    std::uint64_t count = le16(end + 10);
    std::uint64_t cd_size = le32(end + 12);
    std::uint64_t cd_offset = le32(end + 16);
    // A saturated count, size or offset means the real values are in the ZIP64 end record. That
    // record is reached through the 20-byte locator just before the end record, whose 8-byte field
    // at offset 8 gives its position.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        if (*eocd < 20 || le32(end - 20) != 0x07064b50)
            return std::nullopt;
        unsigned char record[56];
        if (!read_at(fd, le64(end - 20 + 8), record, sizeof record) || le32(record) != 0x06064b50)
            return std::nullopt;
        count = le64(record + 32);
        cd_size = le64(record + 40);
        cd_offset = le64(record + 48);
    }
    // Written so that no sum can overflow: the directory must lie wholly inside the file.
    if (cd_offset > file_size || cd_size > file_size - cd_offset)
        return std::nullopt;

    std::vector<unsigned char> directory(cd_size);
    if (!read_at(fd, cd_offset, directory.data(), directory.size()))
        return std::nullopt;
    std::vector<bool> result;
    std::size_t at = 0;
    while (result.size() < count) {
        // Each central record is 46 fixed bytes plus a name, an extra field and a comment, whose
        // lengths sit at offsets 28, 30 and 32. A short or mis-signed record rejects the whole
        // directory.
        if (cd_size - at < 46 || le32(&directory[at]) != 0x02014b50)
            return std::nullopt;
        std::size_t name_length = le16(&directory[at + 28]);
        std::size_t record_length =
            46 + name_length + le16(&directory[at + 30]) + le16(&directory[at + 32]);
        if (cd_size - at < record_length)
            return std::nullopt;
        // Only the NUL test is kept, so the vector's index matches the archive's entry index.
        result.push_back(std::memchr(&directory[at + 46], '\0', name_length) != nullptr);
        at += record_length;
    }
    return result;
}

// The Unix mode recorded for an entry: the upper half of the external
// attributes for a Unix host; for DOS 0775 for a folder and 0664 otherwise,
// less the write bits when marked read-only; none otherwise or when 0.
std::optional<unsigned> entry_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &host, &attributes) != 0)
        return std::nullopt;
    if (attributes == 0)
        return std::nullopt;
    if (host == ZIP_OPSYS_UNIX)
        return attributes >> 16;
    if (host == ZIP_OPSYS_DOS) {
        unsigned mode = (attributes & 0x10) ? 0775 : 0664;
        if (attributes & 0x01)
            mode &= ~0222u;
        return mode;
    }
    return std::nullopt;
}

// Opens (making it when missing) the folder `name` inside `parent`, refusing
// anything that is not a real folder.
Result<UniqueFd> open_folder(int parent, const std::string& name) {
    // EEXIST is accepted so that a folder made by an earlier entry is reused. O_DIRECTORY with
    // O_NOFOLLOW then refuses a link or a file at that name.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return err(write_error(errno));
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return err(write_error(errno));
    return fd;
}

// Empty and "." components are dropped, so "a//./b/" gives {"a","b"}. Names holding ".." never get
// here, because is_plain_entry_name rejects them first.
std::vector<std::string> split_components(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

// Copies one file entry into `parent`/`name`; a mode with any execute bit is
// applied (its failure ignored).
Status unpack_file(zip_file_t* entry, int parent, const std::string& name,
                   std::optional<unsigned> mode, char* buffer) {
    // Removing any existing entry and then opening with O_EXCL | O_NOFOLLOW means a link already
    // at the name is replaced, never written through.
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
        return err(write_error(errno));
    UniqueFd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return err(write_error(errno));
    for (;;) {
        zip_int64_t got = zip_fread(entry, buffer, kCopyPiece);
        if (got < 0)
            return err("unzip: " + std::string(zip_file_strerror(entry)));
        if (got == 0)
            break;
        if (!write_all(out.get(), buffer, static_cast<std::size_t>(got)))
            return err(write_error(errno));
    }
    // Only entries with an execute bit get a mode. Owner read and write are forced on and
    // everything beyond the permission bits is masked, so 0100755 becomes 0755 and 0511 becomes
    // 0711.
    if (mode && (*mode & 0111) != 0)
        ::fchmod(out.get(), (*mode | 0600) & 0777);
    return {};
}

} // namespace

// Rejects NUL, empty and absolute names, a first component of "." and any ".." component. Only the
// first component is tested for ".", so "./a" fails but "a/./b" passes.
bool is_plain_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return false;
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t first_end = name.find('/');
    if (name.substr(0, first_end) == ".")
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        if (name.substr(start, slash - start) == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Status unpack_archive(const fs::path& archive_path, const fs::path& stage, std::uint64_t total,
                      const ProgressFn& progress) {
    UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return err(system_text(errno));
    // The raw directory is read before libzip opens the archive, but its failure is reported only
    // after the open, as an inconsistency.
    auto nul_names = names_with_nul(fd.get());

    int code = 0;
    // On a successful open libzip owns the descriptor it is given, so it gets a duplicate that is
    // released only after zip_fdopen succeeds.
    UniqueFd zip_fd(::dup(fd.get()));
    if (!zip_fd)
        return err(system_text(errno));
    ZipArchive archive(zip_fdopen(zip_fd.get(), ZIP_RDONLY, &code));
    if (!archive)
        return err("unzip: " + zip_code_text(code));
    zip_fd.release(); // the archive owns it now

    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // A directory count that differs from libzip's means the two readings disagree, so the archive
    // is refused.
    if (!nul_names || nul_names->size() != static_cast<std::size_t>(count))
        return err("unzip: " + zip_code_text(ZIP_ER_INCONS));

    // O_NOFOLLOW refuses a stage path whose last component is a link; each entry path below starts
    // from this descriptor.
    UniqueFd stage_fd(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage_fd)
        return err(write_error(errno));

    auto buffer = std::make_unique<char[]>(kCopyPiece);
    std::uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t info;
        if (zip_stat_index(archive.get(), index, 0, &info) != 0)
            return err("unzip: " + std::string(zip_strerror(archive.get())));
        // Only stored and deflated entries are accepted, and the test comes before the entry is
        // opened.
        if ((info.valid & ZIP_STAT_COMP_METHOD) && info.comp_method != ZIP_CM_STORE &&
            info.comp_method != ZIP_CM_DEFLATE)
            return err("unzip: " + zip_code_text(ZIP_ER_COMPNOTSUPP));
        ZipFile entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry)
            return err("unzip: " + std::string(zip_strerror(archive.get())));

        std::string name = info.name ? info.name : "";
        // The NUL test uses the raw names, because libzip would show a NUL as a space and the name
        // could pass the plain-name check.
        if ((*nul_names)[index] || !is_plain_entry_name(name))
            return err("zip entry outside the folder: " + name);

        std::vector<std::string> parts = split_components(name);
        // A trailing slash or backslash marks a folder entry, for which only the folders are
        // created.
        const bool is_folder = name.back() == '/' || name.back() == '\\';
        std::string file_name;
        if (!is_folder) {
            // The last part names the file itself; "a/." names a folder.
            if (parts.empty() || name.substr(name.rfind('/') + 1) == ".")
                return err(write_error(EISDIR));
            file_name = parts.back();
            parts.pop_back();
        }

        // Each folder is opened relative to the one before and replaces it in `parent`, which
        // closes the previous descriptor only after the next is open.
        UniqueFd parent;
        int parent_fd = stage_fd.get();
        for (const std::string& part : parts) {
            auto next = open_folder(parent_fd, part);
            if (!next)
                return err(next.error());
            parent = std::move(*next);
            parent_fd = parent.get();
        }
        if (is_folder)
            continue;

        auto mode = entry_mode(archive.get(), index);
        if (auto copied = unpack_file(entry.get(), parent_fd, file_name, mode, buffer.get());
            !copied)
            return copied;
        // Progress counts compressed sizes against `total`, the archive size; folder entries add
        // nothing.
        unpacked += info.comp_size;
        progress({"unpack", unpacked, total});
        install_test_pause("unpack");
    }
    return {};
}

Result<fs::path> unpack_to_stage(const fs::path& archive, const fs::path& work, std::uint64_t total,
                                 const ProgressFn& progress) {
    fs::path stage = work / "stage";
    std::error_code ec;
    // A stage left from an earlier run is removed first so its files cannot mix with the new ones.
    // The removal error is not checked; ec reflects only the creation.
    fs::remove_all(stage, ec);
    fs::create_directories(stage, ec);
    if (ec)
        return err(write_error_text(ec));
    if (auto unpacked = unpack_archive(archive, stage, total, progress); !unpacked)
        return err(unpacked.error());
    return stage;
}
