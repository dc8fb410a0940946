// The file check: the disk against the inventory of the last install.
#pragma once

#include "main/config.h"
#include "main/dispatcher.h"

#include <string>
#include <vector>

// The paths of the entries that are missing or differ in size or digest, in
// inventory order. Blocking; never fails.
std::vector<std::string> verify_install_files(const std::string& install_dir,
                                              const std::vector<FileEntry>& inventory);

namespace commands {

// {"bad": n, "known": flag}; the hashing runs on the blocking pool.
CommandAnswer check_files(CommandContext& context);

} // namespace commands
