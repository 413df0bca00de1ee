#!/usr/bin/env bash
# Checks the three packages in $ORVO_PACKAGE_DIR (made by scripts/package.sh): the .deb
# resolves its dependencies with apt on this machine and installs with dpkg into a scratch
# root, where its files, desktop entry, icons, polkit action (read by a real polkitd) and
# the installed program (started under Xvfb) are checked; the .rpm carries release 1,
# epoch 0 and its marker; the per-user archive unpacks into a ~/.local-shaped folder.
# Exits 77 (skipped) without a package folder; the polkit check needs root and mount namespaces.
set -euo pipefail

id=app.orvovelmar.desktop
action=$id.verify-owner
dir=${ORVO_PACKAGE_DIR:-}
if [ -z "$dir" ] || [ ! -d "$dir" ]; then
  echo "ORVO_PACKAGE_DIR names no folder of packages (scripts/package.sh makes them): skipped"
  exit 77
fi
deb=$(ls "$dir"/orvo-desktop_*.deb)
rpm=$(ls "$dir"/orvo-desktop-*.rpm)
tgz=$(ls "$dir"/orvo-desktop-*-user-*.tar.gz)

work=$(mktemp -d)
chmod 755 "$work"  # polkitd drops to a user of its own and must reach the bus socket
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { echo "ok: $*"; }

# Files every installed tree holds below its prefix: the launchers in bin/, the version
# folder that lib/<id>/current names with the programs, their libraries and the marker; no
# links, devices or FIFOs, and every mode 0755 or 0644.
check_tree() {  # <prefix> <kind>
  local prefix=$1 kind=$2
  [ "$(cat "$prefix/lib/$id/current")" = 1.2.1 ] || fail "$kind: lib/$id/current does not name the folder 1.2.1"
  local v=lib/$id/1.2.1
  for f in bin/orvo bin/orvo-publish $v/orvo $v/orvo-publish $v/liborvo_http.so \
           $v/web-extensions/liborvo_web_extension.so share/applications/$id.desktop; do
    [ -f "$prefix/$f" ] && [ ! -L "$prefix/$f" ] || fail "$kind: $f is missing"
  done
  for f in bin/orvo bin/orvo-publish $v/orvo $v/orvo-publish; do
    [ -x "$prefix/$f" ] || fail "$kind: $f is not executable"
  done
  [ "$(cat "$prefix/$v/package-kind")" = "$kind" ] || fail "$kind: the package-kind marker is not \"$kind\""
  local odd
  odd=$(find "$prefix/bin" "$prefix/lib/$id" "$prefix/share/applications" \( ! -type f ! -type d \) -o \
        \( -type f ! -perm 0755 ! -perm 0644 \) -o \( -type d ! -perm 0755 \))
  [ -z "$odd" ] || fail "$kind: entries that are not plain files and folders of mode 0755/0644: $odd"
  local usage
  usage=$("$prefix/bin/orvo-publish" 2>&1 || true)  # without a command it prints its usage
  grep -q "usage: orvo-publish" <<<"$usage" || fail "$kind: bin/orvo-publish does not start the publisher: $usage"
  for size in 16 24 32 48 64 128 256 512; do
    local icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$kind: no ${size}px icon at $icon"
  done
  desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "$kind: the desktop entry does not validate"
  grep -qx "StartupWMClass=$id" "$prefix/share/applications/$id.desktop" || fail "$kind: StartupWMClass is not $id"
  grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "$kind: Icon is not $id"
  check "$kind: program, publisher, marker, desktop entry and icons 16..512"
}

# --- .deb ------------------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = orvo-desktop ] || fail "deb: wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.2.1 ] || fail "deb: wrong version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q libwebkit2gtk-4.1-0 || fail "deb: Depends lacks the web view library: $depends"
apt-get install -s -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "deb: apt cannot resolve its dependencies"; }
check "deb: name, version, dependencies from the linked libraries resolve with apt"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_opts=(--root="$root" --log=/dev/null --force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg_opts+=(--force-not-root)
dpkg "${dpkg_opts[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "deb: dpkg cannot install it"; }
dpkg --root="$root" -s orvo-desktop | grep -q "Status: install ok installed" || fail "deb: dpkg does not list it as installed"
check_tree "$root/usr" deb
[ -f "$root/usr/share/polkit-1/actions/$id.policy" ] || fail "deb: the polkit action is missing"

# The polkit action as a real polkitd reads it (its own mount namespace, where the system's
# action folder is the installed one, on a private system bus).
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --nofork 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus
  unshare -m --propagation private sh -c \
    "mount --bind '$root/usr/share/polkit-1/actions' /usr/share/polkit-1/actions && exec /usr/lib/polkit-1/polkitd --no-debug" \
    >/dev/null 2>&1 & pids+=($!)
  out=""
  for _ in $(seq 100); do
    out=$(pkaction --action-id "$action" --verbose 2>/dev/null) && break
    sleep 0.1
  done
  unset DBUS_SYSTEM_BUS_ADDRESS
  echo "$out"
  grep -q "message: *ORVO wants to confirm the device owner" <<<"$out" || fail "polkit: the action's message"
  grep -q "implicit any: *no" <<<"$out" || fail "polkit: allow_any must be no"
  grep -q "implicit inactive: *no" <<<"$out" || fail "polkit: allow_inactive must be no"
  grep -q "implicit active: *auth_self" <<<"$out" || fail "polkit: allow_active must be auth_self"
  check "polkit: pkaction --action-id $action shows the installed action"
else
  echo "skipped: the polkit action check needs root and mount namespaces (polkitd with the installed action folder)"
fi

# The installed program starts under Xvfb and shows its window, with the desktop entry's class.
home=$work/home
mkdir -p "$home"
cat >"$work/start.sh" <<'START'
set -eu
HOME=$1 XDG_DATA_HOME=$1/data ORVO_WEB_OTA_BASE=http://127.0.0.1:9/desktop-web "$2" >"$1/orvo.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  win=$(xwininfo -root -tree | awk '/"ORVO": \(/ {print $1; exit}')
  [ -n "$win" ] && xwininfo -id "$win" | grep -q "Map State: IsViewable" && break
  win=""
  sleep 0.1
done
if [ -z "$win" ]; then cat "$1/orvo.log"; kill $pid; echo "no viewable window titled ORVO"; exit 1; fi
xprop -id "$win" WM_CLASS
kill $pid
wait $pid 2>/dev/null || true
START
out=$(xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$work/start.sh" "$home" "$root/usr/bin/orvo") ||
  { echo "$out"; fail "the installed program did not show its window"; }
echo "$out"
grep -q "WM_CLASS(STRING) = \"$id\", \"$id\"" <<<"$out" || fail "the window's WM_CLASS is not the desktop entry's"
check "the installed program shows its window \"ORVO\" with WM_CLASS $id"

# Removing the package removes it whole: no maintainer script (a postrm alone would keep the
# package in the state "rc", config-files, until a purge) and none of its files.
scripts=$(dpkg-deb -I "$deb" | awk '/^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm) /')
[ -z "$scripts" ] || fail "deb: carries maintainer scripts: $scripts"
dpkg "${dpkg_opts[@]}" --remove orvo-desktop >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "deb: dpkg cannot remove it"; }
state=$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' orvo-desktop 2>/dev/null || true)
case "$state" in
  "" | "un "*) ;;
  *) fail "deb: after removal dpkg lists the package as \"$state\" (rc: its config files stay)" ;;
esac
left=$(find "$root" -path "$root/var" -prune -o \( -path "*$id*" -o -name 'orvo*' \) -print)
[ -z "$left" ] || fail "deb: files left after removal: $left"
check "deb: no maintainer scripts; removed, it leaves no files and no \"rc\" state"

# --- .rpm ------------------------------------------------------------------------------
[ "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{EPOCH}' "$rpm" 2>/dev/null)" = "orvo-desktop 1.2.1 1 0" ] ||
  fail "rpm: name, version, release or epoch: $(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{EPOCH}' "$rpm")"
rpm -qpR "$rpm" 2>/dev/null | grep -q 'libwebkit2gtk-4.1.so.0' || fail "rpm: no automatic requirement on the web view library"
if rpm -qpl "$rpm" 2>/dev/null | grep -qx '/usr/share/icons/hicolor'; then fail "rpm: claims the icon theme's folder"; fi
mkdir -p "$work/rpm"
rpm2archive - <"$rpm" | tar -xzf - -C "$work/rpm"
check_tree "$work/rpm/usr" rpm
check "rpm: release 1, epoch 0, automatic requirements"

# --- .tar.gz for ~/.local -----------------------------------------------------------------
if tar -tzf "$tgz" | grep -q 'polkit-1'; then fail "tar: carries the polkit action (it does nothing under ~/.local)"; fi
local_tree=$work/user/.local
mkdir -p "$local_tree"
tar -xzf "$tgz" -C "$local_tree"
check_tree "$local_tree" tar
mkdir -p "$work/user/home"
out=$(xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$work/start.sh" "$work/user/home" "$local_tree/bin/orvo") ||
  { echo "$out"; fail "tar: the unpacked program did not show its window"; }
check "tar: unpacks into ~/.local, and its bin/orvo shows the window"

echo "3 packages checked"
