/*
 * Splits launcher.log into lines and drops each line's text up to its first space.
 */
#include "support/launcher_log.h"

#include "support/temp_dir.h"

std::vector<std::string> log_messages(const std::filesystem::path& launcher_home) {
    std::vector<std::string> messages;
    std::string text = read_file(launcher_home / "launcher.log");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // A line without a space keeps all its text, because npos + 1 wraps to 0; a final newline
        // adds no empty entry.
        messages.push_back(line.substr(line.find(' ') + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return messages;
}
