/*
 * Parses minisign public-key and signature files and checks a file against them with OpenSSL. In
 * both files the second line is the Base64 of a fixed-size record, which the parsers cut into an
 * algorithm tag, a key identifier and the key or signature bytes. Verification first matches the
 * identifiers. It then Ed25519-verifies the file contents or their BLAKE2b-512 digest, and finally
 * the global signature over the signature bytes followed by the trusted comment.
 */
#include "selfupdate/minisign.h"

#include "main/files.h"
#include "net/base64.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines split at "\n", each without a trailing "\r". A final line feed ends
// the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Example: "a\r\nb\n" gives "a" and "b", and the empty text gives no lines at all.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Lets a file end with any number of empty lines after its required ones, but rejects any other
// extra text.
bool only_blank_after(const std::vector<std::string_view>& lines, std::size_t count) {
    for (std::size_t i = count; i < lines.size(); ++i) {
        if (!lines[i].empty())
            return false;
    }
    return true;
}

// Copies N bytes starting at offset at. Callers have already checked the record length: for a key,
// 42 bytes cover offset 10 plus 32.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& from, std::size_t at) {
    std::memcpy(out.data(), from.data() + at, N);
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Returns false on any OpenSSL failure as well as on a mismatch, so callers cannot tell the two
// apart. The signature is always read as 64 bytes.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    const unsigned char* message, std::size_t length) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx)
        return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

Result<std::string> blake2b512_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return err("cannot read " + file.string());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return err("BLAKE2b-512 is not available");
    // Reads 64 KiB at a time. The last short read still counts through gcount, and the loop ends
    // at end of file.
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize got = in.gcount();
        if (got > 0 &&
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return err("BLAKE2b-512 failed");
    }
    // Only bad marks a real read error; end of file sets just eof and fail, which is the normal
    // way out of the loop.
    if (in.bad())
        return err("cannot read " + file.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return err("BLAKE2b-512 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<std::string> whole_file(const std::filesystem::path& file) {
    auto data = read_whole_file(file);
    if (!data)
        return err("cannot read " + file.string());
    return std::move(*data);
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    auto decoded = base64_decode(text);
    if (!decoded)
        return err("not Base64");
    return std::move(*decoded);
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    // Requires exactly two meaningful lines, the untrusted comment and the Base64 key line,
    // followed only by blank lines.
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix) || !only_blank_after(lines, 2))
        return err("not a minisign public key file");
    auto raw = decode_base64(lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key identifier and a 32-byte Ed25519 key,
    // which is why the copies below start at offsets 2 and 10.
    if (!raw || raw->size() != 42)
        return err("minisign public key line is not the Base64 of 42 bytes");
    if (raw->compare(0, 2, "Ed") != 0)
        return err("minisign public key is not an Ed25519 key");
    MinisignPublicKey key;
    copy_bytes(key.key_id, *raw, 2);
    copy_bytes(key.key, *raw, 10);
    return key;
}

Result<MinisignPublicKey> parse_configured_key(std::string_view base64_of_file) {
    // The configured value is decoded twice: first into the text of the key file, then its key
    // line inside parse_public_key_file.
    auto file = decode_base64(base64_of_file);
    if (!file)
        return err("update key: " + file.error());
    auto key = parse_public_key_file(*file);
    if (!key)
        return err("update key: " + key.error());
    return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix) || !only_blank_after(lines, 4))
        return err("not a minisign signature file");

    auto raw = decode_base64(lines[1]);
    // The 74 bytes are a 2-byte tag, an 8-byte key identifier and a 64-byte signature. The tag
    // alone decides whether the file or its digest was signed.
    if (!raw || raw->size() != 74)
        return err("minisign signature line is not the Base64 of 74 bytes");
    MinisignSignature signature;
    if (raw->compare(0, 2, "ED") == 0)
        signature.algorithm = MinisignAlgorithm::Hashed;
    else if (raw->compare(0, 2, "Ed") == 0)
        signature.algorithm = MinisignAlgorithm::Legacy;
    else
        return err("unknown minisign signature algorithm");
    copy_bytes(signature.key_id, *raw, 2);
    copy_bytes(signature.signature, *raw, 10);

    // The text after the prefix is kept exactly, extra spaces included, because the global
    // signature covers these bytes.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return err("minisign global signature is not the Base64 of 64 bytes");
    copy_bytes(signature.global_signature, *global, 0);
    return signature;
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file) {
    // Compared before any reading or hashing, so a signature from another key fails at once with
    // its own message.
    if (signature.key_id != key.key_id)
        return err("signature was made with another key");

    // Hashed signatures read the file in chunks, while legacy ones load the whole file into
    // memory.
    auto message = signature.algorithm == MinisignAlgorithm::Hashed ? blake2b512_of_file(file)
                                                                    : whole_file(file);
    if (!message)
        return err(message.error());
    if (!ed25519_verify(key.key, signature.signature.data(),
                        reinterpret_cast<const unsigned char*>(message->data()), message->size()))
        return err("signature does not match the file");

    // The global message is the 64 signature bytes followed by the trusted comment text with no
    // separator, which ties the comment to this signature.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature.data(),
                        reinterpret_cast<const unsigned char*>(global_message.data()),
                        global_message.size()))
        return err("trusted comment signature does not verify");
    return Status::success();
}
