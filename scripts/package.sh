#!/usr/bin/env bash
# Builds the shipped program and makes its three packages in build-release/packages: a .deb
# and an .rpm (installed under /usr) and a per-user .tar.gz (unpack it into ~/.local).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release
out=build-release/packages
rm -rf "$out"
log=$(mktemp)
if ! (cd build-release && cpack -G "DEB;RPM;TGZ") >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
ls -1 "$out"/*.deb "$out"/*.rpm "$out"/*.tar.gz
