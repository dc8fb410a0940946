#!/usr/bin/env bash
# Window benchmark: the launcher's start to first paint and its memory (the
# launcher with its WebKit web and network processes, summed Pss) against a
# bare GTK + WebKitGTK window showing the same page from disk. Runs under
# Xvfb; prints the medians of RUNS starts of each and their ratios.
#
#   bench/window_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds a built corvantis-launcher (default build/bench, which is
# configured and built here as a release build when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
runs="${2:-5}"
settle_ms=6000

if [ ! -x "$build/corvantis-launcher" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target corvantis-launcher >/dev/null
fi
work="$build/window-bench"
mkdir -p "$work"
cc -O2 -o "$work/bare_window" "$root/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -o "$work/first_paint" "$root/bench/first_paint.c" $(pkg-config --cflags --libs x11)

measure() { # label, command...
  local label="$1"; shift
  local paints=() mems=()
  for _ in $(seq "$runs"); do
    local home; home="$(mktemp -d)"
    local line
    line="$(QM_LAUNCHER_HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
      "$work/first_paint" "$settle_ms" "$@")"
    rm -rf "$home"
    paints+=("$(sed -E 's/.*first_paint_ms=([0-9]+).*/\1/' <<<"$line")")
    mems+=("$(sed -E 's/.*pss_kib=([0-9]+).*/\1/' <<<"$line")")
  done
  local paint mem
  paint="$(printf '%s\n' "${paints[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
  mem="$(printf '%s\n' "${mems[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
  echo "$label first_paint_ms=$paint pss_kib=$mem (runs: ${paints[*]} / ${mems[*]})" >&2
  echo "$paint $mem"
}

run_all() {
  read -r lp lm < <(measure launcher "$build/corvantis-launcher")
  read -r bp bm < <(measure bare "$work/bare_window" "file://$root/ui/index.html")
  awk -v lp="$lp" -v lm="$lm" -v bp="$bp" -v bm="$bm" 'BEGIN {
    printf "launcher: first paint %d ms, memory %.1f MiB\n", lp, lm / 1024
    printf "bare:     first paint %d ms, memory %.1f MiB\n", bp, bm / 1024
    printf "ratio launcher/bare: first paint %.2f, memory %.2f\n", lp / bp, lm / bm
  }'
}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$runs"
fi
run_all
