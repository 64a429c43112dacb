#!/usr/bin/env bash
# The installed program on a Wayland compositor alone (headless sway, no X server, no XWayland): a native window
# at its fixed size, a paste through the Wayland clipboard, and its ends on SIGTERM and on a close, idle or while
# a warning waits.
# Usage: wayland.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1

for tool in sway swaymsg wl-copy wl-paste wtype jq setpriv; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

app_id=io.github.wemble.wemble
# The window's fixed size, as shell/main_form.ui and shell/main_form.cpp set it.
window_size="308x101"

e2e_begin "$build"
# Nothing of X may be at hand: Qt has to find the compositor by WAYLAND_DISPLAY alone, with no X server to fall
# back on.
unset DISPLAY XAUTHORITY QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE SWAYSOCK

# sway refuses to run as root; there it runs as nobody, in a runtime folder of nobody's own. The folder lies
# outside $work, which nobody may not enter.
compositor_dir=$(mktemp -d "${TMPDIR:-/tmp}/wemble-sway.XXXXXX")
trap 'e2e_cleanup; rm -rf "$compositor_dir"' EXIT
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$compositor_dir"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# No XWayland: a program that cannot speak Wayland must fail here, not pass as an X client.
printf 'xwayland disable\noutput HEADLESS-1 resolution 1024x768\n' >"$compositor_dir/sway.conf"
chmod 644 "$compositor_dir/sway.conf"
(cd "$compositor_dir" && exec env HOME="$compositor_dir" XDG_RUNTIME_DIR="$compositor_dir" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$compositor_dir/sway.conf") \
  >"$work/sway.log" 2>&1 &
e2e_pids+=($!)
sway_pid=$!
# The sockets sway makes in its runtime folder: the Wayland display and its own IPC.
compositor_sockets() {
  wayland_socket=$(find "$compositor_dir" -maxdepth 1 -type s -name 'wayland-[0-9]*' | head -n 1)
  [ -n "$wayland_socket" ] && compgen -G "$compositor_dir/sway-ipc.*.sock" >/dev/null
}
for _ in $(seq 100); do
  compositor_sockets && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
compositor_sockets || { cat "$work/sway.log" >&2; fail "sway did not start"; }
# Clients find the compositor by its socket's full path, so each keeps a runtime folder of its own.
export WAYLAND_DISPLAY=$wayland_socket
SWAYSOCK=$(compgen -G "$compositor_dir/sway-ipc.*.sock" | head -n 1)
export SWAYSOCK
mkdir -m 700 "$work/tools-runtime"
export XDG_RUNTIME_DIR=$work/tools-runtime
echo "sway on $WAYLAND_DISPLAY"

# A keyboard held for the whole run. Headless sway has no input device of its own, so each wtype would otherwise
# bring the seat's keyboard with it and take it away after: a client that binds the keyboard only once it is
# there loses the first keys.
wtype -s 3600000 >"$work/keyboard.log" 2>&1 &
e2e_pids+=($!)

# windows: one JSON object a line for each window of the program: id, name, shell, pid, type, size.
windows() {
  swaymsg -t get_tree | jq -c --arg app "$app_id" \
    '.. | objects | select(.app_id? == $app) | {id, name, shell, pid, type, size: "\(.geometry.width)x\(.geometry.height)"}'
}

# wait_window TITLE SECONDS: the id of the program's window of that title, once it is mapped.
wait_window() {
  local title=$1 tries=$(($2 * 10)) id
  while [ "$tries" -gt 0 ]; do
    id=$(windows | jq -r --arg title "$title" --argjson pid "$wemble_pid" \
      'select(.name == $title and .pid == $pid) | .id' | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$wemble_pid" 2>/dev/null || return 1
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# start_wemble: the installed program, away from the build tree, as a Wayland session would start it; waits for
# its window and sets wemble_window to sway's id of it.
start_wemble() {
  mkdir -p "$work/home" "$work/elsewhere"
  rm -rf "$work/runtime"
  mkdir -m 700 "$work/runtime"
  (cd "$work/elsewhere" && exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$prefix/bin/wemble") \
    >"$work/wemble.log" 2>&1 &
  wemble_pid=$!
  e2e_pids+=($wemble_pid)
  wemble_window=$(wait_window WEMBLE 30) || { cat "$work/wemble.log" >&2; fail "no WEMBLE window on sway"; }
}

# wait_for_exit SECONDS: fails unless the program has ended by then, with status 0.
wait_for_exit() {
  local tries=$(($1 * 10)) status=0
  while kill -0 "$wemble_pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -0 "$wemble_pid" 2>/dev/null && return 1
  wait "$wemble_pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/wemble.log" >&2; fail "$case: wemble exited with $status"; }
}

# paste SOURCE...: puts the sources on the Wayland clipboard as a text/uri-list and presses Ctrl+V on the window.
paste() {
  local source list=""
  for source in "$@"; do
    list+="file://$(jq -rn --arg path "$source" '$path | split("/") | map(@uri) | join("/")')"$'\r\n'
  done
  printf '%s' "$list" >"$work/uri-list"
  wl-copy --foreground --type text/uri-list <"$work/uri-list" >>"$work/wl-copy.log" 2>&1 &
  e2e_pids+=($!)
  # The compositor has the list once another client can read it back, and it offers it to the window before any
  # key that comes after.
  local tries=50
  until wl-paste --no-newline --type text/uri-list 2>/dev/null | cmp -s - "$work/uri-list"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the uri list never reached the Wayland clipboard"
    sleep 0.1
  done
  swaymsg "[con_id=$wemble_window] focus" >/dev/null || fail "sway could not focus the window"
  wtype -M ctrl v -m ctrl || fail "wtype could not send Ctrl+V"
}

case=start
start_wemble

echo "== A native Wayland window"
info=$(windows | jq -c --argjson id "$wemble_window" 'select(.id == $id)')
echo "sway reports: $info"
[ "$(jq -r .shell <<<"$info")" = xdg_shell ] || fail "the window is not an xdg_shell client: $info"
[ "$(jq -r .size <<<"$info")" = "$window_size" ] || fail "the window is not $window_size: $info"
# sway floats a toplevel without a parent only when its least and greatest sizes are one: the size is fixed, not
# merely the first one.
[ "$(jq -r .type <<<"$info")" = floating_con ] || fail "sway tiles the window, so its size is not fixed: $info"
# Qt took the Wayland plugin by itself, and no X plugin is loaded beside it.
maps=$(awk '$6 ~ /\/qt6\/plugins\/platforms\// { print $6 }' "/proc/$wemble_pid/maps" | sort -u)
grep -q '/libqwayland-[^/]*\.so$' <<<"$maps" || fail "no Wayland platform plugin is loaded: $maps"
grep -q 'libqxcb' <<<"$maps" && fail "the X11 platform plugin is loaded: $maps"
# Qt says so when it falls back to another plugin, or finds none it can use.
if grep -Eiq 'qt\.qpa\.plugin|fall(ing)? ?back|could not (find|load|connect)|xcb' "$work/wemble.log"; then
  cat "$work/wemble.log" >&2
  fail "Qt warned about its platform plugin"
fi

echo "== Ctrl+V pastes the files on the Wayland clipboard"
files=$work/pasted
mkdir -p "$files"
seq 1 100000 | sed 's/$/ the quick brown fox/' >"$files/text.txt"
printf 'a name with spaces\n' >"$files/name with spaces.txt"
paste "$files/text.txt" "$files/name with spaces.txt"
wait_for_files 60 "$files/text.txt.gz" "$files/name with spaces.txt.gz" ||
  { ls -la "$files" >&2; cat "$work/wemble.log" >&2; fail "the paste left no outputs"; }
check_gz "$files/text.txt"
check_gz "$files/name with spaces.txt"
echo "ok: pasted"

echo "== Ends"
# Idle: a close on the window (sway's kill sends the toplevel's close) and SIGTERM each end it at once.
case=close
swaymsg "[con_id=$wemble_window] kill" >/dev/null
wait_for_exit 5 || fail "close: still running 5 s after the close"
echo "ok: close, idle"
case=TERM
start_wemble
kill -TERM "$wemble_pid"
wait_for_exit 5 || fail "SIGTERM: still running 5 s after the signal"
echo "ok: SIGTERM, idle"

# During a batch, with the first file done, the second missing and its warning waiting, the third still to come.
# SIGTERM closes the warning and cancels the batch; a close on the main window leaves the warning to its user, and
# once it is answered the batch runs to its end and the program ends after it, as under X11.
for case in TERM close; do
  files=$work/files-$case
  mkdir -p "$files"
  seq 1 20000 >"$files/first.txt"
  seq 1 30000 >"$files/third.txt"
  start_wemble
  paste "$files/first.txt" "$files/missing.txt" "$files/third.txt"
  box=$(wait_window "警告" 30) || { cat "$work/wemble.log" >&2; fail "$case: no warning box"; }
  if [ "$case" = close ]; then
    swaymsg "[con_id=$wemble_window] kill" >/dev/null
    # The close is taken, not acted on: the warning still waits for its user.
    sleep 1
    kill -0 "$wemble_pid" 2>/dev/null || fail "close: the program did not wait for the warning"
    windows | jq -e --argjson id "$box" 'select(.id == $id)' >/dev/null || fail "close: the warning went away by itself"
    swaymsg "[con_id=$box] kill" >/dev/null
    wait_for_exit 5 || fail "close: still running after the warning was answered; the close was lost"
  else
    kill -TERM "$wemble_pid"
    wait_for_exit 3 || fail "SIGTERM: still running 3 s after the signal, with a warning waiting"
  fi
  e2e_check_ended_with_warning "$case" "$files"
  echo "ok: $case with a warning waiting"
done
echo "PASS: a native Wayland window of its fixed size; paste, SIGTERM and close work on Wayland"
