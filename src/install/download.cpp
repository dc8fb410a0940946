// Downloading the build archive: streamed to disk, counted and hashed as the
// bytes arrive.
#include "install/pipeline.h"
#include "install/sha256.h"
#include "install/unique_fd.h"
#include "net/http_client.h"
#include "net/url.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A single ceiling for the whole transfer, since large archives on slow links take a long time.
constexpr std::chrono::hours kDownloadTimeout{4};
// Progress is reported at most once per MiB: the next report comes after 1,048,577 more bytes, or
// at the exact end.
constexpr std::uint64_t kReportStep = 1048576;

} // namespace

Status download_archive(const std::string& url, std::uint64_t size, const std::string& sha256,
                        const fs::path& archive, const ProgressFn& progress) {
    // The URL is only validated here; the request carries the original text.
    if (auto parsed = parse_url(url); !parsed)
        return err(parsed.error());

    HttpRequest request;
    request.url = url;
    request.timeout = kDownloadTimeout;

    UniqueFd file;
    Sha256 digest;
    std::uint64_t got = 0;
    std::uint64_t last = 0;
    // Set when a handler stops the transfer. The client then also reports a failure, so this
    // reason is checked first.
    std::optional<std::string> failure; // why a handler stopped the transfer

    HttpHandlers handlers;
    handlers.on_head = [&](long status) {
        if (status < 200 || status > 299) {
            failure = "http " + std::to_string(status);
            return false;
        }
        // The file is opened only after a 2xx head, so an error status never truncates an existing
        // archive.
        file = UniqueFd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file) {
            failure = write_error(errno);
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view piece) {
        got += piece.size();
        // Counted before hashing or writing, so bytes beyond `size` never reach the file or the
        // digest.
        if (got > size) {
            failure = "size";
            return false;
        }
        digest.update(piece);
        if (!write_all(file.get(), piece.data(), piece.size())) {
            failure = write_error(errno);
            return false;
        }
        // The `got == size` case makes sure the last report always shows the full size.
        if (got - last > kReportStep || got == size) {
            last = got;
            progress({"download", got, size});
            install_test_pause("download");
        }
        return true;
    };

    auto outcome = http_perform(request, handlers);
    if (failure)
        return err(*failure);
    if (!outcome)
        return err("net: " + outcome.error().message);
    if (!file) // no head was seen; the client reports no status
        return err("net: no response");
    // A transfer that ends short of `size` fails here with "size", just as an overlong one does.
    if (got != size)
        return err("size");
    if (digest.hex_digest() != sha256)
        return err("sha256");
    return {};
}
