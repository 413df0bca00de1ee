#!/usr/bin/env bash
# Builds the concurrent tests with ThreadSanitizer in their own build directory (build-tsan,
# beside the normal build) and runs them: the journal under many writers, the bundle road's
# commands at once, staging's parallel takes and downloads, the async runtime and the HTTP
# client. Any reported data race fails the run. The folder's options are the preset "tsan" of
# CMakePresets.json.
#   scripts/tsan.sh            build and run
#   BUILD_DIR=/tmp/x scripts/tsan.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-tsan}"
tests=(webota_journal_stress_test webota_commands_stress_test webota_update_test runtime_test http_client_test)

cmake -S "$root" --preset tsan -B "$build" >/dev/null
cmake --build "$build" --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
# ThreadSanitizer's dlopen runs on the runtime's own behalf, so the tests' run path does not
# lead it to the HTTP module; name the module folder directly.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for t in "${tests[@]}"; do
  echo "== $t"
  "$build/tests/unit/$t"
done
