// minisign public keys and signatures, verified with OpenSSL (Ed25519, and
// BLAKE2b-512 for hashed signatures).
#pragma once

#include "main/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Strict Base64 (standard alphabet, padded, no white space).
Result<std::string> decode_base64(std::string_view text);

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm {
    Legacy, // "Ed": the signature covers the file itself
    Hashed, // "ED": the signature covers the file's BLAKE2b-512 digest
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Hashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // over signature + trusted comment
};

// A public-key file: an "untrusted comment:" line and the key line.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);

// The configured form of a key: the Base64 of a whole public-key file.
Result<MinisignPublicKey> parse_configured_key(std::string_view base64_of_file);

// A signature file: the untrusted comment, the signature line, the trusted
// comment and the global signature line.
Result<MinisignSignature> parse_signature_file(std::string_view text);

// Checks the key identifier, the signature over the file (or its digest) and
// the global signature over the signature and the trusted comment. Succeeds
// only when all of them hold.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);
