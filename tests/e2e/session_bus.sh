#!/usr/bin/env bash
# WEMBLE on a session bus: Open runs URIs as a drop, a second start raises the first and ends, the bus starts it by its id.
# Usage: session_bus.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2
id=io.github.wemble.wemble
path=/io/github/wemble/wemble

e2e_begin "$build"
e2e_start_x
e2e_start_bus

files=$work/files
mkdir -p "$files"

# open_uris URI...: calls Open on the name's owner, as a file manager's menu entry does.
open_uris() {
  local list="" uri
  for uri in "$@"; do list+="${list:+, }'$uri'"; done
  gdbus call --session --dest "$id" --object-path "$path" --method org.freedesktop.Application.Open "[$list]" '{}' >/dev/null
}

# uri_of PATH: the file: URI of a local path, as a file manager spells it: every byte but the
# unreserved ones and the slashes escaped.
uri_of() {
  local LC_ALL=C path=$1 uri="" c i
  for ((i = 0; i < ${#path}; i++)); do
    c=${path:i:1}
    case $c in
      [A-Za-z0-9/._~-]) uri+=$c ;;
      *) uri+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf 'file://%s' "$uri"
}

# owner_pid: the process holding the name, or nothing.
owner_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$id" 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

# visible_windows: how many WEMBLE main windows are on screen.
visible_windows() { xdotool search --onlyvisible --name '^WEMBLE$' 2>/dev/null | wc -l; }

# wait_gone PID SECONDS: returns once PID (not our child) has ended.
wait_gone() {
  local tries=$(($2 * 10))
  while kill -0 "$1" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# start_second ARG...: another start of the installed program, as from a launcher; sets second_pid.
start_second() {
  (cd "$work/elsewhere" && exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$prefix/bin/wemble" "$@") \
    >>"$work/second.log" 2>&1 &
  second_pid=$!
}

# ---- Open on the running program: a drop by another way ----
e2e_start_wemble "$xdnd"
[ "$(owner_pid)" = "$wemble_pid" ] || fail "the running program does not hold $id"
seq 1 100000 >"$files/plain.txt"
head -c 200000 /dev/urandom >"$files/with space & 100%.bin"
printf 'latin-1\n' >"$files/caf"$'\xe9'".txt"
opened=("$files/plain.txt" "$files/with space & 100%.bin" "$files/caf"$'\xe9'".txt")
uris=()
for source in "${opened[@]}"; do uris+=("$(uri_of "$source")"); done
open_uris "${uris[@]}" || fail "Open was refused"
outputs=()
for source in "${opened[@]}"; do outputs+=("$source.gz"); done
wait_for_files 60 "${outputs[@]}" || { ls -la "$files" >&2; cat "$work/wemble.log" >&2; fail "Open's files were not compressed"; }
for source in "${opened[@]}"; do check_gz "$source"; done
echo "ok: Open compressed ${#opened[@]} files"

# Each URI a drop refuses is refused here too, with its warning, and the files around it still go.
printf 'queried\n' >"$files/queried.txt"
seq 1 1000 >"$files/after.txt"
for refused in "sftp://elsewhere$files/plain.txt" "$(uri_of "$files/queried.txt")?x=1" "$(uri_of "$files/queried.txt")#top"; do
  rm -f "$files/after.txt.gz"
  open_uris "$refused" "$(uri_of "$files/after.txt")" || fail "Open was refused for $refused"
  "$xdnd" --title "警告" --wait-window 30 >/dev/null || fail "no warning for $refused"
  "$xdnd" --title "警告" --close >/dev/null || fail "the warning for $refused would not close"
  wait_for_files 30 "$files/after.txt.gz" || fail "the file after $refused was not compressed"
  check_gz "$files/after.txt"
  [ -e "$files/queried.txt.gz" ] && fail "$refused was cut to the file before its query or fragment"
  echo "ok: refused $refused"
done

# ---- A second start raises the first and ends ----
# Another window is put over WEMBLE's; the second start must bring WEMBLE's back to the top.
xlogo -geometry 400x300+0+0 >/dev/null 2>&1 &
xlogo_pid=$!
e2e_pids+=($xlogo_pid)
# stacking: the top-level windows from bottom to top, as the X server keeps them.
top_is_wemble() {
  local top
  top=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r w; do
    [ "$(xwininfo -id "$w" | sed -n 's/.*Map State: //p')" = IsViewable ] && echo "$w"
  done | head -n1)
  [ "$((top))" -eq "$((wemble_window))" ]
}
tries=100
until xdotool search --onlyvisible --class xlogo >/dev/null 2>&1; do
  tries=$((tries - 1)); [ "$tries" -gt 0 ] || fail "xlogo did not show"; sleep 0.1
done
top_is_wemble && fail "WEMBLE's window is still on top of a newer window"
printf 'argument\n' >"$files/argument.txt"
start_second "$files/argument.txt"
status=0
wait "$second_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log" >&2; fail "the second start exited with $status"; }
top_is_wemble || fail "the second start did not raise the first one's window"
[ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) WEMBLE windows after the second start"
kill -0 "$wemble_pid" || fail "the first program ended"
# The second start's argument is ignored by both: a later Open is done, and the argument still is not.
seq 1 500 >"$files/later.txt"
open_uris "$(uri_of "$files/later.txt")"
wait_for_files 30 "$files/later.txt.gz" || fail "Open after the second start was not done"
[ -e "$files/argument.txt.gz" ] && fail "a start's command line was compressed"
echo "ok: a second start raised the first, showed no window and compressed nothing"

# ActivateAction exists and does nothing.
gdbus call --session --dest "$id" --object-path "$path" --method org.freedesktop.Application.ActivateAction \
  'quit' '[]' '{}' >/dev/null || fail "ActivateAction was refused"
kill -0 "$wemble_pid" || fail "ActivateAction ended the program"
e2e_stop_wemble
[ -z "$(owner_pid)" ] || fail "the name outlived the program"

# ---- Two starts at once: one window, one owner, the other start ends with 0 ----
start_second
first=$second_pid
start_second
second=$second_pid
tries=300
while kill -0 "$first" 2>/dev/null && kill -0 "$second" 2>/dev/null; do
  tries=$((tries - 1)); [ "$tries" -gt 0 ] || { cat "$work/second.log" >&2; fail "both starts still run"; }
  sleep 0.1
done
if kill -0 "$first" 2>/dev/null; then running=$first ended=$second; else running=$second ended=$first; fi
status=0
wait "$ended" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log" >&2; fail "the start that lost exited with $status"; }
tries=300
until [ "$(visible_windows)" -eq 1 ]; do
  tries=$((tries - 1)); [ "$tries" -gt 0 ] || fail "$(visible_windows) windows after two starts at once"; sleep 0.1
done
[ "$(owner_pid)" = "$running" ] || fail "the name is not held by the start that runs"
kill -TERM "$running"
wait "$running" || fail "the start that ran did not end cleanly"
echo "ok: two starts at once gave one window"

# ---- Started by the bus, by its id, with a file ----
[ -z "$(owner_pid)" ] || fail "a WEMBLE still runs"
seq 1 70000 >"$files/activated.txt"
(cd "$work/elsewhere" && gapplication launch "$id" "$files/activated.txt") || fail "gapplication launch failed"
wait_for_files 60 "$files/activated.txt.gz" || { cat "$work/bus.log" >&2; fail "the program started by the bus compressed nothing"; }
check_gz "$files/activated.txt"
activated=$(owner_pid)
[ -n "$activated" ] || fail "no owner after the start by the bus"
[ "$(readlink "/proc/$activated/exe")" = "$prefix/bin/wemble" ] || fail "the bus started $(readlink "/proc/$activated/exe")"
kill -TERM "$activated"
wait_gone "$activated" 30 || fail "the program started by the bus did not end on SIGTERM"
echo "ok: the bus started WEMBLE for gapplication launch, and it compressed the file"

# ---- An unreachable bus: the program runs as without one, and a drop works ----
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus-here e2e_start_wemble "$xdnd"
seq 1 3000 >"$files/no-bus.txt"
drop_and_check "$xdnd" "$wemble_window" "$files/no-bus.txt"
e2e_stop_wemble
echo "PASS: Open, a second start, two at once, a start by the bus, and no bus"
