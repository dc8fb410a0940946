// What the page may do: its content-security policy and the window calls it
// is granted.
#pragma once

#include "main/app_context.h"
#include "main/result.h"

#include <string>

namespace shell {

// A fresh nonce for one page load (Base64 of 16 random bytes).
std::string new_nonce();

// The policy sent with the page: the configured directives joined by "; ",
// with the nonces of what the shell injects added to script-src and
// style-src and the page script's hash source to script-src.
std::string page_policy(const AppContext& context, const std::string& script_nonce,
                        const std::string& style_nonce);

// Whether the page in window `label`, served from the embedded assets or not
// (`local`), may run the window command `op`. The error is the permission
// error handed to the page.
Status check_window_call(const AppContext& context, const std::string& label, bool local,
                         const std::string& op);

} // namespace shell
