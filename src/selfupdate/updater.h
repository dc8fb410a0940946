// The launcher's self-updater: where the launcher came from, the feed check,
// and the download, verification and installation of a release.
#pragma once

#include "main/result.h"
#include "selfupdate/minisign.h"
#include "selfupdate/self_update_state.h"
#include "selfupdate/semver.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How the running launcher was installed, which decides the feed entry and
// the way a release replaces it.
enum class InstallType {
    AppImage, // replaced in place: the file named by APPIMAGE
    Deb,      // handed to "pkexec dpkg -i"
    Rpm,      // handed to "pkexec rpm -U"
};

// "linux-x86_64-appimage", "linux-x86_64-deb" or "linux-x86_64-rpm".
std::string_view platform_key(InstallType type);

// Limits of the feed and package downloads.
inline constexpr std::chrono::milliseconds kFeedTimeout{15'000};
inline constexpr std::uint64_t kFeedLimit = 65'536;
inline constexpr std::chrono::milliseconds kPackageTimeout{60 * 60 * 1000};
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

struct UpdaterSettings {
    std::string feed_url;
    std::string current_version;
    std::string public_key; // Base64 of a minisign public-key file
};

// The built-in settings: the feed on the downloads host, the launcher's
// version and the update key (in a test-hooks build, the test profile's key
// when one is loaded).
UpdaterSettings configured_updater_settings();

struct Updater {
    std::string feed_url;
    SemVer current;
    MinisignPublicKey key;
    InstallType type = InstallType::AppImage;
    std::filesystem::path appimage; // AppImage only: the running file
};

// The package database that owns `file`: Deb when dpkg knows it, Rpm when rpm
// does, nothing otherwise.
std::optional<InstallType> package_owner(const std::filesystem::path& file);

// A non-empty APPIMAGE means an AppImage; otherwise the package database
// owning the running executable decides. An error when neither applies.
Result<InstallType> detect_install_type();

// Reads the key and version and finds the install type.
Result<Updater> setup_updater(const UpdaterSettings& settings);

// Fetches and reads the feed; an update only when its version is newer than
// the running one.
Result<std::optional<PendingUpdate>> check_for_update(const Updater& updater);

// Downloads the package, verifies its signature and installs it. Nothing is
// installed unless the signature verifies.
Status download_and_install(const Updater& updater, const PendingUpdate& update);
