// Reading files whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The file's bytes as they stand; nothing when it cannot be opened or a read
// fails part way (never a partial content).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
