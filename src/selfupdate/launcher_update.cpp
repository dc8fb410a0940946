/*
 * Page commands for the launcher's own update. The check builds an updater from the configured
 * settings, asks it for a newer version and parks any result in the shared SelfUpdate state. The
 * install takes that parked update, downloads and installs it, then asks the shell to restart.
 * Errors are logged, not raised.
 */
#include "selfupdate/launcher_update.h"

#include "main/log.h"
#include "main/shell.h"
#include "selfupdate/self_update_state.h"
#include "selfupdate/updater.h"

namespace commands {

CommandAnswer launcher_update_check(CommandContext& context) {
    auto updater = setup_updater(configured_updater_settings());
    if (!updater) {
        log_line("launcher update: " + updater.error());
        return nlohmann::json(nullptr);
    }
    auto found = check_for_update(*updater);
    if (!found) {
        log_line("launcher update check failed: " + found.error());
        return nlohmann::json(nullptr);
    }
    // The check succeeded but offered nothing newer, which answers null just as a failure does.
    if (!found->has_value())
        return nlohmann::json(nullptr);

    std::string version = (*found)->version;
    log_line("launcher update " + version + " is ready");
    if (auto state = context.state())
        state->put_pending(std::move(**found));
    return nlohmann::json(version);
}

CommandAnswer launcher_update_install(CommandContext& context) {
    auto state = context.state();
    if (!state)
        return err("none");
    bool installing = state->installing.load();
    bool game_running = state->game_running.load();
    if (installing || game_running)
        return err("busy");

    // Taking the update empties the slot before installing, so after a failed install nothing is
    // pending and a second install answers "none" until another check runs.
    std::optional<PendingUpdate> update = state->take_pending();
    if (!update)
        return err("none");
    log_line("launcher update " + update->version + ": installing");

    auto updater = setup_updater(configured_updater_settings());
    if (!updater) {
        log_line("launcher update failed: " + updater.error());
        return err("failed");
    }
    if (Status installed = download_and_install(*updater, *update); !installed) {
        log_line("launcher update failed: " + installed.error());
        return err("failed");
    }
    log_line("launcher update installed, restarting");
    context.shell().restart();
    // A real shell does not come back from a restart.
    return nlohmann::json(nullptr);
}

} // namespace commands
