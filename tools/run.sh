#!/usr/bin/env bash
# Builds and starts the launcher window. Without a display it runs under Xvfb
# for a few seconds and leaves a screenshot of the window in build/run/window.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_TEST_HOOKS=ON
cmake --build "$build"
launcher="$build/corvantis-launcher"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$launcher" "$@"
fi

shot="$build/window.png"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  "$1" & pid=$!
  sleep "${RUN_SECONDS:-8}"
  import -window root "$2"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
' _ "$launcher" "$shot"
echo "No display: the launcher ran under Xvfb; its window is in $shot"
