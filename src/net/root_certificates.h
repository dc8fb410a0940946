// The public root certificates built into the launcher: the PEM bundle that
// server certificates are checked against. The system's store is never read.
#pragma once

#include <string_view>

// The whole PEM bundle, taken from the build machine's CA bundle at build time.
std::string_view builtin_root_certificates();
