/*
 * Creates unique temporary folders with mkdtemp and removes them, restores environment variables
 * when a scope ends, and reads or writes whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path it created.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every filesystem error is collected in ec instead of being thrown, so a failed clean-up
    // leaves the folder behind rather than throwing from a destructor.
    std::error_code ec;
    // Make everything writable again so that a test's read-only folders go too.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped, so permissions outside the temporary tree stay untouched.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Remembers whether the variable existed and its old value, so the destructor restores exactly
    // that state.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// A missing file gives an empty string, because the stream yields no bytes.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path& file, const std::string& content) {
    // Creates the missing parent folders first, so callers can write into nested paths that do not
    // exist yet.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}
