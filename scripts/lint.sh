#!/usr/bin/env bash
# Checks the C++ sources: the format of every file against .clang-format (clang-format-16;
# checks only, rewrites nothing) and clang-tidy-16 with the checks of .clang-tidy over every project unit
# of a clang build in build-clang/ (configured here, beside the normal build, with the preset
# "clang" of CMakePresets.json).
#   scripts/lint.sh                 both
#   scripts/lint.sh format          only the format of every C++ file
#   scripts/lint.sh tidy            only clang-tidy (long: every unit is parsed again)
# Any finding fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
cd "$root"

format_check() {
  local files bad
  mapfile -t files < <(git ls-files '*.cc' '*.h')
  bad="$(clang-format-16 --dry-run "${files[@]}" 2>&1 | grep -oE '^[^:]+\.(cc|h)' | sort -u || true)"
  if [ -z "$bad" ]; then
    echo "format: every C++ file matches .clang-format"
    return 0
  fi
  printf '%s\n' "$bad"
  echo "format: the files above differ from .clang-format (clang-format-16 -i <file> rewrites them)" >&2
  return 1
}

tidy_check() {
  local build="${BUILD_DIR:-$root/build-clang}"
  cmake -S "$root" --preset clang -B "$build" >/dev/null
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
