// The fixed application configuration compiled into the launcher.
#include "main/app_context.h"

#include "build_settings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// Decodes Base64 with EVP_DecodeBlock and strips the padding it counts; a decoding error gives an
// empty string. For example, "TWE=" gives a count of 3, and its one '=' leaves 2 bytes.
std::string base64_decode(const std::string& text) {
    // Decoded output is at most three quarters of the input, so a buffer the input's size is large
    // enough.
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = text.size() >= 2 && text.substr(text.size() - 2) == "==" ? 2
                      : !text.empty() && text.back() == '='                    ? 1
                                                                               : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

TEST(AppContext, IdentityAndTheOneWindow) {
    // An empty AssetTable is enough here, since these checks read only the compiled-in settings.
    auto context = generated_context(AssetTable{});
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->product_name, "Corvantis Launcher");
    EXPECT_EQ(context->version, LAUNCHER_VERSION);
    EXPECT_EQ(context->identifier, "com.corvantis.launcher");
    EXPECT_EQ(context->package_name, "quillmere-launcher");
    const WindowConfig& w = context->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Corvantis");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 760));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1024, 640));
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focus && w.shadow && w.javascript);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top ||
                 w.always_on_bottom || w.visible_on_all_workspaces || w.skip_taskbar ||
                 w.content_protected || w.zoom_hotkeys || w.incognito);
    // Only the window labelled "main" is granted and remote pages get nothing. These three
    // commands come on top of the default toggle_maximize in the shell policy.
    EXPECT_EQ(context->grant_windows, std::vector<std::string>{"main"});
    EXPECT_FALSE(context->grant_remote);
    EXPECT_EQ(context->window_grants,
              (std::vector<std::string>{"minimize", "close", "start_dragging"}));
}

TEST(AppContext, UpdaterFeedAndKey) {
    auto context = generated_context(AssetTable{});
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->updater.endpoint,
              std::string("https://") + LAUNCHER_DOWNLOADS_HOST + "/launcher/update.json");
    EXPECT_EQ(context->updater.windows_install_mode, "passive");
    EXPECT_EQ(context->updater.pubkey, LAUNCHER_UPDATE_KEY);
    // The 152 characters are Base64 of a two-line text. The first line starts with "untrusted
    // comment: ", and the second is a Base64 key line ending in a newline that must decode to 42
    // bytes beginning with "Ed".
    ASSERT_EQ(context->updater.pubkey.size(), 152u);
    std::string file = base64_decode(context->updater.pubkey);
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
    std::string key_line = file.substr(newline + 1);
    ASSERT_EQ(key_line.back(), '\n');
    key_line.pop_back();
    std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, CarriesTheAssetTableHandedIn) {
    static const EmbeddedAsset entries[] = {{"/index.html", nullptr, 0, 0}};
    auto context = generated_context(AssetTable{entries, 1, "sha256-x", nullptr});
    ASSERT_TRUE(context);
    // Pointer equality shows the context keeps the handed-in entries array itself rather than a
    // copy.
    EXPECT_EQ(context->assets.entries, entries);
    EXPECT_EQ(context->assets.count, 1u);
    EXPECT_STREQ(context->assets.script_hash, "sha256-x");
}

} // namespace
