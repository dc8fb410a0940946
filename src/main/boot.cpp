/*
 * Builds the start-up object the page reads, and serves the boot, email_later and log_text
 * commands. boot and email_later hold app->mu while they use Config, so the snapshot is read as
 * one state.
 */
#include "main/boot.h"

#include "build_settings.h"
#include "install/install_status.h"
#include "main/config.h"
#include "main/log.h"

using nlohmann::json;

json boot_info(const Config& config) {
    bool signed_in = !config.session.empty();
    json info;
    info["name"] = config.name;
    info["email"] = config.email;
    // True only for a signed-in account whose email the service reported empty and that was never
    // asked or postponed.
    info["askEmail"] =
        signed_in && config.email_known && config.email.empty() && !config.email_asked;
    info["signedIn"] = signed_in;
    info["install"] = install_status(config);
    // Any other stored channel, an empty one included, reads as latest.
    info["channel"] = config.channel == "experimental" ? "experimental" : "latest";
    info["installedChannel"] =
        config.installed_channel == "experimental" ? "experimental" : "latest";
    info["closeOnLaunch"] = config.close_on_launch;
    info["platform"] = "linux";
    info["version"] = LAUNCHER_VERSION;
    return info;
}

namespace commands {

CommandAnswer boot(CommandContext& context) {
    auto app = context.app();
    std::lock_guard lock(app->mu);
    return boot_info(app->config);
}

CommandAnswer email_later(CommandContext& context) {
    auto app = context.app();
    std::lock_guard lock(app->mu);
    app->config.email_asked = true;
    save_config(app->config);
    return json(nullptr);
}

CommandAnswer log_text(CommandContext&) {
    return json(::log_text());
}

} // namespace commands
