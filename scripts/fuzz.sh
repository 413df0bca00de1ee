#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-16 (ASan+UBSan) in build-fuzz/,
# beside the normal build, and runs each of them for SECONDS (default 60). New inputs go to
# build-fuzz/corpus/<target>; the seed corpus in tests/fuzz/corpus stays as committed.
# A crash, a broken property, a leak or a slow input fails the run; the input is saved in
# build-fuzz/artifacts and the target's log in build-fuzz/logs. The folder's options are the
# preset "fuzz" of CMakePresets.json.
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_JOBS=3       targets run at once (default 1)
#   FUZZ_TARGETS="state manifest"   only these targets
#   FUZZ_TIMEOUT=60   seconds one input may take before it counts as a hang (default 60,
#                     generous so that a busy machine does not pass for a slow parser)
#   BUILD_DIR=/tmp/x  another build directory
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-1}"

cmake -S "$root" --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target orvo_fuzzers

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for f in "$root"/tests/fuzz/*_fuzz.cc; do
    n="$(basename "$f" _fuzz.cc)"
    targets+=("$n")
  done
fi
mkdir -p "$build/logs" "$build/artifacts"

# Runs one target; prints its name, its executions and whether it found anything.
run_target() {
  local name="$1" corpus="$build/corpus/$1" log="$build/logs/$1.log"
  local args=(-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-60}" -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$build/artifacts/$name-")
  [ -f "$root/tests/fuzz/$name.dict" ] && args+=(-dict="$root/tests/fuzz/$name.dict")
  mkdir -p "$corpus"
  local status=0
  "$build/tests/fuzz/${name}_fuzz" "${args[@]}" "$corpus" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    printf '%-18s %12s executions  ok\n' "$name" "${runs:-?}"
  else
    printf '%-18s %12s executions  FAILED (exit %s, see %s)\n' "$name" "${runs:-?}" "$status" "$log"
    return 1
  fi
}
export -f run_target
export build root seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}'
