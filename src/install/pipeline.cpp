/*
 * Holds the helpers shared by the install pipeline: progress reports, write-error texts and full
 * writes. install_build chains the download, unpacking into the stage, the game-root search, the
 * swap into the install folder and the inventory. Each step's failure text is returned unchanged,
 * so the first failing step ends the run and later steps never start.
 */
#include "install/pipeline.h"

#include "main/shell.h"
#include "manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <unistd.h>

#ifdef LAUNCHER_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace fs = std::filesystem;

// The payload is written by hand: its members go in the order phase, got,
// total, which a JSON object value would sort.
std::string progress_payload(const ProgressReport& report) {
    // Replace mode substitutes invalid UTF-8 in the phase instead of throwing. {"unpack",5,9}
    // becomes {"phase":"unpack","got":5,"total":9}.
    return "{\"phase\":" +
           nlohmann::json(report.phase)
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ",\"got\":" + std::to_string(report.got) + ",\"total\":" + std::to_string(report.total) +
           "}";
}

void emit_progress(Shell& shell, const ProgressReport& report) {
    shell.emit_text("progress", progress_payload(report));
}

std::string write_error(int error) {
    return write_error_text(std::error_code(error, std::system_category()));
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO is set to give write_error a meaningful
        // text.
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

#ifdef LAUNCHER_TEST_HOOKS
void install_test_pause(const char* point) {
    const char* wanted = std::getenv("QM_TEST_INSTALL_PAUSE");
    if (!wanted || std::strcmp(wanted, point) != 0)
        return;
    std::fprintf(stderr, "install paused at %s\n", point);
    std::fflush(stderr);
    // pause returns after each handled signal, so the loop keeps the process stopped until a
    // signal ends it.
    for (;;)
        ::pause();
}
#endif

Result<std::vector<FileEntry>> install_build(const PlatformEntry& entry, const fs::path& archive,
                                             const ProgressFn& progress, const fs::path& work,
                                             const fs::path& install_dir) {
    if (auto downloaded = download_archive(entry.url, entry.size, entry.sha256, archive, progress);
        !downloaded)
        return err(downloaded.error());
    auto stage = unpack_to_stage(archive, work, entry.size, progress);
    if (!stage)
        return err(stage.error());
    auto root = find_game_root(*stage);
    if (!root)
        return err(root.error());
    if (auto swapped = swap_into_place(*root, install_dir); !swapped)
        return err(swapped.error());
    // "check" is reported once as 0 of 1 before the inventory hashes every file of the new
    // install.
    progress({"check", 0, 1});
    return file_inventory(install_dir);
}
