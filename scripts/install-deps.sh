#!/usr/bin/env bash
# Installs every Debian package that building, testing, packaging and running ORVO Desktop
# needs, and the npm packages of the end-to-end tests (curl and time serve bench/run.sh).
# Safe to run again; asks nothing.
#   --quiet         print nothing unless something has to be installed or fails
#   --program-only  leave out the end-to-end tests' npm client (what scripts/run.sh needs)
set -euo pipefail

quiet=0
with_tests=1
for arg in "$@"; do
  case "$arg" in
    --quiet) quiet=1 ;;
    --program-only) with_tests=0 ;;
    *) echo "usage: scripts/install-deps.sh [--quiet] [--program-only]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config git openssl
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils x11-apps xdotool imagemagick webkit2gtk-driver dbus-x11 at-spi2-core
  fonts-dejavu-core
  dpkg-dev rpm desktop-file-utils file polkitd dbus-daemon
  libdbusmenu-glib-dev libglib2.0-bin openbox
  clang-16 clang-tidy-16 clang-format-16 libclang-rt-16-dev
  curl time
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

# Runs a step; with --quiet its output is shown only when it fails.
step() {
  if [ $quiet -eq 0 ]; then "$@"; return; fi
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing what ORVO needs (once): ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  step "${sudo_cmd[@]}" apt-get update -qq
  step "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WebDriver client of the end-to-end tests.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $with_tests -eq 1 ] && [ ! -d "$here/tests/e2e/node_modules/selenium-webdriver" ]; then
  step bash -c "cd '$here/tests/e2e' && npm install --no-audit --no-fund --silent"
fi
