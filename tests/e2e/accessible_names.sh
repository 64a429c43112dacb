#!/usr/bin/env bash
# The installed program as a screen reader hears it over AT-SPI: the bars and the file label, at rest and with a file under way.
# Usage: accessible_names.sh BUILD_DIR XDND_DROP
# Runs itself again inside a session bus of its own, on which the accessibility bus is started as on a desktop.
# The bus and what it starts get a home of their own: the launcher keeps the screen reader switch in the
# user's settings and its socket in the user's folders. Kept in memory, the switch starts off as on a fresh
# desktop, and nothing the test sets is left behind.
if [ -z "${WEMBLE_E2E_BUS_HOME:-}" ]; then
  bus_home=$(mktemp -d "${TMPDIR:-/tmp}/wemble-e2e-bus.XXXXXX")
  mkdir -m 700 "$bus_home/runtime"
  status=0
  env WEMBLE_E2E_BUS_HOME="$bus_home" HOME="$bus_home" XDG_RUNTIME_DIR="$bus_home/runtime" \
    XDG_CONFIG_HOME="$bus_home/config" XDG_CACHE_HOME="$bus_home/cache" GSETTINGS_BACKEND=memory \
    dbus-run-session -- bash "$0" "$@" || status=$?
  rm -rf "$bus_home"
  exit "$status"
fi
here=$(cd "$(dirname "$0")" && pwd)
# The shared preamble leaves the program without a bus; here it is to be on this one.
bus_address=$DBUS_SESSION_BUS_ADDRESS
source "$here/session.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus_address
build=$1
xdnd=$2

e2e_begin "$build"
e2e_start_x
# The Debian package puts the AT-SPI binding in the system Python's path, which another python3 on PATH may not see.
python=/usr/bin/python3

# A screen reader says it is running by setting this on the session bus. Qt looks at it when the program
# starts, and does not bring its bridge up for an accessibility bus alone, so it is set before the start.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled '<true>' >/dev/null ||
  fail "the accessibility bus could not be told a screen reader runs"

e2e_start_wemble "$xdnd"
"$python" -B "$here/accessible_names.py" "$wemble_pid" "" || { cat "$work/wemble.log" >&2; fail "at rest"; }

# A file whose output name is taken by a folder fails once it has been read, so its warning holds it under way.
files=$work/files
mkdir -p "$files/under way.txt.gz"
seq 1 20000 >"$files/under way.txt"
"$xdnd" --window "$wemble_window" --timeout 10 "$files/under way.txt" || fail "the drop did not finish"
"$xdnd" --title "警告" --wait-window 30 >/dev/null || fail "no warning box for the file whose output name is a folder"
"$python" -B "$here/accessible_names.py" "$wemble_pid" "$files/under way.txt" || { cat "$work/wemble.log" >&2; fail "with a file under way"; }

e2e_stop_wemble
echo "PASS: a screen reader hears the bars and the file under way"
