// The demo service's keys, made on first start and kept in its state folder:
// the certificate authority and server certificate of its HTTPS servers, the
// Ed25519 key that signs its build manifests and the minisign key that signs
// its launcher update.
#pragma once

#include "main/result.h"

#include <loopback_tls.h>

#include <filesystem>
#include <string>

struct DemoKeys {
    loopback_tls::Identity authority;
    loopback_tls::Identity server;
    std::filesystem::path ca_file;         // the authority's certificate (PEM)
    std::string manifest_private_pem;      // PKCS #8
    std::string manifest_public_hex;       // 64 hex digits
    std::filesystem::path minisign_secret; // password-less secret key file
    std::string minisign_public_base64;    // Base64 of the public-key file
};

Result<DemoKeys> load_or_make_keys(const std::filesystem::path& state_dir);
