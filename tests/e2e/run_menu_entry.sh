#!/usr/bin/env bash
# One "Compress with WEMBLE" entry run on a session bus where no WEMBLE runs yet: the bus must start
# the program, and every file must get its .gz; then run again on copies of the files, which the
# running program must take. Run inside dbus-run-session; stops the program after.
# Usage: run_menu_entry.sh KIND ENTRY_FILE FILE...   (KIND as menu_entry.py takes it)
# With WEMBLE_EXPECTED_PROGRAM set, the program the bus starts must be that file.
here=$(cd "$(dirname "$0")" && pwd)
# The helpers keep scripts off any bus they did not start; this one runs on the bus made for it.
bus=${DBUS_SESSION_BUS_ADDRESS:-}
source "$here/session.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus
kind=$1
entry=$2
shift 2
app=io.github.wemble.wemble

bus_call() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" "$2"
}
[ -n "$bus" ] || fail "no session bus; run this under dbus-run-session"
[ "$(bus_call NameHasOwner "$app")" = "(false,)" ] || fail "$app is already on this bus"

program_pid=""
stop_program() {
  [ -n "$program_pid" ] || return 0
  kill -TERM "$program_pid" 2>/dev/null || true
  # Started by the bus, not by this shell, so it is watched rather than waited for.
  for _ in $(seq 300); do [ -e "/proc/$program_pid" ] || return 0; sleep 0.1; done
  fail "the program the $kind entry started did not end on SIGTERM"
}
trap 'stop_program; e2e_cleanup' EXIT

/usr/bin/python3 -B "$here/menu_entry.py" "$kind" "$entry" "$@" || fail "the $kind entry did not run"
# The bus started the program for the entry's command; its name is owned from then on.
owner=$(bus_call GetConnectionUnixProcessID "$app") || fail "the $kind entry left no $app on the bus"
program_pid=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$owner")
[ -n "$program_pid" ] || fail "could not read the program's process from: $owner"
started=$(readlink "/proc/$program_pid/exe")
echo "the bus started $started as process $program_pid"
# The service file must start the program of this install, not another one on the machine.
[ -z "${WEMBLE_EXPECTED_PROGRAM:-}" ] || [ "$started" = "$(realpath "$WEMBLE_EXPECTED_PROGRAM")" ] ||
  fail "the bus started $started, not $WEMBLE_EXPECTED_PROGRAM"

# expect_outputs SOURCE...: each source gets its sound .gz.
expect_outputs() {
  local outputs=() source
  for source in "$@"; do outputs+=("$source.gz"); done
  wait_for_files 120 "${outputs[@]}" || { ls -la "$(dirname "$1")" >&2; fail "outputs missing after the $kind entry"; }
  for source in "$@"; do check_gz "$source"; done
}
expect_outputs "$@"
echo "PASS: the $kind entry gave $# sound .gz files"

# Chosen again while the program runs, the entry hands the files to that program, which starts no other.
again=()
for source in "$@"; do
  cp -- "$source" "$source.again"
  again+=("$source.again")
done
/usr/bin/python3 -B "$here/menu_entry.py" "$kind" "$entry" "${again[@]}" || fail "the $kind entry did not run again"
expect_outputs "${again[@]}"
owner=$(bus_call GetConnectionUnixProcessID "$app") || fail "no $app on the bus after the second run"
[ "$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$owner")" = "$program_pid" ] ||
  fail "the second run of the $kind entry went to another process: $owner, not $program_pid"
[ -e "/proc/$program_pid" ] || fail "the program ended after the second run"
echo "PASS: chosen again, the $kind entry gave the running program $# more files"
