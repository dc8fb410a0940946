// What the demo downloads host serves: the signed build manifests and the
// game archives they name, the news index with its articles and pictures,
// and the launcher update feed with its package. Everything is made at start
// in the state folder (pictures are kept there and reused).
#pragma once

#include "keys.h"
#include "main/result.h"
#include "options.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

inline constexpr const char* kDownloadsHost = "downloads.hollowlight.games";
inline constexpr const char* kApiHost = "api.corvantis.gg";

struct ServedFile {
    std::string content_type;
    std::shared_ptr<const std::string> bytes; // held in memory, or
    std::filesystem::path file;               // read from disk when served
    bool game_archive = false;                // subject to --slow-download and --lying-download
};

struct DownloadsSite {
    std::map<std::string, ServedFile> files; // by path
};

Result<DownloadsSite> build_downloads_site(const DemoOptions& options, const DemoKeys& keys);
