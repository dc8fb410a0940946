/*
 * Default emit_text: parses the payload for emit(); invalid JSON text sends no event.
 */
#include "main/shell.h"

#include <nlohmann/json.hpp>

void Shell::emit_text(const std::string& event, const std::string& payload) {
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded())
        return;
    emit(event, value);
}
