#!/usr/bin/env bash
# Builds everything with the test hooks under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every test (the window tests under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLAUNCHER_TEST_HOOKS=ON -DLAUNCHER_SANITIZE=ON
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
