// The settings record `Config`, its file launcher.json and its lock.
#pragma once

#include "main/result.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One installed file: path relative to the install folder ("/" separators),
// size in bytes (0 when unreadable), SHA-256 as 64 lower-case hex digits
// (empty when unreadable).
struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const FileEntry&) const = default;
};

struct Config {
    std::string install_dir;
    std::int64_t installed_build = 0;
    std::string channel = "latest";
    std::string installed_channel;
    bool owned = false;
    bool close_on_launch = true;
    std::string session;
    std::string name;
    std::string email;
    bool email_known = false;
    bool email_asked = false;
    std::vector<std::string> declined;
    bool scan_done = false;
    std::vector<FileEntry> files;

    bool operator==(const Config&) const = default;
};

// The managed state that carries the record behind its one mutex.
struct ConfigState {
    explicit ConfigState(Config initial) : config(std::move(initial)) {}

    std::mutex mu;
    Config config;
};

Config default_config();

// The strict reader: the whole file or a failure (never shown or logged).
Result<Config> config_from_json(std::string_view bytes);

// The file's exact text: pretty JSON, members in record order.
std::string config_to_json(const Config& config);

// Writes launcher.json into the folder through launcher.json.tmp (0600) and
// one rename; the operating system's error text on failure.
Status write_config(const std::filesystem::path& folder, const Config& config);

// Writes into the launcher home; logs "config not saved: {}" on failure.
void save_config(const Config& config);
