/*
 * Loads the service's keys from the keys folder under the state folder, and makes and saves any
 * that are missing or unusable. load_or_make_keys creates that folder and then fills one DemoKeys
 * in a fixed order: first the TLS authority and server identity, then the manifest signing key,
 * then the minisign key pair. Each step tries the files on disk first and generates new keys only
 * when reading or checking them fails, so keys stay the same across restarts while they remain
 * valid. Private keys are written with mode 0600 and certificates with 0644, each through an
 * atomic file write.
 */
#include "keys.h"

#include "files.h"
#include "net/base64.h"
#include "signer.h"

namespace fs = std::filesystem;

namespace {

// 365 × 24 = 8760 hours, one year, used for both the authority and the server certificate.
const std::chrono::hours kValidity(365 * 24);
// Certificates are made anew when they would run out within this time.
const std::chrono::hours kMargin(7 * 24);

// The checks run in this order, and the first failure names the reason: a file that cannot be
// read, PEM that does not parse, a key that is not the certificate's, then a certificate that will
// not stay valid for kMargin. Any failure makes the caller generate a new identity.
Result<loopback_tls::Identity> read_identity(const fs::path& cert_file, const fs::path& key_file) {
    auto cert_text = read_whole_file(cert_file);
    auto key_text = read_whole_file(key_file);
    if (!cert_text || !key_text)
        return err("missing");
    auto cert = loopback_tls::cert_from_pem(*cert_text);
    auto key = loopback_tls::key_from_pem(*key_text);
    if (!cert || !key)
        return err("unreadable");
    if (X509_check_private_key(cert->get(), key->get()) != 1)
        return err("key does not match");
    if (!loopback_tls::valid_for(cert->get(), kMargin))
        return err("expired");
    return loopback_tls::Identity{std::move(key).value(), std::move(cert).value()};
}

// The key is written before the certificate; if the key write fails, the certificate file is left
// as it was.
Status write_identity(const loopback_tls::Identity& identity, const fs::path& cert_file,
                      const fs::path& key_file) {
    if (Status ok = write_file_atomic(key_file, loopback_tls::key_pem(identity.key.get()), 0600);
        !ok)
        return ok;
    return write_file_atomic(cert_file, loopback_tls::cert_pem(identity.cert.get()), 0644);
}

// True only when the authority has a public key and the certificate's signature verifies with it.
bool signed_by(X509* cert, X509* authority) {
    EVP_PKEY* key = X509_get0_pubkey(authority);
    return key && X509_verify(cert, key) == 1;
}

Status tls_keys(const fs::path& dir, DemoKeys& keys) {
    auto authority = read_identity(dir / "ca.pem", dir / "ca.key");
    if (!authority) {
        auto made = loopback_tls::make_authority("Corvantis demo service CA", kValidity);
        if (!made)
            return err(made.error());
        if (Status ok = write_identity(*made, dir / "ca.pem", dir / "ca.key"); !ok)
            return ok;
        authority = std::move(made).value();
    }
    auto server = read_identity(dir / "server.pem", dir / "server.key");
    // A freshly made authority also forces a new server identity, because the old server
    // certificate no longer verifies against the new authority's key.
    if (!server || !signed_by(server->cert.get(), authority->cert.get())) {
        auto made = loopback_tls::make_server_identity(*authority, kValidity);
        if (!made)
            return err(made.error());
        if (Status ok = write_identity(*made, dir / "server.pem", dir / "server.key"); !ok)
            return ok;
        server = std::move(made).value();
    }
    keys.authority = std::move(authority).value();
    keys.server = std::move(server).value();
    keys.ca_file = dir / "ca.pem";
    return Status::success();
}

// The stored PEM is reused only when a public key can be derived from it; an unreadable or
// malformed file is overwritten by a new pair.
Status manifest_key(const fs::path& dir, DemoKeys& keys) {
    fs::path file = dir / "manifest.key";
    if (auto pem = read_whole_file(file)) {
        if (auto hex = manifest_public_key_hex(*pem)) {
            keys.manifest_private_pem = *pem;
            keys.manifest_public_hex = *hex;
            return Status::success();
        }
    }
    auto pair = make_manifest_key_pair();
    if (!pair)
        return err(pair.error());
    if (Status ok = write_file_atomic(file, pair->private_pem, 0600); !ok)
        return ok;
    keys.manifest_private_pem = pair->private_pem;
    keys.manifest_public_hex = pair->public_hex;
    return Status::success();
}

Status minisign_key(const fs::path& dir, DemoKeys& keys) {
    fs::path secret = dir / "minisign.key";
    fs::path pub = dir / "minisign.pub";
    auto pub_text = read_whole_file(pub);
    // If the public key is missing or the secret is not a regular file, both files are removed
    // before generating, so a leftover half of an old pair never sits beside a new one; -W makes a
    // key without a password.
    if (!pub_text || !fs::is_regular_file(secret)) {
        std::error_code ec;
        fs::remove(secret, ec);
        fs::remove(pub, ec);
        if (Status made =
                run_tool({"minisign", "-G", "-W", "-p", pub.string(), "-s", secret.string()});
            !made)
            return err("cannot make the minisign key (is minisign installed?): " + made.error());
        pub_text = read_whole_file(pub);
        if (!pub_text)
            return err("minisign wrote no public key");
    }
    keys.minisign_secret = secret;
    // The whole public-key file text is encoded, not only its key line.
    keys.minisign_public_base64 = base64_encode(*pub_text);
    return Status::success();
}

} // namespace

Result<DemoKeys> load_or_make_keys(const fs::path& state_dir) {
    fs::path dir = state_dir / "keys";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return err(dir.string() + ": " + ec.message());
    // Limits the keys folder to its owner (mode 0700).
    fs::permissions(dir, fs::perms::owner_all, ec);
    DemoKeys keys;
    if (Status ok = tls_keys(dir, keys); !ok)
        return err("certificates: " + ok.error());
    if (Status ok = manifest_key(dir, keys); !ok)
        return err("manifest key: " + ok.error());
    // Only the minisign error is passed on without a prefix, since its messages already name the
    // key.
    if (Status ok = minisign_key(dir, keys); !ok)
        return err(ok.error());
    return keys;
}
