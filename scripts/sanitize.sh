#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer (g++, the compiler
# that builds the program) in build-asan/, beside the normal build, and runs the unit and
# integration tests. The first report stops its test and fails the run.
#   scripts/sanitize.sh             build and run every unit and integration test
#   scripts/sanitize.sh REGEX       only the tests whose names match (ctest -R)
#   BUILD_DIR=/tmp/x scripts/sanitize.sh
# The end-to-end tests are left out: they drive the program through WebKit's own processes,
# which are not instrumented. The folder's options are the preset "asan" of CMakePresets.json.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"

cmake -S "$root" --preset asan -B "$build" >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# The sanitizer's dlopen runs on the runtime's own behalf, so the tests' run path does not
# lead it to the HTTP module; name the module folder directly.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" -E '^e2e\.' ${1:+-R "$1"}
