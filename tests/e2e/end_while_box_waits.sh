#!/usr/bin/env bash
# The installed program ends on SIGTERM, SIGINT and SIGHUP, and after a click on its close box, while a warning waits.
# Usage: end_while_box_waits.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2

e2e_begin "$build"
e2e_start_x

# wait_for_exit SECONDS: the program's status once it has ended; fails if it is still running after SECONDS.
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

# Each case: the first file is done, the second is missing and its warning waits, the third is still to come.
# A signal closes the warning and cancels the batch; a close leaves the warning to its user, and once it is
# answered the batch runs to its end and the program ends after it.
for case in TERM INT HUP close; do
  files=$work/files-$case
  mkdir -p "$files"
  seq 1 20000 >"$files/first.txt"
  seq 1 30000 >"$files/third.txt"
  # Each run starts as the first did, in a fresh runtime folder.
  rm -rf "$work/runtime"
  e2e_start_wemble "$xdnd"
  "$xdnd" --window "$wemble_window" --timeout 10 "$files/first.txt" "$files/missing.txt" "$files/third.txt" ||
    fail "$case: the drop did not finish"
  "$xdnd" --title "警告" --wait-window 30 >/dev/null || fail "$case: no warning box"
  if [ "$case" = close ]; then
    "$xdnd" --window "$wemble_window" --close >/dev/null
    # The click is taken, not acted on: the warning still waits for its user.
    sleep 1
    kill -0 "$wemble_pid" 2>/dev/null || fail "close: the program did not wait for the warning"
    "$xdnd" --title "警告" --close >/dev/null || fail "close: the warning went away by itself"
    wait_for_exit 5 || fail "close: still running after the warning was answered; the click on the close box was lost"
  else
    kill -"$case" "$wemble_pid"
    wait_for_exit 3 || fail "SIG$case: still running 3 s after the signal, with a warning waiting"
  fi
  e2e_check_ended_with_warning "$case" "$files"
  echo "ok: $case with a warning waiting"
done
echo "PASS: signals and the close box end the program while a warning waits"
