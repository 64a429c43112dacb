#!/usr/bin/env bash
# A user's first meeting with WEMBLE: install it, start it, drop a mixed handful of files, get sound .gz files.
# Usage: drop_files.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2

e2e_begin "$build"
e2e_start_x
e2e_start_wemble "$xdnd"

# What a panel or dock needs from the window: an icon at both drawn sizes, and the class the launcher names.
icons=$(xprop -id "$wemble_window" _NET_WM_ICON)
for size in 16 32; do
  grep -qF "Icon ($size x $size)" <<<"$icons" || fail "the window has no ${size}x${size} icon"
done
wm_class=$(xprop -id "$wemble_window" WM_CLASS | sed -n 's/.*= ".*", "\(.*\)"$/\1/p')
launcher_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/io.github.wemble.wemble.desktop")
[ -n "$wm_class" ] && [ "$wm_class" = "$launcher_class" ] || fail "window class '$wm_class', launcher expects '$launcher_class'"

files=$work/files
mkdir -p "$files"
seq 1 200000 | sed 's/$/ the quick brown fox jumps over the lazy dog/' >"$files/text.txt"
head -c 3000000 /dev/urandom >"$files/binary.bin"
: >"$files/empty"
printf 'a name with spaces\n' >"$files/name with spaces.txt"
# A file manager hands over the file system's bytes, valid UTF-8 or not.
printf 'latin-1 name\n' >"$files/caf"$'\xe9'" "$'\xff'".txt"
printf 'characters URIs reserve\n' >"$files/100% #1 ?&=+.txt"
sources=("$files"/*)

drop_and_check "$xdnd" "$wemble_window" "${sources[@]}"
# Every source is kept, and no half-written temporary is left beside the outputs.
count=$(find "$files" -mindepth 1 | wc -l)
[ "$count" -eq $((2 * ${#sources[@]})) ] || { ls -la "$files" >&2; fail "expected only sources and outputs"; }

# The installed copy is self-contained: its compressor came from the install, and nothing from the build tree.
maps=$(awk '$6 ~ /^\// { print $6 }' "/proc/$wemble_pid/maps" | sort -u)
grep -q "^$prefix/lib/wemble/.*\.so$" <<<"$maps" || { echo "$maps" >&2; fail "no compressor module mapped from the install"; }
build_real=$(realpath "$build")
if grep -qF "$build_real/" <<<"$maps"; then echo "$maps" >&2; fail "the installed program maps files from the build tree"; fi

# A drag source in a Latin-1 locale writes a name's bytes raw into its list: those bytes are the
# file, and the name U+FFFD would make of them is another file, never dropped, left alone. The
# plain file after it ends the drop, so its output says the first item's turn is over.
raw=$work/raw
mkdir -p "$raw"
latin1="$raw/caf"$'\xe9'".txt" replaced="$raw/caf"$'\xef\xbf\xbd'".txt"
printf 'latin-1, raw in the list\n' >"$latin1"
printf 'never dropped\n' >"$replaced"
printf 'the drop is over\n' >"$raw/last.txt"
"$xdnd" --window "$wemble_window" --timeout 10 --uri "file://$latin1" --uri "file://$raw/last.txt" ||
  fail "the drop of raw bytes did not finish"
wait_for_files 120 "$raw/last.txt.gz" || { ls -la "$raw" >&2; cat "$work/wemble.log" >&2; fail "the drop of raw bytes never ended"; }
[ ! -e "$replaced.gz" ] || fail "a file that was never dropped was compressed: $(printf '%q' "$replaced")"
check_gz "$latin1"
check_gz "$raw/last.txt"

e2e_stop_wemble
echo "PASS: ${#sources[@]} dropped files became sound .gz files; a raw byte in the list named its own file"
