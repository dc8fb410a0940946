/*
 * Appends timestamped lines to launcher.log in the launcher home and reads back its tail for the
 * page. Each append recomputes the home, creates it when missing and, when the log is too large,
 * renames it to launcher.old.log, replacing any older one. Errors in these steps are swallowed, so
 * logging reports nothing back.
 */
#include "main/log.h"

#include "main/files.h"
#include "main/home.h"
#include "main/utf8.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kRotateAbove = 524288;
constexpr std::size_t kTailLines = 80;
} // namespace

void log_line(std::string_view message) {
    fs::path home = launcher_home();
    std::error_code ec;
    fs::create_directories(home, ec);
    fs::path log = home / "launcher.log";
    auto size = fs::file_size(log, ec);
    // A size error, such as no log yet, skips rotation; after a rename the line below starts a
    // fresh file.
    if (!ec && size > kRotateAbove)
        fs::rename(log, home / "launcher.old.log", ec);

    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock before 1970 is written as 0.
    if (seconds < 0)
        seconds = 0;
    // One write per line, so lines of concurrent callers never mix.
    std::string line = std::to_string(seconds);
    line += ' ';
    line += message;
    line += '\n';
    std::size_t done = 0;
    // Partial writes are resumed; an error or zero-byte write drops the rest of the line.
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string log_text() {
    auto read = read_whole_file(launcher_home() / "launcher.log");
    // Invalid UTF-8 is treated like an unreadable file.
    if (!read || !is_valid_utf8(*read))
        return "";
    const std::string& text = *read;

    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A CRLF ending loses its carriage return; a final newline ends the loop without adding an
        // empty last line.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    std::size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            out += '\n';
        out += lines[i];
    }
    return out;
}
