#!/usr/bin/env bash
# Two file managers drop on WEMBLE while a long batch runs: each drag is finished at once, and the batches run in turn.
# Usage: two_drops.sh BUILD_DIR XDND_DROP [BIG_MEGABYTES]
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2
big_mb=${3:-400}

e2e_begin "$build"
e2e_start_x
e2e_start_wemble "$xdnd"

files=$work/files
mkdir -p "$files"
# Random bytes written as text: the compressor must search every one for matches and finds few,
# so the first batch surely outlasts both drags (raw random bytes are merely copied, at memory speed).
head -c "$((big_mb * 3 / 4))M" /dev/urandom | base64 -w 76 >"$files/big.bin"
seq 1 50000 >"$files/after-big.txt"
seq 50000 60000 >"$files/second-a.txt"
head -c 100000 /dev/urandom >"$files/second-b.bin"
first=("$files/big.bin" "$files/after-big.txt")
second=("$files/second-a.txt" "$files/second-b.bin")

# Completion order is read from the file system's own record of each output name being put in place (link or rename).
inotifywait -m -e create -e moved_to --timefmt %s --format '%T %f' "$files" >"$work/events" 2>"$work/inotify.log" &
watcher=$!
e2e_pids+=($watcher)
until grep -q "Watches established" "$work/inotify.log"; do
  kill -0 "$watcher" 2>/dev/null || fail "inotifywait did not start"
  sleep 0.1
done

dropped_at=$(date +%s)
"$xdnd" --window "$wemble_window" --timeout 10 "${first[@]}" >"$work/drop1.log" || { cat "$work/drop1.log"; fail "first drop not finished"; }
cat "$work/drop1.log"
[ -e "$files/big.bin.gz" ] && fail "the first batch ended before the test could overlap it; use more than $big_mb MB"
sleep 1
"$xdnd" --window "$wemble_window" --timeout 10 "${second[@]}" >"$work/drop2.log" || { cat "$work/drop2.log"; fail "second drop not finished"; }
cat "$work/drop2.log"
# Both drags were finished while the first batch still ran, so neither waited for compression.
[ -e "$files/big.bin.gz" ] && fail "the first batch ended before the second drag finished; use more than $big_mb MB"
echo "both drags finished while the first batch was still running"

all=("${first[@]}" "${second[@]}")
outputs=()
for source in "${all[@]}"; do outputs+=("$source.gz"); done
wait_for_files 480 "${outputs[@]}" || { ls -la "$files" >&2; cat "$work/wemble.log" >&2; fail "outputs missing"; }
for source in "${all[@]}"; do check_gz "$source"; done

# The first time each output name turns up complete, in order: first batch in drop order, then the second.
order=$(awk '/\.gz$/ && !seen[$2]++ { print $2 }' "$work/events" | paste -sd" ")
expected="big.bin.gz after-big.txt.gz second-a.txt.gz second-b.bin.gz"
[ "$order" = "$expected" ] || fail "outputs completed as: $order; expected: $expected"
echo "outputs completed in order: $order"
big_done=$(awk '$2 == "big.bin.gz" { print $1; exit }' "$work/events")
echo "the first batch's big file was done about $((big_done - dropped_at)) s after its drop"

e2e_stop_wemble
echo "PASS: two drags during a long batch were finished promptly and their batches ran in turn"
