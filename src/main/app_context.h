// The application's fixed configuration and its embedded web assets: what the
// shell needs to build the application and open its one window. Everything
// here is fixed when the launcher is built.
#pragma once

#include "main/result.h"

#include <cstddef>
#include <string>
#include <vector>

// One embedded file: its path ("/index.html"), its Brotli-compressed bytes and
// its size once decompressed.
struct EmbeddedAsset {
    const char* path;
    const unsigned char* data;
    std::size_t size;
    std::size_t plain_size;
};

// The table compiled into the launcher, with what was computed while it was
// built: the SHA-256 hash source of the page script and the window icon.
struct AssetTable {
    const EmbeddedAsset* entries = nullptr;
    std::size_t count = 0;
    const char* script_hash = "";             // "sha256-{base64}" of /app.js; empty without one
    const unsigned char* icon_rgba = nullptr; // 32 x 32, four bytes a pixel, rows from the top
};

constexpr int kIconSize = 32;

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool content_protected = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
    bool incognito = false;
};

struct UpdaterConfig {
    std::string endpoint;
    std::string pubkey; // Base64 of the minisign public-key file
    std::string windows_install_mode;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    WindowConfig window;
    std::vector<std::string> csp;           // directives in order, without separators
    std::vector<std::string> grant_windows; // window labels the grants apply to
    bool grant_remote = false;              // whether remote origins get the grants
    std::vector<std::string> window_grants; // window commands beyond the default set
    UpdaterConfig updater;
    AssetTable assets;
};

// Builds the context from the configuration compiled into the launcher and
// the asset table handed in. Fails only when the compiled configuration is
// broken, which its test rules out.
Result<AppContext> generated_context(const AssetTable& assets);
