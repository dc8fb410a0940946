/*
 * Generates, reads and uses Ed25519 private keys through OpenSSL to sign manifest text and wrap it
 * in a JSON envelope. Each OpenSSL object is held by a unique_ptr whose deleter calls the matching
 * free function, so every early error return releases whatever was already made. Keys go in and
 * out as PEM text, and each signing call parses the PEM again with read_private_key, which also
 * rejects keys of other types. Failures come back as Result errors carrying the oldest queued
 * OpenSSL error text.
 */
#include "signer.h"

#include "net/base64.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes only the oldest queued error code, then clears the rest of the queue so stale errors don't
// attach to a later message; when the queue is empty only `what` is returned.
std::string openssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

Result<Pkey> read_private_key(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return err(openssl_error("not a PEM private key"));
    // PEM_read_bio_PrivateKey accepts any key type, so this check stops RSA or EC keys before code
    // that assumes a 32-byte public key and a 64-byte signature.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return err("not an Ed25519 key");
    return key;
}

Result<std::string> public_hex(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return err(openssl_error("no public key"));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 32 bytes yield 64
    // characters.
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

} // namespace

Result<ManifestKeyPair> make_manifest_key_pair() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return err(openssl_error("key generation failed"));
    Pkey key(made);

    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return err(openssl_error("cannot write the private key"));
    char* data = nullptr;
    // The memory BIO owns the buffer at data, so it is copied into the string before bio is freed
    // on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    ManifestKeyPair pair;
    pair.private_pem.assign(data, static_cast<std::size_t>(size));
    auto hex = public_hex(key.get());
    if (!hex)
        return err(hex.error());
    pair.public_hex = std::move(hex.value());
    return pair;
}

Result<std::string> manifest_public_key_hex(std::string_view private_pem) {
    auto key = read_private_key(private_pem);
    if (!key)
        return err(key.error());
    return public_hex(key->get());
}

Result<std::string> sign_manifest_message(std::string_view private_pem, std::string_view body,
                                          std::string_view context) {
    auto key = read_private_key(private_pem);
    if (!key)
        return err(key.error());
    // Ed25519 signs the whole message in one pass, so DigestSignInit gets a null digest and the
    // concatenated context-then-body string goes to a single EVP_DigestSign call.
    const std::string message = std::string(context) + std::string(body);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != 64)
        return err(openssl_error("signing failed"));
    return signature;
}

Result<std::string> signed_manifest_envelope(std::string_view private_pem, std::string_view body) {
    // Relies on the header's default context, LAUNCHER_MANIFEST_CONTEXT.
    auto signature = sign_manifest_message(private_pem, body);
    if (!signature)
        return err(signature.error());
    nlohmann::json envelope;
    envelope["body"] = std::string(body);
    // The raw 64 signature bytes are Base64-encoded, while body is stored unchanged as the exact
    // text that was signed.
    envelope["sig"] = base64_encode(signature.value());
    return envelope.dump();
}
