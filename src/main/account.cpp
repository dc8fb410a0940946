/*
 * Keeps the signed-in account in the shared Config and serves the page's account commands. Each
 * command copies what it needs out of Config under app.mu and releases the lock. It then talks to
 * the service through api_post or http_get_limited, and only afterwards locks again to store the
 * reply and save launcher.json. A sign-in reply goes through apply_account_state, whose result
 * account_status_json turns into the page's object. refresh uses account_status, which answers
 * from a stored session without any request, and service failures reach the page as the word from
 * service_error_code.
 */
#include "main/account.h"

#include "api/service_api.h"
#include "build_settings.h"
#include "main/config.h"
#include "net/http_client.h"

#include <mutex>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The text of a member, when it is text.
std::optional<std::string> text_member(const json& object, const char* key) {
    // Gives nothing for a non-object reply, a missing key or a member of another type, so each
    // reply member is applied or skipped on its own.
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

json account_status_json(const AccountStatus& status) {
    json out = json::object();
    out["state"] = status.state;
    if (status.name)
        out["name"] = *status.name;
    // offline is written only when true, so the page normally sees no offline member.
    if (status.offline)
        out["offline"] = true;
    return out;
}

AccountStatus apply_account_state(ConfigState& app, const json& reply) {
    // The lock is held through save_config so the file matches the record just changed. Members
    // missing from the reply leave the stored values as they were.
    std::lock_guard lock(app.mu);
    Config& config = app.config;
    if (auto name = text_member(reply, "name"))
        config.name = *name;
    if (auto email = text_member(reply, "email")) {
        // email_known follows only from a reply that carries an email, even an empty one;
        // boot_info uses a known empty email to ask for one.
        config.email = *email;
        config.email_known = true;
    }
    if (auto session = text_member(reply, "session"))
        config.session = *session;
    // Without a state text the reply is taken at its word: signed in when a
    // session is now stored.
    std::string state =
        text_member(reply, "state").value_or(config.session.empty() ? "signin" : "open");
    save_config(config);
    return AccountStatus{state, config.name, false};
}

Result<AccountStatus> account_status(ConfigState& app) {
    std::string session, name;
    {
        std::lock_guard lock(app.mu);
        session = app.config.session;
        name = app.config.name;
    }
    // A stored session alone counts as signed in; nothing checks it with the service here.
    if (!session.empty())
        return AccountStatus{"open", name, false};

    auto reply = http_get_limited("https://" LAUNCHER_API_HOST "/launcher/status", 10s, 4096);
    if (!reply) {
        // Only an offline failure becomes an answer; every other failure becomes the error word.
        if (reply.error().kind == ServiceErrorKind::Offline)
            return AccountStatus{"signin", std::nullopt, true};
        return err(service_error_code(reply.error()));
    }
    // Any JSON value will do; its content is not used.
    try {
        json parsed = json::parse(*reply);
    } catch (const json::exception& e) {
        return err(service_error_code(ServiceError::other(e.what())));
    }
    // A readable reply with no stored session means signed out.
    return AccountStatus{"signin", std::nullopt, false};
}

namespace commands {

CommandAnswer sign_in(CommandContext& context) {
    auto app = context.app();
    auto reply = api_post("/launcher/signin",
                          {{"name", context.str("name")}, {"password", context.str("password")}});
    if (!reply)
        return err(service_error_code(reply.error()));
    return account_status_json(apply_account_state(*app, *reply));
}

CommandAnswer set_email(CommandContext& context) {
    auto app = context.app();
    std::string session;
    {
        std::lock_guard lock(app->mu);
        // The session is copied out so the lock is not held while the request runs.
        session = app->config.session;
    }
    auto reply = api_post("/launcher/email", {{"email", context.str("email")},
                                              {"password", context.str("password")},
                                              {"session", session}});
    if (!reply)
        return err(service_error_code(reply.error()));
    std::lock_guard lock(app->mu);
    // The reply may omit the email; email_asked is set either way so the page stops asking.
    if (auto email = text_member(*reply, "email")) {
        app->config.email = *email;
        app->config.email_known = true;
    }
    app->config.email_asked = true;
    save_config(app->config);
    return json{{"email", app->config.email}};
}

CommandAnswer reset_request(CommandContext& context) {
    auto reply = api_post("/launcher/reset/request", {{"email", context.str("email")}});
    if (!reply)
        return err(service_error_code(reply.error()));
    // The service's message when it sends one, else a fixed sentence that does not say whether the
    // account exists.
    return json(
        text_member(*reply, "message").value_or("If that email has an account, we sent a link."));
}

CommandAnswer logout(CommandContext& context) {
    auto app = context.app();
    std::string session;
    {
        std::lock_guard lock(app->mu);
        Config& config = app->config;
        // std::exchange takes the session for the request below and empties it in the record
        // before the save.
        session = std::exchange(config.session, std::string());
        config.name.clear();
        config.email.clear();
        config.email_known = false;
        save_config(config);
    }
    // Signed out here whatever the service answers.
    if (!session.empty())
        (void)api_post("/launcher/logout", {{"session", session}});
    return json(nullptr);
}

CommandAnswer refresh(CommandContext& context) {
    auto status = account_status(*context.app());
    if (!status)
        return err(status.error());
    return account_status_json(*status);
}

} // namespace commands
