// Test archives: real ZIP files written with libzip, with control over each
// entry's method, host, attributes and encryption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ZipItem {
    ZipItem(std::string name, std::string data = {}, std::optional<std::uint32_t> mode = {})
        : name(std::move(name)), data(std::move(data)), unix_mode(mode) {}
    ZipItem& dos(std::uint32_t attributes) {
        host = 0;
        dos_attributes = attributes;
        return *this;
    }
    ZipItem& store() {
        stored = true;
        return *this;
    }
    ZipItem& encrypt() {
        encrypted = true;
        return *this;
    }

    std::string name; // a folder entry ends in "/"
    std::string data;
    std::optional<std::uint32_t> unix_mode; // full st_mode, e.g. 0100755
    std::uint8_t host = 3;                  // Unix; 0 for DOS
    std::uint32_t dos_attributes = 0;       // used with host 0
    bool stored = false;
    bool encrypted = false;
};

// Writes the archive; throws on any libzip failure.
void make_zip(const std::filesystem::path& file, const std::vector<ZipItem>& items);

// Replaces every occurrence of `from` with `to` (same length) in the file.
void patch_file(const std::filesystem::path& file, const std::string& from, const std::string& to);
