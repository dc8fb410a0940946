// The embedded asset table as the shell serves it.
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Declared here so the test builds the same table the shell serves.
AssetTable embedded_asset_table();

namespace fs = std::filesystem;

namespace {

// Opened in binary mode, so the bytes compare exactly with no newline translation.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(EmbeddedAssets, EveryPageFileIsServedWithItsOwnBytes) {
    AssetTable table = embedded_asset_table();
    fs::path ui = fs::path(SOURCE_DIR) / "ui";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // Maps each file to a table path, e.g. ui/art/v0.webp becomes "/art/v0.webp".
        // generic_string keeps forward slashes.
        std::string path = "/" + fs::relative(entry.path(), ui).generic_string();
        const EmbeddedAsset* asset = shell::find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        auto bytes = shell::asset_bytes(*asset);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, read_bytes(entry.path())) << path;
    }
    EXPECT_GT(files, 0);
    ASSERT_NE(shell::find_asset(table, "/index.html"), nullptr);
    ASSERT_NE(shell::find_asset(table, "/app.js"), nullptr);
}

TEST(EmbeddedAssets, LookupTakesOnlyExactTablePaths) {
    AssetTable table = embedded_asset_table();
    // "/" is the one alias, for "/index.html". Every near miss below returns nullptr: the wrong
    // case, "..", a doubled or trailing slash, or the ui prefix.
    EXPECT_EQ(shell::find_asset(table, "/"), shell::find_asset(table, "/index.html"));
    for (const char* path : {"", "index.html", "/index.htm", "/INDEX.HTML", "/../index.html",
                             "//index.html", "/ui/index.html", "/index.html/", "/nope.js"})
        EXPECT_EQ(shell::find_asset(table, path), nullptr) << path;
}

TEST(EmbeddedAssets, BrokenStoredBytesAreAnErrorNotGarbage) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EmbeddedAsset broken{"/broken.txt", junk, sizeof junk, 10};
    // Stored bytes that cannot be decoded must give an error rather than whatever the decode
    // produced.
    EXPECT_FALSE(shell::asset_bytes(broken));
}

TEST(EmbeddedAssets, ScriptHashIsTheSha256OfThePageScript) {
    AssetTable table = embedded_asset_table();
    std::string script = read_bytes(fs::path(SOURCE_DIR) / "ui" / "app.js");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char text[64];
    // A 32-byte digest encodes to 44 base64 characters plus a terminating NUL, which fits in 64. n
    // counts the 44 without the NUL.
    int n = EVP_EncodeBlock(text, digest, sizeof digest);
    EXPECT_EQ(std::string(table.script_hash),
              "sha256-" + std::string(reinterpret_cast<char*>(text), n));
}

TEST(EmbeddedAssets, WindowIconIsAnEmblemOnTransparency) {
    AssetTable table = embedded_asset_table();
    ASSERT_NE(table.icon_rgba, nullptr);
    // Pixels are rows of kIconSize, 4 bytes each, with alpha at offset 3. The corners are
    // transparent and the centre is opaque.
    auto alpha = [&](int x, int y) { return table.icon_rgba[(y * kIconSize + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(kIconSize - 1, kIconSize - 1), 0);
    EXPECT_EQ(alpha(kIconSize / 2, kIconSize / 2), 255);
}

TEST(ContentType, FollowsTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/art/v0.webp", "image/webp"},
        {"/art/Logo.PNG", "image/png"},
        {"/fonts/Grenze-SemiBold.woff2", "font/woff2"},
        {"/fonts/OFL-Grenze.txt", "text/plain; charset=utf-8"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/noext", "application/octet-stream"},
        {"/file.unknown", "application/octet-stream"},
    };
    // The extension match ignores case ("Logo.PNG"), and a dot in a folder name does not count.
    // Text types carry a utf-8 charset, and unknown types fall back to application/octet-stream.
    for (const Case& c : cases)
        EXPECT_EQ(shell::content_type_for(c.path), c.type) << c.path;
}

} // namespace
