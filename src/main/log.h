// The launcher's one log, launcher.log in the launcher home.
#pragma once

#include <string>
#include <string_view>

// Appends "{seconds since 1970} {message}\n"; rotates onto launcher.old.log
// above 524,288 bytes. Never fails; safe from any thread.
void log_line(std::string_view message);

// The last 80 lines of launcher.log joined by line feeds; empty when unreadable.
std::string log_text();
