// The install object for the page and the rules that recognise a game folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

struct Config;

// {build, chosen, dir, owned, present, size}; call with the Config lock held.
nlohmann::json install_status(const Config& config);

// Corvantis.x86_64 (regular file) with Corvantis_Data (folder), or the same
// pair for Quillmere; links followed.
bool looks_like_game(const std::filesystem::path& folder);

// The number in build.txt, 0 when missing or not a signed 64-bit decimal.
std::int64_t read_build_number(const std::filesystem::path& folder);

// ~/Games/Quillmere when that holds the game, else ~/Games/Corvantis.
std::filesystem::path default_install_dir();
