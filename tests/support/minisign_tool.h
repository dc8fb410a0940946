// Debian's minisign tool, driven by the self-update tests: key pairs and
// signatures made the way a release is signed.
#pragma once

#include <filesystem>
#include <string>

struct MinisignKeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    // The configured form: the Base64 of the public-key file.
    std::string configured() const;
};

// Makes a password-less key pair in `dir` under the names `name`.pub/.key.
MinisignKeyPair make_minisign_key_pair(const std::filesystem::path& dir, const std::string& name);

enum class SignatureKind { Hashed, Legacy };

// Signs `file` and answers the text of the signature file.
std::string minisign_sign(const MinisignKeyPair& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment,
                          SignatureKind kind = SignatureKind::Hashed);

// Standard Base64 of bytes (padded).
std::string encode_base64(const std::string& bytes);
