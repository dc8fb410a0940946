#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tests and tools need.
# Runs as root (or through sudo); skips apt when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libzip-dev zlib1g-dev
  libicu-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbus-1-dev libbrotli-dev brotli
  ca-certificates openssl curl zip unzip minisign tinyproxy
  xvfb xauth webkit2gtk-driver dbus-x11 at-spi2-core xdotool
  imagemagick webp
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
