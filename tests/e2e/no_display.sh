#!/usr/bin/env bash
# Without a display the launcher ends with status 1 and "the launcher window"
# and the cause on standard error; it does not crash.
set -u
err="$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" 2>&1 >/dev/null)"
status=$?
echo "status $status: $err"
[ "$status" -eq 1 ] && [[ "$err" == "the launcher window: "* ]]
