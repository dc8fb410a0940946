// Test hooks: a JSON test profile named by QM_TEST_PROFILE that points the
// launcher at loopback servers. The headless driver always reads it; the
// launcher only in a LAUNCHER_TEST_HOOKS build. The loader lives in its own
// library (launcher_test_hooks), which a default launcher does not link.
#pragma once

#include "main/result.h"

#include <string>
#include <vector>

struct TestProfile {
    std::vector<std::string> connect_to; // curl connect-to texts
    std::string ca_file;                 // PEM roots used instead of the built-in set
    std::string manifest_key;            // 64 hex digits
    std::string update_key;              // minisign public key text
};

// The loaded profile; null when none was loaded.
const TestProfile* test_profile();

// Installs a profile (for tests); the core reads it through test_profile().
void set_test_profile(TestProfile profile);

// Reads the file named by QM_TEST_PROFILE, when set, and installs it.
Status load_test_profile();
