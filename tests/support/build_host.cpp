/*
 * Test helpers for a loopback downloads host. BuildHost makes a manifest key pair when it is
 * built. It signs manifest bodies with the private key and serves them, together with archive
 * bytes, on its HttpsServer. profile() copies the server's profile and adds the public key, so the
 * code under test accepts those manifests. game_archive builds a zip with a fixed game layout and
 * returns its bytes, and sha256_hex gives the digest that manifests carry.
 */
#include "support/build_host.h"

#include "main/test_hooks.h"
#include "support/temp_dir.h"

#include <openssl/sha.h>

#include <stdexcept>

std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // High nibble first, then low, e.g. byte 0x3a gives "3a".
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::string game_archive(const std::string& build_text, std::vector<ZipItem> extra) {
    // build_text is written into all three files, so archives of different builds differ in bytes
    // and in hash.
    std::vector<ZipItem> items = {
        {"Corvantis/Corvantis.x86_64", "#!/bin/sh\necho game " + build_text + "\n", 0100755},
        {"Corvantis/Corvantis_Data/level0", std::string(3000, 'L') + build_text, 0100644},
        {"Corvantis/build.txt", build_text + "\n", 0100644},
    };
    for (ZipItem& item : extra)
        items.push_back(std::move(item));
    TempDir dir;
    make_zip(dir / "game.zip", items);
    // The zip's bytes are returned as a string, so the caller does not need the temporary file.
    return read_file(dir / "game.zip");
}

BuildHost::BuildHost() {
    auto made = make_manifest_key_pair();
    // A failed key pair throws, so a BuildHost never exists without working keys.
    if (!made)
        throw std::runtime_error("manifest key: " + made.error());
    keys = made.value();
}

TestProfile BuildHost::profile() const {
    TestProfile p = server.profile();
    p.manifest_key = keys.public_hex;
    return p;
}

void BuildHost::install_profile() const {
    set_test_profile(profile());
}

std::string BuildHost::manifest_path(const std::string& channel) {
    // "playtest" is served at the root; any other channel gets its own folder, e.g. "beta" gives
    // "/beta/latest.json".
    return channel == "playtest" ? "/latest.json" : "/" + channel + "/latest.json";
}

std::string BuildHost::archive_url(std::int64_t build) {
    return "https://downloads.hollowlight.games/builds/" + std::to_string(build) + ".zip";
}

nlohmann::json BuildHost::manifest_body(const std::string& channel, std::int64_t build,
                                        const std::string& archive) const {
    // The size and sha256 come from the archive itself. The version is "1." plus the build, e.g.
    // build 7 gives "1.7".
    return {{"format", 1},
            {"channel", channel},
            {"build", build},
            {"version", "1." + std::to_string(build)},
            {"platforms",
             {{"linux",
               {{"url", archive_url(build)},
                {"size", archive.size()},
                {"sha256", sha256_hex(archive)}}}}}};
}

void BuildHost::publish(const std::string& channel, std::int64_t build,
                        const std::string& archive) {
    // Serves the same /builds/{build}.zip path that archive_url puts in the manifest.
    server.on("GET", "/builds/" + std::to_string(build) + ".zip", HttpReply(200, archive));
    publish_body(channel, manifest_body(channel, build, archive));
}

void BuildHost::publish_body(const std::string& channel, const nlohmann::json& body) {
    // Signs the compact dump, the exact text that ends up in the served envelope.
    auto envelope = signed_manifest_envelope(keys.private_pem, body.dump());
    if (!envelope)
        throw std::runtime_error("sign: " + envelope.error());
    server.on("GET", manifest_path(channel), HttpReply(200, envelope.value()));
}
