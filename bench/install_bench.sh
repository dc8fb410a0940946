#!/usr/bin/env bash
# Builds a Release launcher core with the test hooks (to reach a loopback
# server) and runs the install benchmarks. Extra arguments go to the binary,
# e.g. --mib 256 --files 1000 --runs 2.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCHER_TEST_HOOKS=ON -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target install_bench
"$build/bench/install_bench" "$@"
