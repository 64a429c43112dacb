#!/usr/bin/env bash
# The installed program on a private session bus: a drop shows its progress on the launcher, which is cleared at its end.
# Usage: dbus-run-session -- launcher_progress.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
# The shared preamble leaves the program without a bus; here it is to be on this one.
bus_address=${DBUS_SESSION_BUS_ADDRESS:-}
source "$here/session.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus_address
build=$1
xdnd=$2
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "run under dbus-run-session"

e2e_begin "$build"
e2e_start_x

# A dock's ears: the launcher's signal from anybody on any path, and a marker of our own to know
# the monitor hears already.
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" \
  "type='signal',interface='io.github.wemble.test.Marker'" >"$work/monitor.log" 2>&1 &
e2e_pids+=($!)
tries=100
until grep -q "io.github.wemble.test.Marker" "$work/monitor.log"; do
  [ "$tries" -gt 0 ] || fail "dbus-monitor does not hear the bus"
  dbus-send --session --type=signal /io/github/wemble/test io.github.wemble.test.Marker.Ready
  sleep 0.1
  tries=$((tries - 1))
done

e2e_start_wemble "$xdnd"
files=$work/files
mkdir -p "$files"
head -c 3000000 /dev/urandom | base64 -w 76 >"$files/big.txt"
seq 1 20000 >"$files/small.txt"
drop_and_check "$xdnd" "$wemble_window" "$files/big.txt" "$files/small.txt"

# The outputs are in place before the batch ends, and its last update goes out after that: wait for it.
tries=100
until [ "$(grep -c 'boolean false' "$work/monitor.log")" -ge 1 ]; do
  [ "$tries" -gt 0 ] || { cat "$work/monitor.log" >&2; fail "the launcher's progress was never cleared"; }
  sleep 0.1
  tries=$((tries - 1))
done
e2e_stop_wemble

# Each update as "progress visible", in order.
updates=$(awk '
  /member=Update/ { inside = 1; next }
  inside && /string "application:/ { uri = $2 }
  inside && /double/ { progress = $NF }
  inside && /boolean/ { print uri, progress, $NF; inside = 0 }
' "$work/monitor.log")
echo "$updates"
[ -n "$updates" ] || fail "no launcher updates"
echo "$updates" | awk '
  $1 != "\"application://io.github.wemble.wemble.desktop\"" { print "wrong app uri: " $1; bad = 1 }
  $2 + 0 < last - 1e-9 || $2 + 0 > 1 { print "progress went from " last " to " $2; bad = 1 }
  { last = $2 + 0; n++; visible[n] = $3; value[n] = $2 + 0 }
  END {
    if (n < 2 || visible[1] != "true") { print "the batch was never shown under way"; bad = 1 }
    if (visible[n] != "false" || value[n] != 1) { print "the last update does not clear a whole batch at 1"; bad = 1 }
    for (i = 1; i < n; i++) if (visible[i] != "true") { print "cleared before the end"; bad = 1 }
    exit bad
  }' || fail "launcher updates out of order"
echo "PASS: the drop's progress rose on the launcher to its end and was cleared"
