# Shared by the end-to-end scripts: a private X server, an installed copy of WEMBLE, and cleanup of both.
# Sourced, not run. Sets: work (a temp folder), prefix (the install), DISPLAY, XAUTHORITY.

set -euo pipefail

e2e_pids=()
# The program runs without a session bus unless a script starts one (e2e_start_bus): on the
# machine's own bus, scripts running side by side would each find another one's WEMBLE holding
# the name, and hand their start over to it.
unset DBUS_SESSION_BUS_ADDRESS
# The program speaks the desktop's language; the scripts find its boxes by their Japanese captions, which
# it keeps under C. A script that tries another language sets it for that start alone.
export LC_ALL=C.UTF-8

e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${work:-}" ] && [ -z "${E2E_KEEP:-}" ]; then rm -rf "$work"; fi
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# e2e_begin BUILD_DIR: a temp folder and an install of the build in it, as a user would have it.
e2e_begin() {
  local build=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/wemble-e2e.XXXXXX")
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
  [ -x "$prefix/bin/wemble" ] || fail "the install has no bin/wemble"
}

# e2e_start_x: an Xvfb on a display it picks itself, with a cookie, so clients connect as in a real session.
e2e_start_x() {
  local cookie number
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every entry of its file, whatever display the entry names.
  : >"$work/server.auth"
  xauth -q -f "$work/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
  mkfifo "$work/displayfd"
  # -noreset: otherwise the server resets whenever its last client leaves, and loses what a later one expects.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -auth "$work/server.auth" \
    3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
  e2e_pids+=($!)
  # Xvfb writes its display number once it accepts clients; the read ends if it dies first.
  read -r number <"$work/displayfd" || true
  [ -n "$number" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=:$number
  export XAUTHORITY=$work/client.auth
  : >"$XAUTHORITY"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
  echo "Xvfb on $DISPLAY"
}

# e2e_start_bus: a session bus of the script's own, as a desktop session has one; the installed
# services are found through XDG_DATA_DIRS, as a session finds them. Exports DBUS_SESSION_BUS_ADDRESS.
# What the bus starts runs in the bus's environment: the display, and the home and runtime
# folders e2e_start_wemble gives.
e2e_start_bus() {
  mkdir -p "$work/home"
  mkdir -p -m 700 "$work/runtime"
  : >"$work/bus.address"
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_DIRS="$prefix/share:/usr/share" \
    dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >"$work/bus.log" 2>&1 &
  e2e_pids+=($!)
  local tries=100
  until [ -s "$work/bus.address" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { cat "$work/bus.log" >&2; fail "dbus-daemon did not start"; }
    sleep 0.1
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  echo "session bus at $DBUS_SESSION_BUS_ADDRESS"
}

# e2e_start_wemble XDND_DROP: the installed program, started away from the build tree; waits for its window
# and sets wemble_window to its id.
e2e_start_wemble() {
  local xdnd=$1
  mkdir -p "$work/home" "$work/elsewhere"
  mkdir -p -m 700 "$work/runtime"
  (cd "$work/elsewhere" && exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$prefix/bin/wemble") >"$work/wemble.log" 2>&1 &
  wemble_pid=$!
  local found
  found=$("$xdnd" --wait-window 30) || { cat "$work/wemble.log" >&2; fail "no WEMBLE window"; }
  echo "$found"
  # Later drags aim at this window by id, so a title that shows progress cannot lose them.
  wemble_window=$(echo "$found" | sed -n 's/.*window \(0x[0-9a-f]*\) is XdndAware.*/\1/p')
  [ -n "$wemble_window" ] || fail "could not read the window id from: $found"
}

# e2e_stop_wemble: asks the program to quit the way a session manager would; it must exit cleanly.
e2e_stop_wemble() {
  local status=0
  kill -TERM "$wemble_pid"
  wait "$wemble_pid" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/wemble.log" >&2
    fail "wemble exited with $status after SIGTERM"
  fi
  echo "wemble exited 0 after SIGTERM"
}

# check_gz SOURCE: SOURCE.gz exists, is sound to gzip, and decompresses to SOURCE byte for byte.
check_gz() {
  local source=$1
  [ -f "$source.gz" ] || fail "no output for $(printf '%q' "$source")"
  gzip -t "$source.gz" || fail "gzip -t rejects $(printf '%q' "$source.gz")"
  gzip -dc "$source.gz" | cmp -s - "$source" || fail "$(printf '%q' "$source.gz") does not decompress to its source"
}

# wait_for_files SECONDS FILE...: returns once every FILE exists; gives up after SECONDS.
wait_for_files() {
  local seconds=$1 file missing
  shift
  local tries=$((seconds * 10))
  while [ "$tries" -gt 0 ]; do
    missing=0
    for file in "$@"; do [ -e "$file" ] || { missing=1; break; }; done
    [ "$missing" -eq 0 ] && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# drop_and_check XDND WINDOW SOURCE...: drops the sources on the window, waits for every output
# and checks each against its source.
drop_and_check() {
  local xdnd=$1 window=$2 source
  shift 2
  "$xdnd" --window "$window" --timeout 10 "$@" || fail "the drop did not finish"
  local outputs=()
  for source in "$@"; do outputs+=("$source.gz"); done
  wait_for_files 120 "${outputs[@]}" || { ls -la "$(dirname "$1")" >&2; cat "$work/wemble.log" >&2; fail "outputs missing"; }
  for source in "$@"; do check_gz "$source"; done
}

# e2e_bus_config FILE: a session bus configuration for dbus-run-session whose only services are the
# install's, so the bus can start this WEMBLE and no other one on the machine.
e2e_bus_config() {
  cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$prefix/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# e2e_check_ended_with_warning CASE FILES: the folder of a drop (first.txt, a second file that
# is missing, third.txt) after the program was ended while the missing one's warning waited.
# A close lets the batch finish once the warning is answered; a signal cancels what is left.
# Nothing half-written and no temporary: only what the case leads to.
e2e_check_ended_with_warning() {
  local case=$1 files=$2 expected found
  check_gz "$files/first.txt"
  if [ "$case" = close ]; then
    check_gz "$files/third.txt"
    expected="first.txt first.txt.gz third.txt third.txt.gz"
  else
    expected="first.txt first.txt.gz third.txt"
  fi
  found=$(cd "$files" && ls -A | sort | tr '\n' ' ')
  [ "$found" = "$expected " ] || fail "$case: the folder holds: $found"
}
