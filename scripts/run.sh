#!/usr/bin/env bash
# Starts ORVO Desktop as it ships. On a fresh machine it first installs what is missing
# (once, quietly) and builds the shipped program only. Without a display it starts one of its
# own (Xvfb), so the program still runs; ORVO_SCREENSHOT=FILE then saves a picture of the
# screen after a few seconds and stops the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --quiet --program-only
[ -x build-release/src/orvo ] || echo "Building ORVO (the first build takes a few minutes)…" >&2
log=$(mktemp)
if ! scripts/build.sh release >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-release/src/orvo
fi
echo "No display: starting the program under Xvfb." >&2
if [ -n "${ORVO_SCREENSHOT:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
    build-release/src/orvo & pid=$!
    sleep 6
    xwd -root -silent | convert xwd:- "$ORVO_SCREENSHOT" && echo "screenshot: $ORVO_SCREENSHOT"
    kill $pid'
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" build-release/src/orvo
