/*
 * Serves embedded assets from a table of Brotli-compressed entries. find_asset does a linear
 * search by exact path, asset_bytes decompresses an entry into a buffer of its recorded plain
 * size, and content_type_for chooses a content type from the path's last extension. The three
 * functions share no state; the shell's serve calls them in that order for each request.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace shell {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
    // Only the bare root maps to the index; a path such as "/dir/" is looked up as given.
    if (path == "/")
        path = "/index.html";
    // A linear scan where the first match wins, so a duplicate path hides any later entry.
    for (std::size_t i = 0; i < table.count; ++i) {
        if (path == table.entries[i].path)
            return &table.entries[i];
    }
    return nullptr;
}

Result<std::string> asset_bytes(const EmbeddedAsset& asset) {
    // The buffer is sized from the table's plain_size. Output larger than that makes the decoder
    // fail, and smaller output is caught by the size check.
    std::string plain(asset.plain_size, '\0');
    std::size_t size = plain.size();
    auto result = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
        return err(std::string("cannot decompress ") + asset.path);
    return plain;
}

std::string content_type_for(std::string_view path) {
    struct Kind {
        const char* ext;
        const char* type;
    };
    static const Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
    };
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot that appears only in a folder name, as in "/a.b/file", is not an extension. A path
    // with no dot at all also falls back to the generic type.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const Kind& kind : kinds) {
        if (ext == kind.ext)
            return kind.type;
    }
    return "application/octet-stream";
}

} // namespace shell
