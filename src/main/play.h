// Starting the game, hiding the window while it runs, and the exit waiter
// that restores the window and tells the page when the game has ended.
#pragma once

#include "main/dispatcher.h"

namespace commands {
CommandAnswer play(CommandContext& context);
CommandAnswer set_close(CommandContext& context);
} // namespace commands
