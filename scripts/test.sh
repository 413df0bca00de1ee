#!/usr/bin/env bash
# Builds and runs the whole test suite: unit, integration and end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export ORVO_RELEASE_BINARY="$PWD/build-release/src/orvo"
cd build
ctest --output-on-failure -j "$(nproc)"
