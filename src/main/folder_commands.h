// The install folder choice: the offer of existing installs (found, decline,
// adopt) and the folder the player picks (pick_folder, set_folder).
#pragma once

#include "main/dispatcher.h"

namespace commands {
CommandAnswer found(CommandContext& context);
CommandAnswer decline(CommandContext& context);
CommandAnswer adopt(CommandContext& context);
CommandAnswer pick_folder(CommandContext& context);
CommandAnswer set_folder(CommandContext& context);
} // namespace commands
