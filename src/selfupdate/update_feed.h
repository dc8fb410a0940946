// The launcher update feed: a JSON release document on the downloads host.
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64-appimage": {"url": "https://...", "signature": "..."}}}
//
// "signature" is the Base64 of a whole minisign signature file. "notes" and
// "pub_date" may be left out. The platform keys are "linux-x86_64-appimage",
// "linux-x86_64-deb" and "linux-x86_64-rpm".
#pragma once

#include "main/result.h"
#include "selfupdate/self_update_state.h"

#include <string_view>

// Reads the release for one platform key. The version must be a semantic
// version, the package address must pass the URL policy and the signature
// must be a well-formed signature file; anything else is an error text.
Result<PendingUpdate> parse_update_feed(std::string_view body, std::string_view platform);
