#!/usr/bin/env bash
# Checks that every include between the modules of src/ and tools/ points down the order
# below, which therefore has no cycle. A module is a folder under src/ (src/ itself is the
# program's entry) or tools/. It may include its own headers and those of the modules on
# lower lines; modules on one line stand beside each other and include none of each other.
# Includes without a folder (a module's own headers in tools/, the generated
# build_settings.h) are not arrows. Prints each include that breaks the order as
# file:line and exits 1; a folder missing from the order fails as well.
set -euo pipefail
cd "$(dirname "$0")/.."

# From the bottom up.
order='
platform
base
net
framework
framework/gtk
framework/core framework/plugins
identity
shell
webota
native
commands
app
src tools
'

find src tools -name '*.cc' -o -name '*.h' -o -name '*.in' | LC_ALL=C sort |
  xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -v order="$order" '
    BEGIN {
      n = split(order, lines, "\n")
      for (i = 1; i <= n; i++) {
        m = split(lines[i], names, " ")
        for (j = 1; j <= m; j++) rank[names[j]] = i
      }
      bad = 0
    }
    # The module of a file: its folder below src/ ("src" for src/ itself) or "tools".
    function module_of(path,    dir) {
      dir = path
      sub(/\/[^\/]*$/, "", dir)
      if (dir == "src" || dir ~ /^tools(\/|$)/) return dir == "src" ? "src" : "tools"
      sub(/^src\//, "", dir)
      return dir
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      from = module_of(file)
      if (!(from in rank)) { missing[from] = file; next }
      if (target !~ /\//) next
      to = target; sub(/\/[^\/]*$/, "", to)
      if (to == from) next
      if (!(to in rank)) { missing[to] = file ":" line; next }
      if (rank[to] < rank[from]) next
      how = rank[to] == rank[from] ? "beside it" : "above it"
      printf "%s:%s: %s includes %s, and %s stands %s\n", file, line, from, target, to, how
      bad = 1
    }
    END {
      for (m in missing) {
        printf "%s: the module %s has no place in the order of scripts/check-layers.sh\n", missing[m], m
        bad = 1
      }
      exit bad
    }'
