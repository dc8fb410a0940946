#!/usr/bin/env bash
# Builds and starts the launcher. Until the window lands this runs the
# headless driver's start-up snapshot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_TEST_HOOKS=ON
cmake --build "$build"
printf '{"id":1,"cmd":"boot"}\n' | "$build/launcher-headless"
