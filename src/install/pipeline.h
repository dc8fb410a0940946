// The install pipeline: download with size and digest checks, unpacking into
// the stage folder, the game-root search, the swap with its ".old" backup,
// and the inventory of the result. Every failure is one short text.
#pragma once

#include "install/inventory.h"
#include "main/config.h"
#include "main/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

class Shell;
struct PlatformEntry;

struct ProgressReport {
    std::string phase; // "download", "unpack" or "check"
    std::uint64_t got = 0;
    std::uint64_t total = 0;
};

using ProgressFn = std::function<void(const ProgressReport&)>;

// The report as compact JSON text: {"phase":..,"got":..,"total":..}.
std::string progress_payload(const ProgressReport& report);

// Sends the report to the page as the event "progress".
void emit_progress(Shell& shell, const ProgressReport& report);

// "write: {}" with the system's error text.
std::string write_error_text(const std::error_code& error);
// The same for an errno value.
std::string write_error(int error);

// Writes all `size` bytes to `fd`, again after an interruption; false with
// errno set when a write fails (EIO when the system wrote nothing).
bool write_all(int fd, const char* data, std::size_t size);

// Streams the archive at `url` into `archive`, counting and hashing as the
// bytes arrive; reports "download" progress.
Status download_archive(const std::string& url, std::uint64_t size, const std::string& sha256,
                        const std::filesystem::path& archive, const ProgressFn& progress);

// Recreates work/"stage" and unpacks the archive into it; its path.
Result<std::filesystem::path> unpack_to_stage(const std::filesystem::path& archive,
                                              const std::filesystem::path& work,
                                              std::uint64_t total, const ProgressFn& progress);

// Unpacks every entry of the archive into the existing folder `stage`;
// reports "unpack" progress against `total`.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& stage,
                      std::uint64_t total, const ProgressFn& progress);

// Whether an entry name is made of plain components only.
bool is_plain_entry_name(std::string_view name);

// The stage folder when it holds the game, else its first sub-folder that
// does; "layout" when none does.
Result<std::filesystem::path> find_game_root(const std::filesystem::path& stage);

// "{install_dir}.old": the previous install while the swap runs.
std::filesystem::path backup_folder_for(const std::filesystem::path& install_dir);

// A run killed between the two renames of the swap leaves the previous
// install only in the backup, with no install folder: moves it back. Nothing
// happens when the install folder exists or the backup is not a game folder;
// "move: {}" when the backup cannot be moved back.
Status restore_left_backup(const std::filesystem::path& install_dir);

// Moves `root` into `install_dir`, keeping the previous folder as
// "{install_dir}.old" until the new one is in place; put back on failure.
Status swap_into_place(const std::filesystem::path& root, const std::filesystem::path& install_dir);

// The whole pipeline for one platform entry: the inventory of the new
// install, or the failure's text.
Result<std::vector<FileEntry>> install_build(const PlatformEntry& entry,
                                             const std::filesystem::path& archive,
                                             const ProgressFn& progress,
                                             const std::filesystem::path& work,
                                             const std::filesystem::path& install_dir);

// Test builds only: when QM_TEST_INSTALL_PAUSE names this point, announce it
// on standard error and stop here until the process is killed.
#ifdef LAUNCHER_TEST_HOOKS
void install_test_pause(const char* point);
#else
inline void install_test_pause(const char*) {}
#endif
