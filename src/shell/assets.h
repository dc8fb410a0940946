// The embedded assets as the shell serves them: lookup by path, the stored
// bytes decompressed, and the content type from the extension.
#pragma once

#include "main/app_context.h"
#include "main/result.h"

#include <string>
#include <string_view>

namespace shell {

// The entry for a request path; "/" stands for "/index.html". Null when the
// path is not in the table.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The decompressed bytes of an entry.
Result<std::string> asset_bytes(const EmbeddedAsset& asset);

// "text/html; charset=utf-8" and the like; "application/octet-stream" for an
// unknown extension.
std::string content_type_for(std::string_view path);

} // namespace shell
