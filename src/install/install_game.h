// The install command: fetches the channel's signed manifest, settles the
// install folder, runs the pipeline in a work folder beside it and records
// the result in Config.
#pragma once

#include "main/dispatcher.h"

#include <filesystem>
#include <string>

// ".{name}.download" beside the install folder ("." when it has no parent);
// the name is the folder's last component, or "Corvantis" when that is not a
// plain name.
std::filesystem::path work_folder_for(const std::string& install_dir);

namespace commands {

CommandAnswer install_game(CommandContext& context);

} // namespace commands
