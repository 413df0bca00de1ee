#!/usr/bin/env bash
# Runs scripts/check-layers.sh on a scratch copy of src/ and tools/ with one include added
# to one file, and checks that it refuses what it must refuse, naming the file and line,
# and lets the rest pass: system headers outside the port and the *_linux.cc / *_posix.cc
# files, the port included by a module other than the program's start-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check() { "$root/scripts/check-layers.sh" "$work/tree" >"$work/out" 2>&1; }

mkdir "$work/tree"
cp -r "$root/src" "$root/tools" "$work/tree/"
check || fail "the copy of the tree does not pass: $(cat "$work/out")"

# <file> <include line> <pass|fail>: the copy with the include as the file's first line (a
# new file when there is none), then the file as it was.
while read -r file include expected; do
  copy=$work/tree/$file
  if [ -e "$copy" ]; then cp "$copy" "$work/kept"; else rm -f "$work/kept"; fi
  { echo "#include $include"; [ ! -e "$work/kept" ] || cat "$work/kept"; } >"$copy"
  if check; then
    [ "$expected" = pass ] || fail "$include in $file passes"
  else
    [ "$expected" = fail ] || fail "$include in $file fails: $(cat "$work/out")"
    grep -q "^$file:1: " "$work/out" || fail "$include in $file is not named as $file:1: $(cat "$work/out")"
  fi
  if [ -e "$work/kept" ]; then mv "$work/kept" "$copy"; else rm "$copy"; fi
  echo "ok: $include in $file: $expected"
done <<'TABLE'
src/base/utf8.cc <unistd.h> fail
src/net/http_frame.cc <sys/stat.h> fail
src/shell/save_file.cc <gtk/gtk.h> fail
src/framework/plugins/http.cc <webkit2/webkit2.h> fail
tools/embed_assets.cc <pthread.h> fail
src/webota/store.cc <glib.h> fail
src/platform/consent_linux.h <gio/gio.h> fail
src/base/utf8.cc <string_view> pass
src/platform/files_linux.cc <sys/mman.h> pass
src/base/new_thing_posix.cc <pthread.h> pass
src/framework/gtk/app_gtk.cc <gio/gio.h> pass
src/commands/dispatcher.cc "framework/gtk/app_state.h" fail
src/framework/core/window.cc "framework/gtk/app_state.h" fail
src/framework/plugins/http.cc "framework/gtk/block_reply.h" fail
src/app/startup.cc "framework/gtk/app_state.h" pass
TABLE
