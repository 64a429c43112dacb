#!/usr/bin/env bash
# The installed "Compress with WEMBLE" entries of Dolphin, pcmanfm and Caja, Nemo, Thunar and Nautilus, each read and
# run as its file manager would, on awkward names, with the program started by a private session bus.
# Usage: menu_entries.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1

e2e_begin "$build"
share=$prefix/share
service=$share/dbus-1/services/io.github.wemble.wemble.service
[ -f "$service" ] || fail "the install has no D-Bus service file"

# KIND and the installed file, for each file manager's entry.
entries=(
  "kde $share/kio/servicemenus/wemble.desktop"
  "fma $share/file-manager/actions/wemble.desktop"
  "nemo $share/nemo/actions/wemble.nemo_action"
  "thunar $share/Thunar/sendto/io.github.wemble.wemble.desktop"
  "nautilus $share/nautilus-python/extensions/wemble.py"
)
# Names a shell, a naive %F expansion or an option parser would get wrong.
names=(
  plain.txt
  "two  spaces and a trailing one "
  "it's \"quoted\".txt"
  $'line\nbreak.txt'
  $'tab\there'
  -leading-dash.txt
  --help
  $'not utf-8 \xff\xfe.bin'
  "%F 100% %%.txt"
  '$(echo no) `echo no` *.txt'
  'back\slash\ .txt'
  empty
)

e2e_bus_config "$work/session.conf"

e2e_start_x
mkdir -p "$work/home" "$work/elsewhere"
mkdir -m 700 "$work/runtime"
# The bus hands its own environment to the programs it starts: this display, and a home of the test's.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
export WEMBLE_EXPECTED_PROGRAM=$prefix/bin/wemble

/usr/bin/python3 -B "$here/menu_entry.py" nautilus-menus "$share/nautilus-python/extensions/wemble.py" "$work/nautilus-menus" ||
  fail "the Nautilus extension offers its entry where it should not, or not where it should"

for row in "${entries[@]}"; do
  read -r kind entry <<<"$row"
  [ -f "$entry" ] || fail "the install has no $kind entry at ${entry#"$prefix"/}"
  folder=$work/selected-$kind
  mkdir -p "$folder"
  files=()
  for name in "${names[@]}"; do
    if [ "$name" = empty ]; then : >"$folder/$name"; else printf '%s\n%s\n' "$kind" "$name" >"$folder/$name"; fi
    files+=("$folder/$name")
  done
  echo "== $kind"
  (cd "$work/elsewhere" && dbus-run-session --config-file="$work/session.conf" -- \
    bash "$here/run_menu_entry.sh" "$kind" "$entry" "${files[@]}") || fail "the $kind entry"
done
echo "PASS: every menu entry handed every awkward name to a program the bus started, and each got its .gz"
