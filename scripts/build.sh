#!/usr/bin/env bash
# Builds the program twice: build/ is the test build (tests, benchmarks, WebDriver allowed),
# build-release/ the program as it ships (no automation). `scripts/build.sh release` builds
# only the shipped program (with its HTTP module, and the bundle publisher).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
release() {
  cmake -S . -B build-release -G Ninja -DORVO_TEST_BUILD=OFF -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-release -j "$jobs" --target orvo orvo_http orvo-publish
}
case "${1:-all}" in
  release) release ;;
  all)
    cmake -S . -B build -G Ninja -DORVO_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs"
    release
    ;;
  *)
    echo "usage: scripts/build.sh [release]" >&2
    exit 2
    ;;
esac
