// SHA-256 fed piece by piece (OpenSSL EVP), rendered as lower-case hex.
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }

    // The digest as 64 lower-case hex digits; call once, at the end.
    std::string hex_digest();

private:
    evp_md_ctx_st* ctx_;
};
