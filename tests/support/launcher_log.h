// Reading launcher.log in tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The messages of launcher.log in this launcher home, in order, without
// their time stamps; none when there is no log.
std::vector<std::string> log_messages(const std::filesystem::path& launcher_home);
