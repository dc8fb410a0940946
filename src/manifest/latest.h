// The latest-build report of the selected channel (`latest`) and the channel
// setting (`set_channel`).
#pragma once

#include "main/dispatcher.h"
#include "manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <string>

struct Config;

// "experimental" only for exactly that text; "latest" for anything else.
std::string channel_setting(const std::string& stored);

// The page word for a failed manifest fetch.
std::string latest_error_word(const ServiceError& error);

// The reply of `latest`; call with the Config lock held (it looks at the
// install folder).
nlohmann::json manifest_view(const std::string& setting, const Manifest& manifest,
                             const PlatformEntry& linux_entry, const Config& config);

namespace commands {

CommandAnswer latest(CommandContext& context);
CommandAnswer set_channel(CommandContext& context);

} // namespace commands
