#!/usr/bin/env bash
# Builds the program twice: build/ is the test build (tests, benchmarks, WebDriver allowed),
# build-release/ the program as it ships (no automation). `scripts/build.sh release` builds
# only the shipped program (with its HTTP module, and the bundle publisher). The folders'
# options are the presets "test" and "release" of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
release() {
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
}
case "${1:-all}" in
  release) release ;;
  all)
    cmake --preset test >/dev/null
    cmake --build --preset test -j "$jobs"
    release
    ;;
  *)
    echo "usage: scripts/build.sh [release]" >&2
    exit 2
    ;;
esac
