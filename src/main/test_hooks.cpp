/*
 * Reads the file named by QM_TEST_PROFILE into a TestProfile and installs it with
 * set_test_profile. An unset or empty variable is success, with nothing installed.
 */
#include "main/test_hooks.h"
#include "main/files.h"
#include "main/home.h"

#include <nlohmann/json.hpp>

Status load_test_profile() {
    auto path = env_var("QM_TEST_PROFILE");
    if (!path || path->empty())
        return Status::success();
    auto text = read_whole_file(*path);
    if (!text)
        return err("cannot read " + *path);
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    // Parsing with exceptions off gives a discarded value on bad text, which is not an object, so
    // syntax errors and non-object documents share this error.
    if (!doc.is_object())
        return err("not a JSON object: " + *path);
    TestProfile profile;
    // Absent members keep their empty defaults. A member of the wrong type makes get throw, and
    // every failure returns before set_test_profile, so a half-read profile is never installed.
    try {
        if (doc.contains("connect_to"))
            profile.connect_to = doc["connect_to"].get<std::vector<std::string>>();
        if (doc.contains("ca_file"))
            profile.ca_file = doc["ca_file"].get<std::string>();
        if (doc.contains("manifest_key"))
            profile.manifest_key = doc["manifest_key"].get<std::string>();
        if (doc.contains("update_key"))
            profile.update_key = doc["update_key"].get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return err(std::string("bad member: ") + e.what());
    }
    set_test_profile(std::move(profile));
    return Status::success();
}
