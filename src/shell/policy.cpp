/*
 * Builds the security policy sent with each page load and decides which window commands a page may
 * run. new_nonce supplies the random values that page_policy adds to script-src and style-src.
 * check_window_call reads the grant lists of the same AppContext. Neither function keeps state
 * between calls.
 */
#include "shell/policy.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace shell {

namespace {

// Window commands every page with grants has: the maximise toggle of a drag
// region. Reading properties and listening to events need no command.
const char* const kDefaultWindowGrants[] = {"toggle_maximize"};

// A text shorter than the prefix compares unequal, so the result is false rather than a read past
// its end.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string new_nonce() {
    unsigned char raw[16];
    // 16 bytes encode to 24 Base64 characters plus the NUL that EVP_EncodeBlock writes, which fits
    // in 32. When RAND_bytes fails, the empty result makes page_policy add no nonce source.
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
    unsigned char text[32];
    int n = EVP_EncodeBlock(text, raw, sizeof raw);
    return std::string(reinterpret_cast<char*>(text), n);
}

std::string page_policy(const AppContext& context, const std::string& script_nonce,
                        const std::string& style_nonce) {
    std::string policy;
    for (const std::string& directive : context.csp) {
        std::string d = directive;
        // The trailing space matters. With csp {"default-src 'self'", "script-src 'self'"}, nonce
        // "abc" and hash "sha256-x", the result is "default-src 'self'; script-src 'self'
        // 'nonce-abc' 'sha256-x'", while a bare "script-src" gets nothing.
        if (starts_with(d, "script-src ")) {
            if (!script_nonce.empty())
                d += " 'nonce-" + script_nonce + "'";
            if (context.assets.script_hash && *context.assets.script_hash)
                d += " '" + std::string(context.assets.script_hash) + "'";
        } else if (starts_with(d, "style-src ") && !style_nonce.empty()) {
            d += " 'nonce-" + style_nonce + "'";
        }
        if (!policy.empty())
            policy += "; ";
        policy += d;
    }
    return policy;
}

Status check_window_call(const AppContext& context, const std::string& label, bool local,
                         const std::string& op) {
    auto refused = [&] { return err("window." + op + " not allowed on window " + label); };
    bool window_granted = std::find(context.grant_windows.begin(), context.grant_windows.end(),
                                    label) != context.grant_windows.end();
    // The label must be granted, and a page not from the embedded assets also needs grant_remote,
    // before any command is looked at, even a default one.
    if (!window_granted || (!local && !context.grant_remote))
        return refused();
    for (const char* granted : kDefaultWindowGrants) {
        if (op == granted)
            return {};
    }
    if (std::find(context.window_grants.begin(), context.window_grants.end(), op) !=
        context.window_grants.end())
        return {};
    return refused();
}

} // namespace shell
