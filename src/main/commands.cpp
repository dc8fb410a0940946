// The command table: every command the page may invoke, its kind and its
// page arguments. One row per command.
#include "install/check_files.h"
#include "main/boot.h"
#include "main/dispatcher.h"

using enum CommandKind;
using enum ArgType;

const std::vector<CommandDef>& command_table() {
    static const std::vector<CommandDef> table = {
        {"boot", Sync, {}, commands::boot},
        {"log_text", Sync, {}, commands::log_text},
        {"email_later", Sync, {}, commands::email_later},
        {"check_files", Async, {}, commands::check_files},
    };
    return table;
}
