/*
 * Downloads news pictures, learns their media type from their leading bytes and turns them into
 * Base64 data URLs. fetch_picture is the one download path: it refuses disallowed addresses, caps
 * time and size, and drops unrecognised content. fetch_cached_image puts a file cache in front of
 * it, serving a stored JPEG from disk and storing only fresh JPEGs through a temporary name and a
 * rename.
 */
#include "news/pictures.h"

#include "main/files.h"
#include "net/base64.h"
#include "net/http_client.h"
#include "net/url.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Passed as the size limit of every picture download: 4 MiB.
constexpr std::uint64_t picture_limit = 4'194'304;
constexpr std::string_view jpeg_type = "image/jpeg";

bool starts_jpeg(std::string_view bytes) {
    return bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF");
}

struct Picture {
    std::string_view media_type;
    std::string bytes;
};

std::optional<Picture> fetch_picture(const std::string& address) {
    if (!is_allowed_url(address))
        return std::nullopt;
    auto body = http_get_limited(address, 20s, picture_limit);
    if (!body)
        return std::nullopt;
    auto type = picture_media_type(*body);
    if (!type)
        return std::nullopt;
    return Picture{*type, std::move(body).value()};
}

// Stores a picture whole: written beside the cache file under a name of this
// writer's own, then renamed onto it, so that a write cut short (the launcher
// closed in the middle) never leaves a partial JPEG that would be served from
// then on. Failures are ignored.
void store_picture(const fs::path& folder, const fs::path& file, const std::string& bytes) {
    // Shared by all calls and threads, so that two writes in one process never pick the same
    // temporary name; the process id keeps separate processes apart.
    static std::atomic<unsigned> writes{0};
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::path part = file;
    part += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(writes++);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checked after close, so that a failure while flushing also counts; the partial file is
        // then removed and the cache file is left untouched.
        if (!out) {
            fs::remove(part, ignored);
            return;
        }
    }
    // The rename replaces any existing cache file in one step; if it fails, the temporary file is
    // removed so that no stray parts remain.
    fs::rename(part, file, ignored);
    if (ignored)
        fs::remove(part, ignored);
}

} // namespace

bool is_image_hash(std::string_view hash) {
    if (hash.size() != 16)
        return false;
    for (char c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::optional<std::string_view> picture_media_type(std::string_view bytes) {
    if (starts_jpeg(bytes))
        return jpeg_type;
    if (bytes.size() >= 8 && bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return "image/png";
    if (bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

std::string picture_data_url(std::string_view media_type, std::string_view bytes) {
    std::string url = "data:";
    url += media_type;
    url += ";base64,";
    url += base64_encode(bytes);
    return url;
}

std::optional<std::string> fetch_image_data_url(const std::string& address) {
    auto picture = fetch_picture(address);
    if (!picture)
        return std::nullopt;
    return picture_data_url(picture->media_type, picture->bytes);
}

std::optional<std::string> fetch_cached_image(const std::string& address, const std::string& hash,
                                              const fs::path& folder) {
    // The hash names a file, so only a well-formed one is ever used.
    if (address.empty() || !is_image_hash(hash))
        return std::nullopt;
    // The address length is part of the name, so addresses of different lengths under one hash use
    // separate files: hash 0123456789abcdef with a 40-character address gives
    // 0123456789abcdef-40.jpg.
    fs::path file = folder / (hash + "-" + std::to_string(address.size()) + ".jpg");

    // A file that does not open with the JPEG signature, such as an empty one, is passed over and
    // the picture is downloaded again.
    if (auto cached = read_whole_file(file); cached && starts_jpeg(*cached))
        return picture_data_url(jpeg_type, *cached);

    auto picture = fetch_picture(address);
    if (!picture)
        return std::nullopt;
    // PNG and WebP pictures are still returned but never stored, because the cache is read back
    // only as JPEG.
    if (picture->media_type == jpeg_type)
        store_picture(folder, file, picture->bytes);
    return picture_data_url(picture->media_type, picture->bytes);
}
