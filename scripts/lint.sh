#!/usr/bin/env bash
# Checks the C++ sources: their format against .clang-format (clang-format-16; checks only,
# rewrites nothing) and clang-tidy-16 with the checks of .clang-tidy over every project unit
# of a clang build in build-clang/ (configured here, beside the normal build).
#   scripts/lint.sh                 both
#   scripts/lint.sh format          the format of the lines this branch adds or changes
#                                   against LINT_BASE (default main), work not yet committed
#                                   included; older code keeps its hand-aligned tables until
#                                   it is next changed
#   scripts/lint.sh tidy            only clang-tidy (long: every unit is parsed again)
# Any finding fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
cd "$root"

format_check() {
  local base
  base="$(git merge-base "${LINT_BASE:-main}" HEAD)"
  local out
  out="$(git-clang-format-16 --binary clang-format-16 --diff "$base" -- '*.cc' '*.h' 2>&1)" || true
  if [ -z "$out" ] || grep -qE '^(no modified files to format|clang-format did not modify any files)$' <<<"$out"; then
    echo "format: the lines changed against ${LINT_BASE:-main} match .clang-format"
    return 0
  fi
  printf '%s\n' "$out"
  echo "format: the changed lines above differ from .clang-format (git clang-format-16 $base rewrites them)" >&2
  return 1
}

tidy_check() {
  local build="${BUILD_DIR:-$root/build-clang}"
  CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DORVO_TEST_BUILD=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # The units' own sources, not the generated ones.
  run-clang-tidy-16 -quiet -p "$build" -j "$(nproc)" "^$root/(src|tests|tools|bench)/" >"$build/tidy.log" 2>&1 || true
  if grep -E '(warning|error): ' "$build/tidy.log" | grep -v '^[0-9]* warnings* generated' | sort -u | grep .; then
    echo "tidy: findings above (whole log: $build/tidy.log)" >&2
    return 1
  fi
  echo "tidy: no findings"
}

case "$what" in
  format) format_check ;;
  tidy) tidy_check ;;
  all) format_check && tidy_check ;;
  *) echo "usage: scripts/lint.sh [format|tidy]" >&2; exit 2 ;;
esac
