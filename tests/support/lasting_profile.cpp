/*
 * Builds the server's profile but points ca_file at a copy in dir, because the original lives in
 * the server's own temporary folder and is removed with it.
 */
#include "support/lasting_profile.h"

#include "support/https_server.h"

namespace fs = std::filesystem;

TestProfile lasting_profile(const HttpsServer& server, const fs::path& dir,
                            const std::vector<std::string>& extra_hosts) {
    TestProfile profile = server.profile(extra_hosts);
    fs::path copy = dir / "lasting-ca.pem";
    fs::copy_file(server.ca_file(), copy, fs::copy_options::overwrite_existing);
    profile.ca_file = copy.string();
    return profile;
}
