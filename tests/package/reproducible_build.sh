#!/usr/bin/env bash
# The package's files are the same bytes wherever and whenever they are built: the sources copied
# into two folders unlike in length and depth, their files dated differently, each built by
# scripts/package's own settings in a build folder of another name, under another time zone and
# locale, installed, and every installed file compared byte for byte.
# Usage: reproducible_build.sh SOURCE_DIR
# Exits 77 (skipped) when SOURCE_DIR is not a git work tree, whose list of files is what is copied.
set -euo pipefail
source_dir=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v git >/dev/null && git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "SKIP: $source_dir is not a git work tree, whose files are what is copied"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wemble-reproducible.XXXXXX")
# REPRODUCIBLE_KEEP=1 keeps both builds for a closer look (diffoscope, readelf).
trap '[ -n "${REPRODUCIBLE_KEEP:-}" ] && echo "Kept in $work" || rm -rf "$work"' EXIT

# The files git knows of and those it would add, as they stand in the work tree (not those
# deleted there), so uncommitted changes are built too; build folders and the like stay behind.
copy_sources() {
  mkdir -p "$1"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null -T - -cf -) | tar -xf - -C "$1"
}

# build NUMBER SOURCES [scripts/package's options]: installs into $work/installed-NUMBER.
build() {
  local number=$1 sources=$2 started
  shift 2
  started=$(date +%s)
  # SOURCE_DATE_EPOCH is scripts/package's to set, from the changelog, as dpkg's tools do.
  env -u SOURCE_DATE_EPOCH "$sources/scripts/package" "$@" --install-to "$work/installed-$number" \
    >"$work/build-$number.log" 2>&1 || { tail -n 60 "$work/build-$number.log" >&2; fail "build $number"; }
  echo "Build $number: $sources, $(($(date +%s) - started)) s"
}

one=$work/one/src
two=$work/the-second-place-of-a-longer-name/of/wemble-1.2.0
copy_sources "$one"
copy_sources "$two"
# The second copy's files dated later than the first's, as a later checkout's would be.
find "$one" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
find "$two" -exec touch -h -d '2024-03-04 05:06:07 UTC' {} +

build 1 "$one"
# A build folder of another name, straight inside the sources as the default one is.
TZ=Asia/Tokyo LC_ALL=C.UTF-8 build 2 "$two" --build "$two/out"

# Path, type, mode and link target of everything installed.
listing() { (cd "$1" && find . -mindepth 1 -printf '%P\t%y\t%m\t%l\n' | LC_ALL=C sort); }

# "NAME OFFSET SIZE" of each section of an ELF file that has contents in the file.
elf_sections() {
  local name type address offset size rest
  readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] //p' | while read -r name type address offset size rest; do
    [ "$name" != NULL ] && [ "$type" != NOBITS ] && echo "$name $((16#$offset)) $((16#$size))"
  done
}

# The section of an ELF file holding OFFSET, or what else stands there.
elf_place() {
  local name offset size
  [ "$2" -lt 64 ] && { echo "the ELF header"; return; }
  while read -r name offset size; do
    [ "$offset" -le "$2" ] && [ "$2" -lt $((offset + size)) ] && { echo "section $name"; return; }
  done < <(elf_sections "$1")
  echo "no section (the program or section headers)"
}

# The sections whose contents or sizes differ between two ELF files, matched by name.
elf_sections_differing() {
  local name offset size other
  while read -r name offset size; do
    other=$(elf_sections "$2" | awk -v n="$name" '$1 == n { print $2, $3; exit }')
    if [ -z "$other" ]; then
      echo -n " $name (only in the first)"
    elif [ "${other#* }" -ne "$size" ]; then
      echo -n " $name (size $size, ${other#* })"
    elif ! cmp -s --ignore-initial="$offset:${other% *}" --bytes="$size" "$1" "$2"; then
      echo -n " $name"
    fi
  done < <(elf_sections "$1")
}

a=$work/installed-1
b=$work/installed-2
differing=0
if ! diff <(listing "$a") <(listing "$b") >"$work/listing.diff"; then
  echo "The two installs do not hold the same files, types, modes and links (< first, > second):"
  cat "$work/listing.diff"
  differing=1
fi
files=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  [ -f "$b/$file" ] || continue
  cmp -s "$a/$file" "$b/$file" && continue
  differing=1
  # "… differ: byte N, line M" (N counted from 1), or "cmp: EOF on … after byte N" when one is
  # the start of the other.
  report=$(cmp "$a/$file" "$b/$file" 2>&1 || true)
  case $report in
    *"differ: byte "*) offset=$(($(sed 's/.*differ: byte \([0-9]*\),.*/\1/' <<<"$report") - 1)) ;;
    *) offset=$(sed 's/.*after byte \([0-9]*\).*/\1/' <<<"$report") ;;
  esac
  echo "DIFFERS: $file ($(stat -c %s "$a/$file") and $(stat -c %s "$b/$file") bytes), first at offset $offset"
  if readelf -h "$a/$file" >/dev/null 2>&1 && readelf -h "$b/$file" >/dev/null 2>&1; then
    echo "  there: $(elf_place "$a/$file" "$offset"); the sections that differ:$(elf_sections_differing "$a/$file" "$b/$file")"
  fi
done < <(cd "$a" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)

[ "$differing" -eq 0 ] || fail "two builds of the same sources differ (above)"
[ "$files" -gt 0 ] || fail "nothing was installed"
echo "PASS: the $files installed files of both builds are the same bytes"
