/*
 * Prepares the shell's state before the first command: it may copy legacy settings into the
 * current folder, then registers a SelfUpdate state and a ConfigState built from the loaded
 * settings. Migration runs before the settings are read. Each failure ends in an early return, a
 * log line or default_config(), so setup_app itself reports nothing.
 */
#include "main/setup.h"

#include "main/config.h"
#include "main/files.h"
#include "main/home.h"
#include "main/log.h"
#include "main/shell.h"
#include "selfupdate/self_update_state.h"

#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Carries launcher.json over from "Quillmere Launcher" once, when the launcher
// home is the default one and holds no settings yet.
void migrate_legacy_settings() {
    if (launcher_home_overridden())
        return;
    auto config_dir = user_config_dir();
    if (!config_dir)
        return;
    fs::path current = *config_dir / "Corvantis Launcher";
    struct stat info;
    // Any existing launcher.json blocks the copy, even an unreadable one, because a successful
    // stat is enough; current settings are never overwritten.
    if (::stat((current / "launcher.json").c_str(), &info) == 0)
        return;
    fs::path legacy = *config_dir / "Quillmere Launcher";
    auto bytes = read_whole_file(legacy / "launcher.json");
    if (!bytes)
        return;
    // The legacy text goes through config_from_json and write_config rather than a byte copy, so a
    // file that does not parse is dropped with no log line.
    auto record = config_from_json(*bytes);
    if (!record)
        return;
    Status written = write_config(current, *record);
    if (written)
        log_line("carried the settings over from " + legacy.string());
    else
        log_line("settings from " + legacy.string() + " not carried over: " + written.error());
}

// A missing file and one that fails to parse both yield default_config(), so callers always get a
// usable Config.
Config load_settings() {
    auto bytes = read_whole_file(launcher_home() / "launcher.json");
    if (!bytes)
        return default_config();
    auto record = config_from_json(*bytes);
    if (!record)
        return default_config();
    return std::move(record).value();
}

} // namespace

void setup_app(Shell& shell) {
    migrate_legacy_settings();
    // StateRegistry keeps the first value per type, so states already managed on this shell win
    // over these.
    shell.states().manage(std::make_shared<SelfUpdate>());
    shell.states().manage(std::make_shared<ConfigState>(load_settings()));
}
