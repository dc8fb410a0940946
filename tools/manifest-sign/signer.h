// Signing of build manifests: Ed25519 over the context line and the body
// text, wrapped in the {"body", "sig"} envelope the launcher reads.
#pragma once

#include "build_settings.h"
#include "main/result.h"

#include <string>
#include <string_view>

struct ManifestKeyPair {
    std::string private_pem; // PKCS #8
    std::string public_hex;  // the 32-byte public key as 64 hex digits
};

Result<ManifestKeyPair> make_manifest_key_pair();

// The public key of a PEM private key, as 64 hex digits.
Result<std::string> manifest_public_key_hex(std::string_view private_pem);

// The 64-byte signature of `context` followed by `body`.
Result<std::string> sign_manifest_message(std::string_view private_pem, std::string_view body,
                                          std::string_view context = LAUNCHER_MANIFEST_CONTEXT);

// The envelope text {"body": body, "sig": Base64 signature}.
Result<std::string> signed_manifest_envelope(std::string_view private_pem, std::string_view body);
