// A loopback downloads host that publishes signed build manifests and game
// archives, for install tests.
#pragma once

#include "signer.h"
#include "support/https_server.h"
#include "support/zip_maker.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct TestProfile;

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(const std::string& data);

// A game archive: the game in the folder "Corvantis" with build.txt, plus the
// given extra items; returns the archive's bytes.
std::string game_archive(const std::string& build_text, std::vector<ZipItem> extra = {});

class BuildHost {
public:
    BuildHost();

    // The server's profile with the manifest key that verifies our manifests.
    TestProfile profile() const;
    void install_profile() const;

    // Serves `archive` at /builds/{build}.zip and a signed manifest for it on
    // the service channel. `size` and `sha256` default to the archive's.
    void publish(const std::string& channel, std::int64_t build, const std::string& archive);
    // Serves a signed manifest with this body.
    void publish_body(const std::string& channel, const nlohmann::json& body);
    // The manifest body publish() would serve.
    nlohmann::json manifest_body(const std::string& channel, std::int64_t build,
                                 const std::string& archive) const;

    static std::string manifest_path(const std::string& channel);
    static std::string archive_url(std::int64_t build);

    HttpsServer server;
    ManifestKeyPair keys;
};
