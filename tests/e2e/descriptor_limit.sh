#!/usr/bin/env bash
# The installed program started under `ulimit -n 32`: a drop of 300 small files with "Delete File After Deflate"
# ticked still turns every file into its sound .gz, with no warning, and the program ends cleanly after it.
# Usage: descriptor_limit.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2

e2e_begin "$build"
e2e_start_x
files=$work/files
mkdir -p "$files"
for i in $(seq -w 1 300); do echo "file $i, a few words of text to compress" >"$files/f$i.txt"; done
cp -a "$files" "$work/originals"

# As `ulimit -n 32` leaves it, soft and hard: the program cannot raise it.
ulimit -n 32
e2e_start_wemble "$xdnd"
# The check box, ticked by a real click on it.
xdotool mousemove --window "$wemble_window" 24 80 click 1
sleep 0.5
"$xdnd" --window "$wemble_window" --timeout 10 "$files"/f*.txt || fail "the drop did not finish"

# Every source goes once its output is in place; a warning box is a failure.
tries=1200
while [ "$(find "$files" -name '*.txt' | wc -l)" -gt 0 ] && [ "$tries" -gt 0 ]; do
  if "$xdnd" --title "警告" --wait-window 0 --close >/dev/null 2>&1; then
    xwd -root -silent >"$work/warning.xwd" 2>/dev/null || true
    fail "a warning came up; sources left: $(find "$files" -name '*.txt' | wc -l)"
  fi
  sleep 0.1
  tries=$((tries - 1))
done
left=$(find "$files" -name '*.txt' | wc -l)
[ "$left" -eq 0 ] || { cat "$work/wemble.log" >&2; fail "$left sources are still there"; }
for original in "$work/originals"/f*.txt; do
  output=$files/$(basename "$original").gz
  gzip -t "$output" || fail "gzip -t rejects $output"
  gzip -dc "$output" | cmp -s - "$original" || fail "$output does not decompress to its source"
done
e2e_stop_wemble
echo "PASS: 300 files compressed and their sources deleted under an open-file limit of 32"
