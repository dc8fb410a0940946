// A test profile that outlives its server.
#pragma once

#include "main/test_hooks.h"

#include <filesystem>
#include <string>
#include <vector>

class HttpsServer;

// The server's profile with its CA file copied into `dir`: once the server
// is gone, calls to its hosts fail to connect (the host is out of reach)
// instead of failing to load the CA.
TestProfile lasting_profile(const HttpsServer& server, const std::filesystem::path& dir,
                            const std::vector<std::string>& extra_hosts = {});
