// Certificates for HTTPS servers on loopback that stand in for the launcher's
// hosts: a private certificate authority and a server certificate it signs
// for the production host names (api.corvantis.gg, downloads.hollowlight.games,
// hollowlight.games, corvantis.gg and their sub-domains, localhost and
// 127.0.0.1). The launcher trusts the authority through its test profile.
//
// Used by the tests' HTTPS server and by tools/demo-service.
#pragma once

#include "main/result.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace loopback_tls {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A key and the certificate of its public half.
struct Identity {
    Key key;
    Cert cert;
};

// A self-signed certificate authority (P-256), valid from a day ago for
// `validity`.
Result<Identity> make_authority(std::string_view common_name, std::chrono::hours validity);

// A server certificate for the host names above, signed by `authority`,
// valid from a day ago for `validity`.
Result<Identity> make_server_identity(const Identity& authority, std::chrono::hours validity);

// PEM texts: the certificate, and the private key as PKCS #8.
std::string cert_pem(X509* cert);
std::string key_pem(EVP_PKEY* key);

Result<Cert> cert_from_pem(std::string_view pem);
Result<Key> key_from_pem(std::string_view pem);

// True when the certificate is valid now and stays valid for `margin`.
bool valid_for(X509* cert, std::chrono::hours margin);

} // namespace loopback_tls
