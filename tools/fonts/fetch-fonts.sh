#!/usr/bin/env bash
# Installs the pinned font packages (package-lock.json, integrity-checked) into
# a work folder and copies the page's three WOFF2 files and their licence
# texts into OUT under the names the page uses.
#   fetch-fonts.sh WORK OUT
# The npm cache lives in WORK, so a second run works without the network.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$1"
out="$2"

mkdir -p "$work/npm" "$out"
cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
(
  cd "$work/npm"
  npm ci --ignore-scripts --no-audit --no-fund --prefer-offline \
    --cache "$work/npm-cache" --loglevel=error
)

pkgs="$work/npm/node_modules/@fontsource"
barlow="$pkgs/barlow-semi-condensed"
grenze="$pkgs/grenze"
cp "$barlow/files/barlow-semi-condensed-latin-500-normal.woff2" "$out/BarlowSemiCondensed-Medium.woff2"
cp "$barlow/files/barlow-semi-condensed-latin-600-normal.woff2" "$out/BarlowSemiCondensed-SemiBold.woff2"
cp "$grenze/files/grenze-latin-600-normal.woff2" "$out/Grenze-SemiBold.woff2"
cp "$barlow/LICENSE" "$out/OFL-BarlowSemiCondensed.txt"
cp "$grenze/LICENSE" "$out/OFL-Grenze.txt"
