#!/usr/bin/env bash
# Configures the build settings (config/) in a scratch build folder, changes them on that
# same folder, and checks the generated settings header: the update endpoint follows a
# changed web origin unless it was set by itself, and then keeps its own value.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A project of the settings alone, so that each configure takes a moment.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.24)
project(settings_only NONE)
add_subdirectory("$src/config" config)
CMAKE
endpoint() {  # <cmake -D arguments…>: configures the one build folder, prints the endpoint
  cmake -S "$work/project" -B "$work/build" "$@" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "cmake $*"; }
  sed -n 's/^inline constexpr char kUpdaterEndpoint\[\] = "\(.*\)";$/\1/p' "$work/build/config/include/build_settings.h"
}
query='?current={{current_version}}&target={{target}}&arch={{arch}}'
path="/.netlify/functions/desktop-update$query"

while read -r args expected; do
  # shellcheck disable=SC2086
  got=$(endpoint $args)
  [ "$got" = "$expected" ] || fail "after cmake $args the endpoint is \"$got\", not \"$expected\""
  echo "ok: cmake $args: $got"
done <<TABLE
-DORVO_WEB_ORIGIN=https://one.example https://one.example$path
-DORVO_WEB_ORIGIN=https://two.example https://two.example$path
-DORVO_UPDATER_ENDPOINT=https://updates.example/u$query https://updates.example/u$query
-DORVO_WEB_ORIGIN=https://three.example https://updates.example/u$query
-DORVO_UPDATER_ENDPOINT= https://three.example$path
-DORVO_WEB_ORIGIN=https://four.example https://four.example$path
TABLE

# A build folder made before the origin's default was remembered: its cache holds the
# committed origin's endpoint as a plain value, which follows a changed origin as well.
rm -rf "$work/build"
endpoint >/dev/null
sed -i '/^ORVO_UPDATER_ENDPOINT_FROM_ORIGIN:/d' "$work/build/CMakeCache.txt"
got=$(endpoint -DORVO_WEB_ORIGIN=https://five.example)
[ "$got" = "https://five.example$path" ] || fail "an older build folder keeps the endpoint \"$got\""
echo "ok: an older build folder's endpoint follows the origin"
echo "build settings checked"
