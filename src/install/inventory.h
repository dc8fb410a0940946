// The installed-file inventory: every regular file under a folder with its
// relative path, size and SHA-256 digest.
#pragma once

#include "main/config.h"
#include "main/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Appends the full paths of the regular files under `folder`, at any depth,
// depth first in listing order. Links are never followed; unreadable folders
// and entries are skipped.
void walk_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

// The file's SHA-256 as 64 lower-case hex digits; nothing when it cannot be
// opened or a read fails.
std::optional<std::string> sha256_file(const std::filesystem::path& file);

// The sorted inventory of `folder` (path, then size, then digest), or
// "prefix not found".
Result<std::vector<FileEntry>> file_inventory(const std::filesystem::path& folder);
