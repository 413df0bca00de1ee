#!/usr/bin/env bash
# Builds the journal stress test with ThreadSanitizer in its own build directory
# (build-tsan, beside the normal build) and runs it. Any reported data race fails the run.
#   scripts/tsan.sh            build and run
#   BUILD_DIR=/tmp/x scripts/tsan.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-tsan}"

cmake -S "$root" -B "$build" -G Ninja -DORVO_TEST_BUILD=ON -DORVO_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" --target webota_journal_stress_test

TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
  "$build/tests/unit/webota_journal_stress_test"
