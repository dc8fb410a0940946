/*
 * Downloads a channel's manifest and refuses it unless every check passes. fetch_manifest gets at
 * most 65,536 bytes within 15 seconds and hands the reply to check_manifest. check_manifest parses
 * the envelope and verifies the Ed25519 signature with OpenSSL over a built-in context text plus
 * the body text. Only then does it parse the body and apply its rules for format, channel, build,
 * minOnline and platform entries. In a test-hooks build the key can come from the test profile.
 * Each check's failure is a ServiceError of kind Other, whose text latest_error_word reads.
 */
#include "manifest/manifest.h"

#include "build_settings.h"
#include "net/base64.h"
#include "net/url.h"

#ifdef LAUNCHER_TEST_HOOKS
#include "main/test_hooks.h"
#endif

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>
#include <limits>
#include <memory>

using nlohmann::json;

namespace {

constexpr std::uint64_t kManifestLimit = 65536;
constexpr std::chrono::seconds kManifestTimeout{15};
// 2^31 - 1, the largest build check_manifest accepts.
constexpr std::int64_t kMaxBuild = 2147483647;

ServiceError failure(std::string text) {
    return ServiceError::other(std::move(text));
}

// Accepts either letter case. An odd length or any non-hex character yields nothing; "a1F0" gives
// the two bytes A1 F0.
std::optional<std::string> hex_to_bytes(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// True when the 32 bytes are the encoding of a point on Ed25519's curve
// (RFC 8032, 5.1.3): y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) a square
// whose root may carry the sign bit.
bool is_curve_point(const std::string& key) {
    // The key is little-endian, with the x sign in the top bit of its last byte. Reversing it
    // gives the big-endian order that BN_bin2bn reads, so that bit lands in big_endian[0] and is
    // masked off before y is built.
    unsigned char big_endian[32];
    for (int i = 0; i < 32; ++i)
        big_endian[i] = static_cast<unsigned char>(key[31 - i]);
    const bool x_sign = (big_endian[0] & 0x80) != 0;
    big_endian[0] &= 0x7F;

    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    BnPtr p(BN_new()), y(BN_bin2bn(big_endian, 32, nullptr)), d(BN_new()), t(BN_new()),
        y2(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new());
    // Any allocation failure rejects the key.
    if (!ctx || !p || !y || !d || !t || !y2 || !u || !v || !x2)
        return false;
    // p = 2^255 - 19; d = -121665 / 121666 mod p
    bool ok = BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19);
    // A y at or above p is a non-canonical encoding and is refused.
    ok = ok && BN_cmp(y.get(), p.get()) < 0;
    ok = ok && BN_set_word(t.get(), 121666) &&
         BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) != nullptr &&
         BN_set_word(d.get(), 121665) &&
         BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
         BN_sub(d.get(), p.get(), d.get());
    // Computes x2 = (y^2 - 1) * (d*y^2 + 1)^-1 mod p step by step; ok stays true only if every
    // step succeeds.
    ok = ok && BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
         BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) &&
         BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
         BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) &&
         BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
         BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
    if (ok) {
        // Zero has no negative root, so a set sign bit with x2 = 0 is not a valid encoding.
        if (BN_is_zero(x2.get())) {
            ok = !x_sign;
        } else {
            // BN_mod_sqrt returns null when x2 is not a square mod p, meaning no curve point has
            // this y.
            BnPtr root(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
            ok = root != nullptr;
        }
    }
    // Empties OpenSSL's error queue, including the entry a failed square root leaves, so no stale
    // error stays on this thread.
    ERR_clear_error();
    return ok;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Ed25519 is verified in one pass over the whole message, so no digest is named (null md) and
// DigestVerify takes everything at once; any failure gives false.
bool verify_ed25519(EVP_PKEY* key, const std::string& signature, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    ERR_clear_error();
    return ok;
}

// An integer of the JSON text, as a signed 64-bit value; nothing for other
// types, fractions, exponents and integers outside that range.
std::optional<std::int64_t> json_int64(const json& value) {
    // Unsigned values above INT64_MAX would wrap, so they give nothing: 2^63 is refused while 2^63
    // - 1 passes. Negative integers take the signed branch below, and floats fail both tests.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

// Returns a static null json when body is not an object or lacks the member, so callers can chain
// type checks without testing for absence.
const json& member(const json& body, const char* name) {
    static const json missing;
    if (!body.is_object())
        return missing;
    const auto it = body.find(name);
    return it == body.end() ? missing : *it;
}

bool is_lower_hex_digest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<PlatformEntry> platform_entry(const json& value) {
    PlatformEntry entry;
    // The digest may arrive in upper case; it is lowered before the check so sha256 always holds
    // 64 lower-case hex digits.
    entry.sha256 = json_str_field(value, "sha256");
    for (char& c : entry.sha256)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (!is_lower_hex_digest(entry.sha256))
        return std::nullopt;
    entry.url = json_str_field(value, "url");
    if (!is_allowed_url(entry.url))
        return std::nullopt;
    // A negative, zero, fractional, non-numeric or missing size leaves 0, which refuses the entry.
    const json& size = member(value, "size");
    if (size.is_number_unsigned())
        entry.size = size.get<std::uint64_t>();
    else if (size.is_number_integer() && size.get<std::int64_t>() > 0)
        entry.size = static_cast<std::uint64_t>(size.get<std::int64_t>());
    if (entry.size == 0)
        return std::nullopt;
    return entry;
}

} // namespace

std::string json_str_field(const json& value, const char* name) {
    const json& m = member(value, name);
    return m.is_string() ? m.get<std::string>() : std::string();
}

ServiceError bad_signature_error() {
    return failure("bad signature");
}

std::string manifest_url(const std::string& service_channel) {
    const std::string host = LAUNCHER_DOWNLOADS_HOST;
    // The playtest manifest sits at the host root; every other channel gets a path segment of its
    // own name.
    if (service_channel == "playtest")
        return "https://" + host + "/latest.json";
    return "https://" + host + "/" + service_channel + "/latest.json";
}

std::string manifest_public_key_hex() {
#ifdef LAUNCHER_TEST_HOOKS
    const TestProfile* profile = test_profile();
    if (profile && !profile->manifest_key.empty())
        return profile->manifest_key;
#endif
    return LAUNCHER_MANIFEST_KEY;
}

std::optional<PlatformEntry> linux_platform_entry(const Manifest& manifest) {
    const auto it = manifest.platforms.find("linux");
    if (it == manifest.platforms.end())
        return std::nullopt;
    return it->second;
}

ServiceResult<Manifest> fetch_manifest(const std::string& service_channel) {
    auto reply = http_get_limited(
        manifest_url(service_channel),
        std::chrono::duration_cast<std::chrono::milliseconds>(kManifestTimeout), kManifestLimit);
    if (!reply)
        return fail(std::move(reply).error());
    // The reply is checked against the same channel string that built the URL.
    return check_manifest(reply.value(), service_channel, manifest_public_key_hex());
}

ServiceResult<Manifest> check_manifest(std::string_view reply, const std::string& service_channel,
                                       std::string_view public_key_hex) {
    // The envelope: {"sig": Base64 text, "body": JSON text}.
    json envelope;
    try {
        envelope = json::parse(reply);
    } catch (const json::exception& e) {
        return fail(failure(e.what()));
    }
    const json& sig = member(envelope, "sig");
    const json& body_member = member(envelope, "body");
    // Both members must be strings, because the signature covers the body's exact text, which is
    // parsed only after it verifies.
    if (!sig.is_string() || !body_member.is_string())
        return fail(failure("unsigned"));
    const std::string& body_text = body_member.get_ref<const std::string&>();

    const auto signature = base64_decode(sig.get_ref<const std::string&>());
    // Anything that is not 64 bytes of valid Base64 fails here as a bad signature.
    if (!signature || signature->size() != 64)
        return fail(bad_signature_error());

    const auto key_bytes = hex_to_bytes(public_key_hex);
    // The key must be 32 bytes that decode to a curve point; a malformed key is reported as "key",
    // not as a bad signature.
    if (!key_bytes || key_bytes->size() != 32 || !is_curve_point(*key_bytes))
        return fail(failure("key"));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()),
        key_bytes->size()));
    if (!key) {
        ERR_clear_error();
        return fail(failure("key"));
    }

    // The signed message is the built-in context text followed by the body text, so a signature
    // over the bare body does not verify.
    const std::string message = std::string(LAUNCHER_MANIFEST_CONTEXT) + body_text;
    if (!verify_ed25519(key.get(), *signature, message))
        return fail(bad_signature_error());

    // The body, signed as it stands.
    json body;
    try {
        body = json::parse(body_text);
    } catch (const json::exception& e) {
        return fail(failure(e.what()));
    }

    const auto format = json_int64(member(body, "format"));
    // A missing or non-integer format passes; only an integer above 1 is refused.
    if (format && *format > 1)
        return fail(failure("manifest format"));

    Manifest manifest;
    manifest.channel = json_str_field(body, "channel");
    // Comparing the signed channel with the requested one refuses a validly signed manifest of
    // another channel.
    if (manifest.channel != service_channel)
        return fail(failure("wrong channel " + manifest.channel));

    const json& platforms = member(body, "platforms");
    // A negative build or one from 2^31 up refuses the manifest; 0, another
    // type or a fraction counts as no build given.
    if (const auto build = json_int64(member(body, "build"))) {
        if (*build < 0 || *build > kMaxBuild)
            return fail(failure("no build"));
        manifest.build = *build;
    }
    // A manifest that lists platforms must give a build: build 0 with a linux entry is refused,
    // while build 0 with no platforms stands for no build out.
    if (manifest.build == 0 && platforms.is_object() && !platforms.empty())
        return fail(failure("no build"));

    manifest.version = json_str_field(body, "version");
    manifest.notes = json_str_field(body, "notes");

    const auto min_online = json_int64(member(body, "minOnline"));
    // A minOnline that is not positive or exceeds build is ignored rather than refused: build 50
    // with minOnline 60 keeps 0.
    if (min_online && *min_online > 0 && *min_online <= manifest.build)
        manifest.min_online = *min_online;

    if (platforms.is_object()) {
        // One bad entry refuses the whole manifest, not just that platform.
        for (const auto& [name, value] : platforms.items()) {
            auto entry = platform_entry(value);
            if (!entry)
                return fail(failure("bad entry " + name));
            manifest.platforms.emplace(name, std::move(*entry));
        }
    }
    return manifest;
}
