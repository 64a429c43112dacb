#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/package, installed with apt-get, started from a
# shell and from its launcher, fed real drops, given files by a file manager's menu entry through the session
# bus, then purged without leaving a file of it behind.
# Usage: install_package.sh SOURCE_DIR PACKAGE_BUILD_DIR XDND_DROP MODULE_FILE_NAME
# Exits 77 (skipped) without root, apt-get or dpkg, when a wemble package is on the machine already, when
# another process holds dpkg's lock as it starts, and when another process installs or removes wemble
# while it runs (dpkg's log then holds lines of wemble that none of its own calls made).
source_dir=$1
package_build=$2
xdnd=$3
module_name=$4

# The reason goes where the test's own output goes, even from inside a call whose output is logged.
exec 8>&1
skip() {
  echo "SKIP: $*" >&8
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null && command -v dpkg >/dev/null && command -v dpkg-query >/dev/null ||
  skip "no apt-get or dpkg here"

# The machine has one package database: a second run of this test, from another build folder, waits.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 9>"$lock_dir/wemble-package-test.lock"
flock -w 1500 9 || { echo "FAIL: another run of the package test holds $lock_dir/wemble-package-test.lock" >&2; exit 1; }

# Whether another process holds dpkg's lock, read from the kernel's table of locks: asking takes no lock
# of our own that an apt-get starting meanwhile could find taken.
package_database_busy() {
  local file inode
  for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock; do
    inode=$(stat -c %i "$file" 2>/dev/null) || continue
    # Each line names the locked file as MAJOR:MINOR:INODE; a waiter's line has a field more.
    awk -v inode="$inode" '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) {
        split($i, id, ":"); if (id[3] == inode) found = 1 } } END { exit !found }' /proc/locks && return 0
  done
  return 1
}
package_database_busy &&
  skip "another process holds dpkg's lock: an installation is under way, and this test would race it"

# The lines of dpkg's log about wemble: each of our own calls of apt-get adds some, and any others are
# another process's install or removal of the package, which leaves this test's checks meaningless.
dpkg_log=/var/log/dpkg.log
wemble_log_lines() { grep -c ' wemble:' "$dpkg_log" 2>/dev/null || true; }
ours_in_log=$(wemble_log_lines)
others_touched_package() { [ "$(wemble_log_lines)" != "$ours_in_log" ]; }

# Not-installed, or absent from dpkg's records altogether.
package_state() { dpkg-query -W -f='${db:Status-Status}' wemble 2>/dev/null || echo not-installed; }
# The test purges what it installed; a package somebody else put here is theirs to keep.
state=$(package_state)
[ "$state" = not-installed ] ||
  skip "a wemble package is $state on this machine; remove it first: apt-get remove --purge wemble"

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/session.sh"

# A failure once another process has installed or removed the package is its doing, not the program's.
fail() {
  others_touched_package &&
    skip "another process installed or removed wemble while this test ran (see $dpkg_log); not judged: $*"
  echo "FAIL: $*" >&2
  exit 1
}

apt_get_now() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }
apt_get() {
  others_touched_package && skip "another process installed or removed wemble while this test ran (see $dpkg_log)"
  local status=0
  apt_get_now "$@" || status=$?
  ours_in_log=$(wemble_log_lines)
  return $status
}

installed_by_us=""
launched_pid=""
package_cleanup() {
  # A failure midway still leaves the machine as it was: the programs stopped, the package purged.
  local pid
  for pid in ${wemble_pid:-} $launched_pid; do kill "$pid" 2>/dev/null || true; done
  # Once another process has installed or removed it, what is there is that process's.
  if [ -n "$installed_by_us" ] && ! others_touched_package && [ "$(package_state)" != not-installed ]; then
    echo "Purging the package left by the failure"
    apt_get_now remove --purge wemble >"$work/purge-on-exit.log" 2>&1 || cat "$work/purge-on-exit.log" >&2
  fi
  e2e_cleanup
}
trap package_cleanup EXIT
trap 'exit 130' INT TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/wemble-package.XXXXXX")
# The helpers start the program as $prefix/bin/wemble: here, the installed one.
prefix=/usr

echo "== Building the package"
"$source_dir/scripts/package" --build "$package_build" --dist "$work/dist" >"$work/package.log" 2>&1 ||
  { tail -n 60 "$work/package.log" >&2; fail "scripts/package"; }
debs=("$work"/dist/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "scripts/package left no single .deb in its dist folder"
deb=${debs[0]}
fields=$(dpkg-deb --show --showformat='${Package}_${Version}_${Architecture}' "$deb")
[ "$(basename "$deb")" = "$fields.deb" ] || fail "package file $(basename "$deb") is not named $fields.deb"
[ "${fields%%_*}" = wemble ] && [ "${fields##*_}" = "$(dpkg --print-architecture)" ] ||
  fail "package $fields is not wemble for this machine"
echo "Built $(basename "$deb")"

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
lintian_status=0
# lintian leaves its ELF index (mldbm-elf-*) in the temporary folder; here that is ours, removed at the end.
mkdir "$work/lintian-tmp"
lintian_report=$(TMPDIR="$work/lintian-tmp" lintian --fail-on error --display-info "$deb" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_report" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (exit $lintian_status)"

echo "== apt-get install"
installed_by_us=1
apt_get install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install"; }
[ "$(package_state)" = installed ] || fail "after apt-get install the package is $(package_state)"

dpkg -L wemble | sort >"$work/owned.list"
owned=$(cat "$work/owned.list")
# Where each part must be: the program finds its component at bin/../lib/wemble.
expected=(
  /usr/bin/wemble
  "/usr/lib/wemble/$module_name"
  /usr/share/applications/io.github.wemble.wemble.desktop
  /usr/share/metainfo/io.github.wemble.wemble.metainfo.xml
  /usr/share/icons/hicolor/16x16/apps/wemble.png
  /usr/share/icons/hicolor/32x32/apps/wemble.png
  /usr/share/icons/hicolor/48x48/apps/wemble.png
  /usr/share/icons/hicolor/64x64/apps/wemble.png
  /usr/share/icons/hicolor/128x128/apps/wemble.png
  /usr/share/icons/hicolor/256x256/apps/wemble.png
  /usr/share/icons/hicolor/512x512/apps/wemble.png
  /usr/share/icons/hicolor/scalable/apps/wemble.svg
  /usr/share/icons/hicolor/symbolic/apps/wemble-symbolic.svg
  /usr/share/man/man1/wemble.1.gz
  /usr/share/doc/wemble/copyright
  /usr/share/doc/wemble/changelog.gz
  /usr/share/kio/servicemenus/wemble.desktop
  /usr/share/file-manager/actions/wemble.desktop
  /usr/share/nemo/actions/wemble.nemo_action
  /usr/share/Thunar/sendto/io.github.wemble.wemble.desktop
  /usr/share/nautilus-python/extensions/wemble.py
  /usr/share/dbus-1/services/io.github.wemble.wemble.service
  /usr/share/wemble/translations/wemble_en.qm
)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$owned" || { echo "$owned" >&2; fail "the package does not hold $path"; }
  [ -f "$path" ] || fail "$path is not installed as a file"
done
[ -x /usr/bin/wemble ] || fail "/usr/bin/wemble is not executable"
# Nothing outside the places a packaged program may use: no /usr/local, no headers, no libraries on the
# system's search path, no build or test leftovers.
while read -r path; do
  case $path in
    /. | /usr | /usr/bin | /usr/lib | /usr/share | /usr/bin/wemble | /usr/lib/wemble | /usr/lib/wemble/*) ;;
    /usr/share/applications* | /usr/share/metainfo* | /usr/share/icons* | /usr/share/man* | /usr/share/doc*) ;;
    /usr/share/kio* | /usr/share/file-manager* | /usr/share/nemo* | /usr/share/nautilus-python* | /usr/share/Thunar*) ;;
    /usr/share/dbus-1 | /usr/share/dbus-1/services | /usr/share/dbus-1/services/io.github.wemble.wemble.service) ;;
    /usr/share/wemble | /usr/share/wemble/translations | /usr/share/wemble/translations/wemble_*.qm) ;;
    *) fail "the package holds $path, which belongs to no part of the program" ;;
  esac
done <"$work/owned.list"
for gz in /usr/share/man/man1/wemble.1.gz /usr/share/doc/wemble/changelog.gz; do
  gzip -t "$gz" || fail "gzip -t rejects $gz"
done

# The package that owns PATH, or nothing. The loader may name a file by its /lib alias or through
# symbolic links, and dpkg knows it only by the path its package gave.
owner_of() {
  local path=$1 candidate plain found
  for plain in "$path" "$(realpath -s "$path")" "$(realpath "$path")"; do
    for candidate in "$plain" "${plain#/usr}" "/usr$plain"; do
      found=$(dpkg -S "$candidate" 2>/dev/null) || continue
      echo "${found%%:*}"
      return 0
    done
  done
}

# Every library the binaries name must come from a package the control file depends on, or an install on
# a machine without it would give a program that cannot start.
depends=$(dpkg-query -W -f='${Depends}' wemble)
# One package name a line, alternatives included, versions dropped.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//' | grep .)
for binary in /usr/bin/wemble "/usr/lib/wemble/$module_name"; do
  if readelf -d "$binary" | grep -qE '\((RPATH|RUNPATH)\)'; then
    readelf -d "$binary" | grep -E 'RPATH|RUNPATH' >&2
    fail "$binary carries a library search path of its own"
  fi
  needed=$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')
  [ -n "$needed" ] || fail "objdump finds no NEEDED entries in $binary"
  resolved=$(ldd "$binary")
  for library in $needed; do
    # "name => path (address)", or for the dynamic loader "path (address)".
    path=$(awk -v name="$library" '
      $1 == name && $2 == "=>" { print $3; exit }
      substr($1, length($1) - length(name)) == "/" name { print $1; exit }' <<<"$resolved")
    [ -n "$path" ] && [ -e "$path" ] || fail "$binary needs $library, which does not resolve here"
    owner=$(owner_of "$path")
    [ -n "$owner" ] || fail "no package owns $path, which $binary needs"
    grep -qxF "$owner" <<<"$depends_names" || fail "$binary needs $library from $owner; Depends: $depends"
  done
done
echo "Depends: $depends"
# The menu entries run gapplication, which no binary names; Nautilus shows its entry only with its Python host.
grep -qxF libglib2.0-bin <<<"$depends_names" || fail "the package does not depend on libglib2.0-bin; Depends: $depends"
suggests=$(dpkg-query -W -f='${Suggests}' wemble)
grep -qw python3-nautilus <<<"$suggests" || fail "the package does not suggest python3-nautilus; Suggests: $suggests"
grep -qw gvfs-fuse <<<"$suggests" || fail "the package does not suggest gvfs-fuse, through which remote folders have local paths; Suggests: $suggests"
# Qt's Wayland platform plugin is loaded, never linked, so no library above names it: without it the window needs
# an X server even in a Wayland session.
grep -qxF qt6-wayland <<<"$depends_names" || fail "the package does not depend on qt6-wayland; Depends: $depends"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null ||
  fail "the package is installed, and still no Wayland platform plugin is"

echo "== The installed program, started from a shell"
e2e_start_x
e2e_start_wemble "$xdnd"

files=$work/files
mkdir -p "$files"
seq 1 100000 | sed 's/$/ the quick brown fox jumps over the lazy dog/' >"$files/text.txt"
head -c 2000000 /dev/urandom >"$files/binary.bin"
: >"$files/empty"
printf 'a name with spaces\n' >"$files/name with spaces.txt"
sources=("$files"/*)
drop_and_check "$xdnd" "$wemble_window" "${sources[@]}"

# The compressor came from the package, and nothing from the build or source trees.
maps=$(awk '$6 ~ /^\// { print $6 }' "/proc/$wemble_pid/maps" | sort -u)
grep -qxF "/usr/lib/wemble/$module_name" <<<"$maps" || { echo "$maps" >&2; fail "the packaged module is not mapped"; }
for tree in "$(realpath "$source_dir")" "$(realpath "$package_build")"; do
  if grep -qF "$tree/" <<<"$maps"; then echo "$maps" >&2; fail "the installed program maps files from $tree"; fi
done
e2e_stop_wemble
wemble_pid=""

echo "== The installed program, started from its launcher"
launcher=/usr/share/applications/io.github.wemble.wemble.desktop
# gio runs the entry's Exec line as a desktop does, through PATH.
(cd "$work/elsewhere" && env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" gio launch "$launcher") \
  >"$work/launch.log" 2>&1 || { cat "$work/launch.log" >&2; fail "gio launch $launcher"; }
found=$("$xdnd" --wait-window 30) || { cat "$work/launch.log" >&2; fail "no window from the launcher"; }
window=$(sed -n 's/.*window \(0x[0-9a-f]*\) is XdndAware.*/\1/p' <<<"$found")
[ -n "$window" ] || fail "could not read the window id from: $found"
launched_pid=$(xprop -id "$window" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')
[ -n "$launched_pid" ] || fail "the launched window names no process"
[ "$(readlink "/proc/$launched_pid/exe")" = /usr/bin/wemble ] ||
  fail "the launcher started $(readlink "/proc/$launched_pid/exe"), not /usr/bin/wemble"
printf 'dropped on the launched window\n' >"$work/launched.txt"
"$xdnd" --window "$window" --timeout 10 "$work/launched.txt" || fail "the drop on the launched window did not finish"
wait_for_files 60 "$work/launched.txt.gz" || fail "no output from the launched program"
check_gz "$work/launched.txt"
kill -TERM "$launched_pid"
# Not this shell's child, so it is watched rather than waited for.
for _ in $(seq 300); do [ -e "/proc/$launched_pid" ] || break; sleep 0.1; done
[ ! -e "/proc/$launched_pid" ] || fail "the launched program did not end on SIGTERM"
launched_pid=""

echo "== The installed program, started by the session bus for a file manager's menu entry"
# The system's own session configuration finds the packaged service file in /usr/share/dbus-1/services.
menu_files=$work/menu
mkdir -p "$menu_files"
printf 'chosen from a context menu\n' >"$menu_files/from the menu.txt"
printf 'another one\n' >"$menu_files/-and another"
(cd "$work/elsewhere" && env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  WEMBLE_EXPECTED_PROGRAM=/usr/bin/wemble dbus-run-session -- \
  bash "$here/../e2e/run_menu_entry.sh" fma /usr/share/file-manager/actions/wemble.desktop \
  "$menu_files/from the menu.txt" "$menu_files/-and another") || fail "the file-manager action of the package"
# Thunar's entry hands URIs over rather than paths: the packaged program takes those the same way.
printf 'sent to it\n' >"$menu_files/sent from Thunar.txt"
(cd "$work/elsewhere" && env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  WEMBLE_EXPECTED_PROGRAM=/usr/bin/wemble dbus-run-session -- \
  bash "$here/../e2e/run_menu_entry.sh" thunar /usr/share/Thunar/sendto/io.github.wemble.wemble.desktop \
  "$menu_files/sent from Thunar.txt") || fail "the Thunar entry of the package"

echo "== apt-get remove --purge"
# What each owned path was while installed, to judge what the purge left.
while read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then echo "$path" >>"$work/owned.dirs"; else echo "$path" >>"$work/owned.files"; fi
done <"$work/owned.list"
apt_get remove --purge wemble >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get remove --purge"; }
[ "$(package_state)" = not-installed ] || fail "after the purge the package is $(package_state)"
installed_by_us=""
while read -r path; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "the purge left $path"
done <"$work/owned.files"
# A directory may stay only while another package owns it or something not of this package is in it.
while read -r path; do
  [ -d "$path" ] || continue
  dpkg -S "$path" >/dev/null 2>&1 && continue
  [ -n "$(ls -A "$path")" ] && [[ $path != *wemble* ]] && continue
  fail "the purge left the directory $path"
done <"$work/owned.dirs"
[ ! -e /usr/lib/wemble ] && [ ! -e /usr/share/doc/wemble ] || fail "the purge left the package's own folders"

echo "PASS: the package built, installed, compressed dropped files from a shell and from its launcher and files handed over by a menu entry, and purged clean"
