// The demo service's command line.
#pragma once

#include "main/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which of the two hosts a switch applies to.
enum class HostSet { None, Api, Downloads, Both };

// How the game archives are served.
enum class ArchiveLie {
    None,
    Size,   // one byte more than the manifest says
    Digest, // the right size, one byte changed
};

struct DemoOptions {
    std::filesystem::path state_dir;
    HostSet unreachable = HostSet::None; // connections refused
    HostSet unavailable = HostSet::None; // every request answered 503
    bool bad_signature = false;          // manifests whose signature does not verify
    std::optional<int> slow_download_seconds;
    ArchiveLie lie = ArchiveLie::None;
    bool playtest_update = false;         // a newer playtest build that the older one must take
    std::filesystem::path update_package; // empty: a small stand-in file
    bool help = false;
};

bool covers(HostSet set, HostSet host);

// The --help text.
std::string usage_text();

// Reads the arguments (without the program name). `default_state` is used
// when --state is not given.
Result<DemoOptions> parse_options(const std::vector<std::string>& args,
                                  const std::filesystem::path& default_state);
