// The command table: every command the page may invoke, its kind and its
// page arguments. One row per command.
#include "main/boot.h"
#include "main/dispatcher.h"
#include "news/article.h"
#include "news/news.h"

using enum CommandKind;
using enum ArgType;

const std::vector<CommandDef>& command_table() {
    static const std::vector<CommandDef> table = {
        {"boot", Sync, {}, commands::boot},
        {"log_text", Sync, {}, commands::log_text},
        {"email_later", Sync, {}, commands::email_later},
        {"news", Async, {}, commands::news},
        {"news_cached", Async, {}, commands::news_cached},
        {"article", Async, {{"url", String}}, commands::article},
    };
    return table;
}
