#include "accounts.h"

#include "files.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

using nlohmann::json;

namespace {

const char* const kPassword = "corvantis";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ApiAnswer refuse(int status, const char* word) {
    return {status, {{"ok", false}, {"error", word}}};
}

// The body's texts, or nothing when it is not an object holding each of
// `keys` as a text.
bool read_texts(const std::string& body, std::initializer_list<const char*> keys,
                std::map<std::string, std::string>& out) {
    json doc = json::parse(body, nullptr, false);
    if (!doc.is_object())
        return false;
    for (const char* key : keys) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string())
            return false;
        out[key] = it->get<std::string>();
    }
    return true;
}

std::string new_token() {
    unsigned char bytes[24];
    RAND_bytes(bytes, sizeof bytes);
    static const char* const hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool has_space(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

bool is_tagged_name(const std::string& name) {
    auto hash = name.find('#');
    if (hash == std::string::npos || hash == 0 || hash > 32 || name.size() != hash + 5)
        return false;
    std::string base = name.substr(0, hash);
    if (has_space(base) || base.find('@') != std::string::npos)
        return false;
    return std::all_of(name.begin() + static_cast<long>(hash) + 1, name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool is_email_address(const std::string& email) {
    auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos ||
        has_space(email) || email.size() > 254)
        return false;
    std::string domain = email.substr(at + 1);
    auto dot = domain.find('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < domain.size();
}

AccountService::AccountService(std::filesystem::path file) : file_(std::move(file)) {
    accounts_ = {{"Rook#0042", "", "open"}, {"Wren#0007", "wren@example.com", "notallowed"}};
    auto text = read_whole_file(file_);
    if (!text)
        return;
    json saved = json::parse(*text, nullptr, false);
    if (!saved.is_object())
        return;
    if (auto emails = saved.find("emails"); emails != saved.end() && emails->is_object()) {
        for (Account& account : accounts_) {
            auto it = emails->find(account.name);
            if (it != emails->end() && it->is_string() && is_email_address(*it))
                account.email = it->get<std::string>();
        }
    }
    if (auto sessions = saved.find("sessions"); sessions != saved.end() && sessions->is_object()) {
        for (const auto& [token, name] : sessions->items()) {
            if (name.is_string() && find_by_name(name.get<std::string>()))
                sessions_[token] = name.get<std::string>();
        }
    }
}

AccountService::Account* AccountService::find_by_name(const std::string& name) {
    for (Account& account : accounts_) {
        if (lower(account.name) == lower(name))
            return &account;
    }
    return nullptr;
}

AccountService::Account* AccountService::find_by_email(const std::string& email) {
    for (Account& account : accounts_) {
        if (!account.email.empty() && lower(account.email) == lower(email))
            return &account;
    }
    return nullptr;
}

void AccountService::save() const {
    json emails = json::object();
    for (const Account& account : accounts_)
        emails[account.name] = account.email;
    json doc = {{"emails", emails}, {"sessions", sessions_}};
    // The sessions are the demo players' sign-ins: kept private to the user.
    if (Status saved = write_file_atomic(file_, doc.dump(2) + "\n", 0600); !saved)
        std::fprintf(stderr, "demo-service: accounts not saved: %s\n", saved.error().c_str());
}

ApiAnswer AccountService::sign_in(const std::string& request_body) {
    std::map<std::string, std::string> in;
    if (!read_texts(request_body, {"name", "password"}, in))
        return refuse(400, "request");
    const std::string& name = in["name"];
    std::lock_guard lock(mu_);
    Account* account = nullptr;
    if (name.find('@') != std::string::npos) {
        account = find_by_email(name);
    } else {
        if (!is_tagged_name(name))
            return refuse(400, "tag");
        account = find_by_name(name);
    }
    if (!account || in["password"] != kPassword)
        return refuse(401, "wrong");

    // An empty "email" tells the launcher that the account has none yet, so
    // it asks the player for one.
    json reply = {{"ok", true},
                  {"name", account->name},
                  {"email", account->email},
                  {"state", account->state}};
    // A refused account gets no session: it cannot act on the service.
    if (account->state == "open") {
        std::string token = new_token();
        sessions_[token] = account->name;
        reply["session"] = token;
        save();
    }
    return {200, reply};
}

ApiAnswer AccountService::set_email(const std::string& request_body) {
    std::map<std::string, std::string> in;
    if (!read_texts(request_body, {"email", "password", "session"}, in))
        return refuse(400, "request");
    std::lock_guard lock(mu_);
    auto session = sessions_.find(in["session"]);
    if (session == sessions_.end())
        return refuse(401, "session");
    Account* account = find_by_name(session->second);
    if (!account)
        return refuse(401, "session");
    if (in["password"] != kPassword)
        return refuse(401, "wrong");
    const std::string& email = in["email"];
    if (!is_email_address(email))
        return refuse(400, "email");
    if (Account* owner = find_by_email(email); owner && owner != account)
        return refuse(409, "emailtaken");
    account->email = email;
    save();
    return {200, {{"ok", true}, {"email", email}}};
}

ApiAnswer AccountService::reset_request(const std::string& request_body) {
    std::map<std::string, std::string> in;
    if (!read_texts(request_body, {"email"}, in))
        return refuse(400, "request");
    if (!is_email_address(in["email"]))
        return refuse(400, "email");
    // The same answer whether or not the address has an account.
    return {200, {{"ok", true}, {"message", "If that email has an account, we sent a link."}}};
}

ApiAnswer AccountService::logout(const std::string& request_body) {
    std::map<std::string, std::string> in;
    if (!read_texts(request_body, {"session"}, in))
        return refuse(400, "request");
    std::lock_guard lock(mu_);
    if (sessions_.erase(in["session"]) > 0)
        save();
    return {200, {{"ok", true}}};
}

ApiAnswer AccountService::status() const {
    return {200, {{"ok", true}, {"service", "up"}}};
}
