#!/usr/bin/env bash
# A real file manager's menu: pcmanfm shows the installed "Compress with WEMBLE" in its context
# menu, Thunar in its "Send To" menu; it is chosen there, and the program the session bus starts
# for it compresses the selected file.
# Usage: file_manager_menu.sh pcmanfm|thunar BUILD_DIR
# Runs itself once more under dbus-run-session (as file_manager_menu.sh --on-bus MANAGER ...) with
# the bus made for it.
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --on-bus ]; then
  bus=${DBUS_SESSION_BUS_ADDRESS:-}
  source "$here/session.sh"
  export DBUS_SESSION_BUS_ADDRESS=$bus
  manager=$2 work=$3 prefix=$4 folder=$5 file=$6
  log=$work/$manager.log
  # The outer run removes the folder; this one only stops what it started.
  trap 'for pid in ${program_pid:-} ${manager_pid:-}; do kill "$pid" 2>/dev/null || true; done' EXIT

  # Only the install's data before the system's: its entry is the one the file manager finds.
  case $manager in
    pcmanfm) XDG_DATA_DIRS=$prefix/share:/usr/share pcmanfm --no-desktop "$folder" >"$log" 2>&1 & ;;
    thunar) XDG_DATA_DIRS=$prefix/share:/usr/share thunar "$folder" >"$log" 2>&1 & ;;
  esac
  manager_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$manager_pid" --name '.' | head -n 1) ||
    { cat "$log" >&2; fail "no $manager window"; }
  echo "$manager window $window"
  # No window manager gives the focus here, so the test does, and the pointer stays out of the way.
  xdotool mousemove --window "$window" 400 400
  xdotool windowfocus --sync "$window"
  shown_before=$(xdotool search --onlyvisible --pid "$manager_pid" --name '' 2>/dev/null | wc -l)

  # The folder holds the one file: select all of it, then the keyboard's context menu key.
  xdotool key --window "$window" ctrl+a
  xdotool key --window "$window" shift+F10
  # The menu is a window of its own; it has appeared once the file manager shows more windows than before.
  for _ in $(seq 100); do
    shown=$(xdotool search --onlyvisible --pid "$manager_pid" --name '' 2>/dev/null | wc -l)
    [ "$shown" -gt "$shown_before" ] && break
    sleep 0.1
  done
  [ "$shown" -gt "$shown_before" ] || { cat "$log" >&2; fail "no context menu appeared"; }
  case $manager in
    pcmanfm)
      import -window root "$work/menu.png" 2>/dev/null || true
      # libfm puts its custom actions just above Properties, the last item.
      xdotool key End Up Return
      ;;
    thunar)
      # "Send To" is the menu's one item whose mnemonic is S; it opens its submenu.
      xdotool key s
      sleep 0.5
      import -window root "$work/menu.png" 2>/dev/null || true
      /usr/bin/python3 -B "$here/thunar_menu.py" "$manager_pid" "Compress with WEMBLE" ||
        fail "no Compress with WEMBLE in Thunar's Send To menu (with E2E_KEEP=1, $work/menu.png shows the menu)"
      ;;
  esac

  wait_for_files 60 "$file.gz" ||
    { ls -la "$folder" >&2; cat "$log" >&2; fail "no output after choosing the entry (with E2E_KEEP=1, $work/menu.png shows the menu)"; }
  check_gz "$file"
  owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID io.github.wemble.wemble) ||
    fail "no WEMBLE on the bus after the entry"
  program_pid=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$owner")
  [ "$(readlink "/proc/$program_pid/exe")" = "$(realpath "$prefix/bin/wemble")" ] ||
    fail "the bus started $(readlink "/proc/$program_pid/exe"), not this install's program"
  echo "PASS: $manager's Compress with WEMBLE gave a sound .gz"
  exit 0
fi

source "$here/session.sh"
manager=$1 build=$2
case $manager in
  pcmanfm | thunar) ;;
  *) fail "no menu test for the file manager '$manager'" ;;
esac
command -v "$manager" >/dev/null || fail "$manager is not installed (scripts/setup installs it)"
e2e_begin "$build"
e2e_bus_config "$work/session.conf"
if [ "$manager" = thunar ]; then
  # Besides the install's own, the bus may start the accessibility bus, through which the menu is read.
  mkdir -p "$work/services"
  ln -s /usr/share/dbus-1/services/org.a11y.Bus.service "$work/services/"
  sed -i "s|</busconfig>|  <servicedir>$work/services</servicedir>\n</busconfig>|" "$work/session.conf"
fi
e2e_start_x
mkdir -p "$work/home" "$work/elsewhere"
mkdir -m 700 "$work/runtime"
# The file manager and the program the bus starts share this home, and no earlier run's settings or socket.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
folder=$work/folder
mkdir -p "$folder"
case $manager in
  # A name with a space, a quote and a leading dash, which libfm quotes into the command.
  pcmanfm) file=$folder/"-it's chosen from a menu.txt" ;;
  # The same and a byte that is not UTF-8, which reach the program as a URI.
  thunar) file=$folder/$'-it\'s sent to \xff WEMBLE.txt' ;;
esac
seq 1 20000 >"$file"
(cd "$work/elsewhere" && dbus-run-session --config-file="$work/session.conf" -- \
  bash "$here/file_manager_menu.sh" --on-bus "$manager" "$work" "$prefix" "$folder" "$file") ||
  fail "$manager's menu entry"
