#!/usr/bin/env bash
# Builds the launcher with its test hooks, starts the demo service (the
# service API host and the downloads host on loopback, see
# `build/run/tools/demo-service/demo-service --help`) and opens the launcher
# window against it. Sign in as Rook#0042 with the password "corvantis".
#
#   tools/run.sh [DEMO-SERVICE SWITCHES]     e.g. tools/run.sh --slow-download
#
# The launcher runs as an AppImage would, from a copy in build/run/demo/app,
# so that its self-update can replace it; its home folder is
# build/run/demo/home. The demo service stops when the launcher exits.
# Without a display the window runs under Xvfb for RUN_SECONDS (8) and a
# screenshot of it is left in build/run/window.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup-deps.sh"
build="$root/build/run"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_TEST_HOOKS=ON
cmake --build "$build"

demo="$build/demo"
app="$demo/app/Corvantis_Launcher-x86_64.AppImage"
mkdir -p "$demo/app" "$demo/home"
cp "$build/corvantis-launcher" "$app.new"
mv -f "$app.new" "$app"

# The demo service prints one line when it listens:
#   ready api=127.0.0.1:PORT downloads=127.0.0.1:PORT profile=PATH
service_out="$demo/service.out"
: >"$service_out"
"$build/tools/demo-service/demo-service" --state "$demo/service" \
  --update-package "$build/corvantis-launcher" "$@" >"$service_out" &
service=$!
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
}
trap stop_service EXIT

profile=""
for _ in $(seq 1 600); do
  profile="$(sed -n 's/^ready .* profile=//p' "$service_out")"
  [ -n "$profile" ] && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "run.sh: the demo service did not start" >&2
    exit 1
  fi
  sleep 0.2
done
if [ -z "$profile" ]; then
  echo "run.sh: the demo service did not get ready" >&2
  exit 1
fi
echo "Demo service: $(head -n 1 "$service_out")"

export QM_TEST_PROFILE="$profile"
export QM_LAUNCHER_HOME="$demo/home"
export APPIMAGE="$app"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$app" || status=$?
  exit "$status"
fi

shot="$build/window.png"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  "$1" & pid=$!
  sleep "${RUN_SECONDS:-8}"
  import -window root "$2"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
' _ "$app" "$shot"
echo "No display: the launcher ran under Xvfb against the demo service; its window is in $shot"
