// The account commands and the sign-in status.
//
// The account lives in Config (session, name, email, email_known,
// email_asked); it is read and changed under the ConfigState lock, which is
// never held while a request is in flight.
#pragma once

#include "main/dispatcher.h"

#include <optional>
#include <string>

struct ConfigState;

// The sign-in state sent to the page.
struct AccountStatus {
    std::string state;               // "signin", "open", or the service's state after a sign-in
    std::optional<std::string> name; // absent with "signin"
    bool offline = false;            // only with "signin": the service was out of reach
};

// {"name", "offline", "state"} with the members that are present.
nlohmann::json account_status_json(const AccountStatus& status);

// Stores a successful sign-in reply's name, email and session, saves
// launcher.json, and gives the state with the stored name.
AccountStatus apply_account_state(ConfigState& app, const nlohmann::json& reply);

// "open" with the stored name when a session is stored (no request);
// otherwise asks the service's status: "signin", "signin" marked offline, or
// a page word as the error.
Result<AccountStatus> account_status(ConfigState& app);

namespace commands {
CommandAnswer sign_in(CommandContext& context);
CommandAnswer set_email(CommandContext& context);
CommandAnswer reset_request(CommandContext& context);
CommandAnswer logout(CommandContext& context);
CommandAnswer refresh(CommandContext& context);
} // namespace commands
