#!/usr/bin/env bash
# A real file manager's context menu: pcmanfm shows the installed "Compress with WEMBLE", the keyboard picks
# it, and the program the session bus starts for it compresses the selected file.
# Usage: pcmanfm_menu.sh BUILD_DIR
# Runs itself once more under dbus-run-session (as pcmanfm_menu.sh --on-bus) with the bus made for it.
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --on-bus ]; then
  bus=${DBUS_SESSION_BUS_ADDRESS:-}
  source "$here/session.sh"
  export DBUS_SESSION_BUS_ADDRESS=$bus
  work=$2 prefix=$3 folder=$4 file=$5
  # The outer run removes the folder; this one only stops what it started.
  trap 'for pid in ${program_pid:-} ${manager_pid:-}; do kill "$pid" 2>/dev/null || true; done' EXIT

  # Only the install's data before the system's: its action is the one pcmanfm finds.
  XDG_DATA_DIRS=$prefix/share:/usr/share pcmanfm --no-desktop "$folder" >"$work/pcmanfm.log" 2>&1 &
  manager_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$manager_pid" --name '.' | head -n 1) ||
    { cat "$work/pcmanfm.log" >&2; fail "no pcmanfm window"; }
  echo "pcmanfm window $window"
  # No window manager gives the focus here, so the test does, and the pointer stays out of the way.
  xdotool mousemove --window "$window" 400 400
  xdotool windowfocus --sync "$window"
  shown_before=$(xdotool search --onlyvisible --pid "$manager_pid" --name '' 2>/dev/null | wc -l)

  # The folder holds the one file: select all of it, then the keyboard's context menu key.
  xdotool key --window "$window" ctrl+a
  xdotool key --window "$window" shift+F10
  # The menu is a window of its own; it has appeared once pcmanfm shows more windows than before.
  for _ in $(seq 100); do
    shown=$(xdotool search --onlyvisible --pid "$manager_pid" --name '' 2>/dev/null | wc -l)
    [ "$shown" -gt "$shown_before" ] && break
    sleep 0.1
  done
  [ "$shown" -gt "$shown_before" ] || { cat "$work/pcmanfm.log" >&2; fail "no context menu appeared"; }
  import -window root "$work/menu.png" 2>/dev/null || true
  # libfm puts its custom actions just above Properties, the last item.
  xdotool key End Up Return

  wait_for_files 60 "$file.gz" ||
    { ls -la "$folder" >&2; cat "$work/pcmanfm.log" >&2; fail "no output after choosing the entry (with E2E_KEEP=1, $work/menu.png shows the menu)"; }
  check_gz "$file"
  owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID io.github.wemble.wemble) ||
    fail "no WEMBLE on the bus after the entry"
  program_pid=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$owner")
  [ "$(readlink "/proc/$program_pid/exe")" = "$(realpath "$prefix/bin/wemble")" ] ||
    fail "the bus started $(readlink "/proc/$program_pid/exe"), not this install's program"
  echo "PASS: pcmanfm's Compress with WEMBLE gave a sound .gz"
  exit 0
fi

source "$here/session.sh"
build=$1
command -v pcmanfm >/dev/null || fail "pcmanfm is not installed (scripts/setup installs it)"
e2e_begin "$build"
e2e_bus_config "$work/session.conf"
e2e_start_x
mkdir -p "$work/home" "$work/elsewhere"
mkdir -m 700 "$work/runtime"
# pcmanfm and the program the bus starts share this home, and no earlier pcmanfm's settings or socket.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
folder=$work/folder
mkdir -p "$folder"
# A name with a space, a quote and a leading dash, which libfm quotes into the command.
file=$folder/"-it's chosen from a menu.txt"
seq 1 20000 >"$file"
(cd "$work/elsewhere" && dbus-run-session --config-file="$work/session.conf" -- \
  bash "$here/pcmanfm_menu.sh" --on-bus "$work" "$prefix" "$folder" "$file") || fail "pcmanfm's menu entry"
