// The start-up snapshot, the e-mail postponement and the log tail commands.
#pragma once

#include "main/dispatcher.h"

struct Config;

namespace commands {
CommandAnswer boot(CommandContext& context);
CommandAnswer email_later(CommandContext& context);
CommandAnswer log_text(CommandContext& context);
} // namespace commands

// The BootInfo object of a record.
nlohmann::json boot_info(const Config& config);
