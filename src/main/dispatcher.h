// The command dispatcher: the page's named commands, their kinds and
// arguments, and the shell's own rejections of unknown names and bad arguments.
#pragma once

#include "main/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Shell;
struct ConfigState;
struct SelfUpdate;

using CommandAnswer = Result<nlohmann::json>;

enum class CommandKind { Sync, Async };
enum class ArgType { String, Boolean };

struct ArgSpec {
    const char* key;
    ArgType type;
};

// One command request as the shell delivers it. `reply` must be called
// exactly once.
struct CommandRequest {
    std::string name;
    nlohmann::json args; // an object; a missing object counts as {}
    std::function<void(CommandAnswer)> reply;
    Shell* shell = nullptr;
};

// What a command's body sees: its checked page arguments and the supplied ones.
class CommandContext {
public:
    CommandContext(Shell& shell, nlohmann::json args) : shell_(shell), args_(std::move(args)) {}

    Shell& shell() const { return shell_; }
    // Page arguments, already checked against the command's ArgSpec list.
    std::string str(const char* key) const { return args_.at(key).get<std::string>(); }
    bool boolean(const char* key) const { return args_.at(key).get<bool>(); }

    // Supplied arguments: the managed states registered by the setup step.
    std::shared_ptr<ConfigState> app() const;
    std::shared_ptr<SelfUpdate> state() const;

private:
    Shell& shell_;
    nlohmann::json args_;
};

using CommandBody = std::function<CommandAnswer(CommandContext&)>;

struct CommandDef {
    std::string_view name;
    CommandKind kind;
    std::vector<ArgSpec> args;
    CommandBody body;
};

// The whole command table (commands.cpp).
const std::vector<CommandDef>& command_table();

// Recognises the name and runs the command: inline for a synchronous one, as
// a detached task for an asynchronous one. False for an unknown name; the
// caller then rejects with unknown_command_text().
bool dispatch_command(CommandRequest request);

// Runs a recognised command: inline for a synchronous one, as a detached task
// for an asynchronous one. The reply is resolved exactly once; a body that
// throws is answered "error" and its failure logged.
void run_command(const CommandDef& def, CommandRequest request);

// Handles one request completely: dispatches it, or rejects an unknown name.
void call_dispatch_command(CommandRequest request);

std::string unknown_command_text(std::string_view name);
