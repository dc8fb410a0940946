// The page commands around the launcher's own update: the check that finds
// and remembers a newer launcher, and the install that replaces it and
// restarts.
#pragma once

#include "main/dispatcher.h"

namespace commands {
// Answers the offered version as text, or null; never rejects.
CommandAnswer launcher_update_check(CommandContext& context);
// Installs the pending update and restarts; rejects with "busy", "none" or
// "failed".
CommandAnswer launcher_update_install(CommandContext& context);
} // namespace commands
