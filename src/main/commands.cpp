// The command table: every command the page may invoke, its kind and its
// page arguments. One row per command.
#include "install/check_files.h"
#include "install/install_game.h"
#include "main/account.h"
#include "main/boot.h"
#include "main/dispatcher.h"
#include "main/folder_commands.h"
#include "main/links.h"
#include "main/play.h"
#include "manifest/latest.h"
#include "selfupdate/launcher_update.h"
#include "news/article.h"
#include "news/news.h"

using enum CommandKind;
using enum ArgType;

// dispatch_command takes the first row whose name matches, so names must stay unique for later
// rows to be reached. Sync rows run on the caller's thread and Async rows through rt::spawn. Every
// listed argument is required and is checked for presence and type before the body runs; unlisted
// arguments pass through unchecked.
const std::vector<CommandDef>& command_table() {
    static const std::vector<CommandDef> table = {
        {"boot", Sync, {}, commands::boot},
        {"log_text", Sync, {}, commands::log_text},
        {"email_later", Sync, {}, commands::email_later},
        {"sign_in", Async, {{"name", String}, {"password", String}}, commands::sign_in},
        {"set_email", Async, {{"password", String}, {"email", String}}, commands::set_email},
        {"reset_request", Async, {{"email", String}}, commands::reset_request},
        {"logout", Async, {}, commands::logout},
        {"refresh", Async, {}, commands::refresh},
        {"links", Sync, {}, commands::links},
        {"open_link", Sync, {{"id", String}}, commands::open_link},
        {"install_game", Async, {}, commands::install_game},
        {"check_files", Async, {}, commands::check_files},
        {"latest", Async, {}, commands::latest},
        {"set_channel", Sync, {{"channel", String}}, commands::set_channel},
        {"launcher_update_check", Async, {}, commands::launcher_update_check},
        {"launcher_update_install", Async, {}, commands::launcher_update_install},
        {"found", Async, {}, commands::found},
        {"decline", Sync, {{"path", String}}, commands::decline},
        {"adopt", Sync, {{"path", String}}, commands::adopt},
        {"pick_folder", Async, {}, commands::pick_folder},
        {"set_folder", Sync, {{"path", String}}, commands::set_folder},
        {"set_close", Sync, {{"on", Boolean}}, commands::set_close},
        {"play", Async, {}, commands::play},
        {"news", Async, {}, commands::news},
        {"news_cached", Async, {}, commands::news_cached},
        {"article", Async, {{"url", String}}, commands::article},
    };
    // A function-local static, built on the first call. The dispatcher keeps pointers and
    // references to its rows, including inside spawned tasks.
    return table;
}
