// Small file and process helpers of the demo service.
#pragma once

#include "main/files.h" // read_whole_file
#include "main/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Writes beside the file and renames it into place, with `mode`.
Status write_file_atomic(const std::filesystem::path& file, const std::string& bytes,
                         mode_t mode = 0644);

// Runs a program found on PATH with standard input and output on /dev/null
// (its errors go to our standard error); an error unless it exits 0.
Status run_tool(const std::vector<std::string>& argv);
