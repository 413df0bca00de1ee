#!/usr/bin/env bash
# Installs every Debian package that building, testing and running ORVO Desktop needs,
# and the npm packages of the end-to-end tests. Safe to run again; asks nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git openssl
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils x11-apps xdotool imagemagick webkit2gtk-driver dbus-x11 at-spi2-core
  fonts-dejavu-core
)
# Node.js and npm run the end-to-end tests' WebDriver client; a machine that already has
# them (from any source) keeps its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WebDriver client of the end-to-end tests.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$here/tests/e2e/node_modules/selenium-webdriver" ]; then
  (cd "$here/tests/e2e" && npm install --no-audit --no-fund --silent)
fi
