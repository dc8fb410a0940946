/*
 * Routes a page command to its row in command_table and sends one reply for it.
 * call_dispatch_command looks the name up and answers unknown names itself. Otherwise run_command
 * turns the arguments into an object and either runs the row at once (Sync) or hands it to
 * rt::spawn (Async). run checks the row's declared arguments, then builds a CommandContext around
 * the shell and the arguments for the body. run_body turns anything the body throws into a logged
 * error.
 */
#include "main/dispatcher.h"

#include "main/config.h"
#include "main/log.h"
#include "main/runtime.h"
#include "main/shell.h"
#include "selfupdate/self_update_state.h"

#include <exception>
#include <optional>

std::shared_ptr<ConfigState> CommandContext::app() const {
    return shell_.states().get<ConfigState>();
}

std::shared_ptr<SelfUpdate> CommandContext::state() const {
    return shell_.states().get<SelfUpdate>();
}

std::string unknown_command_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

namespace {

const char* type_name(ArgType type) {
    return type == ArgType::String ? "a string" : "a boolean";
}

// The shell's own rejection of a missing or wrongly typed argument.
std::optional<std::string> check_args(const CommandDef& def, const nlohmann::json& args) {
    // Arguments are checked in table order, so the first missing or mistyped one is reported;
    // extra keys are ignored.
    for (const ArgSpec& spec : def.args) {
        auto it = args.find(spec.key);
        if (it == args.end()) {
            return "invalid args `" + std::string(spec.key) + "` for command `" +
                   std::string(def.name) + "`: missing required key " + spec.key;
        }
        bool fits = spec.type == ArgType::String ? it->is_string() : it->is_boolean();
        if (!fits) {
            return "invalid args `" + std::string(spec.key) + "` for command `" +
                   std::string(def.name) + "`: expected " + type_name(spec.type);
        }
    }
    return std::nullopt;
}

// A body answers with a value or an error text; should one throw all the
// same, the page still gets its one answer and the launcher keeps running.
CommandAnswer run_body(const CommandDef& def, CommandContext& context) {
    try {
        return def.body(context);
    } catch (const std::exception& e) {
        log_line("command " + std::string(def.name) + " failed: " + e.what());
    } catch (...) {
        log_line("command " + std::string(def.name) + " failed");
    }
    return err("error");
}

void run(const CommandDef& def, CommandRequest& request) {
    if (auto bad = check_args(def, request.args)) {
        request.reply(err(*bad));
        return;
    }
    CommandContext context(*request.shell, std::move(request.args));
    request.reply(run_body(def, context));
}

} // namespace

void run_command(const CommandDef& def, CommandRequest request) {
    // A null, array or scalar argument value becomes an empty object. check_args then reports the
    // first required key as missing, while rows with no arguments still run.
    if (!request.args.is_object())
        request.args = nlohmann::json::object();
    if (def.kind == CommandKind::Sync) {
        run(def, request);
        return;
    }
    // The task owns the moved request; def is captured by reference, which holds for rows of the
    // static command table.
    rt::spawn([&def, request = std::move(request)]() mutable { run(def, request); });
}

bool dispatch_command(CommandRequest request) {
    const CommandDef* def = nullptr;
    for (const CommandDef& candidate : command_table()) {
        if (candidate.name == request.name) {
            def = &candidate;
            break;
        }
    }
    if (!def)
        return false;
    run_command(*def, std::move(request));
    return true;
}

void call_dispatch_command(CommandRequest request) {
    // The reply callback and name are copied first because the request is moved into
    // dispatch_command and is needed again for the unknown-command answer.
    auto reply = request.reply;
    std::string name = request.name;
    if (!dispatch_command(std::move(request)))
        reply(err(unknown_command_text(name)));
}
