/*
 * Creates a P-256 certificate authority and a server identity it signs with OpenSSL, converts keys
 * and certificates to and from PEM, and checks how long a certificate stays valid. make_authority
 * and make_server_identity both go through make_identity, which generates the key and then calls
 * make_cert. make_cert self-signs when there is no issuer; otherwise it signs with the issuer's
 * key and adds the server extensions, including the fixed host list. So the authority must exist
 * before the server identity. PEM writers return empty text on failure, and readers return the
 * queued OpenSSL error.
 */
#include "loopback_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace loopback_tls {

namespace {

// Only issuer-signed certificates get these subject alternative names; the authority carries none.
const char* const kServerNames =
    "DNS:api.corvantis.gg,DNS:downloads.hollowlight.games,DNS:hollowlight.games,"
    "DNS:*.hollowlight.games,DNS:corvantis.gg,DNS:*.corvantis.gg,DNS:localhost,IP:127.0.0.1";

// Reports only the oldest queued OpenSSL error, then clears the queue so a later message cannot
// pick up a stale one.
std::string openssl_error(const char* what) {
    std::string text = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Memory BIO data is not NUL-terminated, so the returned length bounds the copy; zero or negative
// gives empty text.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The context names both issuer and subject so "hash" can read the subject's key and
// "keyid:always" the issuer's. The certificate keeps its own copy of the extension, so the local
// one is freed either way.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A certificate for `key`, signed by `issuer` (self-signed when null), valid
// from a day ago for `validity`.
Result<Cert> make_cert(EVP_PKEY* key, const char* common_name, const Identity* issuer,
                       std::chrono::hours validity) {
    Cert cert(X509_new());
    if (!cert)
        return err(openssl_error("X509_new"));
    // Version fields count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return err(openssl_error("RAND_bytes"));
    // Clearing the top bit keeps the 64-bit random serial positive as an ASN.1 INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // notBefore is 86400 seconds back; notAfter counts from now, so 24h of validity puts it 86400
    // seconds ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                    static_cast<long>(std::chrono::seconds(validity).count()));
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Launcher tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the certificate signs itself, so its own subject becomes the issuer name.
    X509* signer = issuer ? issuer->cert.get() : cert.get();
    EVP_PKEY* signer_key = issuer ? issuer->key.get() : key;
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The authority may sign certificates; issued certificates are leaf TLS server certificates
    // that point back to the authority's key identifier.
    if (!issuer) {
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok &&
             add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
             add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
             add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_extension(cert.get(), signer, NID_subject_alt_name, kServerNames);
    }
    if (!ok)
        return err(openssl_error("certificate extension"));
    if (X509_sign(cert.get(), signer_key, EVP_sha256()) <= 0)
        return err(openssl_error("X509_sign"));
    return cert;
}

Result<Identity> make_identity(const char* common_name, const Identity* issuer,
                               std::chrono::hours validity) {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        return err(openssl_error("EVP_EC_gen"));
    auto cert = make_cert(key.get(), common_name, issuer, validity);
    if (!cert)
        return err(cert.error());
    return Identity{std::move(key), std::move(cert).value()};
}

} // namespace

// A string_view need not end in NUL, so it is copied; the temporary lives until the call returns.
Result<Identity> make_authority(std::string_view common_name, std::chrono::hours validity) {
    return make_identity(std::string(common_name).c_str(), nullptr, validity);
}

Result<Identity> make_server_identity(const Identity& authority, std::chrono::hours validity) {
    return make_identity("api.corvantis.gg", &authority, validity);
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return "";
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return "";
    return bio_text(bio.get());
}

Result<Cert> cert_from_pem(std::string_view pem) {
    // The BIO only views the caller's text, which must outlive the read; the size is narrowed to
    // int.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return err(openssl_error("not a PEM certificate"));
    return cert;
}

Result<Key> key_from_pem(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return err(openssl_error("not a PEM private key"));
    return key;
}

// Both bounds must hold: with a 24h margin, a certificate expiring in 23 hours fails.
bool valid_for(X509* cert, std::chrono::hours margin) {
    std::time_t now = std::time(nullptr);
    std::time_t later = now + static_cast<std::time_t>(std::chrono::seconds(margin).count());
    return X509_cmp_time(X509_get0_notBefore(cert), &now) < 0 &&
           X509_cmp_time(X509_get0_notAfter(cert), &later) > 0;
}

} // namespace loopback_tls
