#!/usr/bin/env bash
# Builds and runs the whole test suite: unit, integration and end-to-end tests, and the
# checks of the three packages. On a fresh machine it first installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --quiet
scripts/build.sh
echo "Making the packages (build-release/packages)…"
scripts/package.sh
export ORVO_RELEASE_BINARY="$PWD/build-release/src/orvo"
export ORVO_PACKAGE_DIR="$PWD/build-release/packages"
cd build
ctest --output-on-failure -j "$(nproc)"
