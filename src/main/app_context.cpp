/*
 * Builds the AppContext from the JSON text compiled in as app_config_text. generated_context
 * parses the text without exceptions, then reads the required members with at(), which throws on a
 * missing key or a wrong type. A single catch turns any such throw into one error text. Window
 * settings go through window_from_json instead, where every member is optional and a missing one
 * keeps the WindowConfig default. The asset table is stored into the context last, once every
 * check has passed.
 */
#include "main/app_context.h"

#include <nlohmann/json.hpp>

// The text of config/app.json, compiled in when the launcher is built.
extern const char app_config_text[];

namespace {

using nlohmann::json;

// An absent key leaves out untouched. A present member of the wrong type makes get<T> throw, and
// generated_context catches that.
template <class T> void read(const json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it != object.end())
        out = it->get<T>();
}

WindowConfig window_from_json(const json& w) {
    WindowConfig c;
    read(w, "label", c.label);
    read(w, "url", c.url);
    read(w, "title", c.title);
    read(w, "width", c.width);
    read(w, "height", c.height);
    read(w, "minWidth", c.min_width);
    read(w, "minHeight", c.min_height);
    read(w, "center", c.center);
    read(w, "decorations", c.decorations);
    read(w, "resizable", c.resizable);
    read(w, "maximizable", c.maximizable);
    read(w, "minimizable", c.minimizable);
    read(w, "closable", c.closable);
    read(w, "visible", c.visible);
    read(w, "focus", c.focus);
    read(w, "fullscreen", c.fullscreen);
    read(w, "maximized", c.maximized);
    read(w, "transparent", c.transparent);
    read(w, "alwaysOnTop", c.always_on_top);
    read(w, "alwaysOnBottom", c.always_on_bottom);
    read(w, "visibleOnAllWorkspaces", c.visible_on_all_workspaces);
    read(w, "skipTaskbar", c.skip_taskbar);
    read(w, "shadow", c.shadow);
    read(w, "contentProtected", c.content_protected);
    read(w, "zoomHotkeys", c.zoom_hotkeys);
    read(w, "javascript", c.javascript);
    read(w, "incognito", c.incognito);
    return c;
}

} // namespace

Result<AppContext> generated_context(const AssetTable& assets) {
    // With exceptions off, a parse failure yields a discarded value, which is not an object, so
    // the check below refuses it.
    json config = json::parse(app_config_text, nullptr, false);
    if (!config.is_object())
        return err("the application configuration is not a JSON object");
    try {
        AppContext context;
        context.product_name = config.at("productName").get<std::string>();
        context.version = config.at("version").get<std::string>();
        context.identifier = config.at("identifier").get<std::string>();
        context.package_name = config.at("packageName").get<std::string>();
        context.window = window_from_json(config.at("window"));
        const json& security = config.at("security");
        // csp and the grant lists must be arrays of strings; any other element throws.
        context.csp = security.at("csp").get<std::vector<std::string>>();
        const json& grants = security.at("grants");
        context.grant_windows = grants.at("windows").get<std::vector<std::string>>();
        context.grant_remote = grants.at("remote").get<bool>();
        context.window_grants = grants.at("window").get<std::vector<std::string>>();
        const json& updater = config.at("updater");
        context.updater.endpoint = updater.at("endpoint").get<std::string>();
        context.updater.pubkey = updater.at("pubkey").get<std::string>();
        context.updater.windows_install_mode = updater.at("windowsInstallMode").get<std::string>();
        // Window members are optional, so a window object without label, width or height arrives
        // here with the empty or zero defaults and is refused.
        if (context.window.label.empty() || context.window.width <= 0 || context.window.height <= 0)
            return err("the application configuration has no usable window");
        context.assets = assets;
        return context;
    } catch (const json::exception& e) {
        return err(std::string("the application configuration is incomplete: ") + e.what());
    }
}
