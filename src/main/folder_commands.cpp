/*
 * Command bodies for choosing the install folder; those that touch the configuration hold app->mu
 * while reading or changing it, and save it after a change. found offers existing installs only
 * while no scan has been settled and no game sits in the configured folder, running the scan on
 * the blocking pool outside the lock. adopt and set_folder answer with the install status of the
 * new folder.
 */
#include "main/folder_commands.h"

#include "install/found_install.h"
#include "install/install_status.h"
#include "main/config.h"
#include "main/runtime.h"
#include "main/shell.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace commands {

CommandAnswer found(CommandContext& context) {
    auto app = context.app();
    std::string install_dir;
    std::vector<std::string> declined;
    {
        // The folder and declined list are copied out so the possibly slow scan below runs without
        // holding the mutex.
        std::lock_guard lock(app->mu);
        const Config& config = app->config;
        if (config.scan_done)
            return json::array();
        if (!config.install_dir.empty() && looks_like_game(config.install_dir))
            return json::array();
        install_dir = config.install_dir;
        declined = config.declined;
    }

    std::vector<FoundInstall> records;
    try {
        // block_on waits for the scan on the blocking pool and rethrows its exception here, which
        // becomes an error answer with its message.
        records =
            rt::block_on([install_dir = std::move(install_dir), declined = std::move(declined)] {
                return scan_for_installs(install_dir, declined);
            });
    } catch (const std::exception& e) {
        return err(e.what());
    }

    json reply = json::array();
    for (const FoundInstall& record : records)
        reply.push_back(found_install_json(record));
    return reply;
}

CommandAnswer decline(CommandContext& context) {
    std::string path = context.str("path");
    auto app = context.app();
    std::lock_guard lock(app->mu);
    Config& config = app->config;
    // A path already declined is not added twice; setting scan_done stops later found calls from
    // scanning.
    if (std::find(config.declined.begin(), config.declined.end(), path) == config.declined.end())
        config.declined.push_back(path);
    config.scan_done = true;
    save_config(config);
    return json(nullptr);
}

CommandAnswer adopt(CommandContext& context) {
    std::string path = context.str("path");
    if (!looks_like_game(path))
        return err("notgame");
    auto app = context.app();
    std::lock_guard lock(app->mu);
    Config& config = app->config;
    config.install_dir = path;
    // The build number comes from the adopted folder, while channel and file list start empty.
    config.installed_build = read_build_number(path);
    config.installed_channel.clear();
    config.owned = true;
    config.scan_done = true;
    config.files.clear();
    save_config(config);
    return install_status(config);
}

CommandAnswer pick_folder(CommandContext& context) {
    std::optional<std::string> picked = context.shell().pick_folder();
    // Only a local folder is an answer; anything else counts as cancelled.
    if (!picked || !picked->starts_with('/'))
        return json(nullptr);
    return json(path_text(*picked));
}

CommandAnswer set_folder(CommandContext& context) {
    std::string path = context.str("path");
    // Only an absolute path is accepted.
    if (!path.starts_with('/'))
        return err("folder");
    fs::path target = path;
    // A folder without a game gets the game's folder name appended, so "/games" becomes
    // "/games/Corvantis" unless "/games" itself holds the game.
    if (!looks_like_game(target))
        target /= "Corvantis";

    auto app = context.app();
    std::lock_guard lock(app->mu);
    // owned is true only when the final target holds a game; otherwise the build is 0.
    bool present = looks_like_game(target);
    Config& config = app->config;
    config.install_dir = path_text(target);
    config.installed_build = present ? read_build_number(target) : 0;
    config.installed_channel.clear();
    config.owned = present;
    config.files.clear();
    save_config(config);
    return install_status(config);
}

} // namespace commands
