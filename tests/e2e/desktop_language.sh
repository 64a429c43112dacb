#!/usr/bin/env bash
# The installed program in the desktop's language: its warning box captioned in English under an English or
# a German locale, and in Japanese, as written, under a Japanese one, under C and with no locale at all.
# Usage: desktop_language.sh BUILD_DIR XDND_DROP
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
xdnd=$2

e2e_begin "$build"
[ -f "$prefix/share/wemble/translations/wemble_en.qm" ] || fail "the install has no English translation"
e2e_start_x

for case in "en_US.UTF-8 Warning" "de_DE.UTF-8 Warning" "ja_JP.UTF-8 警告" "C 警告" "- 警告"; do
  read -r lang caption <<<"$case"
  # "-": no locale setting at all.
  if [ "$lang" = - ]; then
    env_of_start=(env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE)
  else
    env_of_start=(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG="$lang")
  fi
  mkdir -p "$work/home" "$work/elsewhere" && mkdir -p -m 700 "$work/runtime"
  (cd "$work/elsewhere" && exec "${env_of_start[@]}" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    "$prefix/bin/wemble") >"$work/wemble.log" 2>&1 &
  wemble_pid=$!
  "$xdnd" --wait-window 30 >/dev/null || { cat "$work/wemble.log" >&2; fail "$lang: no WEMBLE window"; }
  "$xdnd" --timeout 10 "$work/missing.txt" || fail "$lang: the drop did not finish"
  "$xdnd" --title "$caption" --wait-window 30 >/dev/null || fail "$lang: no warning box captioned \"$caption\""
  "$xdnd" --title "$caption" --close >/dev/null || fail "$lang: the box would not close"
  e2e_stop_wemble
  echo "ok: $lang: the warning is captioned \"$caption\""
done
echo "PASS: the warnings speak the desktop's language"
