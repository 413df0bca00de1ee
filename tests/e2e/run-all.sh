#!/usr/bin/env bash
# Runs the end-to-end tests under a virtual display of their own (or the current one).
# ORVO_BINARY names the program built for tests (default: build/src/orvo).
set -euo pipefail
cd "$(dirname "$0")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(*.test.mjs)
if [ -n "${DISPLAY:-}" ] && [ -z "${ORVO_E2E_OWN_DISPLAY:-}" ]; then
  exec node --test --test-concurrency=1 "${files[@]}"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node --test --test-concurrency=1 "${files[@]}"
