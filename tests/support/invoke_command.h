// Runs one page command through the dispatcher, as the shell delivers it,
// and waits for its answer.
#pragma once

#include "main/dispatcher.h"

#include <nlohmann/json.hpp>

#include <string>

CommandAnswer invoke_command(const std::string& name,
                             nlohmann::json args = nlohmann::json::object());
