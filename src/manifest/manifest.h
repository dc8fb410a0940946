// The signed build manifest of a release channel: its fetch, its Ed25519
// signature check and the validated record.
#pragma once

#include "net/http_client.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// One platform's build archive.
struct PlatformEntry {
    std::string url;    // passed the URL policy
    std::string sha256; // 64 lower-case hex digits
    std::uint64_t size = 0;

    bool operator==(const PlatformEntry&) const = default;
};

struct Manifest {
    std::string channel;
    std::string version;
    std::string notes;
    std::int64_t build = 0;                         // 0: the channel has no build out
    std::int64_t min_online = 0;                    // 0 when the body gives no usable value
    std::map<std::string, PlatformEntry> platforms; // by name, byte order
};

// The manifest's address on the downloads host for a service channel.
std::string manifest_url(const std::string& service_channel);

// Downloads (15 s, at most 65,536 bytes) and checks the channel's manifest.
// Download failures come back unchanged; the checks' own failures are Other.
ServiceResult<Manifest> fetch_manifest(const std::string& service_channel);

// The checks of a downloaded reply, in order: envelope, signature (with the
// public key given as 64 hex digits), then the body rules.
ServiceResult<Manifest> check_manifest(std::string_view reply, const std::string& service_channel,
                                       std::string_view public_key_hex);

// The verification key in force: the test profile's when it sets one, else
// the one the launcher is built with.
std::string manifest_public_key_hex();

// The entry named exactly "linux".
std::optional<PlatformEntry> linux_platform_entry(const Manifest& manifest);

// The member's text when `value` is an object with a text member of that
// name; "" otherwise.
std::string json_str_field(const nlohmann::json& value, const char* name);

ServiceError bad_signature_error();
