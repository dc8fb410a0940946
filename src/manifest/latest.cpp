/*
 * Implements the latest and set_channel commands. latest reads the channel under the app lock,
 * then fetches and verifies that channel's manifest without the lock. It retakes the lock to
 * compare the manifest with the installed build in the Config. Fetch failures become short words
 * for the page: offline, nobuild, manifest, error or platform.
 */
#include "manifest/latest.h"

#include "install/install_status.h"
#include "main/config.h"
#include "main/home.h"
#include "main/log.h"

#include <mutex>

using nlohmann::json;

std::string channel_setting(const std::string& stored) {
    return stored == "experimental" ? "experimental" : "latest";
}

std::string latest_error_word(const ServiceError& error) {
    switch (error.kind) {
    case ServiceErrorKind::Offline:
        return "offline";
    case ServiceErrorKind::Http:
        // An HTTP 404 is reported as nobuild, the same word that a build of 0 gets in latest.
        return error.status == 404 ? "nobuild" : "error";
    case ServiceErrorKind::Other:
        break;
    }
    // Other errors are told apart only by their text: check_manifest's "bad signature", "bad entry
    // …" and "wrong channel …" become manifest, while failures such as "key" or "manifest format"
    // fall through to error.
    const std::string& text = error.message;
    if (text.find("signature") != std::string::npos || text.starts_with("bad entry") ||
        text.find("channel") != std::string::npos)
        return "manifest";
    return "error";
}

json manifest_view(const std::string& setting, const Manifest& manifest,
                   const PlatformEntry& linux_entry, const Config& config) {
    const bool present = !config.install_dir.empty() && looks_like_game(config.install_dir);
    // Switching channel always counts as an update and never as required: installed 40 on latest,
    // setting experimental, manifest build 30 gives update true and required false.
    const bool switching = present && channel_setting(config.installed_channel) != setting;
    const std::int64_t installed = config.installed_build;
    const bool update = present && (switching || installed < manifest.build);
    // min_online is 0 unless check_manifest found a positive value no greater than build;
    // installed 10, min_online 12, build 15 gives both update and required.
    const bool required = present && !switching && installed < manifest.min_online;

    json view = json::object();
    view["channel"] = setting;
    view["build"] = manifest.build;
    view["version"] = manifest.version;
    view["notes"] = manifest.notes;
    view["size"] = linux_entry.size;
    view["installed"] = installed;
    view["present"] = present;
    view["switch"] = switching;
    view["update"] = update;
    view["required"] = required;
    view["tooold"] = false;
    return view;
}

namespace commands {

CommandAnswer latest(CommandContext& context) {
    auto app = context.app();
    std::string setting;
    {
        // The lock covers only the channel read and is released before the network fetch, which
        // may take up to 15 seconds.
        std::lock_guard lock(app->mu);
        setting = channel_setting(app->config.channel);
    }

    const auto manifest = fetch_manifest(service_channel(setting));
    if (!manifest) {
        log_line("latest.json (" + setting + "): " + service_error_text(manifest.error()));
        return err(latest_error_word(manifest.error()));
    }
    if (manifest->build == 0)
        return err("nobuild");
    const auto entry = linux_platform_entry(manifest.value());
    if (!entry)
        return err("platform");

    // Retaken because manifest_view reads the Config and the install folder, which set_channel may
    // have changed during the fetch.
    std::lock_guard lock(app->mu);
    return manifest_view(setting, manifest.value(), *entry, app->config);
}

CommandAnswer set_channel(CommandContext& context) {
    const std::string channel = context.str("channel");
    auto app = context.app();
    std::lock_guard lock(app->mu);
    // Anything other than exactly "experimental" is stored as latest, as channel_setting does.
    app->config.channel = channel == "experimental" ? "experimental" : "latest";
    save_config(app->config);
    return json(nullptr);
}

} // namespace commands
