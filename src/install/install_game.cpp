#include "install/install_game.h"

#include "install/install_status.h"
#include "install/inventory.h"
#include "install/pipeline.h"
#include "main/config.h"
#include "main/home.h"
#include "main/log.h"
#include "main/utf8.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "selfupdate/self_update_state.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// Sets `installing` for the life of the command and clears it on every way
// out, also when the task is torn down before it finishes.
class ClearInstallingOnDrop {
public:
    explicit ClearInstallingOnDrop(std::shared_ptr<SelfUpdate> state) : state_(std::move(state)) {
        if (state_)
            state_->installing.exchange(true);
    }
    ~ClearInstallingOnDrop() {
        if (state_)
            state_->installing.exchange(false);
    }
    ClearInstallingOnDrop(const ClearInstallingOnDrop&) = delete;
    ClearInstallingOnDrop& operator=(const ClearInstallingOnDrop&) = delete;

private:
    std::shared_ptr<SelfUpdate> state_;
};

std::string manifest_failure_word(const ServiceError& error) {
    if (error.kind == ServiceErrorKind::Offline)
        return "offline";
    if (error.kind == ServiceErrorKind::Http && error.status == 404)
        return "nobuild";
    return "manifest";
}

// The folder without trailing separators and "." components, so that its
// last component is its own name ("/" stays "/", "." stays ".").
fs::path without_trailing_slashes(std::string text) {
    for (;;) {
        std::size_t end = text.find_last_not_of('/');
        if (end == std::string::npos)
            return text.empty() ? fs::path() : fs::path("/");
        text.erase(end + 1);
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "/.") != 0)
            return fs::path(text);
        text.pop_back();
    }
}

// Absent, empty or already the game: the install may go there.
bool target_accepts_install(const fs::path& install_dir) {
    std::error_code ec;
    fs::file_status status = fs::status(install_dir, ec);
    if (ec || !fs::exists(status))
        return true;
    if (looks_like_game(install_dir))
        return true;
    fs::directory_iterator it(install_dir, ec);
    return !ec && it == fs::directory_iterator();
}

CommandAnswer install_failed(std::string text) {
    log_line("install failed: " + text);
    return err(std::move(text));
}

} // namespace

fs::path work_folder_for(const std::string& install_dir) {
    fs::path folder = without_trailing_slashes(install_dir);
    fs::path last = folder.filename();
    bool plain = !last.empty() && last != "." && last != "..";
    std::string name = plain ? lossy_utf8(last.string()) : "Corvantis";
    fs::path parent = folder.has_filename() ? folder.parent_path() : fs::path();
    if (parent.empty())
        parent = ".";
    return parent / ("." + name + ".download");
}

namespace commands {

CommandAnswer install_game(CommandContext& context) {
    ClearInstallingOnDrop installing(context.state());
    auto app = context.app();

    std::string setting;
    {
        std::lock_guard lock(app->mu);
        setting = channel_setting(app->config.channel);
    }

    auto manifest = fetch_manifest(service_channel(setting));
    if (!manifest) {
        log_line("latest.json: " + service_error_text(manifest.error()));
        return err(manifest_failure_word(manifest.error()));
    }
    if (manifest->build == 0)
        return err("nobuild");
    std::optional<PlatformEntry> entry = linux_platform_entry(*manifest);
    if (!entry)
        return err("platform");

    std::string install_dir;
    {
        std::lock_guard lock(app->mu);
        if (app->config.install_dir.empty())
            app->config.install_dir = lossy_utf8(default_install_dir().string());
        install_dir = app->config.install_dir;
    }
    log_line("installing build " + std::to_string(manifest->build) + " (" + setting + ") into " +
             install_dir);

    const fs::path target = without_trailing_slashes(install_dir);
    // An earlier install killed mid-swap may have left the player's game only
    // in the backup; bring it back first so that no later failure strands it.
    // Should that fail, the swap tries again and keeps the backup.
    (void)restore_left_backup(target);
    if (!target_accepts_install(target))
        return install_failed("folder not empty");

    const fs::path work = work_folder_for(install_dir);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec)
        return install_failed(write_error_text(ec));

    Shell& shell = context.shell();
    auto inventory = install_build(
        *entry, work / "download.zip",
        [&shell](const ProgressReport& report) { emit_progress(shell, report); }, work, target);
    fs::remove_all(work, ec);
    if (!inventory)
        return install_failed(inventory.error());

    std::lock_guard lock(app->mu);
    Config& config = app->config;
    config.installed_build = manifest->build;
    config.installed_channel = setting;
    config.owned = true;
    config.files = std::move(inventory.value());
    save_config(config);
    log_line("installed build " + std::to_string(manifest->build));
    return install_status(config);
}

} // namespace commands
