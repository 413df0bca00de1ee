#!/usr/bin/env bash
# Checks that every include between the modules of src/ and tools/ points down the order
# below, which therefore has no cycle. A module is a folder under src/ (src/ itself is the
# program's entry) or tools/. It may include its own headers and those of the modules on
# lower lines; modules on one line stand beside each other and include none of each other.
# A port stands in the order as any module does, but only the modules named in `port_users`
# include it. Includes without a folder (a module's own headers in tools/, the generated
# build_settings.h) are not arrows.
#
# It also checks the <...> includes: the toolkit's headers (GTK, GLib, GIO, WebKit,
# libsoup, libdbusmenu) and the system's (POSIX and Linux) only in the port's files and in
# files named *_linux.cc or *_posix.cc, which hold what the rest asks of the system.
#
# Prints each include that breaks a rule as file:line and exits 1; a folder missing from
# the order fails as well. With an argument, checks the tree at that folder instead.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# From the bottom up.
order='
platform
base
net
framework
framework/core framework/plugins framework/gtk
identity
shell
webota
native
commands
app
src tools
'

# The ports, and the modules that may include them: the program's start-up, which links one.
ports='framework/gtk'
port_users='app src'

# The toolkit's and the system's headers: a name ending in "/" stands for every header in
# that folder.
system_headers='
gtk/ gdk/ gdk-pixbuf/ glib.h glib/ glib-object.h glib-unix.h gobject/ gio/ gmodule.h
webkit2/ webkit/ jsc/ JavaScriptCore/ libsoup/ libdbusmenu-glib/ libdbusmenu-gtk/ X11/
unistd.h fcntl.h dlfcn.h pthread.h sched.h signal.h spawn.h poll.h dirent.h pwd.h grp.h
termios.h syslog.h netdb.h semaphore.h glob.h fnmatch.h libgen.h ftw.h utime.h ifaddrs.h
mntent.h sys/ netinet/ arpa/ net/ linux/ asm/
'

# Prints each <...> include of a system header outside the port and the *_linux.cc /
# *_posix.cc files.
system_bad=0
find src tools -name '*.cc' -o -name '*.h' -o -name '*.in' | LC_ALL=C sort |
  xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' |
  awk -v names="$system_headers" '
    BEGIN { n = split(names, headers, /[[:space:]]+/) }
    {
      file = $0; sub(/:.*/, "", file)
      if (file ~ /^src\/framework\/gtk\// || file ~ /_(linux|posix)\.cc$/) next
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      header = rest; sub(/^[^<]*</, "", header); sub(/>.*/, "", header)
      for (i = 1; i <= n; i++) {
        name = headers[i]
        if (name == "") continue
        if (name ~ /\/$/ ? substr(header, 1, length(name)) == name : header == name) {
          printf "%s:%s: includes the system header <%s>, which only the port and *_linux.cc / *_posix.cc files include\n", file, line, header
          found = 1
          break
        }
      }
    }
    END { exit found ? 1 : 0 }' || system_bad=1

find src tools -name '*.cc' -o -name '*.h' -o -name '*.in' | LC_ALL=C sort |
  xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -v order="$order" -v ports="$ports" -v port_users="$port_users" -v bad="$system_bad" '
    BEGIN {
      n = split(order, lines, "\n")
      for (i = 1; i <= n; i++) {
        m = split(lines[i], names, " ")
        for (j = 1; j <= m; j++) rank[names[j]] = i
      }
      n = split(ports, names, " ")
      for (i = 1; i <= n; i++) is_port[names[i]] = 1
      n = split(port_users, names, " ")
      for (i = 1; i <= n; i++) uses_ports[names[i]] = 1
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
      if ((to in is_port) && !(from in uses_ports)) {
        printf "%s:%s: %s includes %s, and %s is a port that only %s include\n", file, line, from, target, to, port_users
        bad = 1
        next
      }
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
