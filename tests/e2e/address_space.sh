#!/usr/bin/env bash
# The installed program under caps on its address space (`prlimit --as`), a real drop with "Delete File After
# Deflate" ticked: it never dies of a signal. Each file is compressed and its source gone, or its source is kept
# whole and its failure said (a warning box, or the last-resort line on stderr where no box could be built); a
# start with too little room even for the window ends at once with that line.
# Usage: address_space.sh BUILD_DIR XDND_DROP [FIRST_MIB LAST_MIB STEP_MIB [MIB...]]: the caps of the steps,
# and each further cap named (those where the window once ran out while the component held its memory).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2
first=${3:-90} last=${4:-400} step=${5:-6}
mapfile -t caps < <({ seq "$first" "$step" "$last"; printf '%s\n' "${@:6}"; } | sort -n -u)

e2e_begin "$build"
e2e_start_x
mkdir -p "$work/originals"
seq 1 20000 >"$work/originals/f1.txt"
# Several of the component's pieces.
seq 1 700000 >"$work/originals/f2.txt"

# failures LOG: the warnings said so far, in boxes closed and lines on stderr.
boxes=0
failures() { echo $((boxes + $(grep -c '警告' "$1" || true))); }

for cap in "${caps[@]}"; do
  files=$work/files-$cap
  mkdir -p "$files"
  cp "$work/originals"/f*.txt "$files/"
  rm -rf "$work/runtime"
  mkdir -p "$work/home" -m 700 "$work/runtime"
  log=$work/wemble-$cap.log
  (cd "$work" && exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    prlimit --as=$((cap << 20)) "$prefix/bin/wemble") >"$log" 2>&1 &
  pid=$!
  # A window, or the end of a start that had no room for one.
  window=
  for ((tries = 0; tries < 300; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    found=$("$xdnd" --wait-window 0 2>/dev/null) &&
      window=$(echo "$found" | sed -n 's/.*window \(0x[0-9a-f]*\) is XdndAware.*/\1/p') && [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    status=0
    kill -0 "$pid" 2>/dev/null && { kill -TERM "$pid"; fail "$cap MiB: no window within 30 s, yet still running"; }
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$log" >&2; fail "$cap MiB: the start ended with status $status"; }
    grep -q 'メモリが足りません' "$log" || { cat "$log" >&2; fail "$cap MiB: the start ended without saying why"; }
    echo "ok: $cap MiB: no room for the window; said so and ended"
    continue
  fi
  xdotool mousemove --window "$window" 24 80 click 1
  # The click is taken before the drop: the window's own queue serves both in order.
  "$xdnd" --window "$window" --timeout 30 "$files/f1.txt" "$files/missing.txt" "$files/f2.txt" >/dev/null ||
    fail "$cap MiB: the drop was not taken"
  boxes=0
  # The batch is over once every source still there has had its warning, the missing file's too.
  for ((tries = 0; tries < 1200; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    "$xdnd" --title "警告" --wait-window 0 --close >/dev/null 2>&1 && boxes=$((boxes + 1))
    present=0
    for f in f1 f2; do [ -e "$files/$f.txt" ] && present=$((present + 1)); done
    [ "$(failures "$log")" -ge $((present + 1)) ] && break
    sleep 0.1
  done
  status=0
  if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; fi
  # A program that no longer answers its signal is stuck: ended here, and failed.
  for ((ending = 0; ending < 300; ending++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" || true
    fail "$cap MiB: wemble did not end within 30 s of SIGTERM"
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$log" >&2; fail "$cap MiB: wemble ended with status $status"; }
  [ "$tries" -lt 1200 ] || fail "$cap MiB: the batch did not end within 120 s"
  said=""
  for f in f1 f2; do
    if [ -e "$files/$f.txt" ]; then
      cmp -s "$files/$f.txt" "$work/originals/$f.txt" || fail "$cap MiB: $f.txt was changed"
      said="$said $f kept"
    else
      gzip -t "$files/$f.txt.gz" 2>/dev/null || fail "$cap MiB: $f.txt is gone, its output unsound"
      gzip -dc "$files/$f.txt.gz" | cmp -s - "$work/originals/$f.txt" || fail "$cap MiB: $f.txt.gz does not hold it"
      said="$said $f compressed"
    fi
  done
  echo "ok: $cap MiB:$said; $(failures "$log") warnings ($boxes boxes)"
  rm -rf "$files"
done
echo "PASS: ${#caps[@]} caps from ${caps[0]} to ${caps[-1]} MiB of address space, no signal and nothing lost"
