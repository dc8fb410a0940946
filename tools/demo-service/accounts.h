// The demo service's accounts: the answers of the service API host.
//
// Two accounts exist, both with the password "corvantis": Rook#0042, usable,
// which has no e-mail address until the player sets one, and Wren#0007,
// which the service refuses ("notallowed"). E-mail addresses and sessions are
// kept in a file of the state folder, so a launcher stays signed in across
// runs of the service.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ApiAnswer {
    int status = 200;
    nlohmann::json body;
};

class AccountService {
public:
    // Loads the saved e-mail addresses and sessions from `file`, when it
    // exists and reads.
    explicit AccountService(std::filesystem::path file);

    ApiAnswer sign_in(const std::string& request_body);
    ApiAnswer set_email(const std::string& request_body);
    ApiAnswer reset_request(const std::string& request_body);
    ApiAnswer logout(const std::string& request_body);
    ApiAnswer status() const;

private:
    struct Account {
        std::string name;
        std::string email; // empty: none yet
        std::string state;
    };

    Account* find_by_name(const std::string& name);
    Account* find_by_email(const std::string& email);
    void save() const; // with mu_ held

    std::filesystem::path file_;
    mutable std::mutex mu_;
    std::vector<Account> accounts_;
    std::map<std::string, std::string> sessions_; // token -> account name
};

// "Name#1234": 1 to 32 characters without "#", "@" or white space, then "#"
// and four digits.
bool is_tagged_name(const std::string& name);

// One "@" with text on both sides, a dot in the domain part, no white space.
bool is_email_address(const std::string& email);
